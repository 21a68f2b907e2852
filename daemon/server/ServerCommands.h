#ifndef SERVERCOMMANDS_H
#define SERVERCOMMANDS_H

// The daemon's side of the twelve commands the manager sends. Each class is
// its library command with the same data and XML; only ServerSideExecute
// differs: it does the work through the daemon (pDaemon). The daemon's
// object factory (OxServerObjectFactory) creates these in place of the
// library classes.

#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxEventLogCmd.h"
#include "OxExitDaemonCmd.h"
#include "OxMicrocodeCmd.h"
#include "OxMountDriveCmd.h"
#include "OxNotifyPolicyCmd.h"
#include "OxPasswordInfoCmd.h"
#include "OxPeekPokeCmd.h"
#include "OxRebuildDriveCmd.h"
#include "OxScanDevicesCmd.h"
#include "OxTestEmailCmd.h"

#define OX_SERVER_COMMAND(ServerClass, LibraryClass)                                               \
public:                                                                                            \
    ServerClass() = default;                                                                       \
    explicit ServerClass(const LibraryClass &other)                                                \
        : LibraryClass(other)                                                                      \
    {                                                                                              \
    }                                                                                              \
    ServerClass(const ServerClass &other) = default;                                               \
    ServerClass &operator=(const ServerClass &other) = default;                                    \
    ~ServerClass() override;                                                                       \
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;

// Reads the system (no payload) or installs a box or system configuration.
class OxServerConfigCmd : public OxConfigCmd
{
    OX_SERVER_COMMAND(OxServerConfigCmd, OxConfigCmd)
    // A read is answered with the snapshot's text as the daemon keeps it,
    // shared by every read until the snapshot changes.
    bool Execute(OxReplyChannel *pConnection) override;
};

// Reads the firmware versions, or installs firmware (with an image).
class OxServerMicrocodeCmd : public OxMicrocodeCmd
{
    OX_SERVER_COMMAND(OxServerMicrocodeCmd, OxMicrocodeCmd)
};

// Reads or writes chip memory.
class OxServerPeekPokeCmd : public OxPeekPokeCmd
{
    OX_SERVER_COMMAND(OxServerPeekPokeCmd, OxPeekPokeCmd)

private:
    ExecResult Transfer(OxReplyChannel *pConnection);
};

// Reads or stores the rebuild policy and the notification program.
class OxServerNotifyPolicyCmd : public OxNotifyPolicyCmd
{
    OX_SERVER_COMMAND(OxServerNotifyPolicyCmd, OxNotifyPolicyCmd)
};

// Checks the password (authenticating the connection) or changes it.
class OxServerPasswordInfoCmd : public OxPasswordInfoCmd
{
    OX_SERVER_COMMAND(OxServerPasswordInfoCmd, OxPasswordInfoCmd)
    // A check runs through the connection's CheckPassword, so the key
    // derivation does not hold up the other clients.
    bool Execute(OxReplyChannel *pConnection) override;
};

// Queues the bad partitions of one drive for a rebuild.
class OxServerRebuildDriveCmd : public OxRebuildDriveCmd
{
    OX_SERVER_COMMAND(OxServerRebuildDriveCmd, OxRebuildDriveCmd)
};

// Accepts the drive now in a slot as that slot's drive.
class OxServerMountDriveCmd : public OxMountDriveCmd
{
    OX_SERVER_COMMAND(OxServerMountDriveCmd, OxMountDriveCmd)
};

// Rescans every device and answers with the new system.
class OxServerScanDevicesCmd : public OxScanDevicesCmd
{
    OX_SERVER_COMMAND(OxServerScanDevicesCmd, OxScanDevicesCmd)
};

// Answers with the newest events.
class OxServerEventLogCmd : public OxEventLogCmd
{
    OX_SERVER_COMMAND(OxServerEventLogCmd, OxEventLogCmd)
    // Answered with the log written straight from the stored rows.
    bool Execute(OxReplyChannel *pConnection) override;
};

// Ends the daemon process at once (never answered when it does).
class OxServerExitDaemonCmd : public OxExitDaemonCmd
{
    OX_SERVER_COMMAND(OxServerExitDaemonCmd, OxExitDaemonCmd)

public:
    // An end that was asked for: the unit's Restart=on-failure must not
    // start the daemon again.
    static constexpr int EXIT_STATUS = 0;
};

// Reads (no events) or stores (with events) the e-mail settings.
class OxServerEmailNotifyCmd : public OxEmailNotifyCmd
{
    OX_SERVER_COMMAND(OxServerEmailNotifyCmd, OxEmailNotifyCmd)

private:
    ExecResult Store();
    // Whether the settings a read gives once these are stored still travel
    // as one sentence.
    bool ReadReplyFitsAfterStore(QString &reason) const;
    // Result 4 with the reason; the refused settings do not go back.
    ExecResult Refuse(const QString &reason);
};

// Sends a test e-mail with the settings it carries.
class OxServerTestEmailCmd : public OxTestEmailCmd
{
    OX_SERVER_COMMAND(OxServerTestEmailCmd, OxTestEmailCmd)
};

#undef OX_SERVER_COMMAND

#endif // SERVERCOMMANDS_H
