// Event log: a daemon whose events database holds 100,000 rows, asked for
// its event log by a client over loopback (the newest 501 rows come back),
// the steps of that answer one by one, and the rate at which the daemon adds
// event rows.

#include "BenchClock.h"
#include "BenchExit.h"
#include "SentenceParser.h"

#include "DatabaseConnection.h"
#include "EventsDatabase.h"
#include "OxClientConnex.h"
#include "OxDaemon.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxServer.h"
#include "OxServerObjectFactory.h"

#include <QDir>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Parsed commands must be the daemon's: its factory comes before anything
// else asks for one.
const bool s_bFactoryInstalled = (OxServerObjectFactory::Instance(), true);

constexpr int DATABASE_ROWS = 100000;
// Five minutes apart: the rows span most of a year.
constexpr int ROW_SPACING_SECONDS = 300;
constexpr int WAIT_MS = 20000;

const char *const apMessages[] = {
    "Drive Unplugged",
    "Drive Inserted",
    "Drive ReInserted",
    "Drive Has Error",
    "Partition Rebuild Complete",
    "Temperature Too High",
    "System Fan Too Slow",
    "Power Supply Fan Too Slow",
};

bool FillEventsDatabase(const QString &directory, BenchClock &clock)
{
    DatabaseConnection pDatabase = OpenEventsDatabase(QStringLiteral("bench-fill"), directory);
    if (!pDatabase)
        return false;
    clock.SetDateTime(
        QDateTime::currentDateTime().addSecs(-qint64(DATABASE_ROWS) * ROW_SPACING_SECONDS));
    return RunInTransaction(pDatabase.get(), [&] {
        for (int i = 0; i < DATABASE_ROWS; ++i) {
            clock.AddSeconds(ROW_SPACING_SECONDS);
            const int iBox = i % 30;
            const int iSlot = (i / 30) % 5;
            const QString box
                = QStringLiteral("OX") + QString::number(iBox).rightJustified(6, QLatin1Char('0'));
            const QString drive = QStringLiteral("9VP")
                + QString::number(iBox * 5 + iSlot).rightJustified(8, QLatin1Char('0'));
            if (!InsertEvent(pDatabase.get(), box, QStringLiteral("ST31000528AS"), drive,
                    QLatin1String(apMessages[i % 8])))
                return false;
        }
        return true;
    });
}

// The daemon in a temporary working directory, on no boxes, its server on
// a free loopback port, with one manager connected.
struct EventLogRig
{
    EventLogRig()
    {
        strOldCurrent = QDir::currentPath();
        const QString boxDir = dir.filePath(QStringLiteral("boxes"));
        if (!dir.isValid() || !QDir().mkpath(boxDir) || !QDir::setCurrent(dir.path()))
            return;
        qputenv("OXDAEMON_DEVICES", (QStringLiteral("emu:") + boxDir).toLocal8Bit());
        qputenv("OXDAEMON_PORT", "0");
        // Dated rows in a burst; the daemon then runs on the real clock.
        OxClock::Install(&clock);
        const bool bFilled = FillEventsDatabase(dir.path(), clock);
        OxClock::Install(nullptr);
        if (!bFilled)
            return;
        pDaemon = std::make_unique<OxDaemon>();
        if (!pDaemon->StartUp({ QStringLiteral("-num-devices-to-scan"), QStringLiteral("1") })
            || !pServer)
            return;
        QObject::connect(
            &client, &OxClientConnex::SentenceReady, &client, [this](OxObject *pObject) {
                pReply.reset(pObject);
                waitLoop.quit();
            });
        QObject::connect(
            &client, &OxClientConnex::ConnectionEstablished, &waitLoop, &QEventLoop::quit);
        if (!client.Connect(QStringLiteral("127.0.0.1"), pServer->serverPort()))
            return;
        Wait();
        bReady
            = client.GetSocket() && client.GetSocket()->state() == QAbstractSocket::ConnectedState;
    }

    ~EventLogRig()
    {
        client.Close();
        pDaemon.reset();
        QDir::setCurrent(strOldCurrent);
        qunsetenv("OXDAEMON_DEVICES");
        qunsetenv("OXDAEMON_PORT");
    }

    void Wait()
    {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &waitLoop, &QEventLoop::quit);
        limit.start(WAIT_MS);
        waitLoop.exec();
    }

    // Sends an event-log command and waits for the reply; the number of
    // events it carries, or -1.
    int RoundTrip()
    {
        pReply.reset();
        OxEventLogCmd request;
        if (!client.Send(&request))
            return -1;
        Wait();
        auto *pCommand = dynamic_cast<OxEventLogCmd *>(pReply.get());
        auto *pLog = pCommand ? dynamic_cast<OxEventLog *>(pCommand->GetObject()) : nullptr;
        return pLog ? int(pLog->GetNumEvents()) : -1;
    }

    QTemporaryDir dir;
    QString strOldCurrent;
    BenchClock clock;
    std::unique_ptr<OxDaemon> pDaemon;
    OxClientConnex client;
    QEventLoop waitLoop;
    std::unique_ptr<OxObject> pReply;
    bool bReady = false;
};

EventLogRig *Rig()
{
    static EventLogRig *pRig = nullptr;
    if (!pRig) {
        pRig = new EventLogRig;
        BenchExit::Add([] {
            delete pRig;
            pRig = nullptr;
        });
    }
    return pRig->bReady ? pRig : nullptr;
}

QString ReplyText(QSqlDatabase *pDatabase)
{
    OxEventLogCmd reply;
    reply.SetObject(ReadEventLog(pDatabase).release(), true);
    QString text;
    QTextStream stream(&text);
    reply.WriteXml(stream);
    stream.flush();
    return text;
}

void BM_EventLogRoundTrip(benchmark::State &state)
{
    EventLogRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    int iRows = 0;
    for (auto _ : state) {
        iRows = pRig->RoundTrip();
        if (iRows < 0) {
            state.SkipWithError("no event log came back");
            break;
        }
    }
    state.counters["db_rows"] = DATABASE_ROWS;
    state.counters["rows_back"] = iRows;
    state.counters["reply_KiB"]
        = double(ReplyText(pRig->pDaemon->GetEventsDatabase()).toUtf8().size()) / 1024.0;
}

// The steps of the answer alone: the query and the objects made from it,
// the reply written, the reply parsed on the manager's side.
void BM_ReadEventLog(benchmark::State &state)
{
    EventLogRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<OxEventLog> pLog = ReadEventLog(pRig->pDaemon->GetEventsDatabase());
        if (!pLog) {
            state.SkipWithError("the event log could not be read");
            break;
        }
    }
}

void BM_WriteEventLogReply(benchmark::State &state)
{
    EventLogRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    OxEventLogCmd reply;
    reply.SetObject(ReadEventLog(pRig->pDaemon->GetEventsDatabase()).release(), true);
    for (auto _ : state) {
        QString text;
        QTextStream stream(&text);
        reply.WriteXml(stream);
        stream.flush();
        benchmark::DoNotOptimize(text.constData());
    }
}

void BM_ParseEventLogReply(benchmark::State &state)
{
    EventLogRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    const QByteArray wire
        = (ReplyText(pRig->pDaemon->GetEventsDatabase()) + QLatin1Char('\n')).toUtf8();
    SentenceParser parser;
    for (auto _ : state) {
        if (!parser.Parse(wire)) {
            state.SkipWithError("the reply does not parse back");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * wire.size());
}

// One row per call and per transaction, as the daemon logs, into the same
// 100,000-row file through a connection of its own.
void BM_InsertEvent(benchmark::State &state)
{
    EventLogRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    DatabaseConnection pDatabase = OpenEventsDatabase(QStringLiteral("bench-insert"));
    if (!pDatabase) {
        state.SkipWithError("the events database could not be opened");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        if (!InsertEvent(pDatabase.get(), QStringLiteral("OX000007"),
                QStringLiteral("ST31000528AS"), QStringLiteral("9VP00000035"),
                QLatin1String(apMessages[i++ % 8]))) {
            state.SkipWithError("a row could not be inserted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations()); // rows
}

} // namespace

// The query dominates and takes long enough that a few runs tell enough.
BENCHMARK(BM_EventLogRoundTrip)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEventLog)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteEventLogReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEventLogReply)->Unit(benchmark::kMillisecond);
// Each row waits for its commit to reach the disk: wall-clock time.
BENCHMARK(BM_InsertEvent)->UseRealTime()->Unit(benchmark::kMicrosecond);
