// What tells of an event, the mail and the notification program, waits
// until the event's rows are in the file: a crash meanwhile must not leave a
// mail sent (or a program told) of which the log, and the mail schedule that
// reads it, know nothing.

#include "DatabaseTestSupport.h"
#include "MonitorTestSupport.h"
#include "SmallDisk.h"

#include "AlertHandOff.h"

#include "EventsConnection.h"
#include "Logging.h"
#include "OxCharCodes.h"
#include "OxEmailEvent.h"
#include "OxMonitor.h"
#include "OxNotifyEvent.h"
#include "OxPhysDrive.h"
#include "OxServer.h"
#include "OxSystem.h"
#include "SystemEventLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

const QString SENT_PREFIX = QStringLiteral("Sent Email for '");
const QString LAUNCHED_PREFIX = QStringLiteral("Successfully launched notification program");

struct StoredRow
{
    qint64 iRowId;
    QString message;
};

// The rows the file holds, as another program reads them: none of those
// still waiting in the daemon's memory.
QList<StoredRow> StoredRows(const QString &path)
{
    QList<StoredRow> rows;
    DatabaseConnection pRaw = OpenRawConnection(path);
    QSqlQuery query(*pRaw);
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT rowid, Message FROM Events ORDER BY rowid")));
    while (query.next())
        rows.append({ query.value(0).toLongLong(), DecodeCharCodes(query.value(1).toString()) });
    return rows;
}

QStringList StoredMessages(const QString &path)
{
    QStringList messages;
    for (const StoredRow &row : StoredRows(path))
        messages << row.message;
    return messages;
}

// One line a message, for readable failures.
std::string Lines(const QStringList &messages)
{
    return messages.join(QLatin1Char('\n')).toStdString();
}

// Keeps the mails posted to the server from it, noting for each the
// messages the file held as it arrived.
class MailCatcher : public QObject
{
public:
    explicit MailCatcher(const QString &path)
        : strPath(path)
    {
        pServer->installEventFilter(this);
    }

    // Hands over the mails posted so far.
    void Deliver() { QCoreApplication::sendPostedEvents(pServer, EMAIL_EVENT_TYPE); }

    QList<QStringList> seen;

protected:
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        if (pEvent->type() != EMAIL_EVENT_TYPE)
            return false;
        seen << StoredMessages(strPath);
        return true;
    }

private:
    const QString strPath;
};

class StoredBeforeToldTest : public MonitorFixture
{
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(pServer, nullptr);
        strEvents = pTheDaemon->GetEventsDatabase()->FileName();
        StoreEveryEvent(pTheDaemon->GetConfigDatabase(), 1, QStringLiteral("$B"),
            QStringLiteral("daemon@example.com"), QStringLiteral("admin@example.com"));
        pCatcher = std::make_unique<MailCatcher>(strEvents);
    }

    void TearDown() override
    {
        pCatcher.reset();
        MonitorFixture::TearDown();
    }

    // The latest snapshot, its drive 1 of the first box unplugged.
    std::unique_ptr<OxSystem> Unplugged(OxSystem *pPrevious)
    {
        std::unique_ptr<OxSystem> pLatest(pPrevious->Clone());
        OxPhysDrive *pDrive = FindDrive(pLatest.get(), "BOX00001", 1);
        EXPECT_NE(pDrive, nullptr);
        if (pDrive) {
            pDrive->SetPluggedIn(false);
            pDrive->SetReadyForAction(false);
        }
        return pLatest;
    }

    // Each mail came once the file held its "Sent Email for" row and every
    // row before it; a mail for each such row, in their order.
    void ExpectEachMailAfterItsRows()
    {
        const QStringList stored = StoredMessages(strEvents);
        qsizetype iMail = 0;
        for (qsizetype iRow = 0; iRow < stored.size(); ++iRow) {
            if (!stored[iRow].startsWith(SENT_PREFIX))
                continue;
            SCOPED_TRACE(stored[iRow].toStdString());
            ASSERT_LT(iMail, pCatcher->seen.size());
            EXPECT_EQ(
                Lines(pCatcher->seen[iMail].mid(0, iRow + 1)), Lines(stored.mid(0, iRow + 1)));
            ++iMail;
        }
        EXPECT_EQ(iMail, pCatcher->seen.size());
    }

    QString strEvents;
    std::unique_ptr<MailCatcher> pCatcher;
};

TEST_F(StoredBeforeToldTest, TheMailsOfARefreshGoOnceTheirRowsAreStored)
{
    std::unique_ptr<OxSystem> pPrevious = Snapshot();
    std::unique_ptr<OxSystem> pLatest = Unplugged(pPrevious.get());
    {
        EventsConnection::Batch batch(Monitor()->GetEventsConnection());
        Monitor()->CompareSnapshots(pPrevious.get(), pLatest.get());
        // A mail handed over already reaches the server now, its rows still
        // in the batch.
        pCatcher->Deliver();
    }
    pCatcher->Deliver();
    EXPECT_FALSE(pCatcher->seen.isEmpty());
    ExpectEachMailAfterItsRows();
}

TEST_F(StoredBeforeToldTest, AMailWaitsForTheRowsOfTheConnectionThatRaisedIt)
{
    // The monitor's own connection, and the daemon's, through which a
    // configuration install raises its notification on the main thread.
    // The second notification of the batch finds the first one's record
    // among the waiting rows, and the schedule holds it back.
    const struct
    {
        const char *name;
        EventsConnection *pEvents;
        EventsConnection *pGiven;
        const char *box;
    } rows[] = {
        { "monitor's", Monitor()->GetEventsConnection(), nullptr, "BOX00001" },
        { "daemon's", pTheDaemon->GetEventsDatabase(), pTheDaemon->GetEventsDatabase(),
            "BOX00002" },
    };
    StoreEveryEvent(pTheDaemon->GetConfigDatabase(), 2, QStringLiteral("$B"),
        QStringLiteral("daemon@example.com"), QStringLiteral("admin@example.com"));
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        OxBox *pBox = FindBox(pSystem.get(), row.box);
        ASSERT_NE(pBox, nullptr);
        pCatcher->seen.clear();
        {
            EventsConnection::Batch batch(row.pEvents);
            LogBoxMessage(row.pEvents, pBox, QStringLiteral("Temperature is high."));
            for (const bool bSent : { true, false }) {
                EXPECT_EQ(Monitor()->SendEventNotification(OxNotifyEvent::EVENT_TEMPERATURE_HIGH,
                              pBox, nullptr, nullptr, row.pGiven, pTheDaemon->GetConfigDatabase()),
                    bSent);
            }
            pCatcher->Deliver();
        }
        pCatcher->Deliver();
        ASSERT_EQ(pCatcher->seen.size(), 1);
        const QStringList stored = StoredMessages(strEvents);
        EXPECT_EQ(Lines(pCatcher->seen.first()), Lines(stored));
        EXPECT_TRUE(stored.last().startsWith(SENT_PREFIX));
    }
}

// ---- a file that cannot take the rows ----------------------------------------------------

// Another program holds the file for writing as alerts fall due: they wait
// for it a second at most in all, then go with their rows still waiting.
class HeldFileAlertTest : public StoredBeforeToldTest
{
protected:
    void SetUp() override
    {
        StoredBeforeToldTest::SetUp();
        if (HasFatalFailure())
            return;
        AlertHandOff::Reset();
        SystemEventLog::SetSink([this](const QString &text, SystemEventLog::MessageType, int,
                                    uint) { reports << text; });
        // A second alert of the drive's change.
        ASSERT_TRUE(pTheDaemon->SetNotifyProgram(QStringLiteral("/bin/true %e")));
        pHolder = OpenRawConnection(strEvents);
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
    }

    void TearDown() override
    {
        SystemEventLog::SetSink(nullptr);
        pHolder.reset();
        AlertHandOff::Reset();
        StoredBeforeToldTest::TearDown();
    }

    void PullDrive()
    {
        std::unique_ptr<OxSystem> pPrevious = Snapshot();
        std::unique_ptr<OxSystem> pLatest = Unplugged(pPrevious.get());
        EventsConnection::Batch batch(Monitor()->GetEventsConnection());
        Monitor()->CompareSnapshots(pPrevious.get(), pLatest.get());
        pCatcher->Deliver();
    }

    void Release() { ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK"))); }

    QStringList Told() const { return reports.filter(QStringLiteral("went before the events")); }

    DatabaseConnection pHolder;
    QStringList reports;
};

TEST_F(HeldFileAlertTest, TheAlertsOfARefreshWaitASecondInAllAndTheLogSaysSoOnce)
{
    clock.Clear();
    PullDrive();
    // The mail came with its row still waiting; the program, the second
    // alert, did not wait again.
    ASSERT_EQ(pCatcher->seen.size(), 1);
    EXPECT_TRUE(pCatcher->seen.first().filter(SENT_PREFIX).isEmpty())
        << Lines(pCatcher->seen.first());
    EXPECT_EQ(clock.CountSleeps(AlertHandOff::RETRY_MS),
        AlertHandOff::ALERT_WAIT_MS / AlertHandOff::RETRY_MS);
    EXPECT_EQ(Told().size(), 1) << Lines(reports);
    const QString ran = QStringLiteral("Successfully executed notification program: \"/bin/true "
                                       "ReplaceDrive\n");

    ASSERT_NO_FATAL_FAILURE(Release());
    Monitor()->GetEventsConnection()->Maintain();
    const QStringList stored = StoredMessages(strEvents);
    EXPECT_EQ(stored.filter(SENT_PREFIX + QStringLiteral("Drive Unplugged': BOX00001:")).size(), 1)
        << Lines(stored);
    EXPECT_TRUE(stored.contains(ran)) << Lines(stored);

    // The file takes rows again: the next spell is told again.
    reports.clear();
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
    PullDrive();
    EXPECT_EQ(Told().size(), 1) << Lines(reports);
}

// A hold that ends within the second: the rows go first, as ever.
TEST_F(HeldFileAlertTest, AHoldThatEndsWithinTheSecondLetsTheRowsGoFirst)
{
    class ReleasingClock : public OxClock
    {
    public:
        std::function<void()> release;
        int iSleeps = 0;

    protected:
        void DoSleep(int) override
        {
            if (++iSleeps == 3)
                release();
        }
    } releasing;
    releasing.release = [this] { Release(); };
    OxClock::Install(&releasing);
    PullDrive();
    OxClock::Install(&clock);
    EXPECT_EQ(releasing.iSleeps, 3);
    ExpectEachMailAfterItsRows();
    EXPECT_FALSE(pCatcher->seen.isEmpty());
    EXPECT_TRUE(Told().isEmpty()) << Lines(reports);
}

// An alert of another thread (the main thread's, for a user's rebuild) as
// the monitor's waits for the file: the spell is the file's, so it waits for
// the first to end and then not again, and the log is told once.
TEST_F(HeldFileAlertTest, AnotherThreadsAlertDuringTheWaitSharesIt)
{
    class SecondAlertClock : public CountingClock
    {
    public:
        std::function<void()> arrive;

    protected:
        void DoSleep(int iMilliseconds) override
        {
            CountingClock::DoSleep(iMilliseconds);
            if (const std::function<void()> now = std::exchange(arrive, nullptr))
                now();
        }
    } counting;
    const QString folder = QFileInfo(strEvents).absolutePath();
    std::atomic<bool> bHandedOver { false };
    std::atomic<bool> bMayClose { false };
    std::thread second;
    counting.arrive = [&] {
        second = std::thread([&] {
            std::unique_ptr<EventsConnection> pOwn
                = EventsConnection::Open(UniqueConnectionName("second-"), folder);
            LogMessage(pOwn.get(), QStringLiteral("An event of another thread."));
            AlertHandOff::HandOver(pOwn.get(), [] {});
            bHandedOver = true;
            while (!bMayClose)
                QThread::msleep(5);
        });
        // Without a lock shared by the threads it would wait a second of its
        // own, alongside, and be through by now.
        QDeadlineTimer deadline(300);
        while (!bHandedOver && !deadline.hasExpired())
            QThread::msleep(5);
    };
    OxClock::Install(&counting);
    PullDrive();
    OxClock::Install(&clock);
    ASSERT_TRUE(second.joinable());
    // Its rows written as it closes.
    Release();
    bMayClose = true;
    second.join();
    EXPECT_TRUE(bHandedOver);
    EXPECT_EQ(counting.CountSleeps(AlertHandOff::RETRY_MS),
        AlertHandOff::ALERT_WAIT_MS / AlertHandOff::RETRY_MS);
    EXPECT_EQ(Told().size(), 1) << Lines(reports);
}

// A file that fails for another cause than another program's lock (a full
// disk): waiting cannot help, so the alert goes at once, and the log is told.
TEST(AlertHandOffTest, AFullDiskIsNotWaitedFor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SmallDisk disk(dir.path(), "2m");
    if (!disk.IsMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.Refusal();
    CountingClock counting;
    OxClock::Install(&counting);
    QStringList reports;
    SystemEventLog::SetSink(
        [&](const QString &text, SystemEventLog::MessageType, int, uint) { reports << text; });
    AlertHandOff::Reset();
    struct Restore
    {
        ~Restore()
        {
            SystemEventLog::SetSink(nullptr);
            OxClock::Install(nullptr);
            AlertHandOff::Reset();
        }
    } restore;
    {
        std::unique_ptr<EventsConnection> pEvents
            = EventsConnection::Open(UniqueConnectionName("full-"), dir.path());
        ASSERT_TRUE(pEvents);
        LogMessage(pEvents.get(), QStringLiteral("Before the disk filled up."));
        {
            // Its -wal emptied, the next row needs room the disk lacks.
            DatabaseConnection pOther = OpenRawConnection(pEvents->FileName());
            ASSERT_TRUE(
                ExecuteStatement(pOther.get(), QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        }
        ASSERT_TRUE(FillUp(dir.filePath(QStringLiteral("filler"))));
        LogMessage(pEvents.get(), QStringLiteral("On the full disk."));
        bool bAlerted = false;
        AlertHandOff::HandOver(pEvents.get(), [&] { bAlerted = true; });
        EXPECT_TRUE(bAlerted);
        EXPECT_EQ(counting.CountSleeps(AlertHandOff::RETRY_MS), 0);
        EXPECT_EQ(reports.filter(QStringLiteral("went before the events")).size(), 1)
            << Lines(reports);
        QFile::remove(dir.filePath(QStringLiteral("filler")));
    }
}

// ---- the notification program -------------------------------------------------------------

// Appends to seen.txt beside itself the newest row of the events file
// (its first argument) as it starts.
const char SCRIPT[] = "#!/bin/sh\n"
                      "row=\"$(sqlite3 -cmd '.timeout 10000' \"$1\" "
                      "'SELECT max(rowid) FROM Events' 2>&1)\"\n"
                      "echo \"$row\" >> \"$(dirname \"$0\")/seen.txt\"\n";

class StoredBeforeProgramTest : public StoredBeforeToldTest
{
protected:
    void SetUp() override
    {
        StoredBeforeToldTest::SetUp();
        if (HasFatalFailure())
            return;
        const QString script = tempDir.filePath(QStringLiteral("notify.sh"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(SCRIPT);
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        strSeen = tempDir.filePath(QStringLiteral("seen.txt"));
        strCommand = script + QLatin1Char(' ') + strEvents;
        pTheDaemon->SetNotifyProgram(strCommand);
    }

    // What each run of the program wrote as it started, once iRuns wrote
    // (or the wait ran out).
    QStringList WaitForStarts(qsizetype iRuns)
    {
        QStringList starts;
        QDeadlineTimer deadline(WAIT_MS);
        do {
            QFile file(strSeen);
            if (file.open(QIODevice::ReadOnly)) {
                starts = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
                starts.removeAll(QString());
            }
            if (starts.size() >= iRuns)
                break;
            QThread::msleep(10);
        } while (!deadline.hasExpired());
        return starts;
    }

    QString strSeen;
    QString strCommand;
};

TEST_F(StoredBeforeProgramTest, TheProgramStartsOnceTheRowsBeforeItAreStored)
{
    std::unique_ptr<OxSystem> pPrevious = Snapshot();
    std::unique_ptr<OxSystem> pLatest = Unplugged(pPrevious.get());
    {
        EventsConnection::Batch batch(Monitor()->GetEventsConnection());
        Monitor()->CompareSnapshots(pPrevious.get(), pLatest.get());
        // A program launched already reads the file before the batch ends.
        const QString launched
            = LAUNCHED_PREFIX + QStringLiteral(" \"") + strCommand + QLatin1Char('"');
        if (!pTheDaemon->GetEventsDatabase()->ReadLastEventDate(launched).isNull())
            WaitForStarts(1);
    }

    // The rows recorded before the first launch: the event's and its
    // mail's among them.
    const QList<StoredRow> stored = StoredRows(strEvents);
    qsizetype iLaunch = -1;
    qsizetype iMail = -1;
    qsizetype iRuns = 0;
    for (qsizetype iRow = 0; iRow < stored.size(); ++iRow) {
        const QString &message = stored[iRow].message;
        if (message.startsWith(LAUNCHED_PREFIX) && iRuns++ == 0)
            iLaunch = iRow;
        if (iMail < 0 && message.startsWith(SENT_PREFIX + QStringLiteral("Drive Unplugged'")))
            iMail = iRow;
    }
    ASSERT_GE(iMail, 0);
    ASSERT_GT(iLaunch, iMail);
    const QStringList starts = WaitForStarts(iRuns);
    ASSERT_EQ(starts.size(), iRuns);
    for (const QString &start : starts) {
        bool bNumber = false;
        EXPECT_GE(start.toLongLong(&bNumber), stored[iLaunch - 1].iRowId) << start.toStdString();
        EXPECT_TRUE(bNumber) << start.toStdString();
    }
}

} // namespace
