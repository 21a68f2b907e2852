// The firmware, policy, e-mail setup and event log windows: their senders,
// their reply handlers and their lifetime.

#include "guiSystemDisplay.h"

#include "OxSystem.h"

#include <memory>

void guiSystemDisplay::SelectMicrocode()
{
    if (!PassGate(PENDING_SELECT_MICROCODE, tr("select firmware")))
        return;
}

void guiSystemDisplay::InstallMicrocode(OxSystem *pTargets, const QString &, unsigned)
{
    std::unique_ptr<OxSystem> pOwned(pTargets);
}

void guiSystemDisplay::SpecifyPolicy()
{
    if (!PassGate(PENDING_SPECIFY_POLICY, tr("specify policy")))
        return;
}

void guiSystemDisplay::SaveNotifyPolicy(OxCommand::RebuildPolicy, const QString &)
{
}

void guiSystemDisplay::SetupEmailPolicy()
{
    if (!PassGate(PENDING_SETUP_EMAIL, tr("setup email notification policy")))
        return;
}

void guiSystemDisplay::SendEmailNotifySettings(OxEmailNotifyCmd *)
{
}

void guiSystemDisplay::SendTestEmail(const QString &, unsigned, const QString &, const QString &,
                                     const QString &)
{
}

void guiSystemDisplay::ShowEventLog()
{
    if (!CheckConnected(tr("retrieve event log")))
        return;
}

void guiSystemDisplay::RefreshEventLog()
{
}

void guiSystemDisplay::HandleMicrocodeCmdReply(OxCommand *)
{
}

void guiSystemDisplay::HandleNotifyPolicyCmdReply(OxCommand *)
{
}

void guiSystemDisplay::HandleEventLogCmdReply(OxCommand *)
{
}

void guiSystemDisplay::HandleEmailNotifyCmdReply(OxCommand *)
{
}

void guiSystemDisplay::HandleEmailStatusCmdReply(OxCommand *)
{
}

// Called by the destructor and when the configuration is dropped with its
// windows.
void guiSystemDisplay::DeleteSecondaryWindows()
{
}

// Called whenever the installed system changes or goes; the firmware window
// must not keep pointing into a replaced system.
void guiSystemDisplay::PassSystemToMicrocodeWindow()
{
}

// The daemon closed the connection: windows waiting for a reply stop waiting.
void guiSystemDisplay::ConnectionLostForWindows()
{
}
