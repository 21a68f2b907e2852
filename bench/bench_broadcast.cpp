// Broadcast fan-out, from the monitor's side: the daemon's own server on
// loopback with many plain clients, and its monitor's status broadcast of a
// snapshot of 30 or 280 boxes. The clock starts when the monitor's thread
// begins the broadcast (the snapshot copied, the configuration command
// written and posted to the server, as after a refresh that found a change)
// and stops when the last client holds the whole sentence. Between changes
// the heap is given back as the monitor does after every cycle, so each
// broadcast starts on fresh buffers as the daemon's do. Median and worst of
// 20 changes. One more client never reads: its unsent output must stay
// bounded (the connection is closed past the limit) while the others are
// served.

#include "BenchExit.h"
#include "BenchSnapshot.h"
#include "FanOutReaders.h"
#include "InProcessDaemonDir.h"

#include "OxConfigCmd.h"
#include "OxDaemon.h"
#include "OxMonitor.h"
#include "OxServer.h"
#include "OxServerConnex.h"
#include "OxServerObjectFactory.h"
#include "OxSystem.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {

// The daemon's factory comes before anything else asks for one.
const bool s_bFactoryInstalled = (OxServerObjectFactory::Instance(), true);

constexpr int CHANGES = 20;
// The readers stand for separate managers: a few threads share them, so the
// clients' side does not become the bottleneck of a measurement of the server.
constexpr int READER_THREADS = 4;
constexpr int WAIT_MS = 20000;

bool WaitUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (done())
        return true;
    poll.start(1);
    limit.start(WAIT_MS);
    loop.exec();
    return done();
}

// The daemon started in a temporary working directory on no boxes, its
// monitor not running: the benchmark calls the monitor's broadcast itself.
struct DaemonRig
{
    DaemonRig()
    {
        if (!dir.IsReady())
            return;
        pDaemon = std::make_unique<OxDaemon>();
        bReady = pDaemon->StartUp(
                     { QStringLiteral("-num-devices-to-scan"), QStringLiteral("1") }, false)
            && pServer && pDaemon->GetMonitor();
    }

    InProcessDaemonDir dir;
    std::unique_ptr<OxDaemon> pDaemon;
    bool bReady = false;
};

DaemonRig *Daemon()
{
    return BenchExit::SharedRig<DaemonRig>();
}

// The clients of the daemon's server, on threads of their own.
struct FanOutRig
{
    explicit FanOutRig(int iClients)
    {
        tally.iTotal = iClients;
        // The readers stand for managers on as many hosts, listening only.
        OxServer::Limits limits = OxServer::DefaultLimits();
        limits.iMaxConnectionsPerPeer = OxServer::MAX_CONNECTIONS;
        limits.iFirstSentenceTimeoutMs = std::numeric_limits<int>::max();
        pServer->SetLimits(limits);
        const quint16 port = pServer->serverPort();
        bConnected = true;
        for (int g = 0; g < READER_THREADS; ++g) {
            auto pThread = std::make_unique<QThread>();
            auto pGroup = std::make_unique<FanOutReaders>(&tally);
            pGroup->moveToThread(pThread.get());
            pThread->start();
            // One connection at a time, and the server accepting meanwhile:
            // its listen queue is one deep, a dropped SYN costs a second.
            const int iCount = iClients / READER_THREADS + (g < iClients % READER_THREADS ? 1 : 0);
            const int iBefore = tally.iConnected;
            FanOutReaders *pRaw = pGroup.get();
            QMetaObject::invokeMethod(pRaw, [pRaw, port, iCount] { pRaw->Connect(port, iCount); });
            apThreads.push_back(std::move(pThread));
            apGroups.push_back(std::move(pGroup));
            bConnected = bConnected && WaitUntil([this, iBefore, iCount] {
                return tally.iConnected == iBefore + iCount
                    && pServer->GetConnexCount() == iBefore + iCount;
            });
        }
        // Takes one byte off the wire and then nothing.
        stalled.setReadBufferSize(1);
        stalled.connectToHost(QHostAddress::LocalHost, port);
        bConnected = bConnected && stalled.waitForConnected(WAIT_MS)
            && WaitUntil([iClients] { return pServer->GetConnexCount() == iClients + 1; });
    }

    ~FanOutRig()
    {
        stalled.abort();
        for (auto &pGroup : apGroups) {
            FanOutReaders *pRaw = pGroup.get();
            QMetaObject::invokeMethod(
                pRaw, [pRaw] { pRaw->CloseAll(); }, Qt::BlockingQueuedConnection);
        }
        for (auto &pThread : apThreads) {
            pThread->quit();
            pThread->wait();
        }
        apGroups.clear();
        // Let the server's connections see their clients go.
        WaitUntil([] { return pServer->GetConnexCount() == 0; });
    }

    // The monitor's thread broadcasts the system; waits until every client
    // holds it. The latency in seconds, or a negative value when they did
    // not in time.
    double Broadcast(OxSystem *pSystem, qint64 iWireBytes)
    {
        // What the monitor frees after every cycle goes back before the next.
        malloc_trim(0);
        tally.iComplete = 0;
        for (auto &pGroup : apGroups) {
            FanOutReaders *pRaw = pGroup.get();
            QMetaObject::invokeMethod(
                pRaw, [pRaw, iWireBytes] { pRaw->Expect(iWireBytes); },
                Qt::BlockingQueuedConnection);
        }
        QEventLoop loop;
        for (auto &pGroup : apGroups)
            QObject::connect(pGroup.get(), &FanOutReaders::AllComplete, &loop, &QEventLoop::quit);
        QTimer::singleShot(WAIT_MS, &loop, &QEventLoop::quit);
        const qint64 iStartNs = FanOutReaders::NowNs();
        std::thread monitor([pSystem] { pDaemon->GetMonitor()->BroadcastSystemStatus(pSystem); });
        loop.exec();
        monitor.join();
        if (tally.iComplete != tally.iTotal)
            return -1;
        for (const OxServerConnex *pConnex : pServer->findChildren<OxServerConnex *>())
            iPeakUnsent = std::max(iPeakUnsent, pConnex->GetUnsentBytes());
        return double(tally.iDoneNs - iStartNs) / 1e9;
    }

    // The server closed the connection of the client that never reads.
    bool StalledClientDropped() const { return pServer->GetConnexCount() < tally.iTotal + 1; }

    FanOutReaders::Tally tally;
    std::vector<std::unique_ptr<QThread>> apThreads;
    std::vector<std::unique_ptr<FanOutReaders>> apGroups;
    QTcpSocket stalled;
    qint64 iPeakUnsent = 0;
    bool bConnected = false;
};

// The size of the broadcast of the system, with the sender's line end.
qint64 WireSize(OxSystem *pSystem)
{
    OxConfigCmd command;
    command.SetObject(pSystem->Clone(), true);
    command.SetRebuildPolicy(unsigned(pDaemon->GetRebuildPolicy()));
    QByteArray bytes;
    AppendWireXml(command, bytes);
    return bytes.size() + 1;
}

void BM_BroadcastFanOut(benchmark::State &state)
{
    const int iClients = int(state.range(0));
    const int iNumBoxes = int(state.range(1));
    if (!Daemon()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    // Each change differs from the one before in its sensor readings; the
    // systems are built beforehand, as the monitor has its snapshot.
    std::vector<std::unique_ptr<OxSystem>> systems;
    std::vector<qint64> wireSizes;
    for (int i = 0; i <= CHANGES; ++i) {
        systems.emplace_back(BenchSnapshot::NewSystem(iNumBoxes, i));
        wireSizes.push_back(WireSize(systems.back().get()));
    }

    FanOutRig rig(iClients);
    if (!rig.bConnected) {
        state.SkipWithError("the clients did not all connect");
        return;
    }
    // One change first, so that every connection is under way.
    if (rig.Broadcast(systems.back().get(), wireSizes.back()) < 0) {
        state.SkipWithError("the clients did not receive the sentence in time");
        return;
    }

    std::vector<double> latencies;
    for (auto _ : state) {
        const size_t change = latencies.size() % CHANGES;
        const double dSeconds = rig.Broadcast(systems[change].get(), wireSizes[change]);
        if (dSeconds < 0) {
            state.SkipWithError("the clients did not receive the sentence in time");
            break;
        }
        state.SetIterationTime(dSeconds);
        latencies.push_back(dSeconds);
    }
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    const size_t n = latencies.size();
    const double dMedian = n % 2 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2;
    state.counters["clients"] = iClients;
    state.counters["sentence_KiB"] = double(wireSizes.front()) / 1024.0;
    state.counters["median_ms"] = dMedian * 1e3;
    state.counters["worst_ms"] = latencies.back() * 1e3;
    // The client that never reads: the most output waiting for any connection
    // after a change, and whether its connection was closed.
    state.counters["unsent_peak_MiB"] = double(rig.iPeakUnsent) / (1024.0 * 1024.0);
    state.counters["stalled_closed"] = rig.StalledClientDropped() ? 1 : 0;
    state.SetBytesProcessed(state.iterations() * wireSizes.front() * iClients);
}

} // namespace

// clients, boxes; one client shows what the fan-out itself adds.
BENCHMARK(BM_BroadcastFanOut)
    ->Args({ 1, 30 })
    ->Args({ 100, 30 })
    ->Args({ 100, 280 })
    ->Iterations(CHANGES)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
