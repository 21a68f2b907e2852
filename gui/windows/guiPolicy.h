#pragma once

#include "OxCommand.h"

#include <QList>
#include <QMainWindow>

#include <optional>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The policy window: shows and edits the daemon's rebuild policy and shows
// (read-only) the program it runs when a device changes state. Accept reads
// the daemon's values again before it stores, so that a change another
// manager made meanwhile is shown and never silently undone.
class guiPolicy : public QMainWindow
{
    Q_OBJECT

public:
    // The requests the main window sends for this window; the daemon answers
    // the reads, and the stores, in the order they were sent.
    enum Request { REQUEST_FILL, REQUEST_CHECK, REQUEST_STORE };

    explicit guiPolicy(QWidget *parent = nullptr);
    ~guiPolicy() override;

    // 0 manual; 1 automatic, immediate; anything else automatic, if needed.
    void SetRebuildPolicy(int code);
    // The program the daemon reports; a reply to a save this window asked
    // for (bSaveReply) then reports the save.
    void SetNotificationProgram(const QString &program, bool bSaveReply = false);

    void RequestSent(Request eRequest);
    // The daemon's answer to a read (bStored false) or a store.
    void TakeReply(unsigned uiPolicy, const QString &program, bool bStored);
    // The daemon refused a read or a store.
    void TakeRefusal(bool bStore);
    // The connection went: no answer will come.
    void ForgetRequests();

    // Stores whose replies have not come back yet.
    int PendingSaves() const { return iPendingSaves; }
    // A save that was not sent, or that the daemon refused.
    void ForgetPendingSave();

public Q_SLOTS:
    void Cancel();
    void Accept();
    void SelectNotificationProgram();
    void SpecifyManual();
    void SpecifyAutomatic();

Q_SIGNALS:
    void SaveNotifyPolicySignal(OxCommand::RebuildPolicy policy, const QString &program);
    // Accept asks for the daemon's values before it stores.
    void CheckNotifyPolicySignal();

protected:
    // Enter accepts and Escape cancels, as in the manager's dialogs.
    void keyPressEvent(QKeyEvent *pEvent) override;

private:
    struct Values
    {
        unsigned uiPolicy = OxCommand::REBUILD_MANUAL;
        QString program;
        bool operator==(const Values &other) const
        {
            return uiPolicy == other.uiPolicy && program == other.program;
        }
    };

    void BuildUserInterface();
    Values ChosenValues() const;
    void Fill(const Values &daemon);
    void CheckBeforeStore(const Values &daemon);
    void AskToOverwrite(const Values &chosen, const Values &daemon);
    static QString Describe(const Values &values, bool bWithProgram);

    QGroupBox *pPolicyGroup = nullptr;
    QRadioButton *pManual = nullptr;
    QRadioButton *pAutomatic = nullptr;
    QGroupBox *pOptionsGroup = nullptr;
    QRadioButton *pImmediate = nullptr;
    QRadioButton *pIfNeeded = nullptr;
    QLineEdit *pNotificationField = nullptr;
    QPushButton *pBrowseButton = nullptr;
    QPushButton *pAcceptButton = nullptr;
    QPushButton *pCancelButton = nullptr;
    int iPendingSaves = 0;
    // Reads sent and not answered yet, oldest first.
    QList<Request> lstReads;
    // What the window was last filled with from the daemon.
    std::optional<Values> filled;
    // What Accept chose, waiting for the daemon's values.
    std::optional<Values> pendingStore;
};
