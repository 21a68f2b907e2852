/*
 * Starts and stops the real daemon as a child process for a benchmark, and writes the emulated box
 * images it runs on. Start fills the environment, sends stdout and stderr to files in the working
 * directory, then polls stdout until the daemon names its listening port. The destructor stops
 * only a daemon that did start, and reports an unclean end with the text of stderr.txt.
 * FiveDriveBoxes gives CreateEmulatedBoxes the spec of each box by index.
 */
#include "BenchDaemon.h"

#include "EmulatedBoxState.h"
#include "EmulatedStateFile.h"
#include "ProcessEnd.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

namespace {
// How long the destructor waits for the daemon to end after SIGTERM.
constexpr int STOP_WAIT_MS = 20000;
}

BenchDaemon::BenchDaemon(const QString &program, const QString &workDir)
    : strProgram(qEnvironmentVariable("OX_BENCH_DAEMON", program))
    , strWorkDir(workDir)
{
}

BenchDaemon::~BenchDaemon()
{
    // A daemon that never started has nothing to stop or report.
    if (!bStarted)
        return;
    // A daemon that died during the measurement says so, not that it
    // ignored SIGTERM.
    const ProcessEnd end = ProcessEnd::Terminate(process, STOP_WAIT_MS);
    if (!end.IsClean()) {
        QFile errors(strWorkDir + QStringLiteral("/stderr.txt"));
        // An unreadable stderr file leaves the report without its text, not without the warning.
        const QString text = errors.open(QIODevice::ReadOnly)
            ? QString::fromLocal8Bit(errors.readAll())
            : QString();
        qWarning("%s", qPrintable(end.Report(QStringLiteral("the daemon"), text)));
    }
}

quint16 BenchDaemon::Start(const QString &boxDir, const QStringList &options, int iWaitMs)
{
    // These stay in the environment, so a second Start overwrites them.
    environment.insert(QStringLiteral("OXDAEMON_DEVICES"), QStringLiteral("emu:") + boxDir);
    // The real port is read back from the daemon's output below.
    environment.insert(QStringLiteral("OXDAEMON_PORT"), QStringLiteral("0"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(strWorkDir);
    process.setStandardOutputFile(OutputPath());
    process.setStandardErrorFile(strWorkDir + QStringLiteral("/stderr.txt"));
    process.start(strProgram, QStringList{QStringLiteral("-e")} + options);
    bStarted = process.waitForStarted(iWaitMs);
    // A daemon that started but never reports a port still has bStarted set, so the destructor
    // stops it.
    if (!bStarted)
        return 0;
    static const QRegularExpression listening(
        QStringLiteral("listening on port (\\d+)\\.\\.\\."));
    QDeadlineTimer deadline(iWaitMs);
    // Polling stops early if the daemon exits; the whole file is read again each time, so a line
    // written in parts still matches once complete.
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        QFile output(OutputPath());
        if (output.open(QIODevice::ReadOnly)) {
            const QRegularExpressionMatch match
                = listening.match(QString::fromLocal8Bit(output.readAll()));
            if (match.hasMatch())
                return quint16(match.captured(1).toUInt());
        }
        QThread::msleep(50);
    }
    // Reached on timeout or when the daemon stopped before listening.
    return 0;
}

QString BenchDaemon::OutputPath() const
{
    return strWorkDir + QStringLiteral("/stdout.txt");
}

bool CreateEmulatedBoxes(const QString &boxDir, int count,
    const std::function<EmulatedBoxSpec(int)> &spec, QString &error)
{
    // The first failure stops the loop; images already written stay, and the failing call sets
    // error.
    for (int i = 0; i < count; ++i) {
        EmulatedBoxState state;
        if (!state.GetChip().Build(spec(i), &error)
            || !EmulatedStateFile::Create(
                boxDir + QStringLiteral("/box") + QString::number(i) + QStringLiteral(".img"),
                state, true, &error))
            return false;
    }
    return true;
}

std::function<EmulatedBoxSpec(int)> FiveDriveBoxes(const QString &prefix)
{
    return [prefix](int iBox) {
        EmulatedBoxSpec spec;
        // With prefix "OX", box 7 is "OX00007", and its drives are "OX00007-D0" to "OX00007-D4".
        spec.strBoxSerialNumber = prefix + QString::number(iBox).rightJustified(5, '0');
        for (int iSlot = 0; iSlot < 5; ++iSlot) {
            EmulatedDrive &drive = spec.aDrives[iSlot];
            drive.bPluggedIn = true;
            drive.strSerialNumber
                = spec.strBoxSerialNumber + QStringLiteral("-D") + QString::number(iSlot);
            drive.strModelName = QStringLiteral("ST31000528AS");
            drive.strFirmware = QStringLiteral("CC38");
            drive.uiCapacity = 1953525168ULL;
        }
        // Even boxes, box 0 among them, are mirrored with slot 2 as hot spare; odd boxes are JBOD.
        if (iBox % 2 == 0) {
            spec.eLayout = EmulatedBoxSpec::LAYOUT_MIRROR;
            spec.iHotSpareSlot = 2;
        } else {
            spec.eLayout = EmulatedBoxSpec::LAYOUT_JBOD;
        }
        return spec;
    };
}
