// Requests during a snapshot refresh: the real OxDaemon program on emulated
// boxes of five drives each, with an events database of a daemon that has
// run for a while, its monitor re-reading every box back to back (a refresh
// of 280 boxes takes seconds, with the chip's real 1 ms transaction pauses).
// Two managers ask at the same moment, one for the configuration, the other
// for the event log; each round trip runs from the request's first byte to
// the reply's last one (the client does not parse it). The pairs are spread
// over the refreshes, never in step with them. The same requests to the
// daemon at rest (no refresh running) show what serving them costs.

#include "BenchDaemon.h"
#include "BenchEvents.h"
#include "BenchSpread.h"
#include "RequestClient.h"

#include "OxConfigCmd.h"
#include "OxEventLogCmd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int PAIRS = 40;
constexpr int EVENT_ROWS = 2000;
constexpr int START_WAIT_MS = 180000;
constexpr int REPLY_WAIT_MS = 60000;
// Past the start-up scan's snapshot, which the monitor's first cycle takes
// over without reading the boxes: from then on it reads them all the time.
constexpr int SETTLE_MS = 2000;

void BM_RequestsDuringRefresh(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
    const bool bRefreshing = state.range(1) != 0;
    QTemporaryDir dir;
    const QString boxDir = dir.filePath(QStringLiteral("boxes"));
    QString error;
    if (!dir.isValid() || !QDir().mkpath(boxDir)
        || !CreateEmulatedBoxes(boxDir, iNumBoxes, FiveDriveBoxes(QStringLiteral("CNT")), error)) {
        state.SkipWithError(("the boxes could not be made: " + error.toStdString()).c_str());
        return;
    }
    if (!BenchEvents::Fill(dir.path(), EVENT_ROWS)) {
        state.SkipWithError("the events database could not be filled");
        return;
    }
    // At rest the monitor never re-reads the boxes after its first cycle.
    BenchDaemon daemon(QStringLiteral(OX_DAEMON_PATH), dir.path());
    const quint16 port = daemon.Start(boxDir,
        { QStringLiteral("-num-devices-to-scan"), QString::number(iNumBoxes),
            QStringLiteral("-polling-time"), QString::number(bRefreshing ? 20 : 2000),
            QStringLiteral("-num-skip-cycles"), QString::number(bRefreshing ? 0 : 100000) },
        START_WAIT_MS);
    RequestClient configClient;
    RequestClient logClient;
    if (port == 0 || !configClient.Connect(port, REPLY_WAIT_MS)
        || !logClient.Connect(port, REPLY_WAIT_MS)) {
        state.SkipWithError("the daemon did not start listening");
        return;
    }
    QThread::msleep(SETTLE_MS);

    std::vector<double> config;
    std::vector<double> eventLog;
    QElapsedTimer elapsed;
    elapsed.start();
    for (auto _ : state) {
        for (int i = 0; i < PAIRS; ++i) {
            OxConfigCmd configRequest;
            OxEventLogCmd logRequest;
            if (!configClient.Send(configRequest) || !logClient.Send(logRequest)) {
                state.SkipWithError("a request could not be sent");
                return;
            }
            QDeadlineTimer deadline(REPLY_WAIT_MS);
            bool bConfigDone = false;
            bool bLogDone = false;
            while (!(bConfigDone && bLogDone) && !deadline.hasExpired()) {
                bConfigDone = configClient.Poll();
                bLogDone = logClient.Poll();
            }
            if (!bConfigDone || !bLogDone) {
                state.SkipWithError("a request was not answered");
                return;
            }
            config.push_back(configClient.Seconds());
            eventLog.push_back(logClient.Seconds());
            QThread::msleep(unsigned(97 + 31 * (i % 7)));
        }
    }
    state.counters["boxes"] = iNumBoxes;
    state.counters["pairs"] = double(config.size());
    state.counters["config_KiB"] = double(configClient.ReplyBytes()) / 1024.0;
    state.counters["eventlog_KiB"] = double(logClient.ReplyBytes()) / 1024.0;
    ReportSpread(state, "config", config);
    ReportSpread(state, "eventlog", eventLog);
    state.counters["span_s"] = double(elapsed.elapsed()) / 1000.0;
}

} // namespace

// One long iteration: the requests are the measurement. "refreshing" 0 is
// the same daemon with its boxes at rest.
BENCHMARK(BM_RequestsDuringRefresh)
    ->ArgNames({ "boxes", "refreshing" })
    ->Args({ 280, 1 })
    ->Args({ 280, 0 })
    ->Args({ 120, 1 })
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
