// The password gate, the general command senders and their reply handlers.

#include "guiSystemDisplay.h"

#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxExitDaemonCmd.h"
#include "OxMountDriveCmd.h"
#include "OxPasswordInfoCmd.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxRebuildDriveCmd.h"
#include "OxScanDevicesCmd.h"
#include "OxSystem.h"
#include "ProductInfo.h"
#include "guiNewConnectDialog.h"
#include "guiNewPasswordDialog.h"
#include "guiPrompter.h"
#include "guiStatusConfig.h"

#include <QTabWidget>

namespace {
// PassGate refuses a longer password locally, before anything is sent; for example, a 17-character
// entry only brings the "invalid" warning, and no action is recorded.
constexpr int MAX_PASSWORD_LENGTH = 16;
} // namespace

// Returns bConnected. When not connected, it warns, ending the sentence with the caller's action
// text; for example, tr("refresh") gives "...unable to refresh".
bool guiSystemDisplay::CheckConnected(const QString &actionText)
{
    if (bConnected)
        return true;
    guiPrompter::Instance()->Warning(this, ProductInfo::GetProductName(),
        tr("The GUI is not connected to a server, so unable to ") + actionText);
    return false;
}

// Policy and e-mail setup share the policy wording. Any value without its own case, such as
// PENDING_NONE, also falls to that default label.
QString guiSystemDisplay::GateLabel(PendingAction eAction)
{
    switch (eAction) {
    case PENDING_SELECT_MICROCODE:
        return tr("To change the firmware requires a password.\n")
            + tr("Please input your password now.");
    case PENDING_CONFIGURE_BOX:
        return tr("To change the configuration requires a password.\n")
            + tr("Please input your password now.");
    case PENDING_CHANGE_PASSWORD:
        return tr("To change the password requires inputting the original password.\nPlease "
                  "input your password now.");
    case PENDING_MOUNT_DRIVE:
        return tr("To mount a drive requires a password.\n")
            + tr("Please input your password now.");
    case PENDING_SPECIFY_POLICY:
    case PENDING_SETUP_EMAIL:
    default:
        return tr("To change the policy requires a password.\n")
            + tr("Please input your password now.");
    }
}

// Returns true only when the action may run at once. After sending a password it still returns
// false, so the calling slot stops. The reply later queues RunPendingAction, which calls the same
// slot again, and because bPasswordVerified is then true the gate lets it through.
bool guiSystemDisplay::PassGate(PendingAction eAction, const QString &actionText)
{
    if (!CheckConnected(actionText))
        return false;
    if (bPasswordVerified)
        return true;
    QString password;
    if (!guiPrompter::Instance()->GetText(
            nullptr, tr(" Password"), GateLabel(eAction), true, password))
        return false;
    // An empty or overlong password is refused here and ePendingAction is left as it was, so no
    // action runs later.
    if (password.isEmpty() || password.length() > MAX_PASSWORD_LENGTH) {
        guiPrompter::Instance()->Warning(
            this, ProductInfo::GetProductName(), tr("The password is invalid. "));
        return false;
    }
    // This is recorded before the send so the reply handler knows which slot to call again. A
    // later gated request overwrites it, so only the most recent one runs.
    ePendingAction = eAction;
    VerifyPassword(password);
    return false;
}

void guiSystemDisplay::VerifyPassword(const QString &password)
{
    OxPasswordInfoCmd command;
    command.SetPassword(password);
    command.SetChangePassword(false);
    SendRequest(command, true);
}

// Each case calls the public slot again, which passes through PassGate once more and now succeeds
// because the password is verified.
void guiSystemDisplay::RunPendingAction(unsigned eAction)
{
    switch (eAction) {
    case PENDING_SELECT_MICROCODE:
        SelectMicrocode();
        break;
    case PENDING_CONFIGURE_BOX:
        ConfigureBox();
        break;
    case PENDING_CHANGE_PASSWORD:
        ChangePassword();
        break;
    case PENDING_SPECIFY_POLICY:
        SpecifyPolicy();
        break;
    case PENDING_SETUP_EMAIL:
        SetupEmailPolicy();
        break;
    case PENDING_MOUNT_DRIVE: {
        // The stored drive is copied and then cleared before mounting, so a stale mount request
        // cannot linger into a later verification.
        const QString serial = strPendingMountSN;
        const int iDrive = iPendingMountDrive;
        strPendingMountSN.clear();
        iPendingMountDrive = -1;
        MountNewDriveNow(serial, iDrive);
        break;
    }
    default:
        break;
    }
}

// ---- senders ---------------------------------------------------------------------

void guiSystemDisplay::Refresh()
{
    // The empty configuration request's reply goes through HandleConfigCmdReply, which installs
    // the system the daemon returns.
    if (!CheckConnected(tr("refresh")))
        return;
    OxConfigCmd request;
    SendRequest(request, true);
}

void guiSystemDisplay::ScanDevices()
{
    // While any installed box has a rebuilding partition, the scan is silently skipped. This check
    // comes before the connection check, so not even the connection warning shows.
    if (pInstalledConfig) {
        for (unsigned i = 0; i < pInstalledConfig->GetNumBoxes(); ++i) {
            if (pInstalledConfig->GetBoxAt(int(i))->GetRebuildingPartition())
                return;
        }
    }
    if (!CheckConnected(tr("scan devices")))
        return;
    if (CheckForModifiedConfiguration()
        && !guiPrompter::Instance()->Question(this, ProductInfo::GetProductName(),
            tr("Scanning the hardware again will destroy all\n")
                + tr("changes made to the configuration that have not be downloaded.\n")
                + tr("Do you still want to continue?"),
            QMessageBox::Information))
        return;
    OxScanDevicesCmd request;
    if (!SendRequest(request, true))
        return;
    // Cleared only once the scan was actually sent. ClearConfiguration(true) keeps the secondary
    // windows while the tabs wait for the scan's answer.
    bSystemAnswered = false; // until the scan's answer
    ClearConfiguration(true);
}

void guiSystemDisplay::ChangeConnection()
{
    // Tabs whose box window awaits an install outcome are excluded from this check: their edits
    // outlive the connection.
    if (HoldsEditsLostByReconnecting()
        && !guiPrompter::Instance()->Question(this, ProductInfo::GetProductName(),
            tr("Establishing a new connection will destroy all\n")
                + tr("changes made to the configuration that have not be downloaded.\n")
                + tr("Do you still want to continue?"),
            QMessageBox::Information))
        return;
    guiNewConnectDialog dialog(this, strHostName, usPortNumber);
    if (guiPrompter::Instance()->RunDialog(&dialog) != QDialog::Accepted)
        return;
    const QString host = dialog.GetHostName();
    const quint16 port = dialog.GetPortNumber();
    // The configuration, waits and in-progress flags are dropped before reconnecting. A leftover
    // bConfigInProgress or bMicrocodeInProgress would make DownloadBox refuse on the new
    // connection.
    ClearConfiguration(false);
    EndAllWaits();
    bConfigInProgress = false;
    bMicrocodeInProgress = false;
    iExpectedNumBoxes = -1;
    ConnectToDaemon(host, port);
}

void guiSystemDisplay::ChangePassword()
{
    if (!PassGate(PENDING_CHANGE_PASSWORD, tr("change the password")))
        return;
    guiNewPasswordDialog dialog(this);
    if (guiPrompter::Instance()->RunDialog(&dialog) != QDialog::Accepted)
        return;
    // No action is waiting any more. The change reply is recognised by its change flag and only
    // shows an info box.
    ePendingAction = PENDING_NONE;
    OxPasswordInfoCmd command;
    command.SetPassword(dialog.GetPassword());
    command.SetChangePassword(true);
    SendRequest(command, true);
}

void guiSystemDisplay::ConfigureBox()
{
    if (!PassGate(PENDING_CONFIGURE_BOX, tr("configure a box")))
        return;
    // The current tab's box is replaced with the installed copy before its window opens, so
    // editing starts from the last system the daemon sent.
    auto *pTab
        = pTabWidget ? qobject_cast<guiStatusConfig *>(pTabWidget->currentWidget()) : nullptr;
    if (!pTab || !pInstalledConfig)
        return;
    pTab->ReplaceBox(pInstalledConfig->FindBoxBySerialNumber(pTab->GetSerialNumber()), false);
    pTab->OpenBoxWindow();
}

void guiSystemDisplay::ExitDaemon()
{
    // Sent without the password gate and without the wait cursor.
    OxExitDaemonCmd command;
    SendRequest(command, false);
}

void guiSystemDisplay::StartRebuild(OxPhysDrive &drive)
{
    if (!drive.GetBox())
        return;
    StartRebuild(drive.GetBox()->GetSerialNumber(), drive.GetId());
}

// This overload is not gated by the password and shows no wait cursor. It sends only when the box
// and the drive in that slot are still in the installed system.
void guiSystemDisplay::StartRebuild(const QString &boxSerial, int iDriveId)
{
    if (!CheckConnected(tr("start rebuilding")))
        return;
    // Resolved against the system as it is now, not as it was when asked.
    const OxBox *pBox
        = pInstalledConfig ? pInstalledConfig->FindBoxBySerialNumber(boxSerial) : nullptr;
    if (!pBox || !pBox->GetDrive(iDriveId))
        return;
    OxRebuildDriveCmd command;
    command.SetRebuildConfirm(true);
    command.SetDriveID(iDriveId);
    command.SetBoxSerialNumber(boxSerial);
    SendRequest(command, false);
}

// The serial number and slot are stored before the gate because the gate may send the password and
// return. If the gate returned without recording the mount (not connected, cancelled or invalid),
// they are cleared again.
void guiSystemDisplay::MountNewDrive(const QString &boxSerial, quint32 uiDriveId)
{
    // A drive that left meanwhile asks for no password.
    const OxBox *pBox
        = pInstalledConfig ? pInstalledConfig->FindBoxBySerialNumber(boxSerial) : nullptr;
    if (!pBox || !pBox->GetDrive(int(uiDriveId)))
        return;
    strPendingMountSN = boxSerial;
    iPendingMountDrive = int(uiDriveId);
    if (!PassGate(PENDING_MOUNT_DRIVE, tr("start rebuilding"))) {
        // Kept only while the daemon checks the password.
        if (ePendingAction != PENDING_MOUNT_DRIVE) {
            strPendingMountSN.clear();
            iPendingMountDrive = -1;
        }
        return;
    }
    // The gate passed at once, so nothing needs to be remembered.
    strPendingMountSN.clear();
    iPendingMountDrive = -1;
    MountNewDriveNow(boxSerial, int(uiDriveId));
}

// The box and drive are looked up again because a queued run may come after a newer system
// replaced the installed one.
void guiSystemDisplay::MountNewDriveNow(const QString &boxSerial, int iDriveId)
{
    const OxBox *pBox
        = pInstalledConfig ? pInstalledConfig->FindBoxBySerialNumber(boxSerial) : nullptr;
    if (!pBox || !pBox->GetDrive(iDriveId))
        return;
    OxMountDriveCmd command;
    command.SetMountDrive(true);
    command.SetDriveID(iDriveId);
    command.SetBoxSerialNumber(boxSerial);
    SendRequest(command, true);
}

// ---- reply handlers ----------------------------------------------------------------

void guiSystemDisplay::HandleConfigCmdReply(OxCommand *pCommand)
{
    // This handler owns the reply itself, unlike the other handlers, so the command is deleted
    // when it returns.
    std::unique_ptr<OxCommand> pOwned(pCommand);
    // Every configuration reply is counted, including failed ones.
    ++uiConfigUpdates;
    // The in-progress flag is cleared on every path, so a later DownloadBox is not blocked. The
    // earlier value tells an install's reply apart from a plain request.
    const bool bWasDownloading = bConfigInProgress;
    bConfigInProgress = false;
    if (pCommand->GetResult() != OxCommand::RESULT_SUCCESS) {
        ReportDownloadFailed();
        return;
    }
    // The payload is detached so that deleting the command leaves it alive. It is released only to
    // SetInstalledSystem, which takes ownership; any other payload is deleted on return.
    std::unique_ptr<OxObject> pPayload(pCommand->GetObject());
    pCommand->SetObject(nullptr, false);
    if (!pPayload) {
        // An install answered without a system: the tabs and the box windows
        // stay until the box's next snapshot.
        if (!bWasDownloading) {
            // A plain request answered with no system means the daemon holds none.
            bSystemAnswered = true;
            ClearConfiguration(true);
        }
        return;
    }
    if (pPayload->GetType() == OxObject::TYPE_SYSTEM) {
        // The rebuild policy comes from the same reply and is stored before the system is
        // installed.
        eRebuildPolicy
            = OxCommand::RebuildPolicy(static_cast<OxConfigCmd *>(pCommand)->GetRebuildPolicy());
        SetInstalledSystem(static_cast<OxSystem *>(pPayload.release()));
        return;
    }
    // The warning shows the unexpected payload's class and type, the expected system type, and the
    // daemon's execution info.
    ShowWarningBox(tr("There was a problem either reading or writing the configuration to the "
                      "device... (")
        + pPayload->GetClassName() + QStringLiteral(", ") + QString::number(pPayload->GetType())
        + QStringLiteral(", ") + QString::number(OxObject::TYPE_SYSTEM) + QStringLiteral(") -> ")
        + pCommand->GetExecInfo());
}

void guiSystemDisplay::HandlePasswordInfoCmdReply(OxCommand *pCommand)
{
    // A change reply only informs the user; the pending action is untouched.
    if (static_cast<OxPasswordInfoCmd *>(pCommand)->GetChangePassword()) {
        ShowInfoBox(tr("The password was successfully changed."));
        return;
    }
    // From here on, PassGate lets gated actions through without asking.
    bPasswordVerified = true;
    const unsigned eAction = ePendingAction;
    ePendingAction = PENDING_NONE;
    // The action may open windows and ask questions: not inside the dispatch.
    QMetaObject::invokeMethod(
        this, [this, eAction] { RunPendingAction(eAction); }, Qt::QueuedConnection);
}

// Same payload handling as the configuration reply. A missing payload or one that is not a system
// only brings the warning, and the tabs stay as ScanDevices cleared them.
void guiSystemDisplay::HandleScanDevicesCmdReply(OxCommand *pCommand)
{
    std::unique_ptr<OxObject> pPayload(pCommand->GetObject());
    pCommand->SetObject(nullptr, false);
    if (pPayload && pPayload->GetType() == OxObject::TYPE_SYSTEM) {
        SetInstalledSystem(static_cast<OxSystem *>(pPayload.release()));
        return;
    }
    ShowWarningBox(tr("There was a problem rescanning the devices."));
}
