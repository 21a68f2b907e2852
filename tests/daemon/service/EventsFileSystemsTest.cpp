// The real OxDaemon program on the file systems an events file may be on, and
// what it leaves beside the file: on one without renameat2's flags or hard
// links it starts, records and follows the file, and says once what it
// cannot keep there; killed as it makes a new file, it leaves nothing that
// the next start does not remove.

#include "DaemonProcess.h"
#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"

#include "EventsDatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>

#include <link.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace DaemonTest;

namespace {

// The sanitizer runtimes this program runs with, which the daemon, built
// alike, needs first in its list of libraries: before any preloaded one.
QStringList SanitizerRuntimes()
{
    QStringList runtimes;
    ::dl_iterate_phdr(
        [](struct dl_phdr_info *pInfo, size_t, void *pRuntimes) {
            const QString name = QString::fromLocal8Bit(pInfo->dlpi_name);
            for (const char *pRuntime : { "/libasan.so", "/libtsan.so" }) {
                if (name.contains(QLatin1String(pRuntime)))
                    static_cast<QStringList *>(pRuntimes)->append(name);
            }
            return 0;
        },
        &runtimes);
    return runtimes;
}

// Has the daemon's working directory behave as a file system without
// renameat2's flags or hard links (a FUSE mount, a VirtualBox shared folder).
void PreloadNoLinks(DaemonProcess &daemon)
{
    daemon.SetEnvironmentValue(QStringLiteral("LD_PRELOAD"),
        (SanitizerRuntimes() << QStringLiteral(OX_NO_LINK_SHIM)).join(QLatin1Char(':')));
    daemon.SetEnvironmentValue(
        QStringLiteral("OX_NO_LINK_FOLDER"), QDir(daemon.WorkDir()).canonicalPath());
}

// Empties the file in place, as `: > Ox_Events.db` does.
bool Empty(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

// The names of new events files being made, or left, in the folder.
QStringList NewFileNames(const QString &folder)
{
    return QDir(folder).entryList(
        { EVENTS_DATABASE_FILE + QStringLiteral(".new-*") }, QDir::Files, QDir::Name);
}

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sees files made in a folder as they come.
class FolderWatch
{
public:
    explicit FolderWatch(const QString &folder)
        : iNotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        bWatching = iNotify >= 0
            && ::inotify_add_watch(iNotify, QFile::encodeName(folder).constData(), IN_CREATE) >= 0;
    }
    ~FolderWatch()
    {
        if (iNotify >= 0)
            ::close(iNotify);
    }
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    bool IsWatching() const { return bWatching; }

    // Forgets what was made so far.
    void Drain() { WaitForMade(QString(), 0); }

    // Waits (up to iTimeoutMs) for a file whose name starts with the prefix
    // to be made; an empty prefix matches none.
    bool WaitForMade(const QString &prefix, int iTimeoutMs)
    {
        QDeadlineTimer deadline(iTimeoutMs);
        do {
            pollfd watch { iNotify, POLLIN, 0 };
            if (::poll(&watch, 1, int(deadline.remainingTime())) <= 0)
                return false;
            alignas(inotify_event) char buffer[16384];
            const ssize_t iRead = ::read(iNotify, buffer, sizeof(buffer));
            for (ssize_t i = 0; i < iRead;) {
                const auto *pEvent = reinterpret_cast<const inotify_event *>(buffer + i);
                if (!prefix.isEmpty() && pEvent->len > 0
                    && QString::fromLocal8Bit(pEvent->name).startsWith(prefix))
                    return true;
                i += ssize_t(sizeof(inotify_event) + pEvent->len);
            }
        } while (!deadline.hasExpired());
        return false;
    }

private:
    int iNotify;
    bool bWatching = false;
};

// On a file system without renameat2's flags or hard links the daemon makes
// its file, records a drive change, follows a move and an emptying of the
// file, and says once, naming its folder, that a file put at a name it
// renames to at that very moment could be replaced.
TEST(EventsFileSystemsTest, ADaemonOnAFileSystemWithoutFlagsOrLinksRecordsAndFollowsItsFile)
{
    DaemonProcess daemon;
    PreloadNoLinks(daemon);
    const quint16 port = daemon.Start(1, FAST);
    ASSERT_NE(port, 0) << daemon.Output().toStdString();
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const QString path = QDir(daemon.WorkDir()).filePath(EVENTS_DATABASE_FILE);
    const QString moved = path + QStringLiteral(".1");
    const QStringList pulled { CALLED, INFO };
    const QTemporaryDir scratch;
    // Changes the hot spare and waits for its rows in the file at the path,
    // copied into the file itself: rows a move or an emptying finds only in
    // the -wal go to the new file too.
    const auto change = [&](const char *pCommand) {
        if (!daemon.Sim({ QLatin1String(pCommand), QStringLiteral("2") }))
            return ::testing::AssertionFailure() << "oxboxsim failed";
        if (WaitUntil(
                [&] { return DriveChanges(Rows(CopyOnItsOwn(path, scratch))) == pulled; }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << Text(Rows(path)) << "\nthe daemon wrote: " << daemon.Output().toStdString();
    };

    ASSERT_TRUE(change("pull"));
    ASSERT_TRUE(QFile::rename(path, moved));
    ASSERT_TRUE(change("insert"));
    EXPECT_EQ(Text(DriveChanges(Rows(moved))), Text(pulled));
    ASSERT_TRUE(Empty(path));
    ASSERT_TRUE(change("pull"));
    ASSERT_TRUE(daemon.Stop(WAIT_MS));

    EXPECT_EQ(Text(IntegrityCheck(path)), "ok");
    EXPECT_TRUE(NewFileNames(daemon.WorkDir()).isEmpty()) << Text(NewFileNames(daemon.WorkDir()));
    const QString output = daemon.Output();
    EXPECT_EQ(output.count(QStringLiteral("would be replaced")), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("The file system of %1 can neither rename")
                                    .arg(QDir(daemon.WorkDir()).canonicalPath())))
        << output.toStdString();
    EXPECT_EQ(output.count(QStringLiteral("(Ox_Events.db) was moved or deleted")), 1)
        << output.toStdString();
    EXPECT_EQ(output.count(QStringLiteral("(Ox_Events.db) was emptied while open")), 1)
        << output.toStdString();
    EXPECT_TRUE(DamageLines(output).isEmpty()) << output.toStdString();
}

// The file emptied over and over (a copytruncate gone wild) and the daemon
// killed just as it makes a new file for it, round after round: each start
// leaves no file under a new file's name, its -journal, -wal and -shm
// included, from the daemons killed before.
TEST(EventsFileSystemsTest, AStartRemovesWhatADaemonKilledAsItMadeANewFileLeft)
{
    DaemonProcess daemon;
    const QString path = QDir(daemon.WorkDir()).filePath(EVENTS_DATABASE_FILE);
    const QString newPrefix = EVENTS_DATABASE_FILE + QStringLiteral(".new-");
    constexpr int ROUNDS = 4;
    int iLeft = 0;
    for (int iRound = 0; iRound <= ROUNDS; ++iRound) {
        SCOPED_TRACE(iRound);
        ASSERT_NE(daemon.Start(1, FAST), 0) << daemon.Output().toStdString();
        // Start finds the word of the run before too.
        ASSERT_TRUE(WaitUntil([&] {
            return daemon.Output().count(QStringLiteral("listening on port")) == iRound + 1;
        })) << daemon.Output().toStdString();
        EXPECT_TRUE(WaitUntil(
            [&] {
                return NewFileNames(daemon.WorkDir()).isEmpty()
                    && IntegrityCheck(path) == QStringList { QStringLiteral("ok") };
            },
            10000))
            << Text(NewFileNames(daemon.WorkDir()))
            << "\nthe daemon wrote: " << daemon.Output().toStdString();
        if (iRound == ROUNDS)
            break;

        FolderWatch watch(daemon.WorkDir());
        ASSERT_TRUE(watch.IsWatching()) << errno;
        bool bMaking = false;
        for (int iTry = 0; iTry < 20 && !bMaking; ++iTry) {
            watch.Drain();
            ASSERT_TRUE(Empty(path));
            bMaking = watch.WaitForMade(newPrefix, 2000);
        }
        ASSERT_TRUE(bMaking) << daemon.Output().toStdString();
        ASSERT_TRUE(daemon.Freeze());
        ASSERT_TRUE(daemon.Kill());
        if (!NewFileNames(daemon.WorkDir()).isEmpty())
            ++iLeft;
    }
    ASSERT_TRUE(daemon.Stop(WAIT_MS));
    // The kills came as files were made.
    EXPECT_GT(iLeft, 0);
}

// Files under a new file's name that no daemon made (a number no process
// can have), one with a row in a table of another name, one with rows only
// in its -wal: a start leaves them byte for byte, -wal included.
TEST(EventsFileSystemsTest, AStartLeavesFilesUnderANewFileNameThatNoDaemonMade)
{
    DaemonProcess daemon;
    const QString path = QDir(daemon.WorkDir()).filePath(EVENTS_DATABASE_FILE);
    const QString notes = path + QStringLiteral(".new-20251231");
    const QString inWal = path + QStringLiteral(".new-20260101");
    const QString events
        = QStringLiteral("CREATE TABLE Events (Date, BoxSN, DriveManufacturer, DriveSN, Message)");
    MakeDatabase(notes,
        { events, QStringLiteral("CREATE TABLE Notes (Text)"),
            QStringLiteral("INSERT INTO Notes VALUES ('the spare was checked')") },
        false);
    MakeDatabase(inWal,
        { events, QStringLiteral("INSERT INTO Events VALUES ('2026-01-01', 'BOX1', '', '', 'x')") },
        true);
    const QStringList files { notes, inWal, inWal + QStringLiteral("-wal") };
    QList<QByteArray> before;
    for (const QString &file : files)
        before << Contents(file);
    ASSERT_GT(before.last().size(), 32);

    ASSERT_NE(daemon.Start(1, FAST), 0) << daemon.Output().toStdString();
    ASSERT_TRUE(daemon.Stop(WAIT_MS));
    for (int i = 0; i < files.size(); ++i)
        EXPECT_TRUE(Contents(files[i]) == before[i]) << files[i].toStdString() << " changed";
}

} // namespace
