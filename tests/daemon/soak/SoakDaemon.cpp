/*
 * Runs the daemon for the soak and judges how it ends. The constructor makes a box folder inside a
 * temporary directory, and CreateBox writes emulated box files into it. Start then launches the
 * daemon on those boxes and reads the port it was given from stdout.txt. Stop terminates it and
 * scans stderr.txt for sanitizer reports; the destructor kills whatever still runs. SpinUntil
 * keeps the test's event loop turning while any of these waits.
 */
#include "SoakDaemon.h"

#include "SoakSettings.h"

#include "DaemonTestSupport.h"
#include "EmulatedStateFile.h"
#include "ProcessEnd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>

using DaemonTest::WAIT_MS;

namespace SoakTest {

bool SpinUntil(const std::function<bool()> &done, int iTimeoutMs)
{
    QDeadlineTimer deadline(iTimeoutMs);
    // Events are processed in slices of at most 50 ms so the deadline is checked often; done() is
    // asked once more on return, so a condition met as time runs out still counts.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

SoakDaemon::SoakDaemon()
    : strBoxDir(dir.filePath(QStringLiteral("boxes")))
{
    QDir().mkpath(strBoxDir);
}

SoakDaemon::~SoakDaemon()
{
    // Whatever failed, nothing started here outlives the test; a daemon that
    // ended on its own is told of before its last words go with the folder.
    const ProcessEnd end = ProcessEnd::Kill(daemon, WAIT_MS);
    // A daemon that never started has nothing to report, and one already judged by Stop is not
    // reported twice.
    if (bStarted && !bStopped && end.GetKind() == ProcessEnd::Kind::EndedBefore) {
        ADD_FAILURE() << end.Report(QStringLiteral("the daemon"),
                                ReadFile(QStringLiteral("stderr.txt")))
                             .toStdString();
    }
}

QString SoakDaemon::BoxFile(int iBox) const
{
    return strBoxDir + QStringLiteral("/box%1.img").arg(iBox);
}

QString SoakDaemon::ReadFile(const QString &name) const
{
    QFile file(dir.filePath(name));
    // A missing or unreadable file gives an empty string, so reports built from it are just empty.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

::testing::AssertionResult SoakDaemon::CreateBox(int iBox, const EmulatedBoxState &state)
{
    QString error;
    // An invalid temporary directory fails here too, possibly with an empty error text.
    if (!dir.isValid() || !EmulatedStateFile::Create(BoxFile(iBox), state, false, &error))
        return ::testing::AssertionFailure() << "box " << iBox << ": " << error.toStdString();
    return ::testing::AssertionSuccess();
}

quint16 SoakDaemon::Start(int iBoxes)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OXDAEMON_DEVICES"), QStringLiteral("emu:") + strBoxDir);
    // Port 0 lets the system pick a free port; the real one is read back from stdout.txt below.
    environment.insert(QStringLiteral("OXDAEMON_PORT"), QStringLiteral("0"));
    environment.insert(QStringLiteral("OXDAEMON_DEFAULT_PASSWORD"), PASSWORD);
    daemon.setProcessEnvironment(environment);
    daemon.setWorkingDirectory(dir.path());
    daemon.setStandardOutputFile(dir.filePath(QStringLiteral("stdout.txt")));
    daemon.setStandardErrorFile(dir.filePath(QStringLiteral("stderr.txt")));
    daemon.start(DAEMON,
        { QStringLiteral("-e"), QStringLiteral("-polling-time"), QStringLiteral("500"),
            QStringLiteral("-num-skip-cycles"), QStringLiteral("1"),
            QStringLiteral("-num-devices-to-scan"), QString::number(iBoxes + 2) });
    bStarted = daemon.waitForStarted(WAIT_MS);
    if (!bStarted)
        return 0;
    static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)\\.\\.\\."));
    QDeadlineTimer deadline(WAIT_MS);
    // If the daemon exits before printing its port, the loop stops and 0 is returned.
    while (!deadline.hasExpired() && daemon.state() == QProcess::Running) {
        const QRegularExpressionMatch match
            = listening.match(ReadFile(QStringLiteral("stdout.txt")));
        // For example, "listening on port 40123..." yields 40123.
        if (match.hasMatch())
            return quint16(match.captured(1).toUInt());
        // This serves as a 50 ms pause that returns early if the process ends, so the loop
        // condition sees it at once.
        daemon.waitForFinished(50);
    }
    return 0;
}

bool SoakDaemon::HasEnded()
{
    return ProcessEnd::Check(daemon).HasEnded();
}

::testing::AssertionResult SoakDaemon::Stop()
{
    // Set first, so the destructor stays silent even when this check fails.
    bStopped = true;
    const ProcessEnd end = ProcessEnd::Terminate(daemon, WAIT_MS);
    const QString errors = ReadFile(QStringLiteral("stderr.txt"));
    if (!end.IsClean())
        return ::testing::AssertionFailure()
            << end.Report(QStringLiteral("the daemon"), errors).toStdString();
    // ThreadSanitizer's reports land here unless its log_path sends them
    // elsewhere (scripts/tsan.sh checks those).
    for (const char *report : { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
             "runtime error:", "WARNING: ThreadSanitizer:" }) {
        if (errors.contains(QLatin1String(report)))
            return ::testing::AssertionFailure() << ProcessEnd::Tail(errors).toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace SoakTest
