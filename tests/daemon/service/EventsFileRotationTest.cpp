// The real OxDaemon program while logrotate rotates its events file, or the
// file is emptied in place: every archive holds, on its own, the events
// recorded before the rotation, and the file at the path those after it,
// once each.

#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"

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
        EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)) == after; }, 5000))
            << Text(DriveChanges(Rows(path))) << "\nthe daemon wrote: " << running.Output();
        ASSERT_TRUE(running.daemon.Stop(WAIT_MS));

        const QTemporaryDir folder;
        const QString archive = Unpacked(path + QLatin1String(stanza.pArchiveSuffix), folder);
        EXPECT_EQ(Text(IntegrityCheck(archive)), "ok");
        EXPECT_EQ(Text(DriveChanges(Rows(archive))), Text(change + change + change));
        EXPECT_EQ(Text(DriveChanges(Rows(path))), Text(after));
        EXPECT_EQ(Text(IntegrityCheck(path)), "ok");
        EXPECT_TRUE(DamageLines(running.daemon.Output()).isEmpty()) << running.Output();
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
        EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)) == after; }, 5000))
            << Text(DriveChanges(Rows(path))) << "\nthe daemon wrote: " << running.Output();

        ASSERT_TRUE(End(running, { "", eHow }));
        if (eHow == Ending::Kill) {
            ASSERT_NE(running.daemon.Start(1, FAST), 0) << running.Output();
        }
        EXPECT_EQ(Text(DriveChanges(Rows(path))), Text(after));
        EXPECT_EQ(Text(IntegrityCheck(path)), "ok");
        const QString output = running.daemon.Output();
        EXPECT_EQ(output.count(QStringLiteral("(Ox_Events.db) was emptied while open")), 1)
            << output.toStdString();
        EXPECT_TRUE(DamageLines(output).isEmpty()) << output.toStdString();
    }
}

} // namespace
