// Broadcast fan-out, from the monitor's side: an OxServer on loopback with
// many plain clients; the clock starts when the monitor's thread begins to
// write the status sentence (a configuration command holding the snapshot of
// 30 or 280 boxes), which it then posts to the server as an
// OxBroadcastEvent, and stops when the last client holds the whole sentence.
// Median and worst of 20 changes. One more client never reads: its unsent
// output must stay bounded (the connection is closed past the limit) while
// the others are served.

#include "BenchSnapshot.h"
#include "FanOutReaders.h"

#include "OxBroadcastEvent.h"
#include "OxConfigCmd.h"
#include "OxServer.h"
#include "OxServerConnex.h"
#include "OxSystem.h"

#include <QTcpSocket>
#include <QTextStream>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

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

// The server on this thread, the reader groups on threads of their own.
struct FanOutRig
{
    explicit FanOutRig(int iClients)
    {
        tally.iTotal = iClients;
        pServer = std::make_unique<OxServer>(quint16(0));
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
            && WaitUntil([this, iClients] { return pServer->GetConnexCount() == iClients + 1; });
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
        // Let the server's connections see their clients go before it does.
        WaitUntil([this] { return pServer->GetConnexCount() == 0; });
        pServer.reset();
    }

    // The monitor's thread writes the system's status sentence and posts it;
    // waits until every client holds it. The latency in seconds, or a
    // negative value when they did not in time.
    double Broadcast(std::unique_ptr<OxSystem> pSystem, qint64 iWireBytes)
    {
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
        OxServer *pTarget = pServer.get();
        std::thread monitor([pTarget, &pSystem] {
            QCoreApplication::postEvent(
                pTarget, new OxBroadcastEvent(StatusSentence(std::move(pSystem))));
        });
        loop.exec();
        monitor.join();
        if (tally.iComplete != tally.iTotal)
            return -1;
        for (const OxServerConnex *pConnex : pServer->findChildren<OxServerConnex *>())
            iPeakUnsent = std::max(iPeakUnsent, pConnex->GetUnsentBytes());
        return double(tally.iDoneNs - iStartNs) / 1e9;
    }

    // As the monitor writes it.
    static QString StatusSentence(std::unique_ptr<OxSystem> pSystem)
    {
        OxConfigCmd command;
        command.SetObject(pSystem.release(), true);
        command.SetRebuildPolicy(OxCommand::REBUILD_IF_NEEDED);
        QString text;
        QTextStream stream(&text);
        command.WriteXml(stream);
        stream.flush();
        return text;
    }

    // The server closed the connection of the client that never reads.
    bool StalledClientDropped() const { return pServer->GetConnexCount() < tally.iTotal + 1; }

    FanOutReaders::Tally tally;
    std::unique_ptr<OxServer> pServer;
    std::vector<std::unique_ptr<QThread>> apThreads;
    std::vector<std::unique_ptr<FanOutReaders>> apGroups;
    QTcpSocket stalled;
    qint64 iPeakUnsent = 0;
    bool bConnected = false;
};

void BM_BroadcastFanOut(benchmark::State &state)
{
    const int iClients = int(state.range(0));
    const int iNumBoxes = int(state.range(1));
    // Each change differs from the one before in its sensor readings; the
    // systems are built beforehand, as the monitor has its snapshot.
    std::vector<std::unique_ptr<OxSystem>> systems;
    std::vector<qint64> wireSizes;
    for (int i = 0; i <= CHANGES; ++i) {
        systems.emplace_back(BenchSnapshot::NewSystem(iNumBoxes, i));
        wireSizes.push_back(
            BenchSnapshot::WireBytes(BenchSnapshot::SnapshotSentence(iNumBoxes, i)).size());
    }

    FanOutRig rig(iClients);
    if (!rig.bConnected) {
        state.SkipWithError("the clients did not all connect");
        return;
    }
    // One change first, so buffers are grown before anything is timed.
    if (rig.Broadcast(std::move(systems.back()), wireSizes.back()) < 0) {
        state.SkipWithError("the clients did not receive the sentence in time");
        return;
    }

    std::vector<double> latencies;
    for (auto _ : state) {
        const size_t change = latencies.size() % CHANGES;
        if (!systems[change])
            systems[change].reset(BenchSnapshot::NewSystem(iNumBoxes, int(change)));
        const double dSeconds = rig.Broadcast(std::move(systems[change]), wireSizes[change]);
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
