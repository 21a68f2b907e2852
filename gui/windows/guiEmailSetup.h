#pragma once

#include "OxEmailNotifyCmd.h"

#include <QDialog>

class QLineEdit;
class QTableWidget;

// The e-mail setup dialog: the daemon's SMTP settings and, per notification
// event, its schedule and message. Cancel returns to the last settings
// received from the daemon.
class guiEmailSetup : public QDialog
{
    Q_OBJECT

public:
    explicit guiEmailSetup(QWidget *parent = nullptr);
    ~guiEmailSetup() override;

    // Settings from the daemon: kept as the last received and shown.
    void SetEmailNotify(const OxEmailNotifyCmd &received);
    void SetSmtpServer(const QString &server);
    // The daemon refused the settings sent: back to the last ones received.
    void StoreRefused();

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
    void SendTestEmailSignal(const QString &server, unsigned int port, const QString &from,
        const QString &to, const QString &cc);

private:
    void BuildUserInterface();
    void ShowSettings();

    OxEmailNotifyCmd received;
    OxEmailNotifyCmd settings;
    QLineEdit *pSMTP_Server = nullptr;
    QLineEdit *pSMTP_ServerPort = nullptr;
    QLineEdit *pFromAddress = nullptr;
    QLineEdit *pToAddress = nullptr;
    QLineEdit *pCCAddress = nullptr;
    QTableWidget *pEventsTable = nullptr;
};
