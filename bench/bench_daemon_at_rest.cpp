// Daemon at rest: the real OxDaemon program on 30 emulated boxes, default
// polling (a probe every 2 s, every box re-read and compared every 10 s), no
// client, for 60 seconds: the CPU time it uses per refresh cycle and its
// peak resident memory, read from /proc. Then its resident memory over a
// series of status broadcasts to one connected manager, the boxes polled
// back to back: one box rebuilds a mirror member all the time, so every
// refresh ends in a broadcast, and between broadcasts every box's chip
// changes (its temperature moves), so each is read afresh.

#include "BenchDaemon.h"
#include "EmulatedStateFile.h"
#include "OxConfigCmd.h"
#include "OxMonitor.h"
#include "ProcessCpu.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

namespace {

constexpr int NUM_BOXES = 30;
constexpr int START_WAIT_MS = 60000;
// After start-up, before measuring: the monitor takes over the scan's
// snapshot in its first cycle.
constexpr int SETTLE_MS = 3000;
constexpr int BROADCAST_WAIT_MS = 30000;
constexpr double REFRESH_CYCLE_S
    = (OxMonitor::DEFAULT_NUM_SKIP_CYCLES + 1) * OxMonitor::DEFAULT_POLLING_TIME / 1000.0;

// A "Vm..." line of /proc/<pid>/status, in MiB.
double StatusMiB(qint64 pid, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void BM_DaemonAtRest(benchmark::State &state)
{
    const int iSeconds = int(state.range(0));
    QTemporaryDir dir;
    const QString boxDir = dir.filePath(QStringLiteral("boxes"));
    QString error;
    if (!dir.isValid() || !QDir().mkpath(boxDir)
        || !CreateEmulatedBoxes(boxDir, NUM_BOXES, FiveDriveBoxes(QStringLiteral("RST")), error)) {
        state.SkipWithError(("the boxes could not be made: " + error.toStdString()).c_str());
        return;
    }
    BenchDaemon daemon(QStringLiteral(OX_DAEMON_PATH), dir.path());
    if (daemon.Start(boxDir, {}, START_WAIT_MS) == 0) {
        state.SkipWithError("the daemon did not start listening");
        return;
    }
    QThread::msleep(SETTLE_MS);

    double dCpu = 0;
    double dElapsed = 0;
    for (auto _ : state) {
        const qint64 iCpuBeforeMs = ProcessCpuMs(daemon.Pid());
        QElapsedTimer timer;
        timer.start();
        QThread::sleep(unsigned(iSeconds));
        dElapsed = double(timer.nsecsElapsed()) / 1e9;
        const qint64 iCpuAfterMs = ProcessCpuMs(daemon.Pid());
        if (iCpuBeforeMs < 0 || iCpuAfterMs < 0) {
            state.SkipWithError("the daemon ended");
            return;
        }
        dCpu = double(iCpuAfterMs - iCpuBeforeMs) / 1000.0;
    }
    const double dCycles = dElapsed / REFRESH_CYCLE_S;
    state.counters["boxes"] = NUM_BOXES;
    state.counters["cycles"] = dCycles;
    state.counters["cpu_s"] = dCpu;
    state.counters["cpu_ms_per_cycle"] = 1000.0 * dCpu / dCycles;
    state.counters["cpu_percent"] = 100.0 * dCpu / dElapsed;
    state.counters["peak_rss_MiB"] = StatusMiB(daemon.Pid(), "VmHWM");
    state.counters["rss_MiB"] = StatusMiB(daemon.Pid(), "VmRSS");
}

// Counts the status broadcasts a plain client receives.
class BroadcastCounter
{
public:
    bool Connect(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(BROADCAST_WAIT_MS))
            return false;
        // A manager asks for the configuration at once: a client that sends
        // nothing is let go after a while. Its reply is not counted.
        OxConfigCmd request;
        QString text;
        {
            QTextStream stream(&text);
            request.WriteXml(stream);
            stream << '\n';
        }
        return socket.write(text.toUtf8()) >= 0 && socket.flush() && WaitForNext();
    }

    // Waits for the next broadcast to have come in whole.
    bool WaitForNext()
    {
        static const QByteArray END_TAG("</OxConfigCmd>");
        QDeadlineTimer deadline(BROADCAST_WAIT_MS);
        while (!deadline.hasExpired()) {
            socket.waitForReadyRead(10);
            tail += socket.readAll();
            const int iEnd = tail.lastIndexOf(END_TAG);
            if (iEnd >= 0) {
                tail.remove(0, iEnd + END_TAG.size());
                return true;
            }
            // What could still be the start of an end tag.
            if (tail.size() > END_TAG.size())
                tail.remove(0, tail.size() - END_TAG.size());
        }
        return false;
    }

private:
    QTcpSocket socket;
    QByteArray tail;
};

// Box 0's hot spare takes over a failed member; the copy never advances.
bool StartEndlessRebuild(const QString &boxFile)
{
    return EmulatedStateFile::Update(boxFile, [](EmulatedBoxState &box, QStringList &) {
        box.GetChip().SetRebuildStep(0);
        return box.GetChip().FailMirrorMember(1, -1) > 0;
    });
}

bool SetTemperatures(const QString &boxDir, int iDegrees)
{
    for (int i = 0; i < NUM_BOXES; ++i) {
        if (!EmulatedStateFile::Update(boxDir + QStringLiteral("/box%1.img").arg(i),
                [iDegrees](EmulatedBoxState &box, QStringList &) {
                    box.GetChip().SetTemperature(iDegrees);
                    return true;
                }))
            return false;
    }
    return true;
}

void BM_DaemonBroadcasting(benchmark::State &state)
{
    const int iBroadcasts = int(state.range(0));
    QTemporaryDir dir;
    const QString boxDir = dir.filePath(QStringLiteral("boxes"));
    QString error;
    if (!dir.isValid() || !QDir().mkpath(boxDir)
        || !CreateEmulatedBoxes(boxDir, NUM_BOXES, FiveDriveBoxes(QStringLiteral("RST")), error)
        || !StartEndlessRebuild(boxDir + QStringLiteral("/box0.img"))) {
        state.SkipWithError(("the boxes could not be made: " + error.toStdString()).c_str());
        return;
    }
    BenchDaemon daemon(QStringLiteral(OX_DAEMON_PATH), dir.path());
    const quint16 port = daemon.Start(boxDir,
        { QStringLiteral("-polling-time"), QStringLiteral("50"), QStringLiteral("-num-skip-cycles"),
            QStringLiteral("0") },
        START_WAIT_MS);
    BroadcastCounter client;
    if (port == 0 || !client.Connect(port)) {
        state.SkipWithError("the daemon did not start listening");
        return;
    }
    // Resident memory after the broadcasts of these numbers.
    std::map<int, double> rss;
    double dMaxSampled = 0;
    const double dStartPeak = StatusMiB(daemon.Pid(), "VmHWM");
    for (auto _ : state) {
        for (int i = 1; i <= iBroadcasts; ++i) {
            if (!client.WaitForNext() || !SetTemperatures(boxDir, i % 2 ? 33 : 30)) {
                state.SkipWithError("a status broadcast did not come");
                return;
            }
            const double dNow = StatusMiB(daemon.Pid(), "VmRSS");
            dMaxSampled = std::max(dMaxSampled, dNow);
            if (i == 1 || i == 10 || i % 50 == 0)
                rss[i] = dNow;
        }
    }
    state.counters["boxes"] = NUM_BOXES;
    for (const auto &[iCount, dMiB] : rss)
        state.counters["rss_MiB_after_" + std::to_string(iCount)] = dMiB;
    state.counters["peak_rss_MiB"] = StatusMiB(daemon.Pid(), "VmHWM");
    state.counters["start_peak_rss_MiB"] = dStartPeak;
    state.counters["most_rss_MiB_after_a_broadcast"] = dMaxSampled;
}

} // namespace

// One long iteration: the 60 seconds are the measurement.
BENCHMARK(BM_DaemonAtRest)
    ->ArgName("seconds")
    ->Arg(60)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// One long iteration: the broadcasts are the measurement.
BENCHMARK(BM_DaemonBroadcasting)
    ->ArgName("broadcasts")
    ->Arg(150)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
