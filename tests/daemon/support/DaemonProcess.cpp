/*
 * Runs the daemon binary as a child QProcess in a temporary folder that also holds a box image
 * made at construction. Its merged output is appended to strOutput whenever Output is called.
 * bStarted marks a start whose end has not been accounted for: WaitForExit and WaitForRefusal
 * clear it, and Stop and Kill clear it when the end is the expected one. The destructor fails the
 * test only for a started daemon that had already ended before the kill. Start scans only output
 * written after its call, so a restart ignores an earlier run's port.
 */
#include "DaemonProcess.h"

#include "DaemonTestSupport.h"
#include "EmulatedStateFile.h"
#include "ProcessEnd.h"
#include "ProcessFreeze.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace DaemonTest {

DaemonProcess::DaemonProcess()
{
    // If building or writing the default image fails, the error is dropped and the boxes folder
    // stays empty.
    const QString boxes = dir.filePath(QStringLiteral("boxes"));
    QDir().mkpath(boxes);
    EmulatedBoxState state;
    QString error;
    if (state.GetChip().Build(MirrorSpec(QStringLiteral("BOX00001")), &error))
        EmulatedStateFile::Create(boxes + QStringLiteral("/box0.img"), state, false, &error);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OXDAEMON_DEVICES"), QStringLiteral("emu:") + boxes);
    // Port 0 lets the daemon take a free port, which Start reads back from the output.
    environment.insert(QStringLiteral("OXDAEMON_PORT"), QStringLiteral("0"));
    daemon.setProcessEnvironment(environment);
    daemon.setWorkingDirectory(dir.path());
    // Merged channels put stderr and stdout into the one stream that Output and WaitForOutput
    // read.
    daemon.setProcessChannelMode(QProcess::MergedChannels);
}

DaemonProcess::~DaemonProcess()
{
    const ProcessEnd end = ProcessEnd::Kill(daemon, WAIT_MS);
    // A daemon that had already ended while bStarted was still set ended on its own.
    if (bStarted && end.GetKind() == ProcessEnd::Kind::EndedBefore)
        ADD_FAILURE() << end.Report(QStringLiteral("the daemon"), Output()).toStdString();
}

void DaemonProcess::SetEnvironmentValue(const QString &name, const QString &value)
{
    QProcessEnvironment environment = daemon.processEnvironment();
    environment.insert(name, value);
    daemon.setProcessEnvironment(environment);
}

quint16 DaemonProcess::Start(int iDevices, const QStringList &options)
{
    // OX_TEST_DAEMON runs another build's daemon on the same cases.
    QString program = qEnvironmentVariable("OX_TEST_DAEMON");
    if (program.isEmpty())
        program = QStringLiteral(OX_BINARY_DIR "/daemon/OxDaemon");
    // 0 means no start: either the temporary folder is invalid or the program file is missing.
    if (!dir.isValid() || !QFileInfo::exists(program))
        return 0;
    // What a run before this one wrote goes with the next start otherwise,
    // and its port is not this run's.
    const qsizetype iFrom = Output().size();
    daemon.start(program,
        QStringList { QStringLiteral("-e"), QStringLiteral("-num-devices-to-scan"),
            QString::number(iDevices) }
            + options);
    bStarted = daemon.waitForStarted(WAIT_MS);
    if (!bStarted)
        return 0;
    // E.g. "listening on port 40123..." gives 40123.
    static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)\\.\\.\\."));
    QDeadlineTimer deadline(WAIT_MS);
    // Ends on the deadline or when the daemon exits; each pass waits at most 100 ms for more
    // output.
    while (!deadline.hasExpired() && daemon.state() == QProcess::Running) {
        const QRegularExpressionMatch match = listening.match(Output(), iFrom);
        if (match.hasMatch())
            return quint16(match.captured(1).toUInt());
        daemon.waitForReadyRead(100);
    }
    return 0;
}

const QString &DaemonProcess::Output()
{
    // readAll drains the process's buffer, so each byte is appended once; after the process is
    // closed, the stored text stays.
    if (daemon.isOpen())
        strOutput += QString::fromLocal8Bit(daemon.readAll());
    return strOutput;
}

bool DaemonProcess::Sim(const QStringList &words)
{
    QProcess tool;
    tool.start(QStringLiteral(OX_BINARY_DIR "/HardwareInterface/oxboxsim"),
        words.mid(0, 1) + QStringList { dir.filePath(QStringLiteral("boxes/box0.img")) }
            + words.mid(1));
    if (!tool.waitForFinished(WAIT_MS) || tool.exitCode() != 0) {
        ADD_FAILURE() << "oxboxsim " << words.join(QLatin1Char(' ')).toStdString() << ": "
                      << tool.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

bool DaemonProcess::WaitForExit(int iTimeoutMs)
{
    // A daemon that has already ended is not waited for; success also needs a normal exit with
    // status 0.
    if (daemon.state() != QProcess::NotRunning && !daemon.waitForFinished(iTimeoutMs))
        return false;
    bStarted = false;
    return daemon.exitStatus() == QProcess::NormalExit && daemon.exitCode() == 0;
}

::testing::AssertionResult DaemonProcess::WaitForRefusal(int iStatus)
{
    Output();
    bStarted = false;
    return RefusedStart(daemon, iStatus, strOutput);
}

bool DaemonProcess::Stop(int iTimeoutMs)
{
    const ProcessEnd end = ProcessEnd::Terminate(daemon, iTimeoutMs);
    // Only a clean end, as ProcessEnd judges it, clears bStarted; otherwise the report carries the
    // output so far.
    if (end.IsClean()) {
        bStarted = false;
        return true;
    }
    ADD_FAILURE() << end.Report(QStringLiteral("the daemon"), Output()).toStdString();
    return false;
}

void DaemonProcess::Terminate()
{
    daemon.terminate();
}

bool DaemonProcess::HasEnded()
{
    // waitForFinished(0) lets QProcess notice an exit it has not processed yet, without blocking.
    return daemon.state() == QProcess::NotRunning || daemon.waitForFinished(0);
}

bool DaemonProcess::Kill()
{
    const ProcessEnd end = ProcessEnd::Kill(daemon, WAIT_MS);
    if (end.GetKind() == ProcessEnd::Kind::Killed) {
        bStarted = false;
        return true;
    }
    ADD_FAILURE() << end.Report(QStringLiteral("the daemon"), Output()).toStdString();
    return false;
}

bool DaemonProcess::WaitForLocksFreed(int iTimeoutMs)
{
    // A missing file counts as free, while any other failed open counts as held. LOCK_NB succeeds
    // only when no other open file description holds a flock.
    const auto bFree = [](const QString &path, int iFlags) {
        const int fd = ::open(QFile::encodeName(path).constData(), iFlags | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT;
        // Taken and at once let go by the close.
        const bool bTaken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return bTaken;
    };
    QDeadlineTimer deadline(iTimeoutMs);
    for (;;) {
        // The folder and every *.pid in it must be free in the same pass; the deadline is checked
        // after a pass, so even a timeout of 0 checks once.
        bool bAllFree = bFree(dir.path(), O_RDONLY | O_DIRECTORY);
        for (const QFileInfo &pidFile : QDir(dir.path()).entryInfoList({ QStringLiteral("*.pid") }))
            bAllFree = bAllFree && bFree(pidFile.filePath(), O_RDONLY);
        if (bAllFree)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

bool DaemonProcess::Freeze()
{
    return FreezeProcess(daemon, WAIT_MS);
}

bool DaemonProcess::WaitForOutput(const QString &text, int iTimeoutMs)
{
    QDeadlineTimer deadline(iTimeoutMs);
    // Output is read before the deadline is checked, so text already buffered when time runs out
    // still counts.
    while (!Output().contains(text) && !deadline.hasExpired())
        daemon.waitForReadyRead(100);
    return strOutput.contains(text);
}

} // namespace DaemonTest
