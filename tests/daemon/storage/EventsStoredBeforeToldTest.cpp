// A row is stored before anything tells of it: a switch to a new file is
// made by whichever connection finds it, a copy into the file counts only
// when SQLite copied everything, what was put at the path is kept as it
// was, a row is written once, and no loss goes untold.

#include "CheckpointLock.h"
#include "EventsConnectionFixture.h"
#include "SqliteShell.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

class EventsStoredBeforeToldTest : public EventsConnectionFixture
{
protected:
    QByteArray ReadAll(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// The file moved or emptied (also while another program holds it) under
// both connections: the one that records finds it and stores the row in
// the new file before it returns, with the other still on the old file.
TEST_F(EventsStoredBeforeToldTest, TheConnectionThatFindsTheSwitchStoresTheRowAtOnce)
{
    enum class Way { Moved, Emptied, EmptiedWhileHeld };
    const struct
    {
        const char *pName;
        Way way;
    } ways[] = { { "moved", Way::Moved }, { "emptied", Way::Emptied },
        { "emptied while another program holds it", Way::EmptiedWhileHeld } };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.pName);
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
        Record(pMain.get(), "before");
        std::unique_ptr<SqliteShell> pHolder;
        if (way.way == Way::EmptiedWhileHeld) {
            pHolder = std::make_unique<SqliteShell>(Path());
            ASSERT_EQ(Text(pHolder->Run(QStringLiteral("SELECT count(*) FROM Events;"))), "1");
        }
        if (way.way == Way::Moved)
            ASSERT_TRUE(QFile::rename(Path(), MovedPath()));
        else
            ASSERT_TRUE(QFile::resize(Path(), 0));

        {
            EventsConnection::Batch batch(pMonitor.get());
            Record(pMonitor.get(), "change");
        }
        EXPECT_EQ(pMonitor->CountWaiting(), 0);
        EXPECT_EQ(Text(MessagesOfTheFileAlone()), "change");
        if (way.way == Way::Moved) {
            EXPECT_EQ(Text(Messages(MovedPath())), "before");
        }

        pMain->Maintain();
        Record(pMain.get(), "after");
        EXPECT_EQ(Text(Messages(Path())), "change|after");
        EXPECT_TRUE(LogFilesAreTheConnections());
        if (pHolder) {
            ASSERT_TRUE(pHolder->Quit());
            EXPECT_TRUE(LogFilesAreTheConnections());
        }
        EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
    }
}

// Another program holds the copy into the file back (SQLite answers busy,
// and -1 for the frames): the row is not taken as copied, so a copytruncate
// or a rotation that reads the file alone and deletes it before the next
// event leaves it in the new file.
TEST_F(EventsStoredBeforeToldTest, ACopyHeldBackByAnotherProgramsCheckpointIsNotTakenAsWhole)
{
    for (const bool bCopyTruncate : { true, false }) {
        SCOPED_TRACE(bCopyTruncate ? "copytruncate" : "moved, read and deleted");
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
        Record(pMain.get(), "before");
        CheckpointLock holder(Path() + QStringLiteral("-shm"));
        ASSERT_TRUE(holder.IsHeld());
        Record(pMonitor.get(), "held back");
        const QString archive = tempDir.filePath(QStringLiteral("archive.db"));
        ASSERT_TRUE(QFile::copy(Path(), archive));
        if (bCopyTruncate)
            ASSERT_TRUE(QFile::resize(Path(), 0));
        else
            ASSERT_TRUE(QFile::remove(Path()));
        holder.Release();

        pMain->Maintain();
        pMonitor->Maintain();
        const QStringList inArchive = Messages(archive);
        const QStringList atPath = Messages(Path());
        EXPECT_TRUE(inArchive.contains(QStringLiteral("held back"))
            || atPath.contains(QStringLiteral("held back")))
            << Text(inArchive) << " / " << Text(atPath);
    }
}

// Something copied over the file in place (cp notes.txt Ox_Events.db) keeps
// the file's identity and size but is no database: the daemon writes
// nothing into it, keeps it byte for byte and records in a new file, whether
// a write or the polling look finds it.
TEST_F(EventsStoredBeforeToldTest, TextCopiedOverTheFileInPlaceIsKeptByteForByte)
{
    QByteArray text;
    for (int i = 0; text.size() < 20000; ++i)
        text += "line " + QByteArray::number(i) + " of the administrator's notes\n";
    for (const bool bByWrite : { true, false }) {
        SCOPED_TRACE(bByWrite ? "found by a write" : "found by the polling look");
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
        Record(pMain.get(), "before");
        {
            QFile file(Path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(text), text.size());
        }
        if (!bByWrite) {
            pMonitor->Maintain();
            pMain->Maintain();
        }
        Record(pMonitor.get(), "after");
        pMain->Maintain();

        EXPECT_EQ(Text(Messages(Path())), "after");
        const QStringList kept = KeptFiles();
        ASSERT_EQ(kept.size(), 1) << Text(kept);
        EXPECT_TRUE(ReadAll(tempDir.filePath(kept[0])) == text);
        EXPECT_EQ(Reports(QStringLiteral("is no database, or a damaged one")).size(), 1)
            << Text(reports);
    }
}

// A text copied over the file while the daemon was down (killed), its -wal
// still beside it: SQLite is never handed the text, which it would take
// with the -wal's pages and copy them into it.
TEST_F(EventsStoredBeforeToldTest, TextCopiedOverAFileLeftByACrashIsKeptByteForByte)
{
    pMain.reset();
    pMonitor.reset();
    LeaveCrashImage("before the crash");
    ASSERT_GT(QFileInfo(Path() + QStringLiteral("-wal")).size(), 0);
    const QByteArray text = QByteArray("notes\nline two\n").repeated(50);
    {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }
    pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
    ASSERT_NE(pMain, nullptr);
    Record(pMain.get(), "after");

    EXPECT_EQ(Text(Messages(Path())), "after");
    const QStringList kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1) << Text(kept);
    EXPECT_TRUE(ReadAll(tempDir.filePath(kept[0])) == text);
}

// A reader holds back the copy of a row into the file, which is deleted (rm,
// or a rotation that compressed it), and the daemon stops before it looks
// again, by a signal (the connections end) or by the exit command: the -wal
// set aside can give the row back to no file, so the row goes to the new
// one.
TEST_F(EventsStoredBeforeToldTest, ARowAReaderHeldBackFromAFileDeletedJustBeforeTheStopIsKept)
{
    for (const bool bExit : { false, true }) {
        SCOPED_TRACE(bExit ? "exit command" : "signal");
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
        Record(pMain.get(), "copied");
        HeldRead reader(Path());
        ASSERT_TRUE(reader.IsHolding());
        Record(pMonitor.get(), "held back");
        ASSERT_TRUE(QFile::remove(Path()));
        if (bExit) {
            {
                QMutexLocker locker(EventsFile::For(Path())->Lock());
                pMain->WriteEveryWaitingRowAndFinish();
            }
            // The process ends here: no connection's end writes it.
            EXPECT_TRUE(Messages(Path()).contains(QStringLiteral("held back")))
                << Text(Messages(Path()));
        }
        pMonitor.reset();
        pMain.reset();
        ASSERT_TRUE(reader.End());

        EXPECT_TRUE(Messages(Path()).contains(QStringLiteral("held back")))
            << Text(Messages(Path()));
    }
}

// A symbolic link at the path (the data moved to another disk) stays a link:
// the file is made, and made anew once emptied, where it points; said once.
TEST_F(EventsStoredBeforeToldTest, ALinkAtThePathStaysALink)
{
    const QString target = OpenThroughALink();
    ASSERT_FALSE(target.isEmpty());
    Record(pMain.get(), "one");
    ASSERT_TRUE(QFile::resize(Path(), 0));
    Record(pMonitor.get(), "two");
    pMain->Maintain();
    Record(pMain.get(), "three");

    EXPECT_TRUE(QFileInfo(Path()).isSymLink());
    EXPECT_EQ(QFileInfo(Path()).symLinkTarget(), target);
    EXPECT_EQ(Text(Messages(target)), "two|three");
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("-wal")));
    EXPECT_FALSE(QFile::exists(Path() + QStringLiteral("-wal")));
    EXPECT_EQ(Reports(QStringLiteral("is a symbolic link to ") + target).size(), 1)
        << Text(reports);
    EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
}

// The exit path writes what waits, and the connection's end after it does
// not write it again.
TEST_F(EventsStoredBeforeToldTest, ARowIsWrittenOnceWhateverEndsTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(RecordWhileHeld(pMonitor.get(), "waits"));
    {
        QMutexLocker locker(EventsFile::For(Path())->Lock());
        pMain->WriteEveryWaitingRowAndFinish();
    }
    pMain.reset();
    pMonitor.reset();
    EXPECT_EQ(Text(Messages(Path())), "waits");
}

// Rows past the bound while another program holds the file for writing are
// lost; those the once-a-minute limit kept from the log are told as soon as
// the file takes rows again.
TEST_F(EventsStoredBeforeToldTest, LossesHeldBackByTheLimitAreToldWhenTheFileTakesRowsAgain)
{
    DatabaseConnection pHolder = OpenRawConnection(Path());
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
    constexpr int EXTRA = 5;
    for (int i = 0; i < WaitingEvents::MAX_ROWS + EXTRA; ++i)
        Record(pMonitor.get(), "row");
    ASSERT_EQ(pMonitor->CountWaiting(), WaitingEvents::MAX_ROWS);
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
    pHolder.reset();
    Record(pMonitor.get(), "after");

    EXPECT_EQ(Messages(Path()).size(), WaitingEvents::MAX_ROWS + 1);
    // Each lost row is named, those held back as soon as the file takes rows.
    const QStringList lost = Reports(QStringLiteral("(it is lost)"));
    EXPECT_EQ(CountToldLost(reports), EXTRA) << Text(reports);
    EXPECT_EQ(lost.size(), EXTRA) << Text(reports);
    for (const QString &line : lost)
        EXPECT_TRUE(line.endsWith(QStringLiteral(": 2026-12-14 10:00:00: row (it is lost)")))
            << line.toStdString();
}

// What tells of a row (a mail, the notification program) first commits the
// rows recorded so far, of both connections, in the middle of a batch; a
// file another program holds for writing keeps them waiting, and says so.
TEST_F(EventsStoredBeforeToldTest, StoreRecordedCommitsTheRowsSoFarWithinABatch)
{
    DatabaseConnection pHolder = OpenRawConnection(Path());
    {
        EventsConnection::Batch batch(pMonitor.get());
        Record(pMain.get(), "main");
        Record(pMonitor.get(), "event");
        bool bBusy = true;
        EXPECT_EQ(pMonitor->StoreRecorded(&bBusy), QString());
        EXPECT_FALSE(bBusy);
        EXPECT_EQ(Text(Messages(Path())), "main|event");

        // The rows after it wait for the batch again.
        Record(pMonitor.get(), "after");
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
        Record(pMonitor.get(), "held");
        EXPECT_FALSE(pMonitor->StoreRecorded(&bBusy).isEmpty());
        EXPECT_TRUE(bBusy);
        EXPECT_EQ(pMonitor->CountWaiting(), 2);
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
        EXPECT_EQ(pMonitor->StoreRecorded(), QString());
        EXPECT_EQ(Text(Messages(Path())), "main|event|after|held");
    }
    // Copied into the file itself as the batch ends, though nothing waited
    // by then.
    EXPECT_EQ(Text(MessagesOfTheFileAlone()), "main|event|after|held");
}

// A write lock another program keeps is told once it has kept events
// waiting a while, once for the hold however many writes it turns away, and
// again as the events go in; a short hold is not told, even just after a
// long one.
TEST_F(EventsStoredBeforeToldTest, AHeldWriteLockIsToldOnceAndAgainWhenItEnds)
{
    const auto held = [this] { return Reports(QStringLiteral("for writing")).size(); };
    const auto written = [this] { return Reports(QStringLiteral("are written")).size(); };
    DatabaseConnection pHolder = OpenRawConnection(Path());
    // The short hold after the long one: each is timed from its own start.
    for (const qint64 iHoldMs : { EVENTS_HOLD_TELL_MS + 1000, EVENTS_HOLD_TELL_MS - 1000 }) {
        SCOPED_TRACE(iHoldMs);
        reports.clear();
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
        // The first write turned away, then four more over the hold.
        for (int iStep = 0; iStep <= 4; ++iStep) {
            clock.currentTime = clock.currentTime.addMSecs(iStep == 0 ? 0 : iHoldMs / 4);
            Record(pMonitor.get(), "held");
            pMain->Maintain();
        }
        const bool bTold = iHoldMs > EVENTS_HOLD_TELL_MS;
        EXPECT_EQ(held(), bTold ? 1 : 0) << Text(reports);
        EXPECT_EQ(written(), 0);
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
        pMain->Maintain();
        EXPECT_EQ(pMonitor->CountWaiting(), 0);
        EXPECT_EQ(written(), bTold ? 1 : 0) << Text(reports);
        // Nor is a busy write told as a failure.
        EXPECT_TRUE(Reports(QStringLiteral("Could not record")).isEmpty()) << Text(reports);
    }
}

} // namespace
