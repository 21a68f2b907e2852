#pragma once

#include "OxCommand.h"

#include <QMainWindow>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The policy window: shows and edits the daemon's rebuild policy and shows
// (read-only) the program it runs when a device changes state.
class guiPolicy : public QMainWindow
{
    Q_OBJECT

public:
    explicit guiPolicy(QWidget *parent = nullptr);
    ~guiPolicy() override;

    // 0 manual; 1 automatic, immediate; anything else automatic, if needed.
    void SetRebuildPolicy(int code);
    // The program the daemon reports; a reply to a save this window asked
    // for (bSaveReply) then reports the save.
    void SetNotificationProgram(const QString &program, bool bSaveReply = false);

    // Accept presses whose replies have not come back yet.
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

private:
    void BuildUserInterface();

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
};
