/*
 * Sends SIGSTOP to a running QProcess, then polls its /proc stat entry until the state after the
 * command name's ')' reads T, giving up after iTimeoutMs.
 */
#include "ProcessFreeze.h"

#include <QFile>
#include <QTest>

#include <signal.h>

bool FreezeProcess(QProcess &process, int iTimeoutMs)
{
    if (process.state() != QProcess::Running || ::kill(pid_t(process.processId()), SIGSTOP) != 0)
        return false;
    // Stopped once the kernel says so.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
    return QTest::qWaitFor(
        [&stat] {
            // The file is reopened on each poll so that readAll reads the current state from the
            // start.
            stat.close();
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            const int iEnd = line.lastIndexOf(')');
            // The state letter sits two bytes after the last ')', past the space between them.
            return iEnd > 0 && line.mid(iEnd + 2, 1) == "T";
        },
        iTimeoutMs);
}
