#pragma once

#include "OxEmailNotifyCmd.h"

#include <QDialog>
#include <QList>

#include <memory>

class QLineEdit;
class QTableWidget;

// The e-mail setup dialog: the daemon's SMTP settings and, per notification
// event, its schedule and message. Cancel returns to the last settings
// received from the daemon. Accept reads the daemon's settings again before
// it stores, so that a change another manager made meanwhile is shown and
// never silently undone.
class guiEmailSetup : public QDialog
{
    Q_OBJECT

public:
    // The requests the main window sends for this dialog; the daemon answers
    // them in the order they were sent.
    enum Request { REQUEST_FILL, REQUEST_CHECK, REQUEST_STORE };

    explicit guiEmailSetup(QWidget *parent = nullptr);
    ~guiEmailSetup() override;

    // Settings from the daemon: kept as the last received and shown.
    void SetEmailNotify(const OxEmailNotifyCmd &received);
    void SetSmtpServer(const QString &server);
    // The daemon refused the settings sent: back to the last ones received.
    void StoreRefused();

    void RequestSent(Request eRequest);
    // The daemon's answer to the oldest request.
    void TakeReply(const OxEmailNotifyCmd &reply);
    // The daemon refused the oldest request.
    void TakeRefusal();
    // The connection went: no answer will come.
    void ForgetRequests();

    // The dialog's working copy (edited messages included).
    const OxEmailNotifyCmd &Settings() const { return settings; }
    QTableWidget *EventsTable() const { return pEventsTable; }

public Q_SLOTS:
    void Cancel();
    void Accept();
    void TestEmail();
    // Runs the message editor for the event of that type.
    void EditMessage(unsigned int eventType);
    // Escape and the title bar's close count as Cancel.
    void reject() override;

Q_SIGNALS:
    // The settings to store; receivers copy them.
    void SendEmailNotifySettingsSignal(const OxEmailNotifyCmd &settings);
    // Accept asks for the daemon's settings before it stores.
    void CheckEmailNotifySettingsSignal();
    void SendTestEmailSignal(const QString &server, unsigned int port, const QString &from,
        const QString &to, const QString &cc);

protected:
    // Within the screen: the events table scrolls, the buttons stay in sight.
    void showEvent(QShowEvent *pEvent) override;

private:
    void BuildUserInterface();
    void ShowSettings();
    void CheckBeforeStore(const OxEmailNotifyCmd &daemon);
    void AskToOverwrite(const OxEmailNotifyCmd &chosen);

    OxEmailNotifyCmd received;
    OxEmailNotifyCmd settings;
    QLineEdit *pSMTP_Server = nullptr;
    QLineEdit *pSMTP_ServerPort = nullptr;
    QLineEdit *pFromAddress = nullptr;
    QLineEdit *pToAddress = nullptr;
    QLineEdit *pCCAddress = nullptr;
    QTableWidget *pEventsTable = nullptr;
    // Requests sent and not answered yet, oldest first.
    QList<Request> lstRequests;
    // What Accept chose, waiting for the daemon's settings.
    std::unique_ptr<OxEmailNotifyCmd> pPendingStore;
};
