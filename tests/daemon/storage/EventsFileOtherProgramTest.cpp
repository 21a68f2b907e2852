// What other programs do to the events file under the daemon's two
// connections: empty it (at any moment, the copy into it included), leave
// something there that is no database, hold a lock or a read on it, delete
// its -wal and -shm. The events after it go to a sound file at the path, and
// nothing of the old file is written back.

#include "EventsConnectionFixture.h"
#include "SqliteShell.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

namespace {

class EventsFileOtherProgramTest : public EventsConnectionFixture
{
};

// A file emptied in place while open (a copytruncate, `: > Ox_Events.db`):
// nothing of the old file goes back into it, neither as rows are recorded
// nor as the connections close. Both let go of it, also when one finds it
// emptied as it opens, and it is made anew for the rows after; told once.
TEST_F(EventsFileOtherProgramTest, AFileEmptiedInPlaceIsMadeAnewWithNothingOfTheOldOne)
{
    for (const bool bOpening : { false, true }) {
        SCOPED_TRACE(bOpening ? "found by a connection opening" : "found by a write");
        reports.clear();
        Record(pMain.get(), "before");
        Record(pMonitor.get(), "before too");
        if (bOpening)
            pMonitor.reset();
        ASSERT_TRUE(QFile::resize(Path(), 0));
        if (bOpening) {
            pMonitor = EventsConnection::Open(UniqueConnectionName("monitor-"), tempDir.path());
            ASSERT_NE(pMonitor, nullptr);
            // It leaves the file for the other connection too, and makes the
            // new one at once.
            EXPECT_NE(pMonitor->Database(), nullptr);
        }
        Record(pMonitor.get(), "after");
        pMain->Maintain();
        pMonitor->Maintain();
        Record(pMain.get(), "after too");
        EXPECT_EQ(Text(Messages(Path())), "after|after too");
        EXPECT_EQ(Text(MessagesOfTheFileAlone()), "after|after too");
        const QStringList told = Reports(QStringLiteral("The events database"));
        ASSERT_EQ(told.size(), 1) << Text(reports);
        EXPECT_TRUE(told[0].startsWith(QString::number(SystemEventLog::Warning))
            && told[0].contains(Path() + QStringLiteral(") was emptied while open")))
            << told[0].toStdString();

        pMain.reset();
        pMonitor.reset();
        EXPECT_EQ(Text(Messages(Path())), "after|after too");
        EXPECT_EQ(Text(IntegrityCheck(Path())), "ok");
        EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
        EXPECT_TRUE(KeptLogs().isEmpty()) << Text(KeptLogs());
        for (const char *pSuffix : { "", "-wal", "-shm" })
            QFile::remove(Path() + QLatin1String(pSuffix));
        pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
        pMonitor = EventsConnection::Open(UniqueConnectionName("monitor-"), tempDir.path());
        ASSERT_TRUE(pMain && pMonitor);
    }
}

// A -wal with rows beside an empty file. Emptied in place while the daemon
// was down, the file can take none of it back (its pages are those of what
// the file held before): it is removed, and told. Moved just as it was
// opened, so that the opening's first try made an empty file at the path
// after the -wal, the file it belongs to is elsewhere: it is set aside and
// told instead, and given back to the moved file it restores its rows.
TEST_F(EventsFileOtherProgramTest, AWalBesideAnEmptyFileGoesUnlessItIsTheLogOfAMovedFile)
{
    pMain.reset();
    pMonitor.reset();
    for (const bool bMovedAsOpened : { false, true }) {
        SCOPED_TRACE(bMovedAsOpened ? "moved as it is opened" : "emptied in place while down");
        reports.clear();
        QDir(tempDir.path()).removeRecursively();
        QDir().mkpath(tempDir.path());
        LeaveCrashImage("before the crash");
        bool bMoved = false;
        if (bMovedAsOpened) {
            EventsConnection::SetAtOpeningMoments([&](EventsConnection::OpeningMoment at) {
                if (at == EventsConnection::OpeningMoment::BeforeOpen && !bMoved)
                    bMoved = QFile::rename(Path(), MovedPath());
            });
        } else {
            ASSERT_TRUE(QFile::resize(Path(), 0));
            // SQLite makes a -wal after its file: the crash image's, copied
            // anew a moment later, is born after it by the file system's
            // clock, as a daemon's -wal is.
            const QString wal = Path() + QStringLiteral("-wal");
            QThread::msleep(30);
            ASSERT_TRUE(QFile::copy(wal, wal + QStringLiteral(".copy")));
            ASSERT_TRUE(QFile::remove(wal));
            ASSERT_TRUE(QFile::rename(wal + QStringLiteral(".copy"), wal));
        }
        pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
        EventsConnection::SetAtOpeningMoments(nullptr);
        ASSERT_EQ(bMoved, bMovedAsOpened);
        ASSERT_NE(pMain, nullptr);
        Record(pMain.get(), "after the start");
        pMain.reset();

        EXPECT_EQ(Text(Messages(Path())), "after the start");
        const QStringList keptAs = KeptLogs();
        if (!bMovedAsOpened) {
            EXPECT_TRUE(keptAs.isEmpty()) << Text(keptAs);
            EXPECT_FALSE(QFile::exists(Path() + QStringLiteral("-wal.copy")));
            EXPECT_EQ(Reports(QStringLiteral("so the log was removed")).size(), 1)
                << Text(reports);
            continue;
        }
        ASSERT_EQ(keptAs.size(), 1);
        EXPECT_EQ(
            Reports(QStringLiteral("the log is kept as ") + tempDir.filePath(keptAs[0])).size(), 1)
            << Text(reports);
        ASSERT_TRUE(
            QFile::rename(tempDir.filePath(keptAs[0]), MovedPath() + QStringLiteral("-wal")));
        EXPECT_EQ(Text(Messages(MovedPath())), "before the crash");
    }
}

// A file emptied as rows are copied into it. Before the copy looks at the
// path, or once it has copied, the file is found emptied and made anew.
// Between the look and the copy, the file gets back only the pages copied,
// the rest being zeros: no database, or a damaged one. The connection finds
// it so at once, says so, keeps it under a name of its own (it may hold
// bytes of another's) and makes the file anew. Either way the new file holds
// the rows of the copy, none of the old ones.
TEST_F(EventsFileOtherProgramTest, AFileEmptiedAsItIsCopiedIntoIsMadeAnewWithTheRowsOfTheCopy)
{
    using Moment = EventsConnection::CopyMoment;
    const struct
    {
        const char *pName;
        Moment emptied;
        int iRowsBefore;
        int iLength; // of the row being copied
        bool bKept;
    } cases[] = {
        { "before the copy looks", Moment::BeforeLook, 3, 10, false },
        { "between the look and the copy, its first page not copied", Moment::BeforeCopy, 3, 10,
            true },
        // The long row grows the file, so its first page is copied too.
        { "between the look and the copy, its first page copied", Moment::BeforeCopy, 300, 3000,
            true },
        { "after the copy", Moment::AfterCopy, 3, 10, false },
    };
    for (const auto &way : cases) {
        SCOPED_TRACE(way.pName);
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
        for (int i = 0; i < way.iRowsBefore; ++i)
            pMain->Record(NewEventRow({}, {}, {}, QStringLiteral("old %1").arg(i)));
        bool bEmptied = false;
        EventsConnection::SetAtCopyMoments([&](Moment at) {
            if (at == way.emptied && !bEmptied)
                bEmptied = QFile::resize(Path(), 0);
        });
        const QString during = QStringLiteral("during").leftJustified(way.iLength, u'.');
        pMain->Record(NewEventRow({}, {}, {}, during));
        EventsConnection::SetAtCopyMoments(nullptr);
        ASSERT_TRUE(bEmptied);

        pMonitor->Maintain();
        pMain->Maintain();
        Record(pMain.get(), "after");
        EXPECT_EQ(Text(Messages(Path())), Text({ during, QStringLiteral("after") }));
        EXPECT_EQ(Text(IntegrityCheck(Path())), "ok");
        const QStringList kept = KeptFiles();
        EXPECT_EQ(Reports(QStringLiteral("was emptied while open")).size(), way.bKept ? 0 : 1)
            << Text(reports);
        EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
        if (!way.bKept) {
            EXPECT_TRUE(kept.isEmpty()) << Text(kept);
            continue;
        }
        ASSERT_EQ(kept.size(), 1);
        EXPECT_GT(QFileInfo(tempDir.filePath(kept[0])).size(), 0);
        EXPECT_EQ(Reports(QStringLiteral("is no database, or a damaged one")).size(), 1)
            << Text(reports);
        EXPECT_EQ(Reports(QStringLiteral("is kept as ") + tempDir.filePath(kept[0])).size(), 1)
            << Text(reports);
    }
}

// The connections let go of a file emptied in place while rows were still
// only in its -wal (a reader held their copy back): SQLite, closing the last
// of them, copies nothing back into it, so the emptied file, holding
// nothing, is removed rather than kept aside, and the rows go to the new
// file. The daemon may ask SQLite so: Qt's driver uses the library it links.
TEST_F(EventsFileOtherProgramTest, ConnectionsLettingGoOfAnEmptiedFileCopyNothingBackIntoIt)
{
    {
        DatabaseConnection pAsked = OpenRawConnection(tempDir.filePath(QStringLiteral("asked.db")));
        EXPECT_TRUE(SkipCheckpointOnClose(pAsked.get()));
    }
    Record(pMain.get(), "copied");
    HeldRead reader(Path());
    ASSERT_TRUE(reader.IsHolding());
    Record(pMonitor.get(), "held back");
    ASSERT_TRUE(reader.End());
    ASSERT_TRUE(QFile::resize(Path(), 0));

    pMain->Maintain();
    pMonitor->Maintain();
    pMain->Maintain();
    Record(pMain.get(), "after");
    EXPECT_EQ(Text(Messages(Path())), "held back|after");
    EXPECT_TRUE(KeptFiles().isEmpty()) << Text(KeptFiles());
    EXPECT_EQ(Reports(QStringLiteral("was emptied while open")).size(), 1) << Text(reports);
    EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
}

// A file at the path that is no database (something else copied over it,
// a damaged file) is kept, every byte of it, under a name of its own; the
// events file is made anew at the path, and the system log says both.
TEST_F(EventsFileOtherProgramTest, AFileThatIsNoDatabaseIsKeptAsideAndMadeAnew)
{
    pMain.reset();
    pMonitor.reset();
    QDir(tempDir.path()).removeRecursively();
    QDir().mkpath(tempDir.path());
    const QByteArray other(4096, 'x');
    {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(other);
    }
    pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
    ASSERT_NE(pMain, nullptr);
    Record(pMain.get(), "after");

    EXPECT_EQ(Text(Messages(Path())), "after");
    EXPECT_EQ(Text(IntegrityCheck(Path())), "ok");
    const QStringList kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(tempDir.filePath(kept[0]));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), other);
    EXPECT_EQ(Reports(QStringLiteral("is no database, or a damaged one")).size(), 1)
        << Text(reports);
    EXPECT_EQ(Reports(QStringLiteral("is kept as ") + tempDir.filePath(kept[0])).size(), 1)
        << Text(reports);
}

// A link at the path the daemon has written through: a text moved over the
// file at its end is the administrator's mistake there, not a file he named
// for the events (that one is refused at the start). It is kept aside and
// the file made anew, the events going on.
TEST_F(EventsFileOtherProgramTest, ATextMovedOverTheFileAtALinksEndIsKeptAsideAndTheFileMadeAnew)
{
    const QString target = OpenThroughALink();
    ASSERT_FALSE(target.isEmpty());
    const QString elsewhere = QFileInfo(target).path();
    Record(pMain.get(), "before");
    const QString text = QDir(elsewhere).filePath(QStringLiteral("notes.txt"));
    {
        QFile notes(text);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("the spare was checked\n");
    }
    ASSERT_EQ(::rename(QFile::encodeName(text).constData(), QFile::encodeName(target).constData()),
        0);

    Record(pMain.get(), "after");
    pMonitor->Maintain();

    EXPECT_EQ(pMain->CountWaiting() + pMonitor->CountWaiting(), 0);
    EXPECT_EQ(Text(Messages(target)), "after");
    const QStringList kept = QDir(elsewhere).entryList(
        { QStringLiteral("events.db.set-aside-*") }, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << Text(kept);
    QFile keptFile(QDir(elsewhere).filePath(kept[0]));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), QByteArray("the spare was checked\n"));
    EXPECT_TRUE(QFileInfo(Path()).isSymLink());
}

// Another program holds the file locked just as a connection opens it (it
// takes up the -shm first, or runs a recovery): the opening neither fails,
// which would stop the daemon's start, nor waits; the connection opens the
// file at its next write or polling interval, the rows waiting meanwhile.
TEST_F(EventsFileOtherProgramTest, AnOpeningThatMeetsAnotherProgramsLockOpensLater)
{
    Record(pMain.get(), "one");
    pMain.reset();
    pMonitor.reset();
    DatabaseConnection pHolder = OpenRawConnection(Path());
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")));
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN EXCLUSIVE")));

    QElapsedTimer opening;
    opening.start();
    pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
    ASSERT_NE(pMain, nullptr);
    EXPECT_EQ(pMain->Database(), nullptr);
    Record(pMain.get(), "two");
    EXPECT_LT(opening.elapsed(), EVENTS_BUSY_TIMEOUT_MS);
    EXPECT_EQ(pMain->CountWaiting(), 1);

    pHolder.reset();
    pMain->Maintain();
    EXPECT_NE(pMain->Database(), nullptr);
    EXPECT_EQ(Text(Messages(Path())), "one|two");
    EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
}

// A reader held the copy of a row into the file back, and the file was
// rotated and deleted meanwhile (compressed): once the reader ends, the row
// is written to the new file, where it is not lost with the old one.
TEST_F(EventsFileOtherProgramTest, ARowAReaderHeldBackFromAFileDeletedMeanwhileGoesToTheNewFile)
{
    Record(pMain.get(), "copied");
    HeldRead reader(Path());
    ASSERT_TRUE(reader.IsHolding());
    Record(pMain.get(), "held back");
    ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
    ASSERT_TRUE(QFile::remove(MovedPath()));
    ASSERT_TRUE(reader.End());

    pMain->Maintain();
    pMonitor->Maintain();
    pMain->Maintain();
    Record(pMain.get(), "after");
    EXPECT_EQ(Text(Messages(Path())), "held back|after");
    EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
}

// Another program deleted the -wal and -shm by their names (one that had the
// file open before the daemon started closed it last): other programs would
// open the file with a pair of their own. The connections open the file
// again, with a pair every program shares; told once.
TEST_F(EventsFileOtherProgramTest, AWalAndShmDeletedByAnotherProgramAreTakenUpAgain)
{
    Record(pMain.get(), "one");
    for (const char *pSuffix : { "-wal", "-shm" })
        ASSERT_TRUE(QFile::remove(Path() + QLatin1String(pSuffix)));
    Record(pMonitor.get(), "two");
    pMain->Maintain();
    pMonitor->Maintain();
    EXPECT_TRUE(LogFilesAreTheConnections());
    Record(pMain.get(), "three");

    SqliteShell shell(Path());
    ASSERT_TRUE(shell.IsRunning());
    EXPECT_EQ(Text(shell.Run(QStringLiteral("SELECT count(*) FROM Events;"))), "3");
    Record(pMonitor.get(), "four");
    EXPECT_EQ(Text(shell.Run(QStringLiteral("SELECT count(*) FROM Events;"))), "4");
    ASSERT_TRUE(shell.Quit());
    EXPECT_EQ(Reports(QStringLiteral("lost its name while open")).size(), 1) << Text(reports);
    EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
}

} // namespace
