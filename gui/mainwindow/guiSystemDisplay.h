#pragma once

#include "OxCommand.h"

#include <QByteArray>
#include <QColor>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class NonModalInfoBox;
class OxBox;
class OxClientConnex;
class OxEmailNotifyCmd;
class OxObject;
class OxPhysDrive;
class OxSystem;
class QCloseEvent;
class QLabel;
class QPushButton;
class QShowEvent;
class QTabWidget;
class QTimer;
class QUrl;
class guiEmailSetup;
class guiEventLog;
class guiMicrocodeConfig;
class guiPeekPokeDialog;
class guiPolicy;
class guiStatusConfig;

// The manager's main window and hub: it alone owns the connection to the
// daemon, the installed system (the last one the daemon sent) and one status
// tab per box; every other window reaches the daemon through it.
//
// The sources are split by concern:
//   guiSystemDisplay.cpp        connection, retry, reply dispatch, installed system
//   guiSystemDisplayGate.cpp    password gate, general senders, their reply handlers
//   guiSystemDisplayLayout.cpp  widgets, menus, help, message boxes, colours
//   guiSystemDisplayConfig.cpp  box configuration download and chip memory access
//   guiSystemDisplayWindows.cpp firmware, policy, e-mail and event log windows
class guiSystemDisplay : public QMainWindow
{
    Q_OBJECT

public:
    // Gated actions waiting for the daemon's answer to the password.
    enum PendingAction {
        PENDING_SELECT_MICROCODE = 0,
        PENDING_CONFIGURE_BOX = 1,
        PENDING_CHANGE_PASSWORD = 2,
        PENDING_SPECIFY_POLICY = 3,
        PENDING_SETUP_EMAIL = 4,
        PENDING_NONE = 5,
        PENDING_MOUNT_DRIVE = 6
    };

    // Bits of the settings-file status handed over by the start-up.
    enum SettingsStatus { SETTINGS_MISSING = 0x1, SETTINGS_PARSE_FAILED = 0x2 };

    static constexpr quint16 DEFAULT_PORT = 51115;
    static constexpr int MIN_TABS_HEIGHT = 100;

    guiSystemDisplay(const QString &errorElement, OxSystem *pSystem, const QString &host,
                     quint16 port, int iSettingsStatus);
    ~guiSystemDisplay() override;

    // ---- connection and installed system --------------------------------
    void ConnectToDaemon(const QString &host, quint16 port);
    bool IsConnected() const { return bConnected; }
    QString GetHostName() const { return strHostName; }
    quint16 GetPortNumber() const { return usPortNumber; }
    OxClientConnex *GetConnection() const { return pConnex; }

    OxSystem *GetInstalledSystem() const { return pInstalledConfig; }
    // Takes ownership.
    void SetInstalledSystem(OxSystem *pSystem);
    void UpdateBoxTabs();
    void UpdateBoxTab(OxBox *pBox);
    void ClearConfiguration(bool bKeepWindows);
    // A new clone of the installed box with that serial number, owned by the
    // caller; null when there is no such box.
    OxBox *GetInstalledBoxCopy(const QString &serialNumber) const;
    OxCommand::RebuildPolicy GetRebuildPolicy() const { return eRebuildPolicy; }
    // The tabs are taking the first system of this connection: what it
    // shows going on had started before.
    bool IsFirstStateOfConnection() const { return bFirstStateOfConnection; }
    bool IsPasswordVerified() const { return bPasswordVerified; }
    unsigned GetPendingAction() const { return ePendingAction; }
    QTabWidget *GetTabWidget() const { return pTabWidget; }
    // The status tab of the box with that serial number, or null.
    guiStatusConfig *FindStatusTab(const QString &serialNumber) const;
    // Configuration commands handled so far (replies and status broadcasts).
    unsigned GetConfigUpdateCount() const { return uiConfigUpdates; }
    // Outstanding requests; the wait cursor shows while it is not 0.
    int GetBusyCount() const;
    // What the window says of its state ("Not connected ...", no box found),
    // empty when all is well.
    QString GetStateText() const;

    // ---- senders -------------------------------------------------------------
    // Commit of an edited box; false when nothing was sent.
    bool DownloadBox(OxBox *pBox);
    // Takes over the target system (copies of the chosen boxes).
    void InstallMicrocode(OxSystem *pTargets, const QString &fileName, unsigned uiBank);
    void SendTestEmail(const QString &server, unsigned uiPort, const QString &from,
                       const QString &to, const QString &cc);
    // The command stays the caller's; false when it could not be sent.
    bool SendEmailNotifySettings(OxEmailNotifyCmd *pCommand);
    void PeekBox(guiPeekPokeDialog *pDialog, const QString &boxSerial, unsigned uiAddressMode,
                 quint32 uiAddress, int iLength);
    void PokeBox(const QString &boxSerial, unsigned uiAddressMode, quint32 uiAddress, int iLength,
                 const QByteArray &data);
    void VerifyPassword(const QString &password);
    // A rebuild or mount for the drive in that slot of that box, as the box is
    // now; nothing when the box or the drive is gone.
    void StartRebuild(const QString &boxSerial, int iDriveId);

    // ---- password gate ---------------------------------------------------------
    // True when the action may go on now (connected and verified). Otherwise
    // it asks for the password (unless cancelled or refused), remembers the
    // action and returns false; the action runs again once the daemon accepts
    // the password.
    bool PassGate(PendingAction eAction, const QString &actionText);
    // The password question's label for each gated action.
    static QString GateLabel(PendingAction eAction);
    // The "not connected" warning; true when connected.
    bool CheckConnected(const QString &actionText);

    // ---- message boxes, fonts, colours --------------------------------------
    static void ShowWarningBox(const QString &text);
    static void ShowInfoBox(const QString &text);
    static void SetWidgetFontSize(QWidget *pWidget, int iPointSize);
    static void SetWidgetBackgroundColor(QWidget *pWidget, const QColor &color);
    static QColor GetVolumeColor(int iBoxId, int iNumber);
    static QColor GetHotSpareColor(int iBoxId, int iNumber);

    // ---- help ----------------------------------------------------------------------
    // Where the help file is looked for, in order: the working directory,
    // the program's folder, the installed data folder.
    static QStringList HelpFolders();
    // The help file's full path in the first of the folders that holds it;
    // empty when none does.
    static QString FindHelpFile(const QStringList &folders);

    // ---- settable for tests ----------------------------------------------------
    static void SetRetryInterval(int iMilliseconds);
    static void SetReconfigureWait(int iMilliseconds);
    // Opens a URL; false when nothing could take it. An opener that starts
    // and then fails calls failed() later.
    using UrlOpener = std::function<bool(const QUrl &url, const std::function<void()> &failed)>;
    // Null: the desktop's opener.
    static void SetUrlOpener(UrlOpener opener);
    // Sees every command sent, after it was sent.
    static void SetSendObserver(std::function<void(const OxCommand &)> observer);
    // The process-wide first-refusal flag, for tests that start over.
    static void ResetFirstRefusal();

public Q_SLOTS:
    void ChangePassword();
    void ChangeConnection();
    void ScanDevices();
    void ShowEventLog();
    void ExitDaemon();
    void Quit();
    void Refresh();
    void RefreshEventLog();
    void StartRebuild(OxPhysDrive &drive);
    void IsReconfigureComplete();
    // Asks for the password first; the drive is looked up again afterwards.
    void MountNewDrive(const QString &boxSerial, quint32 uiDriveId);
    void SelectMicrocode();
    void SpecifyPolicy();
    void ConfigureBox();
    void SetupEmailPolicy();
    virtual bool CheckForModifiedConfiguration();
    void CommunicationEstablished();
    void CommunicationReturned(OxObject *pObject);
    void CommunicationError(int iCode);
    void CommunicationClosed(bool bByServer);
    void CancelTryConnect();
    void TryConnect();
    void SaveNotifyPolicy(OxCommand::RebuildPolicy ePolicy, const QString &program);
    void CheckNotifyPolicy();
    void DisplayHelp();
    void DisplayAbout();

protected:
    // Reply handlers, one per reply type; the dispatch owns the reply and
    // deletes it afterwards, except the configuration handler's.
    virtual void HandleConfigCmdReply(OxCommand *pCommand);
    virtual void HandleMicrocodeCmdReply(OxCommand *pCommand);
    virtual void HandleNotifyPolicyCmdReply(OxCommand *pCommand);
    virtual void HandlePasswordInfoCmdReply(OxCommand *pCommand);
    virtual void HandleScanDevicesCmdReply(OxCommand *pCommand);
    virtual void HandleEventLogCmdReply(OxCommand *pCommand);
    virtual void HandlePeekPokeCmdReply(OxCommand *pCommand);
    virtual void HandleEmailNotifyCmdReply(OxCommand *pCommand);
    virtual void HandleEmailStatusCmdReply(OxCommand *pCommand);

    void closeEvent(QCloseEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;

private:
    void BuildUserInterface();
    void CreateMenus();
    void ShowSettingsMessage(const QString &errorElement, int iSettingsStatus);
    void StartTryConnect();
    void StopTryConnect();
    // A warning about the connection, replacing the last one; closed once
    // connected again.
    void ShowConnectionNotice(const QString &text);
    void CloseConnectionNotices();

    // Sends the command; with bWait the wait cursor shows until its reply.
    // A failed send warns and returns false.
    bool SendRequest(OxCommand &command, bool bWait);
    void BeginWait(int iType);
    void EndWait(int iType);
    void EndAllWaits();

    // Runs the action the password was asked for (a queued call).
    void RunPendingAction(unsigned eAction);
    void ForgetAuthentication();
    // Removes the tab; one a prompt is still open on goes once it is answered.
    void RemoveTab(int iIndex);
    // The tabs in the daemon's order of the boxes; tabs of boxes it no
    // longer reports (kept for their edits) after them.
    void OrderTabsAsBoxes();
    void DeleteRetiredTabs();
    // Shows whether the manager is connected and holds a box.
    void UpdateStateLine();
    // Widens the window so every status cell shows whole, within the screen.
    void FitWindowToTabs();
    bool AskToQuit();
    void MountNewDriveNow(const QString &boxSerial, int iDriveId);

    // Hooks of the box configuration windows (guiSystemDisplayConfig.cpp).
    void ReportDownloadFailed();
    void ReportDownloadInterrupted();
    bool AwaitsInstallOutcome(int iTab) const;
    // Undownloaded edits that a new connection would drop.
    bool HoldsEditsLostByReconnecting() const;

    // Hooks of the secondary windows (guiSystemDisplayWindows.cpp).
    void DeleteSecondaryWindows();
    void PassSystemToMicrocodeWindow();
    void ConnectionLostForWindows();
    void TestEmailRefused();
    void EmailSettingsRefused();
    void NotifyPolicyRefused(OxCommand *pCommand);
    bool TakeTestEmail(const QString &server);

    OxSystem *pInstalledConfig = nullptr; // owned
    OxClientConnex *pConnex = nullptr;    // child of the window
    QString strHostName;
    quint16 usPortNumber = 0;
    bool bConnected = false;
    QTimer *pRetryTimer = nullptr; // child of the window
    unsigned uiRetryCount = 0;
    QPointer<NonModalInfoBox> pRetryInfoBox;
    QPointer<QWidget> pConnectionNotice;
    QPointer<guiMicrocodeConfig> pMicrocodeWindow;
    QPointer<guiPolicy> pPolicyWindow;
    QPointer<guiEventLog> pEventLogWindow;
    QPointer<guiEmailSetup> pEmailSetupDialog;
    QTabWidget *pTabWidget = nullptr;
    unsigned uiNumColors = 10;
    QPushButton *pRefreshButton = nullptr;
    QPushButton *pQuitButton = nullptr;
    QLabel *pStateLabel = nullptr;
    bool bPasswordVerified = false;
    unsigned ePendingAction = PENDING_NONE;
    OxCommand::RebuildPolicy eRebuildPolicy = OxCommand::REBUILD_IF_NEEDED;
    int iExpectedNumBoxes = -1;
    bool bConfigInProgress = false;
    bool bMicrocodeInProgress = false;
    QString strReconfiguredBoxSN;
    QPointer<guiPeekPokeDialog> pPeekPokeRequester;

    // The drive a gated mount waits for.
    QString strPendingMountSN;
    int iPendingMountDrive = -1;
    unsigned uiConfigUpdates = 0;
    // The daemon answered with its system (or none) on this connection.
    bool bSystemAnswered = false;
    // Connected, and no system has reached the tabs since.
    bool bFirstStateOfConnection = false;
    // The user was told that the daemon holds no box.
    bool bNoBoxTold = false;
    // The user already agreed to quit: the windows closing do not ask again.
    bool bQuitConfirmed = false;
    // Tabs removed while a prompt about them was open.
    QList<QPointer<guiStatusConfig>> lstRetiredTabs;
    // Outstanding requests by reply type.
    QMap<int, int> mapWaiting;
    // Servers of the test e-mails this manager asked for, oldest first.
    QStringList astrTestEmailServers;
};
