// Broadcast fan-out: an OxServer on loopback with many plain clients; the
// time from a status change (an OxBroadcastEvent carrying the configuration
// sentence of 30 boxes, posted to the server) to the moment the last client
// holds the whole sentence. Median and worst of 20 changes.

#include "BenchSnapshot.h"
#include "FanOutReaders.h"

#include "OxBroadcastEvent.h"
#include "OxServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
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
    }

    ~FanOutRig()
    {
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

    // Posts the change and waits until every client holds it; the latency
    // in seconds, or a negative value when they did not in time.
    double Broadcast(const QString &text, qint64 iWireBytes)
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
        QCoreApplication::postEvent(pServer.get(), new OxBroadcastEvent(text));
        loop.exec();
        if (tally.iComplete != tally.iTotal)
            return -1;
        return double(tally.iDoneNs - iStartNs) / 1e9;
    }

    FanOutReaders::Tally tally;
    std::unique_ptr<OxServer> pServer;
    std::vector<std::unique_ptr<QThread>> apThreads;
    std::vector<std::unique_ptr<FanOutReaders>> apGroups;
    bool bConnected = false;
};

void BM_BroadcastFanOut(benchmark::State &state)
{
    const int iClients = int(state.range(0));
    const int iNumBoxes = int(state.range(1));
    // Each change differs from the one before in its sensor readings.
    std::vector<QString> sentences;
    for (int i = 0; i <= CHANGES; ++i)
        sentences.push_back(BenchSnapshot::SnapshotSentence(iNumBoxes, i));
    const qint64 iWireBytes = BenchSnapshot::WireBytes(sentences.front()).size();

    FanOutRig rig(iClients);
    if (!rig.bConnected) {
        state.SkipWithError("the clients did not all connect");
        return;
    }
    // One change first, so buffers are grown before anything is timed.
    if (rig.Broadcast(sentences.back(), iWireBytes) < 0) {
        state.SkipWithError("the clients did not receive the sentence in time");
        return;
    }

    std::vector<double> latencies;
    for (auto _ : state) {
        const QString &text = sentences.at(latencies.size() % CHANGES);
        const double dSeconds = rig.Broadcast(text, BenchSnapshot::WireBytes(text).size());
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
    state.counters["sentence_KiB"] = double(iWireBytes) / 1024.0;
    state.counters["median_ms"] = dMedian * 1e3;
    state.counters["worst_ms"] = latencies.back() * 1e3;
    state.SetBytesProcessed(state.iterations() * iWireBytes * iClients);
}

} // namespace

// clients, boxes; one client shows what the fan-out itself adds.
BENCHMARK(BM_BroadcastFanOut)
    ->Args({ 1, 30 })
    ->Args({ 100, 30 })
    ->Iterations(CHANGES)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
