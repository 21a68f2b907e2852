#ifndef OXSERVEROBJECTFACTORY_H
#define OXSERVEROBJECTFACTORY_H

#include "OxObjectFactory.h"

// The daemon's object factory: the twelve commands the manager sends are
// created and copied as their server-side classes (ServerCommands.h), so a
// parsed command does the daemon's work when it is executed. Everything
// else is the base factory's.
class OxServerObjectFactory : public OxObjectFactory
{
public:
    // Installs this factory as the process's factory unless one is already
    // installed (then that one stays); returns the installed factory. Call
    // it before anything asks OxObjectFactory::Instance.
    static OxObjectFactory *Instance();

    OxConfigCmd *NewConfigCmd() override;
    OxConfigCmd *CopyConfigCmd(const OxConfigCmd &source) override;
    OxMicrocodeCmd *NewMicrocodeCmd() override;
    OxMicrocodeCmd *CopyMicrocodeCmd(const OxMicrocodeCmd &source) override;
    OxPeekPokeCmd *NewPeekPokeCmd() override;
    OxPeekPokeCmd *CopyPeekPokeCmd(const OxPeekPokeCmd &source) override;
    OxNotifyPolicyCmd *NewNotifyPolicyCmd() override;
    OxNotifyPolicyCmd *CopyNotifyPolicyCmd(const OxNotifyPolicyCmd &source) override;
    OxPasswordInfoCmd *NewPasswordInfoCmd() override;
    OxPasswordInfoCmd *CopyPasswordInfoCmd(const OxPasswordInfoCmd &source) override;
    OxRebuildDriveCmd *NewRebuildDriveCmd() override;
    OxRebuildDriveCmd *CopyRebuildDriveCmd(const OxRebuildDriveCmd &source) override;
    OxMountDriveCmd *NewMountDriveCmd() override;
    OxMountDriveCmd *CopyMountDriveCmd(const OxMountDriveCmd &source) override;
    OxScanDevicesCmd *NewScanDevicesCmd() override;
    OxScanDevicesCmd *CopyScanDevicesCmd(const OxScanDevicesCmd &source) override;
    OxEventLogCmd *NewEventLogCmd() override;
    OxEventLogCmd *CopyEventLogCmd(const OxEventLogCmd &source) override;
    OxExitDaemonCmd *NewExitDaemonCmd() override;
    OxExitDaemonCmd *CopyExitDaemonCmd(const OxExitDaemonCmd &source) override;
    OxEmailNotifyCmd *NewEmailNotifyCmd() override;
    OxEmailNotifyCmd *CopyEmailNotifyCmd(const OxEmailNotifyCmd &source) override;
    OxTestEmailCmd *NewTestEmailCmd() override;
    OxTestEmailCmd *CopyTestEmailCmd(const OxTestEmailCmd &source) override;

protected:
    OxServerObjectFactory() = default;
};

#endif // OXSERVEROBJECTFACTORY_H
