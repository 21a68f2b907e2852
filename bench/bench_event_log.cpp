// Event log: the real OxDaemon program whose events database holds 100,000
// rows, asked for its event log by a plain client over loopback (the newest
// 501 rows come back): the round trip from the request's first byte to the
// reply's last, the requests apart from each other as a manager's are.
// Beside it, in this process on a copy of that database, the daemon's
// answer as it is made (the stored code lists passed through) and the same
// answer made from event objects as it was before: the reply's bytes ready
// for the socket, each time on a heap given back first, as the daemon's
// monitor leaves it after every cycle. Then the query alone, the manager's
// side (parsing the reply) and the rate at which the daemon adds rows: the
// insert alone, and as the daemon records a row (copied into the file at
// once). The count of rows a cut log carries is measured beside the query.

#include "BenchDaemon.h"
#include "BenchEvents.h"
#include "BenchExit.h"
#include "InProcessDaemonDir.h"
#include "BenchSpread.h"
#include "RequestClient.h"
#include "SentenceParser.h"

#include "DatabaseConnection.h"
#include "EventsConnection.h"
#include "EventsDatabase.h"
#include "OxDaemon.h"
#include "OxEventLogCmd.h"
#include "OxReplyChannel.h"
#include "OxServerObjectFactory.h"
#include "ServerCommands.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QThread>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <malloc.h>

namespace {

// Parsed commands must be the daemon's: its factory comes before anything
// else asks for one.
const bool s_bFactoryInstalled = (OxServerObjectFactory::Instance(), true);

constexpr int DATABASE_ROWS = 100000;
constexpr int REQUESTS = 40;
constexpr int ANSWERS = 40;
constexpr int WAIT_MS = 60000;

// Keeps the reply in its wire form, as the server connection sends it.
class WireChannel : public OxReplyChannel
{
public:
    bool Send(const QString &text) override
    {
        wire = (text + QLatin1Char('\n')).toUtf8();
        return true;
    }
    bool SendBytes(const QByteArray &bytes) override
    {
        wire = bytes;
        return true;
    }
    bool IsAuthenticated() const override { return false; }
    void SetAuthenticated(bool) override { }

    QByteArray wire;
};

// The program on the filled database, and the daemon's code in this
// process on a copy of it.
struct EventLogRig
{
    EventLogRig()
    {
        const QString programDir = dir.FilePath(QStringLiteral("program"));
        if (!dir.IsReady() || !QDir().mkpath(programDir)
            || !BenchEvents::Fill(programDir, DATABASE_ROWS)
            || !QFile::copy(QDir(programDir).filePath(EVENTS_DATABASE_FILE),
                QDir(dir.WorkDir()).filePath(EVENTS_DATABASE_FILE)))
            return;
        program = std::make_unique<BenchDaemon>(QStringLiteral(OX_DAEMON_PATH), programDir);
        const quint16 port = program->Start(dir.BoxDir(),
            { QStringLiteral("-num-devices-to-scan"), QStringLiteral("1") }, WAIT_MS);
        if (port == 0 || !client.Connect(port, WAIT_MS))
            return;
        pLocal = std::make_unique<OxDaemon>();
        bReady = pLocal->StartUp(
            { QStringLiteral("-num-devices-to-scan"), QStringLiteral("1") }, false);
    }

    InProcessDaemonDir dir { QStringLiteral("local") };
    std::unique_ptr<BenchDaemon> program;
    RequestClient client;
    std::unique_ptr<OxDaemon> pLocal;
    bool bReady = false;
};

EventLogRig *Rig()
{
    return BenchExit::SharedRig<EventLogRig>();
}

// The reply in its wire form: as the daemon answers (bFromObjects false) or
// from event objects written out, as it answered before.
QByteArray Answer(bool bFromObjects)
{
    OxServerEventLogCmd command;
    WireChannel channel;
    if (bFromObjects)
        command.OxCommand::Execute(&channel);
    else
        command.Execute(&channel);
    return channel.wire;
}

void BM_EventLogRoundTrip(benchmark::State &state)
{
    EventLogRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    std::vector<double> seconds;
    for (auto _ : state) {
        for (int i = 0; i < REQUESTS; ++i) {
            OxEventLogCmd request;
            if (!pRig->client.Send(request) || !pRig->client.Wait(WAIT_MS)) {
                state.SkipWithError("no event log came back");
                return;
            }
            seconds.push_back(pRig->client.Seconds());
            QThread::msleep(unsigned(47 + 13 * (i % 5)));
        }
    }
    state.counters["db_rows"] = DATABASE_ROWS;
    state.counters["reply_KiB"] = double(pRig->client.ReplyBytes()) / 1024.0;
    ReportSpread(state, "eventlog", seconds);
}

void BM_EventLogAnswer(benchmark::State &state)
{
    const bool bFromObjects = state.range(0) == 0;
    EventLogRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    if (Answer(true) != Answer(false)) {
        state.SkipWithError("the two answers differ");
        return;
    }
    std::vector<double> seconds;
    for (auto _ : state) {
        malloc_trim(0);
        QElapsedTimer timer;
        timer.start();
        const QByteArray wire = Answer(bFromObjects);
        const double dSeconds = double(timer.nsecsElapsed()) / 1e9;
        benchmark::DoNotOptimize(wire.constData());
        state.SetIterationTime(dSeconds);
        seconds.push_back(dSeconds);
    }
    ReportSpread(state, "answer", seconds);
}

// The statement and its rows' values, nothing made of them.
void BM_EventLogQuery(benchmark::State &state)
{
    EventLogRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    for (auto _ : state) {
        QSqlQuery query(*pRig->pLocal->GetEventsDatabase()->Database());
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT Date, BoxSN, DriveManufacturer, DriveSN, Message "
                                     "FROM Events ORDER BY Date DESC, rowid DESC LIMIT ?"));
        query.addBindValue(MAX_EVENT_LOG_ROWS);
        int iRows = 0;
        if (query.exec()) {
            while (query.next()) {
                for (int i = 0; i < 5; ++i)
                    benchmark::DoNotOptimize(query.value(i).toString().constData());
                ++iRows;
            }
        }
        if (iRows != MAX_EVENT_LOG_ROWS) {
            state.SkipWithError("the query did not give the newest rows");
            break;
        }
    }
}

// The count a cut log carries (the table's rows), beside the query above.
void BM_EventLogCount(benchmark::State &state)
{
    EventLogRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    for (auto _ : state) {
        if (CountEvents(pRig->pLocal->GetEventsDatabase()->Database()) < quint64(DATABASE_ROWS)) {
            state.SkipWithError("the count is short of the rows");
            break;
        }
    }
}

void BM_ParseEventLogReply(benchmark::State &state)
{
    EventLogRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    const QByteArray wire = Answer(false);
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
                QLatin1String(BenchEvents::MESSAGES[i++ % 8]))) {
            state.SkipWithError("a row could not be inserted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations()); // rows
}

// One row per call as the daemon records it, through its own connection to
// the same file: the insert above, then the row copied into the file itself
// (a checkpoint that waits for no reader), so that a rotation finds it there.
void BM_RecordEvent(benchmark::State &state)
{
    EventLogRig *pRig = Rig();
    EventsConnection *pEvents = pRig ? pRig->pLocal->GetEventsDatabase() : nullptr;
    if (!pEvents) {
        state.SkipWithError("the daemon did not start on its events database");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        pEvents->Record(NewEventRow(QStringLiteral("OX000007"), QStringLiteral("ST31000528AS"),
            QStringLiteral("9VP00000035"), QLatin1String(BenchEvents::MESSAGES[i++ % 8])));
    }
    if (pEvents->CountWaiting() > 0)
        state.SkipWithError("rows were kept waiting");
    state.SetItemsProcessed(state.iterations()); // rows
}

} // namespace

BENCHMARK(BM_EventLogRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// "stored" 1: as the daemon answers; 0: from event objects, as before.
BENCHMARK(BM_EventLogAnswer)
    ->ArgName("stored")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(ANSWERS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventLogQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventLogCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEventLogReply)->Unit(benchmark::kMillisecond);
// Each row waits for its commit to reach the disk: wall-clock time.
BENCHMARK(BM_InsertEvent)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordEvent)->UseRealTime()->Unit(benchmark::kMicrosecond);
