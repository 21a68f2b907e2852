// Two connections to one events file, as the daemon's main thread and its
// monitor hold them, while an administrator moves the file away: neither
// opens the new file while the other is still open on the old one, the old
// file keeps every row it took, and no row is lost.

#include "EventsConnection.h"
#include "DatabaseTestSupport.h"
#include "EventsDatabase.h"
#include "LostEvents.h"
#include "OxCharCodes.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "SqliteShell.h"
#include "SystemEventLog.h"

#include <QFile>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

// A list as one line, for comparisons whose failure shows it.
std::string Text(const QStringList &list)
{
    return list.join(QLatin1Char('|')).toStdString();
}

class EventsConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tempDir.isValid());
        SystemEventLog::SetSink([this](const QString &text, SystemEventLog::MessageType type, int,
                                    uint) { reports << QString::number(type) + text; });
        ResetLostEventReports();
        pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
        pMonitor = EventsConnection::Open(UniqueConnectionName("monitor-"), tempDir.path());
        ASSERT_TRUE(pMain && pMonitor);
    }

    void TearDown() override
    {
        pMain.reset();
        pMonitor.reset();
        SystemEventLog::SetSink(nullptr);
        ResetLostEventReports();
    }

    QString Path() const { return tempDir.filePath(EVENTS_DATABASE_FILE); }
    QString MovedPath() const { return Path() + QStringLiteral(".1"); }

    // The messages of the file at the path, oldest first.
    static QStringList Messages(const QString &path)
    {
        QStringList messages;
        for (const QVariantList &row :
            SelectFileRows(path, QStringLiteral("SELECT Message FROM Events ORDER BY rowid")))
            messages << DecodeCharCodes(row[0].toString());
        return messages;
    }

    static void Record(EventsConnection *pConnection, const char *pMessage)
    {
        pConnection->Record(NewEventRow(QString(), QString(), QString(), QLatin1String(pMessage)));
    }

    QStringList Reports(const QString &part) const { return reports.filter(part); }

    QTemporaryDir tempDir;
    FixedClock clock { QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)) };
    QStringList reports; // each with its type's number first
    std::unique_ptr<EventsConnection> pMain;
    std::unique_ptr<EventsConnection> pMonitor;
};

TEST_F(EventsConnectionTest, TheNewFileIsOpenedOnlyOnceNoConnectionHoldsTheOldOne)
{
    Record(pMain.get(), "one");
    Record(pMonitor.get(), "two");
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));

    // The first to write finishes the old file, which then holds every row
    // on its own, but opens nothing while the other is open on it.
    Record(pMonitor.get(), "three");
    EXPECT_EQ(pMonitor->Database(), nullptr);
    EXPECT_EQ(pMonitor->CountWaiting(), 1);
    EXPECT_FALSE(QFile::exists(Path()));
    EXPECT_EQ(Text(Messages(MovedPath())), "one|two");
    pMonitor->Maintain();
    EXPECT_FALSE(QFile::exists(Path()));

    // The other's periodic call leaves the old file and opens the new one.
    pMain->Maintain();
    ASSERT_NE(pMain->Database(), nullptr);
    EXPECT_TRUE(QFile::exists(Path()));
    pMonitor->Maintain();
    EXPECT_EQ(pMonitor->CountWaiting(), 0);
    Record(pMain.get(), "four");
    Record(pMonitor.get(), "five");

    EXPECT_EQ(Text(Messages(Path())), "three|four|five");
    EXPECT_EQ(Text(Messages(MovedPath())), "one|two");
    // Once for the process, naming the file, as a warning.
    const QStringList told = Reports(QStringLiteral("was moved or deleted"));
    ASSERT_EQ(told.size(), 1) << Text(reports);
    EXPECT_TRUE(
        told[0].startsWith(QString::number(SystemEventLog::Warning)) && told[0].contains(Path()))
        << told[0].toStdString();
    EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
}

// Each move is a switch of its own, told once; a deleted file too.
TEST_F(EventsConnectionTest, EachSwitchIsToldOnce)
{
    const struct
    {
        const char *pName;
        bool bMove;
    } ways[] = { { "moved", true }, { "deleted", false }, { "moved again", true } };
    int iWay = 0;
    for (const auto &way : ways) {
        SCOPED_TRACE(way.pName);
        const QString message = QStringLiteral("after %1").arg(++iWay);
        QFile::remove(MovedPath());
        ASSERT_TRUE(way.bMove ? QFile::rename(Path(), MovedPath()) : QFile::remove(Path()));
        pMain->Record(NewEventRow(QString(), QString(), QString(), message));
        pMonitor->Maintain();
        pMain->Maintain();
        EXPECT_EQ(Text(Messages(Path())), message.toStdString());
        EXPECT_EQ(Reports(QStringLiteral("was moved or deleted")).size(), iWay);
    }
}

// A connection that closes while the file is being switched (the monitor
// ending) leaves its rows to the other, which writes them to the new file.
TEST_F(EventsConnectionTest, RowsOfAConnectionClosedDuringTheSwitchAreWrittenByTheOther)
{
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
    Record(pMonitor.get(), "recorded during the switch");
    pMonitor.reset();
    EXPECT_FALSE(QFile::exists(Path()));
    pMain->Maintain();
    EXPECT_EQ(Text(Messages(Path())), "recorded during the switch");
    EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
}

// A reader of the moved file (a backup that holds it) keeps the connection
// on it until the checkpoint can empty the old -wal: a connection opened at
// the path would take that -wal for the new file's.
TEST_F(EventsConnectionTest, AReaderOfTheMovedFileHoldsTheSwitchBack)
{
    Record(pMain.get(), "one");
    DatabaseConnection pReader = OpenRawConnection(Path());
    ASSERT_TRUE(ExecuteStatement(pReader.get(), QStringLiteral("BEGIN")));
    QSqlQuery reading(*pReader);
    ASSERT_TRUE(reading.exec(QStringLiteral("SELECT * FROM Events")));
    ASSERT_TRUE(reading.next());
    Record(pMain.get(), "two");
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));

    Record(pMain.get(), "three");
    pMonitor->Maintain();
    EXPECT_NE(pMain->Database(), nullptr);
    EXPECT_FALSE(QFile::exists(Path()));

    reading.finish();
    ASSERT_TRUE(ExecuteStatement(pReader.get(), QStringLiteral("COMMIT")));
    pMain->Maintain();
    pMonitor->Maintain();
    pMain->Maintain();
    EXPECT_EQ(Text(Messages(Path())), "three");
    pReader.reset();
    EXPECT_EQ(Text(Messages(MovedPath())), "one|two");
}

// The log sent holds what waits on either connection where it will be once
// written: before stored rows of its date, the later recorded first; the
// cut log counts it. Both forms of the log agree.
TEST_F(EventsConnectionTest, TheEventLogHoldsTheRowsWaitingOnEitherConnection)
{
    const auto at = [this](int iSecond) {
        clock.currentTime = QDateTime(QDate(2026, 12, 14), QTime(10, 0, iSecond));
    };
    at(0);
    Record(pMain.get(), "stored at 0");
    at(5);
    Record(pMonitor.get(), "stored at 5");
    DatabaseConnection pHolder = OpenRawConnection(Path());
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
    Record(pMonitor.get(), "monitor waits at 5");
    Record(pMain.get(), "main waits at 5");
    at(7);
    Record(pMonitor.get(), "monitor waits at 7");
    ASSERT_EQ(pMain->CountWaiting() + pMonitor->CountWaiting(), 3);

    const QStringList expected { "monitor waits at 7", "main waits at 5", "monitor waits at 5",
        "stored at 5", "stored at 0" };
    std::unique_ptr<OxEventLog> pLog = pMain->ReadEventLog();
    ASSERT_NE(pLog, nullptr);
    QStringList messages;
    for (unsigned i = 0; i < pLog->GetNumEvents(); ++i)
        messages << pLog->GetEventAt(int(i))->GetMessage();
    EXPECT_EQ(Text(messages), Text(expected));
    EXPECT_EQ(pLog->GetEventAt(0)->GetDate(), QStringLiteral("2026-12-14 10:00:07"));
    QByteArray xml;
    ASSERT_TRUE(pMonitor->WriteEventLogXml(xml));
    QString written;
    QTextStream stream(&written);
    pLog->WriteXml(stream);
    stream.flush();
    EXPECT_EQ(QString::fromUtf8(xml), written);

    // Cut: the waiting rows count in the total.
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
    DatabaseConnection pFiller = OpenEventsDatabase(UniqueConnectionName("fill-"), tempDir.path());
    QList<EventRow> filler;
    for (int i = 0; i < MAX_EVENT_LOG_ROWS; ++i)
        filler.append({ QStringLiteral("2026-12-14 09:00:00"), {}, {}, {}, QStringLiteral("old") });
    ASSERT_FALSE(InsertEvents(pFiller.get(), filler).isValid());
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
    pLog = pMain->ReadEventLog();
    ASSERT_NE(pLog, nullptr);
    EXPECT_EQ(pLog->GetNumEvents(), unsigned(MAX_EVENT_LOG_ROWS));
    EXPECT_EQ(pLog->GetTotalEvents(), quint64(MAX_EVENT_LOG_ROWS + 5));
    EXPECT_EQ(pLog->GetEventAt(0)->GetMessage(), QStringLiteral("monitor waits at 7"));
    xml.clear();
    ASSERT_TRUE(pMain->WriteEventLogXml(xml));
    written.clear();
    pLog->WriteXml(stream);
    stream.flush();
    EXPECT_EQ(QString::fromUtf8(xml), written);
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
}

// A mail whose record waits on the other connection counts for its
// schedule, and so does a stored one that is newer.
TEST_F(EventsConnectionTest, TheLastDateOfAMessageCountsRowsWaitingOnEitherConnection)
{
    const QString sent = QStringLiteral("Sent Email for 'Drive Removed': BOX-7");
    Record(pMain.get(), "Sent Email for 'Drive Removed': BOX-7");
    DatabaseConnection pHolder = OpenRawConnection(Path());
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
    clock.currentTime = clock.currentTime.addSecs(30);
    Record(pMain.get(), "Sent Email for 'Drive Removed': BOX-7");
    EXPECT_EQ(pMonitor->ReadLastEventDate(sent), QStringLiteral("2026-12-14 10:00:30"));
    EXPECT_TRUE(pMonitor->ReadLastEventDate(QStringLiteral("other")).isNull());
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
}

// Only a program that opened the file at the path shares the -wal and -shm
// there: one that opened the moved file under its new name has its own, and
// the switch does not wait for it.
TEST_F(EventsConnectionTest, AProgramThatOpenedTheMovedFileByItsNewNameHoldsNothingBack)
{
    Record(pMain.get(), "one");
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
    SqliteShell shell(MovedPath());
    ASSERT_TRUE(shell.IsRunning());
    ASSERT_EQ(Text(shell.Run(QStringLiteral("SELECT 'read';"))), "read");
    shell.Run(QStringLiteral("SELECT count(*) FROM sqlite_master;"));

    Record(pMain.get(), "two");
    pMonitor->Maintain();
    pMain->Maintain();
    EXPECT_EQ(Text(Messages(Path())), "two");
    EXPECT_EQ(Reports(QStringLiteral("was moved or deleted")).size(), 1) << Text(reports);
    EXPECT_TRUE(Reports(QStringLiteral("still has it open")).isEmpty()) << Text(reports);
    ASSERT_TRUE(shell.Quit());
    EXPECT_EQ(Text(Messages(MovedPath())), "one");
}

// A deleted file that another program (a sqlite3 session left open) still
// holds takes no row, and no connection opens a new file at the path until
// that program lets go: it shares the -wal and -shm there.
TEST_F(EventsConnectionTest, NothingOpensAtThePathWhileAnotherProgramHoldsTheDeletedFile)
{
    Record(pMain.get(), "one");
    SqliteShell shell(Path());
    ASSERT_TRUE(shell.IsRunning());
    const qint64 shellPid = shell.ProcessId();
    ASSERT_EQ(Text(shell.Run(QStringLiteral("SELECT count(*) FROM Events;"))), "1");
    ASSERT_TRUE(QFile::remove(Path()));

    Record(pMain.get(), "during");
    pMonitor->Maintain();
    EXPECT_EQ(pMain->Database(), nullptr);
    EXPECT_EQ(pMain->CountWaiting(), 1);
    // A connection opened meanwhile (the monitor started again) waits too.
    pMonitor = EventsConnection::Open(UniqueConnectionName("monitor-"), tempDir.path());
    ASSERT_NE(pMonitor, nullptr);
    EXPECT_EQ(pMonitor->Database(), nullptr);
    pMain->Maintain();
    EXPECT_FALSE(QFile::exists(Path()));
    EXPECT_EQ(Text(shell.Run(QStringLiteral("SELECT count(*) FROM Events;"))), "1");

    ASSERT_TRUE(shell.Quit());
    pMain->Maintain();
    Record(pMonitor.get(), "after");
    EXPECT_EQ(Text(Messages(Path())), "during|after");
    const QStringList told = Reports(QStringLiteral("The events database"));
    ASSERT_EQ(told.size(), 2) << Text(reports);
    EXPECT_TRUE(told[0].contains(
        QStringLiteral("was deleted while open, and another program (process %1) still has it "
                       "open under that name: the events wait")
            .arg(shellPid)))
        << told[0].toStdString();
    EXPECT_TRUE(told[1].contains(QStringLiteral("was started anew"))) << told[1].toStdString();
    EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
}

// A path that cannot be looked at (here a link to itself) tells nothing of
// a move: the rows go on into the file open.
TEST_F(EventsConnectionTest, APathThatCannotBeLookedAtIsNoMove)
{
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
    ASSERT_TRUE(QFile::link(Path(), Path()));
    Record(pMain.get(), "while the path loops");
    pMonitor->Maintain();
    EXPECT_TRUE(reports.isEmpty()) << Text(reports);
    ASSERT_TRUE(QFile::remove(Path()));
    pMain->Maintain();
    pMonitor->Maintain();
    pMain->Maintain();
    Record(pMain.get(), "after");
    EXPECT_EQ(Text(Messages(MovedPath())), "while the path loops");
    EXPECT_EQ(Text(Messages(Path())), "after");
}

// The exit command keeps the file's lock for good: a row another thread is
// recording meanwhile never reaches the file, and is counted lost with the
// rows that wait, or told alone when they were written.
TEST_F(EventsConnectionTest, TheExitCountsTheRowsOfThreadsWaitingForTheLock)
{
    for (const bool bHeld : { true, false }) {
        SCOPED_TRACE(bHeld ? "file held" : "file free");
        reports.clear();
        ResetLostEventReports();
        DatabaseConnection pHolder = OpenRawConnection(Path());
        if (bHeld) {
            ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
            Record(pMain.get(), "waits");
            ASSERT_EQ(pMain->CountWaiting(), 1);
        }
        // The recording thread has a connection of its own, as the monitor.
        std::atomic<bool> bOpened { false };
        std::atomic<bool> bGo { false };
        std::thread recorder([&] {
            std::unique_ptr<EventsConnection> pOwn
                = EventsConnection::Open(UniqueConnectionName("recorder-"), tempDir.path());
            bOpened = true;
            while (!bGo)
                QThread::msleep(1);
            Record(pOwn.get(), "arriving");
        });
        while (!bOpened)
            QThread::msleep(1);
        QMutex *pLock = EventsFile::For(Path())->Lock();
        pLock->lock();
        bGo = true;
        while (EventsFile::For(Path())->CountArriving() == 0)
            QThread::msleep(1);
        pMain->WriteEveryWaitingRow();
        // What the exit told; the test then lets the thread go on.
        const QStringList lost = Reports(QStringLiteral("Could not record"));
        pLock->unlock();
        recorder.join();
        if (bHeld) {
            ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
        }

        ASSERT_EQ(lost.size(), 1) << Text(reports);
        EXPECT_TRUE(lost[0].endsWith(bHeld
                ? QStringLiteral(": waits (1 more events were lost with it)")
                : QStringLiteral("(the daemon exited as it was being recorded): an event another "
                                 "thread was recording")))
            << lost[0].toStdString();
    }
}

} // namespace
