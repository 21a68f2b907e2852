// Two connections to one events file, as the daemon's main thread and its
// monitor hold them, while an administrator moves the file away: the first
// to find it gone makes the new file at once and writes there, the other
// follows without touching the new file's names, the old file keeps every
// row it took, and no row is lost.

#include "EventsConnectionFixture.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "SqliteShell.h"

#include <QFileInfo>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class EventsConnectionTest : public EventsConnectionFixture
{
};

TEST_F(EventsConnectionTest, TheFirstToFindTheFileMovedWritesToTheNewOneAtOnce)
{
    Record(pMain.get(), "one");
    Record(pMonitor.get(), "two");
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));

    // The first to write finishes the old file, which then holds every row
    // on its own, and stores the row in the new file before it returns,
    // while the other connection is still open on the old one.
    Record(pMonitor.get(), "three");
    ASSERT_NE(pMonitor->Database(), nullptr);
    EXPECT_EQ(pMonitor->CountWaiting(), 0);
    EXPECT_EQ(Text(Messages(Path())), "three");
    EXPECT_EQ(Text(Messages(MovedPath())), "one|two");

    // The other reads the new file, and its close of the old one leaves the
    // new file's -wal and -shm.
    std::unique_ptr<OxEventLog> pLog = pMain->ReadEventLog();
    ASSERT_NE(pLog, nullptr);
    EXPECT_EQ(pLog->GetNumEvents(), 1u);
    pMain->Maintain();
    ASSERT_NE(pMain->Database(), nullptr);
    EXPECT_TRUE(LogFilesAreTheConnections());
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

// A file moved just as a connection opens (the monitor starting while an
// administrator rotates the file): after the opening looked at the path,
// either before SQLite opens the file or before its first read (which opens
// the -wal by the path's name, and fails then). The other connection still
// has the file open, so its -wal is no leftover, and the file made at the
// path must not take that -wal or -shm. The opening waits, and the moved
// file keeps every row once the other has finished it.
TEST_F(EventsConnectionTest, AFileMovedAsAConnectionOpensIsFinishedFirst)
{
    using Moment = EventsConnection::OpeningMoment;
    for (const Moment moved : { Moment::BeforeOpen, Moment::BeforeFirstRead }) {
        SCOPED_TRACE(moved == Moment::BeforeOpen ? "before the opening" : "before the first read");
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
        pMonitor.reset();
        Record(pMain.get(), "one");
        const QString wal = Path() + QStringLiteral("-wal");
        const QString sharedMemory = Path() + QStringLiteral("-shm");
        ASSERT_GT(QFileInfo(wal).size(), 0);
        const qint64 iSharedMemorySize = QFileInfo(sharedMemory).size();
        bool bMoved = false;
        EventsConnection::SetAtOpeningMoments([&](Moment at) {
            if (at == moved && !bMoved)
                bMoved = QFile::rename(Path(), MovedPath());
        });
        pMonitor = EventsConnection::Open(UniqueConnectionName("monitor-"), tempDir.path());
        EventsConnection::SetAtOpeningMoments(nullptr);
        ASSERT_TRUE(bMoved);
        ASSERT_NE(pMonitor, nullptr);
        EXPECT_EQ(pMonitor->Database(), nullptr);
        EXPECT_GT(QFileInfo(wal).size(), 0);
        EXPECT_EQ(QFileInfo(sharedMemory).size(), iSharedMemorySize);

        Record(pMonitor.get(), "two");
        pMain->Maintain();
        pMonitor->Maintain();
        Record(pMain.get(), "three");
        EXPECT_EQ(Text(Messages(Path())), "two|three");
        EXPECT_EQ(Text(Messages(MovedPath())), "one");
        EXPECT_EQ(Text(IntegrityCheck(Path())), "ok");
        EXPECT_TRUE(KeptLogs().isEmpty()) << Text(KeptLogs());
        EXPECT_TRUE(Reports(QStringLiteral("write-ahead log")).isEmpty()) << Text(reports);
        EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
        EXPECT_EQ(Reports(QStringLiteral("was moved or deleted")).size(), 1) << Text(reports);
    }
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
// ending while the other still has the file moved back open) leaves its
// rows to the other, which writes them to the file at the path.
TEST_F(EventsConnectionTest, RowsOfAConnectionClosedDuringTheSwitchAreWrittenByTheOther)
{
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
    pMonitor->Maintain();
    ASSERT_TRUE(MoveBack());
    Record(pMonitor.get(), "recorded during the switch");
    ASSERT_EQ(pMonitor->CountWaiting(), 1);
    pMonitor.reset();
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
    HeldRead reader(Path());
    ASSERT_TRUE(reader.IsHolding());
    Record(pMain.get(), "two");
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));

    Record(pMain.get(), "three");
    pMonitor->Maintain();
    EXPECT_NE(pMain->Database(), nullptr);
    EXPECT_FALSE(QFile::exists(Path()));

    ASSERT_TRUE(reader.End());
    pMain->Maintain();
    pMonitor->Maintain();
    pMain->Maintain();
    EXPECT_EQ(Text(Messages(Path())), "three");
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

// A program that still has the old file open (a sqlite3 session left idle)
// does not hold the switch back: the new file at the path fills at once,
// with a -wal and -shm of its own, and that program goes on seeing and
// changing only its own file. So also for a copy moved over the file (a
// restore): the names of the old file's -wal and -shm, which that program
// shares, are let go of before the copy is opened.
TEST_F(EventsConnectionTest, AProgramHoldingTheOldFileKeepsItWhileTheNewOneFills)
{
    enum Way { Moved, Deleted, CopyMovedOver };
    const struct
    {
        const char *pName;
        Way eWay;
    } ways[] = { { "mv", Moved }, { "rm", Deleted }, { "a copy moved over it", CopyMovedOver } };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.pName);
        QFile::remove(MovedPath());
        Record(pMain.get(), "one");
        SqliteShell shell(Path());
        ASSERT_TRUE(shell.IsRunning());
        ASSERT_EQ(Text(shell.Run(QStringLiteral("SELECT count(*) FROM Events;"))), "1");
        // In the -wal the program shares, unseen by it yet.
        Record(pMonitor.get(), "two");
        QString restored;
        switch (way.eWay) {
        case Moved:
            ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
            break;
        case Deleted:
            ASSERT_TRUE(QFile::remove(Path()));
            break;
        case CopyMovedOver:
            ASSERT_NO_FATAL_FAILURE(MoveCopyOverThePath(QStringLiteral("restored")));
            restored = QStringLiteral("restored|");
            break;
        }

        Record(pMonitor.get(), "three");
        pMain->Maintain();
        pMonitor->Maintain();
        Record(pMain.get(), "four");
        EXPECT_EQ(Text(Messages(Path())), (restored + "three|four").toStdString());
        EXPECT_EQ(Text(shell.Run(QStringLiteral("SELECT count(*) FROM Events;"))), "2");
        EXPECT_EQ(Text(shell.Run(QStringLiteral("DELETE FROM Events WHERE rowid <= 1; "
                                                "SELECT changes();"))),
            "1");
        Record(pMonitor.get(), "five");
        EXPECT_EQ(Text(Messages(Path())), (restored + "three|four|five").toStdString());
        EXPECT_EQ(Text(shell.Run(QStringLiteral("SELECT count(*) FROM Events;"))), "1");
        EXPECT_EQ(Text(shell.Run(QStringLiteral("PRAGMA integrity_check;"))), "ok");
        ASSERT_TRUE(shell.Quit());
        // Closing the old file last, it left the new one's -wal and -shm.
        EXPECT_TRUE(LogFilesAreTheConnections());
        EXPECT_EQ(Text(Messages(Path())), (restored + "three|four|five").toStdString());
        EXPECT_EQ(Text(IntegrityCheck(Path())), "ok");
        if (way.eWay == Moved) {
            EXPECT_EQ(Text(IntegrityCheck(MovedPath())), "ok");
        }
        const QStringList told = Reports(QStringLiteral("The events database"));
        ASSERT_EQ(told.size(), 1) << Text(reports);
        EXPECT_TRUE(told[0].contains(QStringLiteral("was moved or deleted while open")))
            << told[0].toStdString();
        EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
        reports.clear();
        // The next round starts from an empty file at the path.
        pMain.reset();
        pMonitor.reset();
        QFile::remove(Path());
        pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
        pMonitor = EventsConnection::Open(UniqueConnectionName("monitor-"), tempDir.path());
        ASSERT_TRUE(pMain && pMonitor);
    }
}

// A -wal left beside no database (the file was moved while the daemon was
// down, or just before it was killed) holds rows that are nowhere else:
// SQLite would delete it as it makes the new file. It is set aside, and
// given back to the moved file it restores them; an empty one and the -shm
// go. Beside a database file, they are that file's crash recovery.
TEST_F(EventsConnectionTest, AWalLeftWithoutItsDatabaseIsSetAsideOrRecovered)
{
    const struct
    {
        const char *pName;
        bool bMove;
        bool bEmptied;
    } cases[] = { { "moved with rows in its -wal", true, false },
        { "moved with its -wal emptied", true, true }, { "still there", false, false } };
    pMain.reset();
    pMonitor.reset();
    for (const auto &way : cases) {
        SCOPED_TRACE(way.pName);
        reports.clear();
        QDir(tempDir.path()).removeRecursively();
        QDir().mkpath(tempDir.path());
        LeaveCrashImage("before the crash", way.bEmptied);
        if (way.bMove) {
            ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
        }
        // The -shm goes too, and one another program still maps (held open
        // here) is not the new file's.
        const int iOldSharedMemory
            = ::open(QFile::encodeName(Path() + QStringLiteral("-shm")).constData(), O_RDONLY);
        ASSERT_GE(iOldSharedMemory, 0);
        pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
        ASSERT_NE(pMain, nullptr);
        Record(pMain.get(), "after the start");
        struct stat oldSharedMemory = {};
        struct stat sharedMemory = {};
        ASSERT_EQ(::fstat(iOldSharedMemory, &oldSharedMemory), 0);
        ASSERT_EQ(
            ::stat(QFile::encodeName(Path() + QStringLiteral("-shm")).constData(), &sharedMemory),
            0);
        EXPECT_EQ(sharedMemory.st_ino == oldSharedMemory.st_ino, !way.bMove);
        pMain.reset();
        ::close(iOldSharedMemory);
        const QStringList keptAs = KeptLogs();
        if (!way.bMove) {
            EXPECT_EQ(Text(Messages(Path())), "before the crash|after the start");
            EXPECT_TRUE(keptAs.isEmpty()) << Text(keptAs);
            EXPECT_TRUE(reports.isEmpty()) << Text(reports);
            continue;
        }
        EXPECT_EQ(Text(Messages(Path())), "after the start");
        if (way.bEmptied) {
            EXPECT_TRUE(keptAs.isEmpty()) << Text(keptAs);
            EXPECT_TRUE(reports.isEmpty()) << Text(reports);
            EXPECT_EQ(Text(Messages(MovedPath())), "before the crash");
            continue;
        }
        ASSERT_EQ(keptAs.size(), 1);
        const QStringList told = Reports(QStringLiteral("write-ahead log"));
        ASSERT_EQ(told.size(), 1) << Text(reports);
        EXPECT_TRUE(told[0].startsWith(QString::number(SystemEventLog::Warning))
            && told[0].contains(tempDir.filePath(keptAs[0])))
            << told[0].toStdString();
        ASSERT_TRUE(
            QFile::rename(tempDir.filePath(keptAs[0]), MovedPath() + QStringLiteral("-wal")));
        EXPECT_EQ(Text(Messages(MovedPath())), "before the crash");
    }
}

// A file moved while a reader holds a read open on it, and the daemon
// stopping before the reader ends, by a signal (its connections close) or
// by the exit command (which ends it at once): the -wal the reader keeps
// from being copied into the file is set aside, so that a copy moved over
// the path (a restore) is opened without it, and given back to the moved
// file it restores its rows.
TEST_F(EventsConnectionTest, AWalAReaderKeepsFromTheMovedFileAtTheEndIsSetAside)
{
    for (const bool bExitCommand : { false, true }) {
        SCOPED_TRACE(bExitCommand ? "the exit command" : "the connections close");
        reports.clear();
        if (!pMain) {
            for (const QString &kept : KeptLogs())
                QFile::remove(tempDir.filePath(kept));
            for (const char *pSuffix : { "", "-wal", "-shm" }) {
                QFile::remove(Path() + QLatin1String(pSuffix));
                QFile::remove(MovedPath() + QLatin1String(pSuffix));
            }
            pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
            pMonitor = EventsConnection::Open(UniqueConnectionName("monitor-"), tempDir.path());
            ASSERT_TRUE(pMain && pMonitor);
        }
        const qsizetype iBefore = Messages(Path()).size();
        Record(pMain.get(), "one");
        HeldRead reader(Path());
        ASSERT_TRUE(reader.IsHolding());
        Record(pMonitor.get(), "two");
        ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
        ASSERT_NO_FATAL_FAILURE(MoveCopyOverThePath(QStringLiteral("restored")));

        if (bExitCommand) {
            // The monitor's connection stays open, as the process ends.
            QMutexLocker locker(EventsFile::For(Path())->Lock());
            pMain->WriteEveryWaitingRowAndFinish();
        } else {
            pMonitor.reset();
            pMain.reset();
        }
        const QStringList keptAs = KeptLogs();
        ASSERT_TRUE(reader.End());

        EXPECT_EQ(Text(Messages(Path())), "restored");
        EXPECT_EQ(Text(IntegrityCheck(Path())), "ok");
        ASSERT_EQ(keptAs.size(), 1);
        EXPECT_EQ(
            Reports(QStringLiteral("the log is kept as ") + tempDir.filePath(keptAs[0])).size(), 1)
            << Text(reports);
        pMain.reset();
        pMonitor.reset();
        ASSERT_TRUE(
            QFile::rename(tempDir.filePath(keptAs[0]), MovedPath() + QStringLiteral("-wal")));
        EXPECT_EQ(Text(Messages(MovedPath()).mid(iBefore)), "one|two");
    }
}

// Every row is in the file itself once it is recorded, not only in its
// -wal: a copy of the file alone holds it. A reader's snapshot keeps what
// came after it out of the file until it ends; the next periodic call
// copies it then.
TEST_F(EventsConnectionTest, TheFileItselfHoldsEveryRowOnceItIsRecorded)
{
    Record(pMain.get(), "one");
    Record(pMonitor.get(), "two");
    EXPECT_EQ(Text(MessagesOfTheFileAlone()), "one|two");

    HeldRead reader(Path());
    ASSERT_TRUE(reader.IsHolding());
    Record(pMonitor.get(), "three");
    EXPECT_EQ(Text(MessagesOfTheFileAlone()), "one|two");
    ASSERT_TRUE(reader.End());
    pMain->Maintain();
    EXPECT_EQ(Text(MessagesOfTheFileAlone()), "one|two|three");
}

// The file moved away and straight back over the file made meanwhile: the
// connection that found it gone let go of the names of its -wal and -shm,
// so the other, still on it, lets go of it too though the path names it
// again, and the file is opened anew only then, with a pair of its own that
// every other program shares.
TEST_F(EventsConnectionTest, AFileMovedAwayAndStraightBackIsOpenedAgainOnceNoneHoldsIt)
{
    QStringList recorded;
    for (int iRound = 0; iRound < 2; ++iRound) {
        SCOPED_TRACE(iRound);
        const QByteArray one = "main " + QByteArray::number(iRound);
        const QByteArray two = "monitor " + QByteArray::number(iRound);
        Record(pMain.get(), one.constData());
        ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
        pMain->Maintain();
        EXPECT_NE(pMain->Database(), nullptr);
        ASSERT_TRUE(MoveBack());
        pMain->Maintain();
        EXPECT_EQ(pMain->Database(), nullptr);
        Record(pMonitor.get(), two.constData());
        pMain->Maintain();
        EXPECT_NE(pMain->Database(), nullptr);
        recorded << QString::fromLatin1(one) << QString::fromLatin1(two);
        EXPECT_EQ(Text(Messages(Path())), Text(recorded));
        EXPECT_EQ(Text(MessagesOfTheFileAlone()), Text(recorded));
    }
    pMain.reset();
    pMonitor.reset();
    EXPECT_EQ(Text(Messages(Path())), Text(recorded));
    EXPECT_EQ(Text(IntegrityCheck(Path())), "ok");
    // The file moved away, and the one made meanwhile replaced, each round.
    EXPECT_EQ(Reports(QStringLiteral("was moved or deleted")).size(), 4) << Text(reports);
    EXPECT_TRUE(Reports(QStringLiteral("write-ahead log")).isEmpty()) << Text(reports);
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
        // What the exit told (the row held up by the holder was told as
        // waiting before); the test then lets the thread go on.
        QStringList lost = Reports(QStringLiteral("Could not record"));
        lost.removeIf([](const QString &line) {
            return line.endsWith(QStringLiteral("(it waits to be written)"));
        });
        pLock->unlock();
        recorder.join();
        if (bHeld) {
            ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
        }

        // The row that waited is named; the one never handed over, counted.
        ASSERT_EQ(lost.size(), bHeld ? 2 : 1) << Text(reports);
        if (bHeld) {
            EXPECT_TRUE(
                lost[0].endsWith(QStringLiteral(": 2026-12-14 10:00:00: waits (it is lost)")))
                << lost[0].toStdString();
        }
        EXPECT_TRUE(lost.constLast().contains(
            QStringLiteral("Could not record 1 more event in %1 (").arg(Path())))
            << lost.constLast().toStdString();
        EXPECT_TRUE(lost.constLast().endsWith(
            QStringLiteral("): it is lost, and not named here (another thread was recording it "
                           "as the daemon exited).")))
            << lost.constLast().toStdString();
        EXPECT_EQ(bHeld,
            !lost.constLast().contains(
                QStringLiteral("(the daemon exited as it was being recorded)")))
            << lost.constLast().toStdString();
    }
}

// The rows recorded in a batch wait until it ends and then go into the file
// together (the event log holds them meanwhile); none waits longer than
// EVENTS_BATCH_MS.
TEST_F(EventsConnectionTest, TheRowsOfABatchGoIntoTheFileTogetherAsItEnds)
{
    {
        EventsConnection::Batch batch(pMonitor.get());
        Record(pMonitor.get(), "one");
        {
            EventsConnection::Batch inner(pMonitor.get());
            Record(pMonitor.get(), "two");
        }
        EXPECT_EQ(pMonitor->CountWaiting(), 2);
        EXPECT_TRUE(Messages(Path()).isEmpty());
        std::unique_ptr<OxEventLog> pLog = pMain->ReadEventLog();
        ASSERT_NE(pLog, nullptr);
        EXPECT_EQ(pLog->GetNumEvents(), 2u);
    }
    EXPECT_EQ(pMonitor->CountWaiting(), 0);
    EXPECT_EQ(Text(MessagesOfTheFileAlone()), "one|two");

    EventsConnection::Batch batch(pMonitor.get());
    Record(pMonitor.get(), "three");
    QThread::msleep(EventsConnection::EVENTS_BATCH_MS + 100);
    Record(pMonitor.get(), "four");
    EXPECT_EQ(Text(Messages(Path())), "one|two|three|four");
}

// The file moved away and straight back, found by the main thread's
// connection first, which made a new file meanwhile. The monitor's, finding
// the switch while the main thread's still has that new file open, waits:
// its -wal and -shm have the path's names.
TEST_F(EventsConnectionTest, AConnectionWaitsWhileTheOtherIsStillOnTheFileMovedBackOver)
{
    Record(pMain.get(), "one");
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
    pMain->Maintain();
    ASSERT_TRUE(MoveBack());
    Record(pMonitor.get(), "two");
    EXPECT_EQ(pMonitor->Database(), nullptr);
    EXPECT_EQ(pMonitor->CountWaiting(), 1);

    pMain->Maintain();
    pMonitor->Maintain();
    Record(pMonitor.get(), "three");
    EXPECT_EQ(Text(Messages(Path())), "one|two|three");
    EXPECT_EQ(Text(MessagesOfTheFileAlone()), "one|two|three");
    EXPECT_TRUE(LogFilesAreTheConnections());
    EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
}

// A reader held the copy of the last row into the file back and ended its
// read, but stays (a sqlite3 session): the connections' end copies the row
// into the file all the same. SQLite does not as it closes the file while
// another program has it open.
TEST_F(EventsConnectionTest, TheEndCopiesIntoTheFileWhatAReaderHeldBack)
{
    Record(pMain.get(), "one");
    SqliteShell shell(Path());
    ASSERT_TRUE(shell.IsRunning());
    ASSERT_EQ(Text(shell.Run(QStringLiteral("BEGIN; SELECT count(*) FROM Events;"))), "1");
    Record(pMonitor.get(), "held back");
    ASSERT_TRUE(shell.Run(QStringLiteral("COMMIT;")).isEmpty());

    pMain.reset();
    pMonitor.reset();
    EXPECT_EQ(Text(MessagesOfTheFileAlone()), "one|held back");
    ASSERT_TRUE(shell.Quit());
}

} // namespace
