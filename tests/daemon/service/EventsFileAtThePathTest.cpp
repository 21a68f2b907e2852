// The real OxDaemon program while something other than its own events file
// is at the path: a text copied over the file in place, a symbolic link or a
// chain of them to a file elsewhere. What the administrator put there is
// kept as it was.

#include "DaemonProcess.h"
#include "DaemonTestSupport.h"
#include "EventsFileSupport.h"

#include "EventsDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

#include <unistd.h>

using namespace DaemonTest;

namespace {

// The monitor looks at the file every half second.
const QStringList HALF_SECOND = { QStringLiteral("-polling-time"), QStringLiteral("500"),
    QStringLiteral("-num-skip-cycles"), QStringLiteral("0") };

// 20,000 bytes of an administrator's notes.
QByteArray Notes()
{
    QByteArray text;
    for (int iLine = 0; text.size() < 20000; ++iLine)
        text += "note " + QByteArray::number(iLine) + ": the spare in slot 2 was checked.\n";
    text.truncate(20000);
    return text;
}

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files the daemon kept aside, without their -wal and -shm.
QStringList SetAside(const QString &folder)
{
    QStringList kept;
    for (const QString &name : QDir(folder).entryList(
             { QStringLiteral("Ox_Events.db.set-aside-*") }, QDir::Files | QDir::Hidden)) {
        if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm")))
            kept << QDir(folder).filePath(name);
    }
    return kept;
}

// A text copied over the file in place (`cp notes.txt Ox_Events.db`: the
// same inode), then a drive change at once or after some polling
// intervals: the text is kept aside byte for byte and the change goes to a
// new file.
TEST(EventsFileAtThePathTest, ATextCopiedOverTheFileIsKeptAsItIs)
{
    const struct
    {
        const char *pName;
        int iDelayMs;
    } cases[] = { { "a drive change at once", 0 }, { "a drive change 3 s later", 3000 } };
    const QByteArray notes = Notes();
    for (const auto &way : cases) {
        SCOPED_TRACE(way.pName);
        RunningDaemon running(HALF_SECOND);
        ASSERT_TRUE(running.bReady) << running.Output();
        const QString path = running.Path();
        // The daemon's connection has the file's pages in memory by then.
        ASSERT_TRUE(running.ChangeSpare(true));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(notes), notes.size());
        }
        QThread::msleep(ulong(way.iDelayMs));
        ASSERT_TRUE(running.ChangeSpare(false));
        EXPECT_TRUE(
            WaitUntil([&] { return DriveChanges(Rows(path)) == QStringList({ CALLED, INFO }); }))
            << Text(DriveChanges(Rows(path))) << "\nthe daemon wrote: " << running.Output();
        ASSERT_TRUE(running.daemon.Stop(WAIT_MS));

        const QStringList kept = SetAside(running.daemon.WorkDir());
        ASSERT_EQ(kept.size(), 1) << Text(kept) << "\nthe daemon wrote: " << running.Output();
        const QByteArray keptBytes = Contents(kept.first());
        EXPECT_TRUE(keptBytes == notes)
            << keptBytes.size() << " bytes kept, the first difference at "
            << std::mismatch(keptBytes.begin(), keptBytes.end(), notes.begin(), notes.end()).first
                - keptBytes.begin();
        EXPECT_EQ(Text(DriveChanges(Rows(path))), Text({ CALLED, INFO }));
    }
}

// The daemon started with its events file a symbolic link to target, and a
// manager connected to it.
::testing::AssertionResult StartThroughLink(
    DaemonProcess &daemon, const QString &target, TestClient &manager)
{
    if (!QFile::link(target, QDir(daemon.WorkDir()).filePath(EVENTS_DATABASE_FILE)))
        return ::testing::AssertionFailure() << "no link";
    const quint16 port = daemon.Start(1, HALF_SECOND);
    if (port == 0 || !manager.Connect(port))
        return ::testing::AssertionFailure() << daemon.Output().toStdString();
    return ::testing::AssertionSuccess();
}

// Pulls the hot spare or puts it back, and waits for the broadcast.
bool ChangeSpare(DaemonProcess &daemon, TestClient &manager, bool bPull)
{
    return daemon.Sim(
               { bPull ? QStringLiteral("pull") : QStringLiteral("insert"), QStringLiteral("2") })
        && WaitForSlot(manager, 2, !bPull);
}

// The path a symbolic link to a file in another folder (made by an earlier
// run of the daemon), emptied through the link: the daemon makes the new
// file where the link points, and the link stays.
TEST(EventsFileAtThePathTest, AFileEmptiedThroughASymbolicLinkIsMadeAnewWhereTheLinkPoints)
{
    const QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("events.db"));
    {
        DaemonProcess earlier;
        ASSERT_NE(earlier.Start(1, HALF_SECOND), 0) << earlier.Output().toStdString();
        ASSERT_TRUE(earlier.Stop(WAIT_MS));
        ASSERT_TRUE(MoveOver(QDir(earlier.WorkDir()).filePath(EVENTS_DATABASE_FILE), target));
    }
    DaemonProcess daemon;
    const QString path = QDir(daemon.WorkDir()).filePath(EVENTS_DATABASE_FILE);
    TestClient manager;
    ASSERT_TRUE(StartThroughLink(daemon, target, manager));
    const QStringList change { CALLED, INFO };
    ASSERT_TRUE(ChangeSpare(daemon, manager, true));
    ASSERT_TRUE(WaitUntil([&] { return DriveChanges(Rows(target)) == change; })) << Text(
        DriveChanges(Rows(target))) << "\nthe daemon wrote: " << daemon.Output().toStdString();

    QFile emptied(path);
    ASSERT_TRUE(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
    emptied.close();
    ASSERT_TRUE(ChangeSpare(daemon, manager, false));
    EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(target)) == change; })) << Text(
        DriveChanges(Rows(target))) << "\nthe daemon wrote: " << daemon.Output().toStdString();
    ASSERT_TRUE(daemon.Stop(WAIT_MS));
    const QFileInfo link(path);
    EXPECT_TRUE(link.isSymLink()) << "the path is no longer a symbolic link";
    EXPECT_EQ(link.symLinkTarget().toStdString(), target.toStdString());
    EXPECT_EQ(Text(DriveChanges(Rows(target))), Text(change));
}

// A chain of links (the path to link2, link2 to events.db beside it, by a
// relative name) is followed to its end as SQLite follows it: the file is
// made there at the start, made there anew once removed, and the links stay.
TEST(EventsFileAtThePathTest, AChainOfLinksIsFollowedToItsEnd)
{
    const QTemporaryDir elsewhere;
    const QString end = elsewhere.filePath(QStringLiteral("events.db"));
    const QString middle = elsewhere.filePath(QStringLiteral("link2"));
    ASSERT_EQ(::symlink("events.db", QFile::encodeName(middle).constData()), 0);
    DaemonProcess daemon;
    const QString path = QDir(daemon.WorkDir()).filePath(EVENTS_DATABASE_FILE);
    TestClient manager;
    ASSERT_TRUE(StartThroughLink(daemon, middle, manager));
    const QStringList change { CALLED, INFO };
    ASSERT_TRUE(ChangeSpare(daemon, manager, true));
    ASSERT_TRUE(WaitUntil([&] { return DriveChanges(Rows(end)) == change; }))
        << Text(DriveChanges(Rows(end))) << "\nthe daemon wrote: " << daemon.Output().toStdString();

    ASSERT_TRUE(QFile::remove(end));
    ASSERT_TRUE(ChangeSpare(daemon, manager, false));
    EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(end)) == change; }))
        << Text(DriveChanges(Rows(end))) << "\nthe daemon wrote: " << daemon.Output().toStdString();
    ASSERT_TRUE(daemon.Stop(WAIT_MS));
    EXPECT_EQ(QFileInfo(path).symLinkTarget().toStdString(), middle.toStdString());
    EXPECT_EQ(QFile::symLinkTarget(middle).toStdString(), end.toStdString());
    EXPECT_EQ(Text(DriveChanges(Rows(end))), Text(change));
}

// A link at the path to a text in another folder, at the start: the daemon
// refuses to start, says why, and leaves the text where it is, byte for byte.
TEST(EventsFileAtThePathTest, AStartWithALinkToATextIsRefusedAndTheTextLeftAsItIs)
{
    const QTemporaryDir elsewhere;
    const QString text = elsewhere.filePath(QStringLiteral("notes.txt"));
    const QByteArray notes = Notes();
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(notes), notes.size());
    }
    DaemonProcess daemon;
    const QString path = QDir(daemon.WorkDir()).filePath(EVENTS_DATABASE_FILE);
    ASSERT_TRUE(QFile::link(text, path));

    EXPECT_EQ(daemon.Start(1, HALF_SECOND), 0) << daemon.Output().toStdString();
    EXPECT_TRUE(daemon.WaitForRefusal(REFUSED_START_STATUS));
    const QString output = daemon.Output();
    EXPECT_TRUE(
        output.contains(text) && output.contains(QLatin1String("does not begin as a database")))
        << output.toStdString();
    EXPECT_TRUE(Contents(text) == notes) << "the text changed";
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("notes.txt") });
    EXPECT_TRUE(SetAside(daemon.WorkDir()).isEmpty());
    EXPECT_EQ(QFileInfo(path).symLinkTarget().toStdString(), text.toStdString());
}

} // namespace
