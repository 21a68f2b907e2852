// The real OxDaemon program while logrotate rotates its events file, or the
// file is emptied in place, also while another program holds it: every
// archive holds, on its own, the events recorded before the rotation, and
// the file at the path those after it, once each; an event a reader held
// back from the file is in one of them; and the daemon never stalls.

#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"
#include "OpenDescriptors.h"
#include "SqliteShell.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace DaemonTest;

namespace {

// A stanza of /etc/logrotate.d for the events file, and the name its first
// archive gets.
struct Stanza
{
    const char *pName;
    const char *pDirectives;
    const char *pArchiveSuffix;
};
const Stanza STANZAS[] = {
    { "compress", "compress\n", ".1.gz" },
    { "create, compress", "create 0600\ncompress\n", ".1.gz" },
    { "compress, delaycompress", "compress\ndelaycompress\n", ".1" },
    { "copytruncate, compress", "copytruncate\ncompress\n", ".1.gz" },
};
const Stanza &COPYTRUNCATE = STANZAS[3];

// The monitor looks at the file every half second, as a site's daemon does
// more slowly.
const QStringList HALF_SECOND = { QStringLiteral("-polling-time"), QStringLiteral("500"),
    QStringLiteral("-num-skip-cycles"), QStringLiteral("0") };
// How long a change may take to reach the file a third program reads:
// about a polling interval, with room for a slow build.
constexpr int SEEN_WITHIN_MS = 3000;

// The daemon's word that it left a file emptied under it: as such or, when
// the emptying came as rows were copied into it (the file then got back the
// pages copied, the rest zeros), as no database, kept aside.
const QString EMPTIED = QStringLiteral("(Ox_Events.db) was emptied while open");
const QString NO_DATABASE = QStringLiteral("(Ox_Events.db) is no database, or a damaged one");

int CountEmptiedFilesLeft(const QString &output)
{
    return int(output.count(EMPTIED) + output.count(NO_DATABASE));
}

// DamageLines, less the daemon's own word of that switch.
QStringList DamageBesideTheSwitch(const QString &output)
{
    QStringList lines = DamageLines(output);
    lines.removeIf([](const QString &line) { return line.contains(NO_DATABASE); });
    return lines;
}

::testing::AssertionResult Ran(QProcess &process, const QString &program)
{
    if (!process.waitForFinished(WAIT_MS) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return ::testing::AssertionFailure()
            << program.toStdString() << " failed: " << process.readAll().toStdString();
    return ::testing::AssertionSuccess();
}

// Debian's logrotate, forced, on the file with the stanza; its state is kept
// beside the file.
::testing::AssertionResult Rotate(const QString &path, const Stanza &stanza)
{
    const QString logrotate = QStandardPaths::findExecutable(
        QStringLiteral("logrotate"), { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    if (logrotate.isEmpty())
        return ::testing::AssertionFailure() << "logrotate is not installed";
    const QString config = path + QStringLiteral(".logrotate");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return ::testing::AssertionFailure() << "cannot write " << config.toStdString();
    file.write("\"" + QFile::encodeName(path) + "\" {\n    rotate 4\n    missingok\n"
        + stanza.pDirectives + "}\n");
    file.close();
    // logrotate ignores a configuration others may write.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
        | QFileDevice::ReadOther);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(logrotate,
        { QStringLiteral("-f"), QStringLiteral("-s"), path + QStringLiteral(".logrotate-state"),
            config });
    return Ran(process, logrotate);
}

// The archive as a database file of its own, unpacked when compressed.
QString Unpacked(const QString &archive, const QTemporaryDir &folder)
{
    if (!archive.endsWith(QLatin1String(".gz")))
        return CopyOnItsOwn(archive, folder);
    const QString unpacked = folder.filePath(QStringLiteral("unpacked.db"));
    QProcess gzip;
    gzip.setStandardOutputFile(unpacked);
    gzip.start(QStringLiteral("gzip"), { QStringLiteral("-dc"), archive });
    EXPECT_TRUE(Ran(gzip, QStringLiteral("gzip")));
    return unpacked;
}

// Three drive changes, the rotation, two more: the archive, read on its
// own, holds the first three, the file at the path the last two, and a
// stop changes neither.
TEST(EventsFileRotationTest, EachArchiveHoldsTheEventsBeforeTheRotationAndTheFileThoseAfter)
{
    const QStringList change { CALLED, INFO };
    for (const Stanza &stanza : STANZAS) {
        SCOPED_TRACE(stanza.pName);
        RunningDaemon running;
        ASSERT_TRUE(running.bReady) << running.Output();
        const QString path = running.Path();
        for (const bool bPull : { true, false, true })
            ASSERT_TRUE(running.ChangeSpare(bPull));
        ASSERT_TRUE(Rotate(path, stanza));
        for (const bool bPull : { false, true })
            ASSERT_TRUE(running.ChangeSpare(bPull));
        const QStringList after = change + change;
        EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)) == after; }))
            << Text(DriveChanges(Rows(path))) << "\nthe daemon wrote: " << running.Output();
        ASSERT_TRUE(running.daemon.Stop(WAIT_MS));

        const QTemporaryDir folder;
        const QString archive = Unpacked(path + QLatin1String(stanza.pArchiveSuffix), folder);
        EXPECT_EQ(Text(IntegrityCheck(archive)), "ok");
        EXPECT_EQ(Text(DriveChanges(Rows(archive))), Text(change + change + change));
        EXPECT_EQ(Text(DriveChanges(Rows(path))), Text(after));
        EXPECT_EQ(Text(IntegrityCheck(path)), "ok");
        EXPECT_TRUE(DamageBesideTheSwitch(running.daemon.Output()).isEmpty()) << running.Output();
    }
}

// The file emptied in place while the daemon runs (`: > Ox_Events.db`, as
// copytruncate leaves it): the daemon says so once, writes nothing of the
// old file back into it, and records the events after it into the file
// made anew, where another program reads them at once and where they stay
// across a crash and a stop.
TEST(EventsFileRotationTest, AFileEmptiedInPlaceHoldsTheEventsAfterItAlone)
{
    for (const Ending::How eHow : { Ending::Kill, Ending::Terminate }) {
        SCOPED_TRACE(eHow == Ending::Kill ? "kill -9, then a start" : "SIGTERM");
        RunningDaemon running;
        ASSERT_TRUE(running.bReady) << running.Output();
        const QString path = running.Path();
        ASSERT_TRUE(running.ChangeSpare(true));
        QFile emptied(path);
        ASSERT_TRUE(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
        emptied.close();
        ASSERT_TRUE(running.ChangeSpare(false));
        ASSERT_TRUE(running.ChangeSpare(true));
        const QStringList after { CALLED, INFO, CALLED, INFO };
        EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)) == after; }))
            << Text(DriveChanges(Rows(path))) << "\nthe daemon wrote: " << running.Output();

        ASSERT_TRUE(End(running, { "", eHow }));
        if (eHow == Ending::Kill) {
            ASSERT_NE(running.daemon.Start(1, FAST), 0) << running.Output();
        }
        EXPECT_EQ(Text(DriveChanges(Rows(path))), Text(after));
        EXPECT_EQ(Text(IntegrityCheck(path)), "ok");
        const QString output = running.daemon.Output();
        EXPECT_EQ(CountEmptiedFilesLeft(output), 1) << output.toStdString();
        EXPECT_TRUE(DamageBesideTheSwitch(output).isEmpty()) << output.toStdString();
    }
}

// The file emptied in place (`: >`, or logrotate's copytruncate) while
// another program holds it open (a sqlite3 session that read once and
// stays): its lock keeps SQLite from making that file anew, so the daemon
// puts a new file at the path. No request waits on that program meanwhile,
// a third program sees each later drive change within about a polling
// interval, the holder's close takes neither the -wal nor the -shm of the
// daemon's file, and however the daemon ends, every change after the
// emptying is in the file once.
TEST(EventsFileRotationTest, AFileEmptiedWhileAnotherProgramHoldsItTakesTheLaterEventsAtOnce)
{
    const struct
    {
        const char *pName;
        bool bCopytruncate;
        bool bKill; // kill -9 and a start while the holder still has the file
    } cases[] = { { ": >, SIGTERM", false, false }, { "copytruncate, SIGTERM", true, false },
        { ": >, kill -9 and a start", false, true },
        { "copytruncate, kill -9 and a start", true, true } };
    for (const auto &way : cases) {
        SCOPED_TRACE(way.pName);
        RunningDaemon running(HALF_SECOND);
        ASSERT_TRUE(running.bReady) << running.Output();
        TestClient manager;
        ASSERT_TRUE(manager.Connect(running.port));
        const QString path = running.Path();
        SqliteShell holder(path);
        ASSERT_TRUE(holder.IsRunning());
        ASSERT_FALSE(holder.Run(QStringLiteral("SELECT count(*) FROM Events;")).isEmpty());
        if (way.bCopytruncate) {
            ASSERT_TRUE(Rotate(path, COPYTRUNCATE));
        } else {
            QFile emptied(path);
            ASSERT_TRUE(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
        }
        qint64 iSlowest = SlowestAnswer(manager, 1500);
        QStringList changes;
        // Changes a drive with oxboxsim; a third program then reads it.
        const auto change = [&](const QStringList &words) {
            ASSERT_TRUE(running.daemon.Sim(words));
            changes << CALLED << INFO;
            EXPECT_TRUE(
                WaitUntil([&] { return DriveChanges(Rows(path)) == changes; }, SEEN_WITHIN_MS))
                << Text(DriveChanges(Rows(path))) << "\nthe daemon wrote: " << running.Output();
        };
        const QStringList pull { QStringLiteral("pull"), QStringLiteral("2") };
        const QStringList insert { QStringLiteral("insert"), QStringLiteral("2") };
        change(pull);
        iSlowest = qMax(iSlowest, SlowestAnswer(manager, 500));
        change(insert);
        iSlowest = qMax(iSlowest, SlowestAnswer(manager, 500));
        if (way.bKill) {
            ASSERT_TRUE(running.daemon.Kill());
            ASSERT_NE(running.daemon.Start(1, HALF_SECOND), 0) << running.Output();
            ASSERT_TRUE(PullAfterTheNextRead(running.daemon));
            changes << CALLED << INFO;
            EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)) == changes; }))
                << Text(DriveChanges(Rows(path))) << "\nthe daemon wrote: " << running.Output();
        } else {
            change(pull);
        }

        ASSERT_TRUE(holder.Quit());
        // A daemon started after the holder opened the file knows nothing of
        // it, and opens its own file again once it finds the names gone.
        const qint64 iPid = running.daemon.ProcessId();
        EXPECT_TRUE(WaitUntil(
            [&] {
                return OpenDescriptors::IsOpen(path + QStringLiteral("-wal"), iPid)
                    && OpenDescriptors::IsOpen(path + QStringLiteral("-shm"), iPid);
            },
            way.bKill ? SEEN_WITHIN_MS : 0))
            << "the holder's close took the daemon's -wal or -shm";
        change(way.bKill ? QStringList { QStringLiteral("insert"), QStringLiteral("1") } : insert);
        ASSERT_TRUE(running.daemon.Stop(WAIT_MS));

        EXPECT_LT(iSlowest, 1000) << "ms for a configuration request";
        EXPECT_EQ(Text(DriveChanges(Rows(path))), Text(changes));
        EXPECT_EQ(Text(IntegrityCheck(path)), "ok");
        const QString output = running.daemon.Output();
        EXPECT_EQ(CountEmptiedFilesLeft(output), 1) << output.toStdString();
        EXPECT_TRUE(DamageBesideTheSwitch(output).isEmpty()) << output.toStdString();
    }
}

// A reader inside a transaction (a backup) holds the copy of a drive change
// into the file back when the file is rotated: that change is in the archive
// or in the new file, never in neither, and nothing is told lost.
TEST(EventsFileRotationTest, AChangeAReaderHeldBackFromTheFileIsInTheArchiveOrTheNewFile)
{
    const QStringList change { CALLED, INFO };
    for (const Stanza *pStanza : { &STANZAS[0], &STANZAS[1], &COPYTRUNCATE }) {
        SCOPED_TRACE(pStanza->pName);
        RunningDaemon running;
        ASSERT_TRUE(running.bReady) << running.Output();
        const QString path = running.Path();
        ASSERT_TRUE(running.ChangeSpare(true));
        SqliteShell reader(path);
        ASSERT_TRUE(reader.IsRunning());
        ASSERT_FALSE(reader.Run(QStringLiteral("BEGIN; SELECT count(*) FROM Events;")).isEmpty());
        ASSERT_TRUE(running.ChangeSpare(false));
        ASSERT_TRUE(Rotate(path, *pStanza));
        ASSERT_TRUE(reader.Run(QStringLiteral("COMMIT;")).isEmpty());
        ASSERT_TRUE(reader.Quit());
        for (const bool bPull : { true, false })
            ASSERT_TRUE(running.ChangeSpare(bPull));
        EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)).size() >= 4; }))
            << Text(DriveChanges(Rows(path))) << "\nthe daemon wrote: " << running.Output();
        ASSERT_TRUE(running.daemon.Stop(WAIT_MS));

        const QTemporaryDir folder;
        const QString archive = Unpacked(path + QLatin1String(pStanza->pArchiveSuffix), folder);
        const QStringList archived = DriveChanges(Rows(archive));
        const QStringList after = DriveChanges(Rows(path));
        // The first change in the archive, the last two in the file, and the
        // one held back in either or both.
        EXPECT_TRUE(archived == change || archived == change + change) << Text(archived);
        EXPECT_TRUE(after == change + change || after == change + change + change) << Text(after);
        EXPECT_GE(archived.size() + after.size(), 4 * change.size())
            << "archived: " << Text(archived) << "\nafter: " << Text(after);
        EXPECT_EQ(Text(IntegrityCheck(archive)), "ok");
        EXPECT_EQ(Text(IntegrityCheck(path)), "ok");
        EXPECT_TRUE(DamageBesideTheSwitch(running.daemon.Output()).isEmpty()) << running.Output();
    }
}

} // namespace
