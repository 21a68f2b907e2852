// Status broadcasts to many managers.
//
// The real program first: OxDaemon on emulated boxes of five drives each,
// its monitor re-reading them back to back (a quarter of a second apart),
// one box rebuilding a mirror member that never advances, so that every
// refresh finds a change and ends in a status broadcast. 100 plain managers
// are connected from as many loopback addresses; each asked for the
// configuration once, as a manager does, and then only reads. The clock
// runs from the end of a refresh (the pause after its last chip command,
// noted by a probe preloaded into the daemon) to the moment the last
// manager holds the whole sentence: the comparison, the sentence written
// and sent to everyone. OX_BENCH_BASELINE_DAEMON names another build of the
// program (an older one, say), run the same way beside ours: the two take
// turns broadcast by broadcast, the other one stopped meanwhile, so that
// the load of the machine weighs on both alike, and its figures are
// reported beside ours with the ratio of the two.
//
// Then the fan-out within one process, from the monitor's side: the daemon's
// own server and its monitor's status broadcast of a snapshot of 30 or 280
// boxes. The clock starts when the monitor's thread begins the broadcast
// (the snapshot copied, the configuration command written and posted to the
// server, as after a refresh that found a change) and stops when the last
// client holds the whole sentence. Before each change the heap is given
// back, as the daemon does after a refresh that found nothing to tell, so
// each broadcast starts on fresh buffers: a change after a quiet while.
// Median and worst of 20 changes. One more client never reads: its unsent
// output must stay bounded (the connection is closed past the limit) while
// the others are served.

#include "BenchDaemon.h"
#include "BenchExit.h"
#include "BenchSnapshot.h"
#include "BenchSpread.h"
#include "EmulatedStateFile.h"
#include "FanOutReaders.h"
#include "InProcessDaemonDir.h"
#include "PauseProbeFile.h"
#include "SentenceReaders.h"

#include "OxConfigCmd.h"
#include "OxDaemon.h"
#include "OxMonitor.h"
#include "OxServer.h"
#include "OxServerConnex.h"
#include "OxServerObjectFactory.h"
#include "OxSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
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
#include <signal.h>

namespace {

// The daemon's factory comes before anything else asks for one.
const bool s_bFactoryInstalled = (OxServerObjectFactory::Instance(), true);

constexpr int CHANGES = 20;
// The readers stand for separate managers: a few threads share them, so the
// clients' side does not become the bottleneck of a measurement of the server.
constexpr int READER_THREADS = 4;
constexpr int WAIT_MS = 20000;

bool WaitUntil(const std::function<bool()> &done, int iWaitMs = WAIT_MS)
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
    limit.start(iWaitMs);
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
        // Given back as after a refresh that found nothing to tell.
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

// ---- the real program, beside a baseline build ------------------------------

// Between refreshes, so that a refresh never starts while the broadcast of
// the one before is on its way: the probe then still holds that one's end.
constexpr int REAL_POLLING_MS = 250;
constexpr int START_WAIT_MS = 240000;
// A refresh of 280 boxes one after another takes seconds.
constexpr int BROADCAST_WAIT_MS = 90000;
// Replies to the managers' first requests, and whatever the start-up sends.
constexpr int SETTLE_MS = 1000;
// Broadcasts that began before the managers awaited them are passed over.
constexpr int ATTEMPTS = 3;

QByteArray ConfigurationRequest()
{
    OxConfigCmd request;
    QString text;
    {
        QTextStream stream(&text);
        request.WriteXml(stream);
        stream << '\n';
    }
    return text.toUtf8();
}

// Box 0's hot spare takes over a failed member and the copy never advances:
// every refresh finds the box changed and ends in a broadcast.
bool StartEndlessRebuild(const QString &boxFile)
{
    return EmulatedStateFile::Update(boxFile, [](EmulatedBoxState &box, QStringList &) {
        box.GetChip().SetRebuildStep(0);
        return box.GetChip().FailMirrorMember(1, -1) > 0;
    });
}

// One build of OxDaemon on boxes of its own with the pause probe preloaded,
// its monitor re-reading them back to back, and its managers on reader
// threads. It can be stopped (SIGSTOP) while another build is measured.
class MeasuredDaemon
{
public:
    MeasuredDaemon(
        const QString &program, int iNumBoxesGiven, int iClientsGiven, int iFirstHostGiven)
        : iNumBoxes(iNumBoxesGiven)
        , iClients(iClientsGiven)
        , iFirstHost(iFirstHostGiven)
        , daemon(program, dir.path())
        , probe(dir.filePath(QStringLiteral("pause-probe")))
    {
        daemon.SetProgram(program);
        tally.iTotal = iClients;
        tally.atFirstByte = [this] { return probe.LastPauseEndNs(); };
    }

    ~MeasuredDaemon()
    {
        Resume(); // a stopped process would not end
        for (auto &pGroup : apGroups) {
            SentenceReaders *pRaw = pGroup.get();
            QMetaObject::invokeMethod(
                pRaw, [pRaw] { pRaw->CloseAll(); }, Qt::BlockingQueuedConnection);
        }
        for (auto &pThread : apThreads) {
            pThread->quit();
            pThread->wait();
        }
    }

    // Empty once every manager is connected and answered; else what failed.
    QString Start()
    {
        const QString boxDir = dir.filePath(QStringLiteral("boxes"));
        QString error;
        if (!dir.isValid() || !probe.IsReady() || !QDir().mkpath(boxDir)
            || !CreateEmulatedBoxes(boxDir, iNumBoxes, FiveDriveBoxes(QStringLiteral("BRD")), error))
            return QStringLiteral("the boxes could not be made: ") + error;
        probe.AddTo(daemon.Environment());
        const quint16 port = daemon.Start(boxDir,
            { QStringLiteral("-num-devices-to-scan"), QString::number(iNumBoxes),
                QStringLiteral("-polling-time"), QString::number(REAL_POLLING_MS),
                QStringLiteral("-num-skip-cycles"), QStringLiteral("0") },
            START_WAIT_MS);
        if (port == 0)
            return QStringLiteral("the daemon did not start listening");
        tally.Reset();
        const QByteArray greeting = ConfigurationRequest();
        int iFirst = iFirstHost;
        for (int g = 0; g < READER_THREADS; ++g) {
            auto pThread = std::make_unique<QThread>();
            auto pGroup = std::make_unique<SentenceReaders>(&tally, SENTENCE_END);
            pGroup->moveToThread(pThread.get());
            pThread->start();
            const int iCount = iClients / READER_THREADS + (g < iClients % READER_THREADS ? 1 : 0);
            SentenceReaders *pRaw = pGroup.get();
            QMetaObject::invokeMethod(pRaw, [pRaw, port, iFirst, iCount, greeting] {
                pRaw->Connect(port, iFirst, iCount, greeting);
            });
            apThreads.push_back(std::move(pThread));
            apGroups.push_back(std::move(pGroup));
            iFirst += iCount;
        }
        // A busy daemon lets its one-deep listen queue drop connections,
        // which the clients try again ever more slowly.
        if (!WaitUntil([this] { return tally.iComplete == iClients; }, START_WAIT_MS))
            return QStringLiteral("the managers were not all answered");
        // Only now: a reader thread waits in connect while the daemon's
        // listen queue is full, and broadcasts every refresh meanwhile would
        // fill its managers' queues past the daemon's bound.
        if (!StartEndlessRebuild(boxDir + QStringLiteral("/box0.img")))
            return QStringLiteral("the rebuild could not be started");
        QThread::msleep(SETTLE_MS);
        return QString();
    }

    void Stop()
    {
        if (!bStopped && ::kill(pid_t(daemon.Pid()), SIGSTOP) == 0)
            bStopped = true;
    }

    void Resume()
    {
        if (bStopped && ::kill(pid_t(daemon.Pid()), SIGCONT) == 0)
            bStopped = false;
    }

    // Resumes the daemon and waits for the next broadcast that every
    // manager holds whole: the seconds from the end of the refresh that
    // led to it; negative when none came.
    double NextBroadcast()
    {
        const qint64 iResumedNs = FanOutReaders::NowNs();
        Await();
        Resume();
        for (int iAttempt = 0; iAttempt < ATTEMPTS; ++iAttempt) {
            QEventLoop loop;
            for (auto &pGroup : apGroups) {
                QObject::connect(
                    pGroup.get(), &SentenceReaders::AllComplete, &loop, &QEventLoop::quit);
            }
            QTimer::singleShot(BROADCAST_WAIT_MS, &loop, &QEventLoop::quit);
            if (tally.iComplete != iClients)
                loop.exec();
            if (tally.iComplete != iClients)
                return -1;
            const qint64 iRefreshEndNs = tally.iAtFirstByte;
            // One sentence each, whole, after a refresh that ran while measured
            // (its numbers may change its size by a few bytes, never by half).
            if (tally.iLeastBytes == tally.iMostBytes
                && (iSentenceBytes == 0 || tally.iMostBytes < iSentenceBytes * 3 / 2)
                && iRefreshEndNs >= iResumedNs && iRefreshEndNs <= tally.iFirstByteNs) {
                iSentenceBytes = tally.iMostBytes;
                return double(tally.iDoneNs - iRefreshEndNs) / 1e9;
            }
            Await();
        }
        return -1;
    }

    qint64 SentenceBytes() const { return iSentenceBytes; }

private:
    static inline const QByteArray SENTENCE_END = QByteArrayLiteral("</OxConfigCmd>\n\n");

    void Await()
    {
        tally.Reset();
        for (auto &pGroup : apGroups) {
            SentenceReaders *pRaw = pGroup.get();
            QMetaObject::invokeMethod(
                pRaw, [pRaw] { pRaw->Expect(); }, Qt::BlockingQueuedConnection);
        }
    }

    const int iNumBoxes;
    const int iClients;
    const int iFirstHost;
    QTemporaryDir dir;
    BenchDaemon daemon;
    PauseProbeFile probe;
    SentenceReaders::Tally tally;
    std::vector<std::unique_ptr<QThread>> apThreads;
    std::vector<std::unique_ptr<SentenceReaders>> apGroups;
    qint64 iSentenceBytes = 0;
    bool bStopped = false;
};

double LoadAverage()
{
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    return loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().split(' ').value(0).toDouble()
                                             : -1;
}

void BM_BroadcastRealDaemon(benchmark::State &state)
{
    const int iNumBoxes = int(state.range(0));
    const int iClients = int(state.range(1));
    const int iBroadcasts = int(state.range(2));
    // Ours first, from 127.0.0.2 on; the baseline's managers after them.
    std::vector<std::unique_ptr<MeasuredDaemon>> daemons;
    daemons.push_back(std::make_unique<MeasuredDaemon>(
        qEnvironmentVariable("OX_BENCH_DAEMON", QStringLiteral(OX_DAEMON_PATH)), iNumBoxes,
        iClients, 2));
    const QString baseline = qEnvironmentVariable("OX_BENCH_BASELINE_DAEMON");
    if (!baseline.isEmpty()) {
        daemons.push_back(
            std::make_unique<MeasuredDaemon>(baseline, iNumBoxes, iClients, 2 + iClients));
    }
    const double dLoadBefore = LoadAverage();
    for (auto &pDaemon : daemons) {
        QString error = pDaemon->Start();
        // One broadcast first, so that every connection is under way.
        if (error.isEmpty() && pDaemon->NextBroadcast() < 0)
            error = QStringLiteral("no broadcast came");
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        // Only the one measured runs.
        if (daemons.size() > 1)
            pDaemon->Stop();
    }
    std::vector<std::vector<double>> latencies(daemons.size());
    for (auto _ : state) {
        for (int iStep = 0; iStep < iBroadcasts; ++iStep) {
            // In turn, each going first every other time.
            for (size_t i = 0; i < daemons.size(); ++i) {
                const size_t which = (i + size_t(iStep)) % daemons.size();
                const double dSeconds = daemons[which]->NextBroadcast();
                if (daemons.size() > 1)
                    daemons[which]->Stop();
                if (dSeconds < 0) {
                    state.SkipWithError("no broadcast came after a refresh");
                    return;
                }
                latencies[which].push_back(dSeconds);
            }
        }
    }
    state.counters["boxes"] = iNumBoxes;
    state.counters["clients"] = iClients;
    state.counters["sentence_KiB"] = double(daemons.front()->SentenceBytes()) / 1024.0;
    state.counters["loadavg_before"] = dLoadBefore;
    state.counters["loadavg_after"] = LoadAverage();
    ReportSpread(state, "new", latencies.front());
    if (daemons.size() < 2) {
        state.SetLabel("no baseline: OX_BENCH_BASELINE_DAEMON names none");
        return;
    }
    ReportSpread(state, "old", latencies.back());
    state.counters["p50_new_to_old"] = state.counters["new_p50_ms"] / state.counters["old_p50_ms"];
    state.counters["p90_new_to_old"] = state.counters["new_p90_ms"] / state.counters["old_p90_ms"];
    if (daemons.back()->SentenceBytes() != daemons.front()->SentenceBytes())
        state.SetLabel("the two builds' sentences differ in size");
}

} // namespace

// boxes, clients, broadcasts timed of each build; one long iteration: the
// broadcasts are the measurement.
BENCHMARK(BM_BroadcastRealDaemon)
    ->ArgNames({ "boxes", "clients", "broadcasts" })
    ->Args({ 30, 100, 100 })
    ->Args({ 280, 100, 16 })
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// clients, boxes; one client shows what the fan-out itself adds.
BENCHMARK(BM_BroadcastFanOut)
    ->Args({ 1, 30 })
    ->Args({ 100, 30 })
    ->Args({ 100, 280 })
    ->Iterations(CHANGES)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
