/*
 * Ends the daemon process when executed; the element it writes is fixed text.
 */
#include "OxExitDaemonCmd.h"

#include <QTextStream>

#include <cstdio>
#include <cstdlib>

OxExitDaemonCmd::~OxExitDaemonCmd() = default;

int OxExitDaemonCmd::GetType() const
{
    return TYPE_EXIT_DAEMON_CMD;
}

QString OxExitDaemonCmd::GetClassName() const
{
    return QStringLiteral("OxExitDaemonCmd");
}

QTextStream &OxExitDaemonCmd::WriteXml(QTextStream &stream)
{
    stream << "<OxExitDaemonCmd />\n";
    return stream;
}

OxCommand::ExecResult OxExitDaemonCmd::ServerSideExecute(OxReplyChannel *)
{
    SetExecInfo(QStringLiteral("OxExitDaemonCmd::ServerSideExecute()"));
    // At once: no destructors, no atexit handlers, other threads as they are.
    std::fflush(nullptr);
    // std::fflush(nullptr) first writes out every C stdio output buffer, which _Exit would
    // otherwise discard. The exec info set above never reaches a client.
    std::_Exit(-1);
}
