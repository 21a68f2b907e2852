// One refresh cycle of the monitor (every box read, the snapshot compared
// with the one before) on 30 and on 280 emulated five-drive boxes, with the
// chip's real 1 ms transaction pauses: read side by side by eight readers,
// and, as the baseline in the same run, one box after another. The two
// alternate cycle by cycle, so that both see the same load. The daemon runs
// in this process with its monitor thread not started; the cycles run here
// with the monitor's own connections.

#include "BenchDaemon.h"
#include "BenchExit.h"
#include "InProcessDaemonDir.h"

#include "OxBoxReaders.h"
#include "OxDaemon.h"
#include "OxMonitor.h"
#include "OxServerObjectFactory.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// The daemon's factory comes first, as in the daemon.
const bool s_bFactoryInstalled = (OxServerObjectFactory::Instance(), true);

// Every probe that finds a box prints a line; the report stays readable
// without them.
class QuietStdout
{
public:
    QuietStdout()
    {
        std::fflush(stdout);
        iSaved = dup(STDOUT_FILENO);
        const int iNull = open("/dev/null", O_WRONLY);
        if (iSaved >= 0 && iNull >= 0)
            dup2(iNull, STDOUT_FILENO);
        if (iNull >= 0)
            close(iNull);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (iSaved >= 0) {
            dup2(iSaved, STDOUT_FILENO);
            close(iSaved);
        }
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    int iSaved = -1;
};

struct CycleRig
{
    explicit CycleRig(int iBoxes)
    {
        QString error;
        if (!dir.IsReady()
            || !CreateEmulatedBoxes(
                dir.BoxDir(), iBoxes, FiveDriveBoxes(QStringLiteral("CYC")), error))
            return;
        QuietStdout quiet;
        pDaemon = std::make_unique<OxDaemon>();
        if (!pDaemon->StartUp(
                { QStringLiteral("-num-devices-to-scan"), QString::number(iBoxes) }, false))
            return;
        pMonitor = pDaemon->GetMonitor();
        if (!pMonitor || !pMonitor->OpenConnections())
            return;
        pMonitor->SetNumSkipCycles(0);
        pMonitor->StartWatching(); // takes over the start-up scan's snapshot
        bReady = true;
    }

    ~CycleRig()
    {
        if (pMonitor)
            pMonitor->CloseConnections();
    }

    // Seconds for one cycle with that many readers.
    double Cycle(int iReaders)
    {
        pDaemon->SetNumBoxReaders(iReaders);
        QElapsedTimer timer;
        timer.start();
        const bool bRefreshed = pMonitor->RunCycle();
        const double dSeconds = double(timer.nsecsElapsed()) / 1e9;
        return bRefreshed ? dSeconds : -1;
    }

    InProcessDaemonDir dir;
    std::unique_ptr<OxDaemon> pDaemon;
    OxMonitor *pMonitor = nullptr;
    bool bReady = false;
};

void BM_RefreshCycle(benchmark::State &state)
{
    const int iBoxes = int(state.range(0));
    CycleRig rig(iBoxes);
    if (!rig.bReady) {
        state.SkipWithError("the daemon did not start on its boxes");
        return;
    }
    double dSequential = 0;
    double dSideBySide = 0;
    for (auto _ : state) {
        const double dOne = rig.Cycle(1);
        const double dEight = rig.Cycle(OxBoxReaders::DEFAULT_READERS);
        if (dOne < 0 || dEight < 0) {
            state.SkipWithError("a cycle did not refresh");
            return;
        }
        dSequential += dOne;
        dSideBySide += dEight;
        state.SetIterationTime(dEight);
    }
    const double dCycles = double(state.iterations());
    state.counters["boxes"] = iBoxes;
    state.counters["readers"] = OxBoxReaders::DEFAULT_READERS;
    state.counters["side_by_side_ms"] = 1000 * dSideBySide / dCycles;
    state.counters["one_reader_ms"] = 1000 * dSequential / dCycles;
    state.counters["speedup"] = dSideBySide > 0 ? dSequential / dSideBySide : 0;
}

} // namespace

// The time shown is the side-by-side cycle's; the one-reader cycle of the
// same iteration is beside it in the counters.
BENCHMARK(BM_RefreshCycle)
    ->ArgNames({ "boxes" })
    ->Arg(30)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshCycle)
    ->ArgNames({ "boxes" })
    ->Arg(280)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
