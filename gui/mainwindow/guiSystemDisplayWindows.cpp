// The firmware, policy, e-mail setup and event log windows: their senders,
// their reply handlers and their lifetime.

#include "guiSystemDisplay.h"

#include "OxBlob.h"
#include "OxBox.h"
#include "OxEmailNotifyCmd.h"
#include "OxEmailStatusCmd.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxMicrocodeCmd.h"
#include "OxNotifyPolicyCmd.h"
#include "OxObjectFactory.h"
#include "OxSystem.h"
#include "OxTestEmailCmd.h"
#include "ProductInfo.h"
#include "guiEmailSetup.h"
#include "guiEventLog.h"
#include "guiFirmwareImage.h"
#include "guiMicrocodeConfig.h"
#include "guiPolicy.h"
#include "guiPrompter.h"

#include <QSet>

#include <memory>

namespace {

// Opens and drives the secondary windows for firmware, rebuild policy, e-mail notification and the
// event log. Each window is made on its first use, only after the request that fills it has been
// sent, and is then reused. Its signals come back here and become daemon commands, and each reply
// or refusal is routed to the window if it is still open. State shared across calls includes the
// four window pointers, bMicrocodeInProgress around a firmware install, and astrTestEmailServers,
// a queue that matches mail outcomes to the tests asked for. DeleteSecondaryWindows and
// ConnectionLostForWindows clear this state when the windows or the connection go.
void ShowAndActivate(QWidget *pWindow)
{
    pWindow->show();
    pWindow->raise();
    pWindow->activateWindow();
}

// A system of bare boxes (the fields the box's own copy holds, no drives).
OxSystem *CopyBoxes(const OxSystem &source)
{
    auto *pCopy = new OxSystem(source);
    // Each box is copied one by one into the new system, and the returned system is the caller's
    // to free.
    for (unsigned i = 0; i < source.GetNumBoxes(); ++i)
        pCopy->AddBox(new OxBox(*source.GetBoxAt(int(i))));
    return pCopy;
}

} // namespace

// ---- firmware ---------------------------------------------------------------------

void guiSystemDisplay::SelectMicrocode()
{
    // The gate and the configuration check come first, so no request or window is made without
    // both.
    if (!PassGate(PENDING_SELECT_MICROCODE, tr("select firmware")))
        return;
    if (!pInstalledConfig)
        return;
    if (!pMicrocodeWindow) {
        // The request names each box by id and serial number only, inside a fresh system handed to
        // the command with SetObject.
        OxMicrocodeCmd request;
        auto *pRequested = new OxSystem;
        for (unsigned i = 0; i < pInstalledConfig->GetNumBoxes(); ++i) {
            const OxBox *pBox = pInstalledConfig->GetBoxAt(int(i));
            auto *pCopy = new OxBox;
            pCopy->SetId(pBox->GetId());
            pCopy->SetSerialNumber(pBox->GetSerialNumber());
            pRequested->AddBox(pCopy);
        }
        request.SetObject(pRequested, true);
        // The window is created only after the request has been sent, so a failed send leaves no
        // empty window behind. The reply fills the window through PassSystemToMicrocodeWindow.
        if (!SendRequest(request, true))
            return;
        pMicrocodeWindow = new guiMicrocodeConfig(pInstalledConfig);
        connect(pMicrocodeWindow, &guiMicrocodeConfig::InstallMicrocodeSignal, this,
            [this](const OxSystem &targets, const QString &file, int bank) {
                // The window's targets are copied here because InstallMicrocode takes ownership of
                // what it is given.
                InstallMicrocode(CopyBoxes(targets), file, unsigned(bank));
            });
    }
    ShowAndActivate(pMicrocodeWindow);
}

void guiSystemDisplay::InstallMicrocode(
    OxSystem *pTargets, const QString &fileName, unsigned uiBank)
{
    // Ownership is taken first, so every early return below frees the targets.
    std::unique_ptr<OxSystem> pOwned(pTargets);
    guiPrompter *pPrompter = guiPrompter::Instance();
    const QString caption = ProductInfo::GetProductName();
    if (!CheckConnected(tr("install firmware")))
        return;
    // Only banks 0 and 1 are accepted. The bank also picks which of the two version fields is
    // compared below.
    if (uiBank > 1) {
        pPrompter->Warning(
            this, caption, tr("Invalid EEPROM bank number provided.Unable to install firmware."));
        return;
    }
    if (bConfigInProgress) {
        pPrompter->Warning(this, caption,
            tr("Changing configuration in progress.\nUnable to "
               "install until process is finished."));
        return;
    }
    if (bMicrocodeInProgress) {
        pPrompter->Warning(this, caption,
            tr("Firmware is currently being installed.\nUnable to "
               "install until process is finished."));
        return;
    }
    // A null or empty target set ends the install silently, after the state checks above.
    if (!pOwned || pOwned->GetNumBoxes() == 0)
        return;

    // Checked before it is read: a FIFO or a huge file never reaches a read.
    QByteArray image;
    // READ_FAILED ends with the read-error message. Any other result except READ_OK, or an image
    // that fails CheckLoadedImage, ends with the checksum message.
    const guiFirmwareImage::ReadResult eRead = guiFirmwareImage::Read(fileName, image);
    if (eRead == guiFirmwareImage::READ_FAILED) {
        pPrompter->Warning(this, caption,
            tr("There was a problem reading the firmware found in \nthe file: ") + fileName
                + QStringLiteral(".  ") + tr("Abort."));
        return;
    }
    OxMicrocodeCmd command;
    OxBlob *pImage = OxObjectFactory::Instance()->NewBlob();
    pImage->SetData(image);
    command.SetImage(pImage);
    if (eRead != guiFirmwareImage::READ_OK || !command.CheckLoadedImage()) {
        pPrompter->Warning(this, caption,
            tr("The firmware data checksum was invalid, so unable \nto install ") + fileName
                + QStringLiteral(".  ") + tr("Abort."));
        return;
    }

    const quint32 uiNewVersion
        = guiFirmwareImage::VersionNumber(guiFirmwareImage::VersionText(image));
    // The downgrade question is asked once per distinct current version. Boxes older than the
    // image are skipped, and so are boxes at a version already asked about. Example: boxes at the
    // image's own version, the same version again, and an older one lead to a single question.
    QSet<QString> asked;
    for (unsigned i = 0; i < pOwned->GetNumBoxes(); ++i) {
        const OxBox *pBox = pOwned->GetBoxAt(int(i));
        const QString current
            = uiBank == 1 ? pBox->GetMicrocodeVersion1() : pBox->GetMicrocodeVersion0();
        if (uiNewVersion > guiFirmwareImage::VersionNumber(current) || asked.contains(current))
            continue;
        asked.insert(current);
        // Answering no to any question cancels the whole install.
        if (!pPrompter->Question(this, caption,
                tr("Selected Firmware version is not newer than current "
                   "version,\n  Continue to install?")))
            return;
    }

    command.SetBankNum(int(uiBank));
    // The targets pass to the command here; release stops the unique_ptr from freeing them.
    command.SetObject(pOwned.release(), true);
    bMicrocodeInProgress = true;
    // The flag is cleared again when the send fails, so a later install is not refused as already
    // running.
    if (!SendRequest(command, true))
        bMicrocodeInProgress = false;
}

void guiSystemDisplay::HandleMicrocodeCmdReply(OxCommand *pCommand)
{
    // This is captured before the flag is cleared. A reply with no install running, such as the
    // answer to SelectMicrocode's version request, only updates the version fields.
    const bool bEndsInstall = bMicrocodeInProgress;
    if (bEndsInstall) {
        ShowInfoBox(tr("The firmware was successfully downloaded."));
        bMicrocodeInProgress = false;
    }
    OxObject *pPayload = pCommand->GetObject();
    // A rescan may have dropped the system meanwhile: nothing to update.
    if (pInstalledConfig && pPayload && pPayload->GetType() == OxObject::TYPE_SYSTEM) {
        auto *pVersions = static_cast<OxSystem *>(pPayload);
        for (unsigned i = 0; i < pVersions->GetNumBoxes(); ++i) {
            const OxBox *pReplyBox = pVersions->GetBoxAt(int(i));
            // Reply boxes are matched to installed boxes by serial number; boxes no longer
            // installed are skipped.
            OxBox *pBox = pInstalledConfig->FindBoxBySerialNumber(pReplyBox->GetSerialNumber());
            if (!pBox)
                continue;
            pBox->SetMicrocodeVersion0(pReplyBox->GetMicrocodeVersion0());
            pBox->SetMicrocodeVersion1(pReplyBox->GetMicrocodeVersion1());
        }
        PassSystemToMicrocodeWindow();
    }
    // The boxes restarted: ask for all of them again.
    if (bEndsInstall) {
        // After an install, the firmware window is brought forward and the whole system is asked
        // for again.
        if (pMicrocodeWindow)
            pMicrocodeWindow->activateWindow();
        Refresh();
    }
}

// ---- rebuild policy ---------------------------------------------------------------

void guiSystemDisplay::SpecifyPolicy()
{
    if (!PassGate(PENDING_SPECIFY_POLICY, tr("specify policy")))
        return;
    if (!pPolicyWindow) {
        OxNotifyPolicyCmd request;
        if (!SendRequest(request, true))
            return;
        // The window is made after the fill request has been sent. RequestSent tells it which
        // reply to wait for: FILL here, CHECK and STORE for the later requests.
        pPolicyWindow = new guiPolicy;
        pPolicyWindow->RequestSent(guiPolicy::REQUEST_FILL);
        connect(pPolicyWindow, &guiPolicy::SaveNotifyPolicySignal, this,
            &guiSystemDisplay::SaveNotifyPolicy);
        connect(pPolicyWindow, &guiPolicy::CheckNotifyPolicySignal, this,
            &guiSystemDisplay::CheckNotifyPolicy);
    }
    ShowAndActivate(pPolicyWindow);
}

// The daemon's values again, just before a store: another manager may have
// changed them since the window was filled.
void guiSystemDisplay::CheckNotifyPolicy()
{
    if (!CheckConnected(tr("save policy info")))
        return;
    OxNotifyPolicyCmd request;
    // When the send fails, the window is not told of a request, so it does not wait for a check
    // reply.
    if (SendRequest(request, true) && pPolicyWindow)
        pPolicyWindow->RequestSent(guiPolicy::REQUEST_CHECK);
}

void guiSystemDisplay::SaveNotifyPolicy(OxCommand::RebuildPolicy ePolicy, const QString &program)
{
    if (!CheckConnected(tr("save policy info")))
        return;
    OxNotifyPolicyCmd command;
    command.SetRebuildPolicy(unsigned(ePolicy));
    command.SetNotificationProgram(program);
    // The install flag marks this command as a store, unlike the plain read that CheckNotifyPolicy
    // sends.
    command.SetInstall(true);
    if (SendRequest(command, true) && pPolicyWindow)
        pPolicyWindow->RequestSent(guiPolicy::REQUEST_STORE);
}

void guiSystemDisplay::HandleNotifyPolicyCmdReply(OxCommand *pCommand)
{
    if (!pPolicyWindow)
        return;
    auto *pPolicy = static_cast<OxNotifyPolicyCmd *>(pCommand);
    // The daemon answers a save with the install flag still set.
    pPolicyWindow->TakeReply(
        pPolicy->GetRebuildPolicy(), pPolicy->GetNotificationProgram(), pPolicy->GetInstall());
}

void guiSystemDisplay::NotifyPolicyRefused(OxCommand *pCommand)
{
    // The refused command's install flag tells the window whether a store or a read was refused.
    if (pPolicyWindow)
        pPolicyWindow->TakeRefusal(static_cast<OxNotifyPolicyCmd *>(pCommand)->GetInstall());
}

// ---- e-mail -------------------------------------------------------------------------

void guiSystemDisplay::SetupEmailPolicy()
{
    if (!PassGate(PENDING_SETUP_EMAIL, tr("setup email notification policy")))
        return;
    if (!pEmailSetupDialog) {
        OxEmailNotifyCmd request;
        if (!SendRequest(request, true))
            return;
        // Unlike the other three windows, this dialog is given the main window as its parent.
        pEmailSetupDialog = new guiEmailSetup(this);
        pEmailSetupDialog->RequestSent(guiEmailSetup::REQUEST_FILL);
        connect(pEmailSetupDialog, &guiEmailSetup::SendEmailNotifySettingsSignal, this,
            [this](const OxEmailNotifyCmd &settings) {
                // The settings are copied into a local command because SendEmailNotifySettings
                // takes a non-const pointer.
                OxEmailNotifyCmd command(settings);
                if (SendEmailNotifySettings(&command) && pEmailSetupDialog)
                    pEmailSetupDialog->RequestSent(guiEmailSetup::REQUEST_STORE);
            });
        // The daemon's settings again, just before a store: another manager
        // may have changed them since the dialog was filled.
        connect(pEmailSetupDialog, &guiEmailSetup::CheckEmailNotifySettingsSignal, this, [this] {
            OxEmailNotifyCmd request;
            if (SendRequest(request, true) && pEmailSetupDialog)
                pEmailSetupDialog->RequestSent(guiEmailSetup::REQUEST_CHECK);
        });
        connect(pEmailSetupDialog, &guiEmailSetup::SendTestEmailSignal, this,
            &guiSystemDisplay::SendTestEmail);
    }
    ShowAndActivate(pEmailSetupDialog);
}

bool guiSystemDisplay::SendEmailNotifySettings(OxEmailNotifyCmd *pCommand)
{
    // A null command is refused without sending anything.
    return pCommand && SendRequest(*pCommand, true);
}

void guiSystemDisplay::SendTestEmail(const QString &server, unsigned uiPort, const QString &from,
    const QString &to, const QString &cc)
{
    if (!CheckConnected(tr("test the email system")))
        return;
    OxTestEmailCmd command;
    command.SetSMTPServer(server);
    command.SetSMTPPort(uiPort);
    command.SetFromAddress(from);
    command.SetToAddress(to);
    command.SetCCAddress(cc);
    // A server is queued only when its request went out, so TakeTestEmail never waits for a test
    // that was not sent.
    if (SendRequest(command, true))
        astrTestEmailServers.append(server);
}

void guiSystemDisplay::TestEmailRefused()
{
    // No mail goes out, so no outcome will come for it.
    if (!astrTestEmailServers.isEmpty())
        astrTestEmailServers.removeFirst();
}

void guiSystemDisplay::EmailSettingsRefused()
{
    if (pEmailSetupDialog)
        pEmailSetupDialog->TakeRefusal();
}

// True when the outcome answers a test this manager asked for: the oldest
// test whose server it names (a blank server was looked up by the daemon).
bool guiSystemDisplay::TakeTestEmail(const QString &server)
{
    for (int i = 0; i < astrTestEmailServers.size(); ++i) {
        const QString &asked = astrTestEmailServers.at(i);
        // A blank entry matches any server, and names are compared without regard to case.
        // Example: with a queue of a blank entry followed by server A, an outcome naming server B
        // takes the blank entry, and A stays queued.
        if (asked.isEmpty() || asked.compare(server, Qt::CaseInsensitive) == 0) {
            astrTestEmailServers.removeAt(i);
            return true;
        }
    }
    return false;
}

void guiSystemDisplay::HandleEmailNotifyCmdReply(OxCommand *pCommand)
{
    if (pEmailSetupDialog)
        pEmailSetupDialog->TakeReply(*static_cast<OxEmailNotifyCmd *>(pCommand));
}

// Every manager gets the outcome of every mail the daemon sends: shown
// without a modal box, and as a test's outcome only where the test was asked.
void guiSystemDisplay::HandleEmailStatusCmdReply(OxCommand *pCommand)
{
    auto *pStatus = static_cast<OxEmailStatusCmd *>(pCommand);
    const QString server = pStatus->GetSMTPServer();
    const bool bSuccess = pStatus->GetResult() == OxCommand::RESULT_SUCCESS;
    // The test is taken from the queue even when no dialog is open, so each outcome consumes at
    // most one test. Only a successful test of this manager's own writes its server back into the
    // dialog.
    const bool bOurTest = TakeTestEmail(server);
    if (bOurTest && bSuccess && pEmailSetupDialog)
        pEmailSetupDialog->SetSmtpServer(server);
    QString text = pStatus->GetExecInfo();
    // The daemon's own text is used when present; a fallback message is built only when it sends
    // none.
    if (text.isEmpty()) {
        if (!bSuccess)
            text = tr("An email could not be sent using ") + server;
        else if (bOurTest)
            text = tr("Test Email was sent using ") + server;
        else
            text = tr("An email was sent using ") + server;
    }
    if (bSuccess)
        ShowInfoBox(text);
    else
        ShowWarningBox(text);
}

// ---- event log ------------------------------------------------------------------------

void guiSystemDisplay::ShowEventLog()
{
    if (!CheckConnected(tr("retrieve event log")))
        return;
    if (!pEventLogWindow) {
        OxEventLogCmd request;
        if (!SendRequest(request, true))
            return;
        // The log window has no parent; DeleteSecondaryWindows deletes it.
        pEventLogWindow = new guiEventLog;
        connect(pEventLogWindow, &guiEventLog::RefreshEventLogSignal, this,
            &guiSystemDisplay::RefreshEventLog);
    }
    ShowAndActivate(pEventLogWindow);
}

void guiSystemDisplay::RefreshEventLog()
{
    OxEventLogCmd request;
    SendRequest(request, true);
}

void guiSystemDisplay::HandleEventLogCmdReply(OxCommand *pCommand)
{
    if (!pEventLogWindow)
        return;
    OxObject *pPayload = pCommand->GetObject();
    // The daemon sends no log at all when it has no events.
    if (!pPayload)
        pEventLogWindow->SetEventLog(nullptr);
    else if (pPayload->GetType() == OxObject::TYPE_EVENT_LOG)
        pEventLogWindow->SetEventLog(static_cast<OxEventLog *>(pPayload));
    else if (pPayload->GetType() == OxObject::TYPE_EVENT)
        pEventLogWindow->AddEvent(static_cast<OxEvent *>(pPayload));
}

// ---- lifetime ---------------------------------------------------------------------------

// Called by the destructor and when the configuration is dropped with its
// windows.
void guiSystemDisplay::DeleteSecondaryWindows()
{
    delete pMicrocodeWindow;
    delete pPolicyWindow;
    delete pEmailSetupDialog;
    delete pEventLogWindow;
    // The queue of pending test servers is emptied along with the e-mail dialog.
    astrTestEmailServers.clear();
}

// Called whenever the installed system changes or goes; the firmware window
// keeps copies, so a system that goes leaves its rows as they were.
void guiSystemDisplay::PassSystemToMicrocodeWindow()
{
    // A null pInstalledConfig is passed on to the window as it is.
    if (pMicrocodeWindow)
        pMicrocodeWindow->SetSystem(pInstalledConfig);
}

// The daemon closed the connection: windows waiting for a reply stop waiting.
void guiSystemDisplay::ConnectionLostForWindows()
{
    // Pending tests go with the connection, so an outcome that arrives on a later connection is
    // not taken as theirs.
    astrTestEmailServers.clear();
    if (pPolicyWindow)
        pPolicyWindow->ForgetRequests();
    if (pEmailSetupDialog)
        pEmailSetupDialog->ForgetRequests();
}
