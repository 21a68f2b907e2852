// What making a new events file leaves beside the path: never litter, and
// never anyone's rows. The files a daemon killed as it made one left are
// removed at the next start, unless their process still runs or they hold
// rows; this process's own number, which a container's daemon always has,
// never runs out of names; a new file takes the path only whole; and a -wal
// left beside an empty file is cleared by what it can still be good for.

#include "DatabaseTestSupport.h"

#include "EventsConnection.h"
#include "EventsDatabase.h"
#include "NewEventsFile.h"
#include "SmallDisk.h"
#include "SystemEventLog.h"
#include "WalFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <string>

#include <unistd.h>

using namespace DaemonTest;

namespace {

std::string Text(const QStringList &list)
{
    return list.join(QLatin1Char('|')).toStdString();
}

class NewEventsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tempDir.isValid());
        SystemEventLog::SetSink([this](const QString &text, SystemEventLog::MessageType type, int,
                                    uint) { reports << QString::number(type) + text; });
    }

    void TearDown() override { SystemEventLog::SetSink(nullptr); }

    QString Path() const { return tempDir.filePath(EVENTS_DATABASE_FILE); }
    // The name a new file of the process takes, with the number after it.
    QString NewName(qint64 iPid, const QString &after = QString()) const
    {
        return Path() + QStringLiteral(".new-") + QString::number(iPid) + after;
    }

    static void Write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Leaves what a process killed as it made a new file under the name
    // leaves: the file half made, with its -journal, -wal and -shm.
    static void LeaveHalfMade(const QString &name)
    {
        Write(name, QByteArray());
        for (const char *pSuffix : { "-journal", "-wal", "-shm" })
            Write(name + QLatin1String(pSuffix), QByteArray(4096, 'x'));
    }

    // The names under which new files are made, in the folder.
    QStringList NewFileNames() const
    {
        return QDir(tempDir.path())
            .entryList({ EVENTS_DATABASE_FILE + QStringLiteral(".new-*") },
                QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    QStringList Reports(const QString &part) const { return reports.filter(part); }

    QTemporaryDir tempDir;
    FixedClock clock { QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)) };
    QStringList reports; // each with its type's number first
};

// The number of a process that has ended.
qint64 EndedProcess()
{
    QProcess process;
    process.start(QStringLiteral("true"), QStringList());
    if (!process.waitForStarted())
        return 0;
    const qint64 iPid = process.processId();
    return process.waitForFinished() ? iPid : 0;
}

// A container's daemon has the same number at every start: the names its
// earlier runs left, however many, are its own from before and go, and a
// new file is made.
TEST_F(NewEventsFileTest, NamesNeverRunOutForAProcessThatAlwaysHasTheSameNumber)
{
    const qint64 iOwn = QCoreApplication::applicationPid();
    LeaveHalfMade(NewName(iOwn));
    for (int i = 1; i < 150; ++i)
        LeaveHalfMade(NewName(iOwn, QLatin1Char('-') + QString::number(i)));

    NewEventsFile newFile(Path(), UniqueConnectionName("new-"));
    QString problem;
    EXPECT_EQ(newFile.Put(false, &problem), NewEventsFile::Placed::InPlace)
        << problem.toStdString();
    EXPECT_TRUE(NewFileNames().isEmpty()) << Text(NewFileNames());
    EXPECT_EQ(Text(IntegrityCheck(Path())), "ok");
}

// Where no name can be had (each is taken by something that cannot be
// removed), making fails with a word of why, and nothing is opened under
// an empty name.
TEST_F(NewEventsFileTest, AFileThatCannotBeNamedFailsClearly)
{
    NewEventsFile::RemoveLeftovers(Path());
    const qint64 iOwn = QCoreApplication::applicationPid();
    ASSERT_TRUE(QDir().mkpath(NewName(iOwn)));
    for (int i = 1; i < 100; ++i)
        ASSERT_TRUE(QDir().mkpath(NewName(iOwn, QLatin1Char('-') + QString::number(i))));

    NewEventsFile newFile(Path(), UniqueConnectionName("new-"));
    QString problem;
    EXPECT_EQ(newFile.Put(false, &problem), NewEventsFile::Placed::Failed);
    EXPECT_TRUE(
        problem.contains(QStringLiteral("no name is free")) && problem.contains(NewName(iOwn)))
        << problem.toStdString();
    EXPECT_FALSE(QFile::exists(Path()));
    EXPECT_EQ(NewFileNames().size(), 100);
}

// What processes killed as they made a new file left goes with its -journal,
// -wal and -shm; what a running process makes is its own. A file that had
// just been displaced by a new one holds what the daemon may not have
// written: it is kept aside, and told. Other names are never touched.
TEST_F(NewEventsFileTest, TheLeftoversOfEndedProcessesGoAndThoseOfRunningOnesStay)
{
    const qint64 iEnded = EndedProcess();
    ASSERT_GT(iEnded, 0);
    const qint64 iRunning = qint64(::getppid());
    LeaveHalfMade(NewName(iEnded));
    LeaveHalfMade(NewName(iEnded, QStringLiteral("-3")));
    LeaveHalfMade(NewName(iRunning));
    // Made whole, with no row yet: a file half made too.
    {
        const QString made = QFileInfo(NewName(iEnded, QStringLiteral("-4"))).fileName();
        ASSERT_NE(
            OpenEventsDatabaseFile(UniqueConnectionName("made-"), made, tempDir.path()), nullptr);
    }
    const QString displaced = NewName(iEnded, QStringLiteral("-5"));
    Write(displaced, "no database, displaced");
    const QStringList others { EVENTS_DATABASE_FILE + QStringLiteral(".new-x"),
        EVENTS_DATABASE_FILE + QStringLiteral(".newer"), QStringLiteral("Other.db.new-1") };
    for (const QString &other : others)
        Write(tempDir.filePath(other), "someone else's");

    NewEventsFile::RemoveLeftovers(Path());

    QStringList running { QFileInfo(NewName(iRunning)).fileName() };
    for (const char *pSuffix : { "-journal", "-shm", "-wal" })
        running << running[0] + QLatin1String(pSuffix);
    QStringList left
        = running + others.filter(QRegularExpression(QStringLiteral("^Ox_Events\\.db\\.new-")));
    left.sort();
    EXPECT_EQ(Text(NewFileNames()), Text(left));
    const QStringList keptAs
        = QDir(tempDir.path()).entryList({ EVENTS_DATABASE_FILE + QStringLiteral(".set-aside-*") });
    ASSERT_EQ(keptAs.size(), 1);
    QFile kept(tempDir.filePath(keptAs[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "no database, displaced");
    const QStringList told = Reports(QStringLiteral("is kept as ") + kept.fileName());
    ASSERT_EQ(told.size(), 1) << Text(reports);
    EXPECT_TRUE(told[0].startsWith(QString::number(SystemEventLog::Warning)));
    for (const QString &other : others)
        EXPECT_TRUE(QFile::exists(tempDir.filePath(other))) << other.toStdString();

    // Once for the path in a process: from then on a file of this process's
    // number is one it makes.
    const QString own = NewName(QCoreApplication::applicationPid());
    LeaveHalfMade(own);
    NewEventsFile::RemoveLeftovers(Path());
    EXPECT_TRUE(QFile::exists(own));
}

// A -wal with frames beside the file where a new one is to be made. Beside
// no file, or beside an empty file made after it (a rotation's `create`, or
// the file moved as it was opened), it is the log of a file that went away,
// which it can give its events back to: it is kept and told. Beside a file
// emptied in place (`: >`, copytruncate) it can give nothing back to
// anything: it is removed, and told. The -shm goes in every case, and the
// events after go to a sound file at the path.
TEST_F(NewEventsFileTest, AWalBesideAnEmptyFileGoesUnlessItIsALogOfAnotherFile)
{
    const struct
    {
        const char *pName;
        bool bFile;
        bool bFileFirst;
        bool bKept;
    } cases[]
        = { { "no file", false, false, true }, { "a file emptied in place", true, true, false },
              { "an empty file made after the -wal", true, false, true } };
    for (const auto &way : cases) {
        SCOPED_TRACE(way.pName);
        QDir(tempDir.path()).removeRecursively();
        QDir().mkpath(tempDir.path());
        reports.clear();
        const WalFiles logFiles(Path());
        // Files made a moment apart are born apart by the file system's clock.
        const auto aMomentLater = [] { QThread::msleep(30); };
        if (way.bFile && way.bFileFirst) {
            Write(Path(), QByteArray());
            aMomentLater();
        }
        Write(logFiles.WalPath(), QByteArray(4096, 'w'));
        Write(logFiles.SharedMemoryPath(), QByteArray(32768, 's'));
        if (way.bFile && !way.bFileFirst) {
            aMomentLater();
            Write(Path(), QByteArray());
        }

        QString problem;
        std::unique_ptr<EventsConnection> pConnection
            = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path(), &problem);
        ASSERT_NE(pConnection, nullptr) << problem.toStdString();
        pConnection->Record(NewEventRow(QString(), QString(), QString(), QStringLiteral("after")));
        pConnection.reset();

        EXPECT_EQ(SelectFileRows(Path(), QStringLiteral("SELECT Message FROM Events")).size(), 1);
        const QStringList keptAs
            = QDir(tempDir.path()).entryList({ EVENTS_DATABASE_FILE + QStringLiteral("-wal.*") });
        const QStringList toldKept = Reports(QStringLiteral("the log is kept as "));
        const QStringList toldRemoved = Reports(QStringLiteral("so the log was removed"));
        EXPECT_EQ(toldKept.size() + toldRemoved.size(), 1) << Text(reports);
        if (way.bKept) {
            ASSERT_EQ(keptAs.size(), 1);
            EXPECT_EQ(toldKept.size(), 1) << Text(reports);
            continue;
        }
        EXPECT_TRUE(keptAs.isEmpty()) << Text(keptAs);
        ASSERT_EQ(toldRemoved.size(), 1) << Text(reports);
        EXPECT_TRUE(toldRemoved[0].startsWith(QString::number(SystemEventLog::Warning)));
        EXPECT_TRUE(toldRemoved[0].contains(Path())) << toldRemoved[0].toStdString();
    }
}

// Bytes of a file, null when there is none.
QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a start does with a file under a new file's name of a process that
// is not running: one that holds no row goes with its companions; one with
// rows, in a table of any name or only in its -wal, is kept aside whole
// and told for what it is; a name whose number no process can have is
// never the daemon's, and is left as it is.
TEST_F(NewEventsFileTest, ALeftoverGoesOnlyWhenItHoldsNoRow)
{
    const qint64 iEnded = EndedProcess();
    ASSERT_GT(iEnded, 0);
    enum Outcome { Removed, KeptAside, LeftAsItIs };
    const QString events
        = QStringLiteral("CREATE TABLE Events (Date, BoxSN, DriveManufacturer, DriveSN, Message)");
    const QString eventRow
        = QStringLiteral("INSERT INTO Events VALUES ('2026-01-01', 'BOX1', '', '', 'pulled')");
    const QStringList notes { events, QStringLiteral("CREATE TABLE Notes (Text)"),
        QStringLiteral("INSERT INTO Notes VALUES ('the spare was checked')") };
    const struct
    {
        const char *pName;
        qint64 iPid;
        QStringList statements; // none: a file half made, empty
        bool bInWal;
        Outcome eOutcome;
        bool bWalHeaderOnly = false; // its -wal as a close that failed leaves it
    } cases[] = {
        { "half made", iEnded, {}, false, Removed },
        { "made whole, no row", iEnded, { events }, false, Removed },
        { "no row, a -wal of its header alone", iEnded, { events }, false, Removed, true },
        { "a row in a table of another name", iEnded, notes, false, KeptAside },
        { "a row only in its -wal", iEnded, { events, eventRow }, true, KeptAside },
        { "a number no process has, a row in a table of another name", 20251231, notes, false,
            LeftAsItIs },
        { "a number no process has, a row only in its -wal", 20260101, { events, eventRow }, true,
            LeftAsItIs },
    };
    for (const auto &way : cases) {
        SCOPED_TRACE(way.pName);
        reports.clear();
        const QDir folder(tempDir.filePath(QString::fromLatin1(way.pName)));
        ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
        const QString path = folder.filePath(EVENTS_DATABASE_FILE);
        const QString name = path + QStringLiteral(".new-") + QString::number(way.iPid);
        if (way.statements.isEmpty())
            LeaveHalfMade(name);
        else
            MakeDatabase(name, way.statements, way.bInWal);
        if (way.bWalHeaderOnly) {
            Write(name + QStringLiteral("-wal"),
                QByteArray::fromHex("377f0682002de218")
                    .leftJustified(WalFiles::WAL_HEADER_BYTES, '\0'));
        }
        const QByteArray file = Contents(name);
        const QByteArray wal = Contents(name + QStringLiteral("-wal"));

        NewEventsFile::RemoveLeftovers(path);

        const QStringList keptAs
            = folder.entryList({ EVENTS_DATABASE_FILE + QStringLiteral(".set-aside-*") });
        const QStringList left
            = folder.entryList({ EVENTS_DATABASE_FILE + QStringLiteral(".new-*") });
        switch (way.eOutcome) {
        case Removed:
            EXPECT_TRUE(left.isEmpty()) << Text(left);
            EXPECT_TRUE(keptAs.isEmpty()) << Text(keptAs);
            break;
        case KeptAside: {
            EXPECT_TRUE(left.isEmpty()) << Text(left);
            const QStringList files = keptAs.filter(QRegularExpression(QStringLiteral("-\\d+$")));
            ASSERT_EQ(files.size(), 1) << Text(keptAs);
            const QString kept = folder.filePath(files.first());
            EXPECT_TRUE(Contents(kept) == file);
            EXPECT_TRUE(Contents(kept + QStringLiteral("-wal")) == wal);
            const QStringList told = Reports(QStringLiteral("is kept as ") + kept);
            ASSERT_EQ(told.size(), 1) << Text(reports);
            EXPECT_FALSE(told.first().contains(QLatin1String("daemon that ended")));
            break;
        }
        case LeftAsItIs:
            EXPECT_TRUE(keptAs.isEmpty()) << Text(keptAs);
            EXPECT_TRUE(Contents(name) == file);
            EXPECT_TRUE(Contents(name + QStringLiteral("-wal")) == wal);
            EXPECT_TRUE(reports.isEmpty()) << Text(reports);
            break;
        }
    }
}

// A name that cannot be looked at (a link that leads round to itself, as
// a disk's read error would leave it) is never taken to hold nothing.
TEST_F(NewEventsFileTest, ALeftoverThatCannotBeLookedAtIsKept)
{
    const qint64 iEnded = EndedProcess();
    ASSERT_GT(iEnded, 0);
    const QString path = tempDir.filePath(EVENTS_DATABASE_FILE);
    const QString name = path + QStringLiteral(".new-") + QString::number(iEnded);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(name).constData(), QFile::encodeName(name).constData()), 0);

    NewEventsFile::RemoveLeftovers(path);

    const QStringList names = QDir(tempDir.path())
                                  .entryList({ EVENTS_DATABASE_FILE + QStringLiteral(".*") },
                                      QDir::Files | QDir::System | QDir::Hidden);
    ASSERT_EQ(names.size(), 1) << Text(names);
    EXPECT_TRUE(QFileInfo(tempDir.filePath(names.first())).isSymLink());
    EXPECT_EQ(Reports(QStringLiteral("holds rows or is no database")).size(), 1) << Text(reports);
}

// However little room the disk has, a new file takes the path whole or not
// at all, and nothing half made stays beside it: a file SQLite could not
// finish as it closed it would read as damaged at the path.
TEST_F(NewEventsFileTest, ANewFileTakesThePathOnlyWhole)
{
    const QDir folder(tempDir.filePath(QStringLiteral("disk")));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    const SmallDisk disk(folder.path(), "1m");
    if (!disk.IsMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.Refusal();
    const QString path = folder.filePath(EVENTS_DATABASE_FILE);
    const QString filler = folder.filePath(QStringLiteral("filler"));
    ASSERT_TRUE(FillUp(filler));
    const qint64 iFull = QFileInfo(filler).size();
    constexpr qint64 PAGE = 4096;
    int iPlaced = 0;
    int iFailed = 0;
    for (int iPages = 0; iPages <= 24; ++iPages) {
        SCOPED_TRACE(iPages);
        ASSERT_TRUE(QFile::resize(filler, iFull - iPages * PAGE));
        NewEventsFile newFile(path, UniqueConnectionName("new-"));
        QString problem;
        const NewEventsFile::Placed placed = newFile.Put(false, &problem);
        const QStringList left = folder.entryList({ EVENTS_DATABASE_FILE + QStringLiteral(".*") });
        EXPECT_TRUE(left.isEmpty()) << Text(left);
        if (placed != NewEventsFile::Placed::InPlace) {
            ++iFailed;
            EXPECT_EQ(placed, NewEventsFile::Placed::Failed);
            EXPECT_FALSE(problem.isEmpty());
            EXPECT_FALSE(QFile::exists(path));
            continue;
        }
        ++iPlaced;
        // Room to read it, as another program would: whole, its table there.
        ASSERT_TRUE(QFile::resize(filler, 0));
        EXPECT_EQ(Text(IntegrityCheck(path)), "ok");
        EXPECT_EQ(SelectFileRows(
                      path, QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'Events'"))
                      .size(),
            1);
        for (const char *pSuffix : { "", "-wal", "-shm" })
            QFile::remove(path + QLatin1String(pSuffix));
    }
    EXPECT_GT(iPlaced, 0);
    EXPECT_GT(iFailed, 0);
}

} // namespace
