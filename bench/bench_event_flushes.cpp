// What recording events costs the disk: the real OxDaemon program on 280
// emulated boxes of five drives each, with a probe preloaded into it that
// counts the fsync and fdatasync calls on its events files (Ox_Events.db,
// its -wal, and any file the daemon makes beside them under that name).
// Each flush waits for the disk: on a spinning one (about 8 ms a flush) the
// flushes per event, more than the statements, set how long events take to
// reach the file. So each case runs twice: as the machine's disk flushes,
// and with every flush of the daemon made 8 ms longer by the probe.
//
// Start-up: from the start of the process until a plain manager's
// configuration request is answered with every box; the events recorded by
// then (a line for each box found), counted as another program reads the
// file, and the flushes of the events files meanwhile.
//
// Burst: the daemon at rest, one drive is pulled from every box between two
// of its monitor's refreshes; the next refresh records the pulls' events.
// The time runs from the end of that refresh (the pause after its last chip
// command, noted by the pause probe) until another program reading the file
// finds every event of the pulls; the flushes are those from the pulls until
// then, and, apart, until no row has come for a second (what follows the
// rows' commit, such as their copy into the file itself).
//
// Burst with mail: the same burst with a mail set for every drive unplugged
// (and for no other event), from one box (one mail in the refresh) and from
// every box. The mails go to a loopback port that refuses them at once: what
// becomes of a mail never reaches the events files, only what the daemon
// writes before handing it over does. The refresh's "Sent Email" rows are
// counted among its events, and apart.
//
// OX_BENCH_BASELINE_DAEMON names another build of the program (an older
// one, say), measured the same way in turns with ours, each on boxes and in
// a folder of its own; its figures come beside ours with the ratio of the
// two.

#include "BenchDaemon.h"
#include "EmulatedStateFile.h"
#include "FlushProbe.h"
#include "PauseProbeFile.h"
#include "ProbeMapping.h"
#include "RequestClient.h"
#include "SentenceParser.h"

#include "ConfigDatabase.h"
#include "OxCharCodes.h"
#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxNotifyEvent.h"
#include "OxSystem.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int BOXES = 280;
// Between refreshes: time to pull a drive from every box.
constexpr int POLLING_MS = 2000;
// A refresh is over when no chip command has paused for this long.
constexpr int REST_MS = 300;
// In neither the mirror nor its hot spare: every box's pull is a plain one.
constexpr int PULLED_SLOT = 4;
constexpr int PULL_THREADS = 8;
constexpr int BURST_ATTEMPTS = 3;
// Once every pulled drive is in the file, rows that follow this soon still
// belong to the pulls; the next refresh is a polling interval away.
constexpr int SETTLED_MS = 1000;
constexpr int READ_EVERY_MS = 5;
constexpr int START_WAIT_MS = 240000;
constexpr int REPLY_WAIT_MS = 60000;
// An old build at 8 ms a flush records a few hundred rows in seconds.
constexpr int EVENTS_WAIT_MS = 120000;
const QString SENT_EMAIL_PREFIX = QStringLiteral("Sent Email for ");

qint64 NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The benchmark's side of the flush probe: the file shared with a daemon
// started with the environment AddTo gives.
class FlushCounts
{
public:
    explicit FlushCounts(const QString &path)
        : strPath(path)
        , pShared(ProbeMapping::MakeAndMap<FlushProbe::Shared>(QFile::encodeName(path).constData()))
    {
    }
    ~FlushCounts() { ProbeMapping::Unmap(pShared); }
    FlushCounts(const FlushCounts &) = delete;
    FlushCounts &operator=(const FlushCounts &) = delete;

    bool IsReady() const { return pShared != nullptr; }

    // Preloaded after whatever the environment preloads already.
    void AddTo(QProcessEnvironment &environment, int iDelayMs) const
    {
        const QString preloaded = environment.value(QStringLiteral("LD_PRELOAD"));
        environment.insert(QStringLiteral("LD_PRELOAD"),
            (preloaded.isEmpty() ? QString() : preloaded + QLatin1Char(':'))
                + QStringLiteral(OX_FLUSH_PROBE_LIBRARY));
        environment.insert(QString::fromLatin1(FlushProbe::FILE_VARIABLE), strPath);
        environment.insert(
            QString::fromLatin1(FlushProbe::DELAY_VARIABLE), QString::number(iDelayMs));
    }

    quint64 EventsFileFlushes() const
    {
        return pShared ? pShared->uiEventsFileFlushes.load(std::memory_order_relaxed) : 0;
    }
    quint64 AllFlushes() const
    {
        return pShared ? pShared->uiAllFlushes.load(std::memory_order_relaxed) : 0;
    }

private:
    QString strPath;
    FlushProbe::Shared *pShared = nullptr;
};

// A loopback port where nothing listens: bound but never listening, so that
// no other program takes it while the daemon mails to it, and every
// connection to it is refused at once.
class RefusingPort
{
public:
    RefusingPort()
    {
        iSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (iSocket >= 0 && ::bind(iSocket, reinterpret_cast<sockaddr *>(&address), length) == 0
            && ::getsockname(iSocket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            uiPort = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (iSocket >= 0)
            ::close(iSocket);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    // 0 when no port could be had.
    quint16 Port() const { return uiPort; }

private:
    int iSocket = -1;
    quint16 uiPort = 0;
};

// Another program reading the events file: a read-only SQLite connection,
// no statement left open between reads, so it never holds a copy into the
// file back for longer than a read.
class EventsReader
{
public:
    explicit EventsReader(const QString &path)
        : strName(QStringLiteral("flush-bench-reader-%1").arg(++s_iReaders))
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), strName);
        database.setDatabaseName(path);
        database.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        bOpen = database.open();
    }
    ~EventsReader()
    {
        QSqlDatabase::database(strName, false).close();
        QSqlDatabase::removeDatabase(strName);
    }
    EventsReader(const EventsReader &) = delete;
    EventsReader &operator=(const EventsReader &) = delete;

    bool IsOpen() const { return bOpen; }

    // The rows of the Events table; -1 when it cannot be read.
    qint64 CountRows() const
    {
        QSqlQuery query(QSqlDatabase::database(strName, false));
        return query.exec(QStringLiteral("SELECT count(*) FROM Events")) && query.next()
            ? query.value(0).toLongLong()
            : -1;
    }

    // The rowid of the last row: 0 when there is none, -1 when the table
    // cannot be read.
    qint64 LastRowId() const
    {
        QSqlQuery query(QSqlDatabase::database(strName, false));
        return query.exec(QStringLiteral("SELECT ifnull(max(rowid), 0) FROM Events"))
                && query.next()
            ? query.value(0).toLongLong()
            : -1;
    }

    // The rows after rowid iAfter: their number is added to iRows, that of
    // the mails' records among them to iMails, the drive serial numbers they
    // name taken out of pending, and iAfter moved to the last. False when
    // the table cannot be read.
    bool ReadNewRows(qint64 &iAfter, qint64 &iRows, qint64 &iMails, QSet<QString> &pending) const
    {
        QSqlQuery query(QSqlDatabase::database(strName, false));
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral(
                "SELECT rowid, DriveSN, Message FROM Events WHERE rowid > ? ORDER BY rowid")))
            return false;
        query.addBindValue(iAfter);
        if (!query.exec())
            return false;
        while (query.next()) {
            iAfter = query.value(0).toLongLong();
            ++iRows;
            pending.remove(DecodeCharCodes(query.value(1).toString()));
            if (DecodeCharCodes(query.value(2).toString()).startsWith(SENT_EMAIL_PREFIX))
                ++iMails;
        }
        return true;
    }

private:
    static inline std::atomic<int> s_iReaders { 0 };
    QString strName;
    bool bOpen = false;
};

// One case's figures for one start of one build.
struct Figures
{
    double dSeconds = 0;
    double dEvents = 0;
    double dFlushes = 0;
    // Those of any file in the same span (the configuration database's, the
    // folder's): with the delay, the most of the time the flushes take.
    double dAllFlushes = 0;
    // The burst's flushes until no row has come for SETTLED_MS: the copy of
    // the rows into the file itself after their commit too. Negative for the
    // start-up, whose events are copied before it answers.
    double dFlushesSettled = -1;
    // The mails' records among the events; negative where none is set.
    double dMails = -1;
};

// The boxes of the configuration reply; -1 when it does not parse as one.
int BoxesIn(const QByteArray &reply)
{
    SentenceParser parser;
    const std::unique_ptr<OxObject> pRoot = parser.Parse(reply + '\n');
    const auto *pCommand = dynamic_cast<const OxConfigCmd *>(pRoot.get());
    const auto *pSystem
        = pCommand ? dynamic_cast<const OxSystem *>(pCommand->GetObject()) : nullptr;
    return pSystem ? int(pSystem->GetNumBoxes()) : -1;
}

// One build of OxDaemon on new boxes in a folder of its own, with both
// probes preloaded.
class ProbedDaemon
{
public:
    ProbedDaemon(const QString &program, int iDelayMsGiven)
        : iDelayMs(iDelayMsGiven)
        , daemon(program, dir.path())
        , pauses(dir.filePath(QStringLiteral("pause-probe")))
        , flushes(dir.filePath(QStringLiteral("flush-probe")))
    {
        daemon.SetProgram(program);
    }

    // Makes the boxes; empty when they are ready, else what failed.
    QString Prepare()
    {
        QString error;
        if (!dir.isValid() || !pauses.IsReady() || !flushes.IsReady() || !QDir().mkpath(BoxDir())
            || !CreateEmulatedBoxes(BoxDir(), BOXES, FiveDriveBoxes(QStringLiteral("FLS")), error))
            return QStringLiteral("the boxes could not be made: ") + error;
        pauses.AddTo(daemon.Environment());
        flushes.AddTo(daemon.Environment(), iDelayMs);
        return QString();
    }

    // Starts it and asks for the configuration until the reply holds every
    // box: the seconds from the start to that reply's last byte (the
    // listening line is looked for every 50 ms); negative when it did not
    // come.
    double StartUntilEveryBox()
    {
        QElapsedTimer sinceStart;
        sinceStart.start();
        const quint16 port = daemon.Start(BoxDir(),
            { QStringLiteral("-num-devices-to-scan"), QString::number(BOXES),
                QStringLiteral("-polling-time"), QString::number(POLLING_MS),
                QStringLiteral("-num-skip-cycles"), QStringLiteral("0") },
            START_WAIT_MS);
        if (port == 0 || !client.Connect(port, REPLY_WAIT_MS))
            return -1;
        QDeadlineTimer deadline(START_WAIT_MS);
        while (!deadline.hasExpired()) {
            OxConfigCmd request;
            if (!client.Send(request) || !client.Wait(REPLY_WAIT_MS))
                return -1;
            const double dSeconds = double(sinceStart.nsecsElapsed()) / 1e9;
            if (BoxesIn(client.Reply()) == BOXES)
                return dSeconds;
        }
        return -1;
    }

    // Waits until a refresh has read the boxes since iSinceNs and ended:
    // the next one is most of a polling interval away.
    bool AwaitRest(qint64 iSinceNs) const
    {
        QDeadlineTimer deadline(START_WAIT_MS);
        while (!deadline.hasExpired()) {
            const qint64 iLastPauseNs = pauses.LastPauseEndNs();
            if (iLastPauseNs > iSinceNs && NowNs() - iLastPauseNs >= qint64(REST_MS) * 1000000)
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    // Pulls the drive of PULLED_SLOT from the first iBoxes boxes as
    // oxboxsim does, on PULL_THREADS threads so that the pulls fit between
    // two refreshes even when the disk is slow; the serial numbers of the
    // drives pulled, empty when a pull failed.
    QSet<QString> PullFromBoxes(int iBoxes, QString &error) const
    {
        std::vector<QSet<QString>> pulled(PULL_THREADS);
        std::vector<QString> errors(PULL_THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < PULL_THREADS; ++t) {
            threads.emplace_back([this, t, iBoxes, &pulled, &errors] {
                for (int i = t; i < iBoxes && errors[t].isEmpty(); i += PULL_THREADS)
                    PullFromBox(i, pulled[t], errors[t]);
            });
        }
        QSet<QString> all;
        for (int t = 0; t < PULL_THREADS; ++t) {
            threads[t].join();
            all.unite(pulled[t]);
            if (!errors[t].isEmpty())
                error = errors[t];
        }
        return error.isEmpty() ? all : QSet<QString>();
    }

    // Writes the daemon's configuration database before it starts: a mail
    // every time a drive is unplugged, to the loopback port given, and for no
    // other event. Empty when it is written, else what failed.
    QString StoreMailSettings(quint16 port) const
    {
        static std::atomic<int> s_iConnections { 0 };
        QString problem;
        const DatabaseConnection pConfig = OpenConfigDatabase(
            QStringLiteral("flush-bench-config-%1").arg(++s_iConnections), dir.path(), &problem);
        if (!pConfig)
            return QStringLiteral("the configuration database could not be opened: ") + problem;
        OxEmailNotifyCmd settings;
        settings.SetSMTPServer(QStringLiteral("127.0.0.1"));
        settings.SetSMTPPort(port);
        settings.SetFromAddress(QStringLiteral("daemon@example.com"));
        settings.SetToAddress(QStringLiteral("admin@example.com"));
        settings.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_DRIVE_UNPLUGGED,
            QStringLiteral("Drive unplugged on $B drive $DS slot $DN"),
            OxNotifyEvent::SCHEDULE_ALWAYS));
        return StoreEmailNotifySettings(pConfig.get(), &settings)
            ? QString()
            : QStringLiteral("the mail settings could not be stored");
    }

    QString EventsPath() const { return dir.filePath(QStringLiteral("Ox_Events.db")); }
    qint64 LastPauseEndNs() const { return pauses.LastPauseEndNs(); }
    quint64 EventsFileFlushes() const { return flushes.EventsFileFlushes(); }
    quint64 AllFlushes() const { return flushes.AllFlushes(); }

private:
    QString BoxDir() const { return dir.filePath(QStringLiteral("boxes")); }

    void PullFromBox(int iBox, QSet<QString> &pulled, QString &error) const
    {
        QString serial;
        bool bPulled = false;
        if (!EmulatedStateFile::Update(
                BoxDir() + QStringLiteral("/box%1.img").arg(iBox),
                [&serial, &bPulled](EmulatedBoxState &box, QStringList &) {
                    serial = box.GetChip().GetDrive(PULLED_SLOT).strSerialNumber;
                    bPulled = box.GetChip().PullDrive(PULLED_SLOT);
                    return bPulled;
                },
                &error))
            return;
        if (bPulled)
            pulled.insert(serial);
        else
            error = QStringLiteral("box %1 has no drive to pull").arg(iBox);
    }

    const int iDelayMs;
    QTemporaryDir dir;
    BenchDaemon daemon;
    PauseProbeFile pauses;
    FlushCounts flushes;
    RequestClient client;
};

Figures MeasureStartUp(const QString &program, int iDelayMs, QString &error)
{
    ProbedDaemon daemon(program, iDelayMs);
    error = daemon.Prepare();
    if (!error.isEmpty())
        return {};
    Figures figures;
    figures.dSeconds = daemon.StartUntilEveryBox();
    figures.dFlushes = double(daemon.EventsFileFlushes());
    figures.dAllFlushes = double(daemon.AllFlushes());
    const EventsReader reader(daemon.EventsPath());
    figures.dEvents = double(reader.IsOpen() ? reader.CountRows() : -1);
    if (figures.dSeconds < 0)
        error = QStringLiteral("no configuration reply held every box");
    else if (figures.dEvents <= 0)
        error = QStringLiteral("the events file could not be read");
    return figures;
}

// What another program reading the file sees after the pulls, read every
// READ_EVERY_MS: the rows, and when they and the flushes last grew.
struct BurstWatch
{
    qint64 iLastRowId = 0;
    qint64 iRows = 0;
    qint64 iMails = 0;
    qint64 iLastGrowthNs = 0;
    qint64 iRefreshEndNs = 0; // the pause probe's, at the last growth
    quint64 uiFlushesAtGrowth = 0;
    quint64 uiAllFlushesAtGrowth = 0;
    quint64 uiFlushesSettled = 0;
};

// Reads until every pulled drive is named and no row has come for
// SETTLED_MS; false when that did not happen in time or the file could not
// be read.
bool WatchBurst(const ProbedDaemon &daemon, const EventsReader &reader, QSet<QString> pending,
    BurstWatch &watch)
{
    QDeadlineTimer deadline(EVENTS_WAIT_MS);
    while (!deadline.hasExpired()) {
        const qint64 iRowsBefore = watch.iRows;
        if (!reader.ReadNewRows(watch.iLastRowId, watch.iRows, watch.iMails, pending))
            return false;
        const qint64 iNowNs = NowNs();
        if (watch.iRows != iRowsBefore) {
            watch.iLastGrowthNs = iNowNs;
            watch.iRefreshEndNs = daemon.LastPauseEndNs();
            watch.uiFlushesAtGrowth = daemon.EventsFileFlushes();
            watch.uiAllFlushesAtGrowth = daemon.AllFlushes();
        } else if (pending.isEmpty()
            && iNowNs - watch.iLastGrowthNs >= qint64(SETTLED_MS) * 1000000) {
            watch.uiFlushesSettled = daemon.EventsFileFlushes();
            return true;
        }
        QThread::msleep(READ_EVERY_MS);
    }
    return false;
}

// What a burst pulls, and whether a mail is set for each pull.
struct Burst
{
    int iBoxes = BOXES;
    bool bMail = false;
};

Figures BurstOnce(
    const QString &program, int iDelayMs, const Burst &burst, QString &error, bool &bOverlapped)
{
    // Outlives the daemon, whose last mails may still be under way.
    const RefusingPort smtpPort;
    ProbedDaemon daemon(program, iDelayMs);
    error = daemon.Prepare();
    if (error.isEmpty() && burst.bMail)
        error = smtpPort.Port() == 0 ? QStringLiteral("no loopback port could be had")
                                     : daemon.StoreMailSettings(smtpPort.Port());
    if (!error.isEmpty())
        return {};
    if (daemon.StartUntilEveryBox() < 0 || !daemon.AwaitRest(NowNs())) {
        error = QStringLiteral("the daemon did not come to rest with every box");
        return {};
    }
    const EventsReader reader(daemon.EventsPath());
    BurstWatch watch;
    watch.iLastRowId = reader.IsOpen() ? reader.LastRowId() : -1;
    if (watch.iLastRowId < 0) {
        error = QStringLiteral("the events file could not be read");
        return {};
    }
    const quint64 uiFlushesBefore = daemon.EventsFileFlushes();
    const quint64 uiAllFlushesBefore = daemon.AllFlushes();
    const qint64 iPullsStartNs = NowNs();
    const QSet<QString> pulled = daemon.PullFromBoxes(burst.iBoxes, error);
    const qint64 iPullsEndNs = NowNs();
    if (pulled.size() != burst.iBoxes) {
        error = QStringLiteral("the drives could not be pulled: ") + error;
        return {};
    }
    // One refresh takes in every pull.
    bOverlapped = daemon.LastPauseEndNs() > iPullsStartNs;
    if (bOverlapped) {
        error = QStringLiteral("a refresh ran while the drives were pulled, every time");
        return {};
    }
    if (!WatchBurst(daemon, reader, pulled, watch)) {
        error = QStringLiteral("the pulls' events did not all reach the file");
        return {};
    }
    if (watch.iRefreshEndNs < iPullsEndNs || watch.iRefreshEndNs > watch.iLastGrowthNs) {
        error = QStringLiteral("the refresh that read the pulls was not told apart");
        return {};
    }
    Figures figures;
    figures.dSeconds = double(watch.iLastGrowthNs - watch.iRefreshEndNs) / 1e9;
    figures.dEvents = double(watch.iRows);
    figures.dFlushes = double(watch.uiFlushesAtGrowth - uiFlushesBefore);
    figures.dFlushesSettled = double(watch.uiFlushesSettled - uiFlushesBefore);
    figures.dAllFlushes = double(watch.uiAllFlushesAtGrowth - uiAllFlushesBefore);
    if (burst.bMail)
        figures.dMails = double(watch.iMails);
    return figures;
}

// A refresh that ran during the pulls would have split them: the daemon is
// then started afresh.
Figures MeasureBurst(const QString &program, int iDelayMs, const Burst &burst, QString &error)
{
    for (int i = 0; i < BURST_ATTEMPTS; ++i) {
        bool bOverlapped = false;
        const Figures figures = BurstOnce(program, iDelayMs, burst, error, bOverlapped);
        if (!bOverlapped)
            return figures;
    }
    return {};
}

using Measure = std::function<Figures(const QString &program, int iDelayMs, QString &error)>;

double LoadAverage()
{
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    return loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().split(' ').value(0).toDouble()
                                             : -1;
}

Figures Mean(const std::vector<Figures> &runs)
{
    Figures mean;
    mean.dFlushesSettled = 0;
    mean.dMails = 0;
    for (const Figures &run : runs) {
        mean.dSeconds += run.dSeconds / double(runs.size());
        mean.dEvents += run.dEvents / double(runs.size());
        mean.dFlushes += run.dFlushes / double(runs.size());
        mean.dAllFlushes += run.dAllFlushes / double(runs.size());
        mean.dFlushesSettled += run.dFlushesSettled / double(runs.size());
        mean.dMails += run.dMails / double(runs.size());
    }
    return mean;
}

void Report(benchmark::State &state, const std::string &prefix, const Figures &figures)
{
    state.counters[prefix + "seconds"] = figures.dSeconds;
    state.counters[prefix + "events"] = figures.dEvents;
    state.counters[prefix + "flushes"] = figures.dFlushes;
    state.counters[prefix + "flushes_per_event"] = figures.dFlushes / figures.dEvents;
    state.counters[prefix + "all_flushes"] = figures.dAllFlushes;
    if (figures.dFlushesSettled >= 0)
        state.counters[prefix + "flushes_settled"] = figures.dFlushesSettled;
    if (figures.dMails >= 0)
        state.counters[prefix + "mails"] = figures.dMails;
}

// Ours, and the baseline's when OX_BENCH_BASELINE_DAEMON names one, each
// measured once an iteration in turns, the baseline first; the means.
void RunInTurns(benchmark::State &state, const Measure &measure)
{
    const int iDelayMs = int(state.range(0));
    std::vector<QString> programs;
    const QString baseline = qEnvironmentVariable("OX_BENCH_BASELINE_DAEMON");
    if (!baseline.isEmpty())
        programs.push_back(baseline);
    programs.push_back(qEnvironmentVariable("OX_BENCH_DAEMON", QStringLiteral(OX_DAEMON_PATH)));
    std::vector<std::vector<Figures>> runs(programs.size());
    const double dLoadBefore = LoadAverage();
    for (auto _ : state) {
        for (size_t i = 0; i < programs.size(); ++i) {
            QString error;
            runs[i].push_back(measure(programs[i], iDelayMs, error));
            if (!error.isEmpty()) {
                state.SkipWithError(
                    (programs[i] + QStringLiteral(": ") + error).toStdString().c_str());
                return;
            }
        }
    }
    state.counters["flush_delay_ms"] = iDelayMs;
    state.counters["loadavg_before"] = dLoadBefore;
    state.counters["loadavg_after"] = LoadAverage();
    const Figures ours = Mean(runs.back());
    Report(state, "", ours);
    if (programs.size() < 2) {
        state.SetLabel("no baseline: OX_BENCH_BASELINE_DAEMON names none");
        return;
    }
    const Figures old = Mean(runs.front());
    Report(state, "old_", old);
    state.counters["seconds_new_to_old"] = ours.dSeconds / old.dSeconds;
    state.counters["flushes_per_event_new_to_old"]
        = state.counters["flushes_per_event"] / state.counters["old_flushes_per_event"];
}

void BM_StartUpFlushes(benchmark::State &state)
{
    RunInTurns(state, MeasureStartUp);
}

void BM_BurstFlushes(benchmark::State &state)
{
    RunInTurns(state, [](const QString &program, int iDelayMs, QString &error) {
        return MeasureBurst(program, iDelayMs, Burst(), error);
    });
}

// The second argument: the boxes a drive is pulled from, each pull mailed.
void BM_BurstWithMailFlushes(benchmark::State &state)
{
    const Burst burst { int(state.range(1)), true };
    RunInTurns(state, [&burst](const QString &program, int iDelayMs, QString &error) {
        return MeasureBurst(program, iDelayMs, burst, error);
    });
}

} // namespace

// The flush delay in milliseconds: none, and a spinning disk's. Each
// iteration starts every build once on new boxes.
BENCHMARK(BM_StartUpFlushes)
    ->ArgName("flush_delay_ms")
    ->Arg(0)
    ->Arg(8)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_BurstFlushes)
    ->ArgName("flush_delay_ms")
    ->Arg(0)
    ->Arg(8)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_BurstWithMailFlushes)
    ->ArgNames({ "flush_delay_ms", "boxes_pulled" })
    ->Args({ 0, 1 })
    ->Args({ 0, BOXES })
    ->Args({ 8, 1 })
    ->Args({ 8, BOXES })
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
