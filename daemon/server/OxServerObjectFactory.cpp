/*
 * Supplies the daemon's command factory as a single process-wide instance, created on first use.
 * One macro defines a New and a Copy method for each of twelve command types, so each returns its
 * server-side subclass.
 */
#include "OxServerObjectFactory.h"

#include "ServerCommands.h"

OxObjectFactory *OxServerObjectFactory::Instance()
{
    // If s_pInstance is already set, that factory is kept and returned, and the new one is never
    // built.
    if (!s_pInstance)
        s_pInstance = new OxServerObjectFactory;
    return s_pInstance;
}

// For example, (ConfigCmd, OxServerConfigCmd) defines NewConfigCmd, which returns a default
// OxServerConfigCmd, and CopyConfigCmd, which builds one from an OxConfigCmd.
#define OX_SERVER_FACTORY_ENTRIES(Name, ServerClass)                                               \
    Ox##Name *OxServerObjectFactory::New##Name()                                                   \
    {                                                                                              \
        return new ServerClass;                                                                    \
    }                                                                                              \
    Ox##Name *OxServerObjectFactory::Copy##Name(const Ox##Name &source)                            \
    {                                                                                              \
        return new ServerClass(source);                                                            \
    }

// Each line must match a New/Copy pair declared in the header; a command missing here falls back
// to the base factory's class.
OX_SERVER_FACTORY_ENTRIES(ConfigCmd, OxServerConfigCmd)
OX_SERVER_FACTORY_ENTRIES(MicrocodeCmd, OxServerMicrocodeCmd)
OX_SERVER_FACTORY_ENTRIES(PeekPokeCmd, OxServerPeekPokeCmd)
OX_SERVER_FACTORY_ENTRIES(NotifyPolicyCmd, OxServerNotifyPolicyCmd)
OX_SERVER_FACTORY_ENTRIES(PasswordInfoCmd, OxServerPasswordInfoCmd)
OX_SERVER_FACTORY_ENTRIES(RebuildDriveCmd, OxServerRebuildDriveCmd)
OX_SERVER_FACTORY_ENTRIES(MountDriveCmd, OxServerMountDriveCmd)
OX_SERVER_FACTORY_ENTRIES(ScanDevicesCmd, OxServerScanDevicesCmd)
OX_SERVER_FACTORY_ENTRIES(EventLogCmd, OxServerEventLogCmd)
OX_SERVER_FACTORY_ENTRIES(ExitDaemonCmd, OxServerExitDaemonCmd)
OX_SERVER_FACTORY_ENTRIES(EmailNotifyCmd, OxServerEmailNotifyCmd)
OX_SERVER_FACTORY_ENTRIES(TestEmailCmd, OxServerTestEmailCmd)

#undef OX_SERVER_FACTORY_ENTRIES
