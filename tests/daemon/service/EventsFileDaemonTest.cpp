// The real OxDaemon program while an administrator works on its events file:
// moves it away (a rotation), deletes it, holds it in a transaction or a
// long read. Drives are pulled and put back with oxboxsim meanwhile; no event
// is lost without a word.

#include "DaemonProcess.h"
#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"
#include "SqliteShell.h"

#include "EventsDatabase.h"
#include "OxExitDaemonCmd.h"
#include "OxMountDriveCmd.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>

using namespace DaemonTest;

namespace {

// The ways an administrator takes the file from under the daemon.
struct Rotation
{
    const char *pName;
    bool bMove;
};
const Rotation ROTATIONS[] = { { "mv", true }, { "rm", false } };

// The moved file holds every row up to the switch on its own, the new file
// at the path every event after it, and the system log says so once.
TEST(EventsFileDaemonTest, AMovedOrDeletedFileLosesNoLaterEvent)
{
    for (const Rotation &way : ROTATIONS) {
        SCOPED_TRACE(way.pName);
        RunningDaemon running;
        ASSERT_TRUE(running.bReady) << running.Output();
        const QString path = running.Path();
        const QString moved = path + QStringLiteral(".1");
        const QTemporaryDir folder;
        // Pulls the hot spare or puts it back; the file at the path then
        // holds iRows rows, as another program reads it and on its own. (A
        // reader can hold the copy into the file itself back a moment; an
        // event the file is deleted without then goes to the new one too.)
        const auto change = [&](const char *pCommand, qsizetype iRows) {
            ASSERT_TRUE(running.daemon.Sim({ QLatin1String(pCommand), QStringLiteral("2") }));
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return Rows(path).size() >= iRows
                        && Rows(CopyOnItsOwn(path, folder)).size() >= iRows;
                },
                10000))
                << Rows(path).join(QLatin1Char('\n')).toStdString()
                << "\nthe daemon wrote: " << running.Output();
        };
        const qsizetype iStart = Rows(path).size();
        change("pull", iStart + 2);
        const QStringList before = Rows(path);
        ASSERT_EQ(Text(Messages(before).mid(iStart)), Text({ CALLED, INFO }));

        ASSERT_TRUE(way.bMove ? QFile::rename(path, moved) : QFile::remove(path));
        change("insert", 2);
        change("pull", 4);

        EXPECT_EQ(Text(Messages(Rows(path))), Text({ CALLED, INFO, CALLED, INFO }));
        // The new file has events, so the daemon is done with the old one.
        if (way.bMove) {
            EXPECT_EQ(Text(Rows(moved)), Text(before));
        }
        ASSERT_TRUE(running.daemon.Stop(WAIT_MS));
        const QString output = running.daemon.Output();
        EXPECT_EQ(output.count(QStringLiteral("was moved or deleted")), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("(Ox_Events.db) was moved or deleted")))
            << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("Could not record"))) << output.toStdString();
        EXPECT_EQ(Messages(Rows(path)).size(), 4);
    }
}

// A program that opened the file before it was moved or deleted (a sqlite3
// session left open, a monitoring exporter) keeps it, with its own -wal and
// -shm: the daemon's events go to a new file at the path at once, and that
// program sees and changes only its own file. However the daemon ends
// meanwhile, every drive change is recorded once, across the moved file on
// its own and the file at the path.
TEST(EventsFileDaemonTest, AProgramHoldingTheOldFileKeepsItWhileTheEventsGoToANewOne)
{
    for (const Rotation &way : ROTATIONS) {
        for (const Ending &ending : ENDINGS) {
            SCOPED_TRACE(std::string(way.pName) + ", then " + ending.pName);
            RunningDaemon running;
            ASSERT_TRUE(running.bReady) << running.Output();
            ASSERT_TRUE(running.client.LogIn());
            const QString path = running.Path();
            const QString moved = path + QStringLiteral(".1");
            SqliteShell shell(path);
            ASSERT_TRUE(shell.IsRunning());
            const auto count = [&shell] {
                return Text(shell.Run(QStringLiteral("SELECT count(*) FROM Events;")));
            };
            const std::string own = QString::number(Rows(path).size()).toStdString();
            ASSERT_EQ(count(), own);
            ASSERT_TRUE(way.bMove ? QFile::rename(path, moved) : QFile::remove(path));

            ASSERT_TRUE(running.daemon.Sim({ QStringLiteral("pull"), QStringLiteral("2") }));
            const QStringList pulled { CALLED, INFO };
            ASSERT_TRUE(WaitUntil([&] { return Messages(Rows(path)) == pulled; }, 10000))
                << Text(Messages(Rows(path))) << "\nthe daemon wrote: " << running.Output();
            EXPECT_EQ(count(), own);
            // An administrator prunes, as one prunes a log: in the shell's file.
            EXPECT_EQ(Text(shell.Run(QStringLiteral("DELETE FROM Events WHERE rowid <= 2; "
                                                    "SELECT changes();"))),
                "2");
            EXPECT_EQ(Text(Messages(Rows(path))), Text(pulled));
            EXPECT_EQ(Text(shell.Run(QStringLiteral("PRAGMA integrity_check;"))), "ok");

            ASSERT_TRUE(End(running, ending));
            ASSERT_TRUE(shell.Quit());
            ASSERT_NE(running.daemon.Start(1, FAST), 0) << running.Output();
            ASSERT_TRUE(PullAfterTheNextRead(running.daemon));
            EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)).size() == 4; }, 10000))
                << Text(Messages(Rows(path))) << "\nthe daemon wrote: " << running.Output();
            ASSERT_TRUE(running.daemon.Stop(WAIT_MS));

            const QTemporaryDir folder;
            const QString alone = CopyOnItsOwn(moved, folder);
            EXPECT_EQ(
                Text(DriveChanges(Rows(alone)) + DriveChanges(Rows(path))), Text(pulled + pulled));
            const QStringList sound { QStringLiteral("ok") };
            EXPECT_EQ(Text(IntegrityCheck(path)), Text(sound));
            if (way.bMove) {
                EXPECT_EQ(Text(IntegrityCheck(alone)), Text(sound));
            }
            const QString output = running.daemon.Output();
            EXPECT_EQ(output.count(QStringLiteral("(Ox_Events.db) was moved or deleted")), 1)
                << output.toStdString();
            EXPECT_FALSE(output.contains(QStringLiteral("write-ahead log")))
                << output.toStdString();
            EXPECT_FALSE(output.contains(QStringLiteral("Could not record")))
                << output.toStdString();
        }
    }
}

// The file moved away and straight back (a slip undone) while a manager
// reads the event log, round after round: the daemon's connection that
// found it gone has let go of the names of its -wal and -shm, so the file
// is opened again only once neither connection is on it, with a pair that
// every other program finds. Another program reads each drive change as
// it comes, and so does a manager in the event log; however the daemon
// ends, even killed while a sqlite3 session holds the file and quits after
// it, each is in the file once, sound.
TEST(EventsFileDaemonTest, AFileMovedAwayAndStraightBackLosesNoEvent)
{
    const struct
    {
        const char *pName;
        Ending::How eHow;
        bool bHeld;
    } cases[] = { { "kill -9", Ending::Kill, false }, { "SIGTERM", Ending::Terminate, false },
        { "a sqlite3 session holding the file, kill -9", Ending::Kill, true } };
    // The monitor looks at the file every half second: the move back comes
    // before it has seen the move.
    const QStringList halfSecond = { QStringLiteral("-polling-time"), QStringLiteral("500"),
        QStringLiteral("-num-skip-cycles"), QStringLiteral("0") };
    for (const auto &way : cases) {
        SCOPED_TRACE(way.pName);
        RunningDaemon running(halfSecond);
        ASSERT_TRUE(running.bReady) << running.Output();
        const QString path = running.Path();
        const QString moved = path + QStringLiteral(".1");
        std::unique_ptr<SqliteShell> pShell;
        if (way.bHeld) {
            pShell = std::make_unique<SqliteShell>(path);
            ASSERT_TRUE(pShell->IsRunning());
            ASSERT_FALSE(pShell->Run(QStringLiteral("SELECT count(*) FROM Events;")).isEmpty());
        }
        QStringList changes;
        // The drive changes of the event log a manager is sent, oldest first.
        const auto logged = [&running] {
            QStringList messages = DriveChangeMessages(EventLogMessages(running.client));
            std::reverse(messages.begin(), messages.end());
            return messages;
        };
        for (int iRound = 0; iRound < 3; ++iRound) {
            SCOPED_TRACE(iRound);
            ASSERT_TRUE(QFile::rename(path, moved));
            // The main thread's connection looks at the file as it reads.
            logged();
            ASSERT_TRUE(MoveOver(moved, path));
            ASSERT_TRUE(running.ChangeSpare(iRound % 2 == 0)) << running.Output();
            changes << CALLED << INFO;
            EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)) == changes; }))
                << Text(DriveChanges(Rows(path))) << "\nthe daemon wrote: " << running.Output();
            EXPECT_EQ(Text(logged()), Text(changes));
        }
        ASSERT_TRUE(End(running, { way.pName, way.eHow }));
        if (pShell) {
            ASSERT_TRUE(pShell->Quit());
        }
        EXPECT_EQ(Text(DriveChanges(Rows(path))), Text(changes));
        EXPECT_EQ(Text(IntegrityCheck(path)), "ok");
        EXPECT_TRUE(DamageLines(running.daemon.Output()).isEmpty()) << running.Output();
    }
}

// SQLite copies the -wal into the file as the last connection of a process
// closes it, but not while another program has the file open. A stop of
// the daemon copies it all the same: the file holds every row on its own,
// so that one moved while the daemon is down lacks none.
TEST(EventsFileDaemonTest, TheDaemonsEndLeavesEveryRowInTheFileWhileAnotherProgramHasItOpen)
{
    for (const Ending &ending : ENDINGS) {
        if (ending.eHow == Ending::Kill)
            continue;
        SCOPED_TRACE(ending.pName);
        RunningDaemon running;
        ASSERT_TRUE(running.bReady) << running.Output();
        ASSERT_TRUE(running.client.LogIn());
        const QString path = running.Path();
        SqliteShell shell(path);
        ASSERT_TRUE(shell.IsRunning());
        ASSERT_FALSE(shell.Run(QStringLiteral("SELECT count(*) FROM Events;")).isEmpty());
        ASSERT_TRUE(running.daemon.Sim({ QStringLiteral("pull"), QStringLiteral("2") }));
        ASSERT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)).size() == 2; }, 10000))
            << running.Output();

        ASSERT_TRUE(End(running, ending));
        const QTemporaryDir folder;
        EXPECT_EQ(Text(DriveChanges(Rows(CopyOnItsOwn(path, folder)))), Text({ CALLED, INFO }));
        ASSERT_TRUE(shell.Quit());
    }
}

// The file moved just before the daemon was killed, before it could look:
// the newest rows were only in the -wal, which SQLite deletes as it makes a
// new file beside it. The next start sets it aside and says where; given
// back to the moved file, it holds them.
TEST(EventsFileDaemonTest, AWalLeftByAFileMovedJustBeforeACrashIsSetAside)
{
    RunningDaemon running;
    ASSERT_TRUE(running.bReady) << running.Output();
    const QString path = running.Path();
    const QString moved = path + QStringLiteral(".1");
    ASSERT_TRUE(running.daemon.Sim({ QStringLiteral("pull"), QStringLiteral("2") }));
    ASSERT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)).size() == 2; }, 10000))
        << running.Output();
    ASSERT_TRUE(running.daemon.Freeze());
    ASSERT_TRUE(QFile::rename(path, moved));
    ASSERT_TRUE(running.daemon.Kill());

    ASSERT_NE(running.daemon.Start(1, FAST), 0) << running.Output();
    ASSERT_TRUE(PullAfterTheNextRead(running.daemon));
    EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)).size() == 2; }, 10000))
        << running.Output();
    ASSERT_TRUE(running.daemon.Stop(WAIT_MS));

    const QStringList keptAs
        = QDir(running.daemon.WorkDir())
              .entryList({ QStringLiteral("Ox_Events.db-wal.*") }, QDir::Files);
    ASSERT_EQ(keptAs.size(), 1) << running.Output();
    const QString output = running.daemon.Output();
    EXPECT_EQ(output.count(QStringLiteral("the log is kept as ") + keptAs[0]), 1)
        << output.toStdString();
    ASSERT_TRUE(QFile::rename(
        QDir(running.daemon.WorkDir()).filePath(keptAs[0]), moved + QStringLiteral("-wal")));
    EXPECT_EQ(Text(DriveChanges(Rows(moved)) + DriveChanges(Rows(path))),
        Text({ CALLED, INFO, CALLED, INFO }));
    EXPECT_EQ(Text(IntegrityCheck(moved)), "ok");
}

// The exit command ends the daemon at once, yet the rows waiting for a file
// another program holds (the monitor's) are written when the file is free,
// or told lost with their count.
TEST(EventsFileDaemonTest, TheExitCommandWritesTheWaitingRowsOrTellsThemLost)
{
    for (const bool bStillHeld : { true, false }) {
        SCOPED_TRACE(bStillHeld ? "file still held" : "file free again");
        RunningDaemon running;
        ASSERT_TRUE(running.bReady) << running.Output();
        ASSERT_TRUE(running.client.LogIn());
        const QString path = running.Path();
        const qsizetype iBefore = Rows(path).size();

        DatabaseConnection pHolder = OpenRawConnection(path);
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
        ASSERT_TRUE(running.daemon.Sim({ QStringLiteral("pull"), QStringLiteral("2") }));
        ASSERT_TRUE(WaitForSlot(running.client, 2, false));
        if (!bStillHeld) {
            ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
        }

        OxExitDaemonCmd exit;
        ASSERT_TRUE(running.client.connex.Send(&exit));
        EXPECT_TRUE(running.client.WaitClosed());
        EXPECT_TRUE(running.daemon.WaitForExit(WAIT_MS)) << running.Output();
        if (bStillHeld) {
            ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
        }
        pHolder.reset();

        const QString output = running.daemon.Output();
        const QStringList written = Messages(Rows(path).mid(iBefore));
        if (bStillHeld) {
            EXPECT_TRUE(written.isEmpty()) << Text(written);
            EXPECT_TRUE(
                output.contains(QStringLiteral("Could not record an event in Ox_Events.db (")))
                << output.toStdString();
            // Each lost row named with its box, and its drive where it has one.
            for (const QString &message : { CALLED, INFO }) {
                EXPECT_TRUE(QRegularExpression(QStringLiteral(", box BOX00001(?:, drive [^:]+)?: ")
                    + QRegularExpression::escape(message) + QStringLiteral(" \\(it is lost\\)"))
                                .match(output)
                                .hasMatch())
                    << output.toStdString();
            }
        } else {
            EXPECT_EQ(Text(written), Text({ CALLED, INFO }));
            EXPECT_FALSE(output.contains(QStringLiteral("Could not record")))
                << output.toStdString();
        }
    }
}

// Rows that wait for a file another program holds, on the monitor's
// connection (a drive pulled) and on the main thread's (a refused mount),
// are in the log a manager is sent; once written, they are there once.
TEST(EventsFileDaemonTest, TheEventLogSentHoldsTheRowsWaitingOnEitherThread)
{
    RunningDaemon running;
    ASSERT_TRUE(running.bReady) << running.Output();
    ASSERT_TRUE(running.client.LogIn());
    DatabaseConnection pHolder = OpenRawConnection(running.Path());
    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
    ASSERT_TRUE(running.daemon.Sim({ QStringLiteral("pull"), QStringLiteral("2") }));
    ASSERT_TRUE(WaitForSlot(running.client, 2, false));
    OxMountDriveCmd mount;
    mount.SetBoxSerialNumber(QStringLiteral("BOX00001"));
    mount.SetDriveID(0);
    mount.SetMountDrive(true);
    const QString refused = QStringLiteral(
        "The drive in slot 0 was not mounted: it is the slot's own drive already.");
    EXPECT_TRUE(IsReply(
        running.client.ExchangeAs<OxCommand>(&mount).get(), OxCommand::RESULT_FAILURE, refused));

    const QStringList whileHeld = EventLogMessages(running.client);
    EXPECT_FALSE(Messages(Rows(running.Path())).contains(refused));
    QStringList newest = whileHeld.mid(0, 3);
    QStringList expected { CALLED, INFO, refused };
    std::sort(newest.begin(), newest.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Text(newest), Text(expected)) << Text(whileHeld);
    EXPECT_LT(whileHeld.indexOf(INFO), whileHeld.indexOf(CALLED));

    ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
    ASSERT_TRUE(WaitUntil([&] {
        const QStringList stored = Messages(Rows(running.Path()));
        return stored.contains(refused) && stored.contains(INFO);
    })) << running.Output();
    QStringList written = EventLogMessages(running.client);
    QStringList held = whileHeld;
    std::sort(written.begin(), written.end());
    std::sort(held.begin(), held.end());
    EXPECT_EQ(Text(written), Text(held));
}

// A reader that held the file while many rows went in (a forgotten sqlite3
// session) leaves a large -wal; once it is gone the daemon's periodic hook
// brings it under the limit, with no further event.
TEST(EventsFileDaemonTest, TheWalReturnsUnderItsLimitOnceALongReaderLeaves)
{
    RunningDaemon running;
    ASSERT_TRUE(running.bReady) << running.Output();
    const QString wal = running.Path() + QStringLiteral("-wal");
    HeldRead reader(running.Path());
    ASSERT_TRUE(reader.IsHolding());
    {
        DatabaseConnection pWriter = OpenRawConnection(running.Path());
        QList<EventRow> rows;
        for (int i = 0; i < 100; ++i)
            rows.append(
                NewEventRow(QString(), QString(), QString(), QString(2000, QLatin1Char('x'))));
        for (int iBatch = 0; iBatch < 40 && FileSize(wal) <= 2 * EVENTS_WAL_LIMIT_BYTES; ++iBatch)
            ASSERT_FALSE(InsertEvents(pWriter.get(), rows).isValid());
    }
    ASSERT_GT(FileSize(wal), EVENTS_WAL_LIMIT_BYTES);
    // Held on: nothing can shrink it.
    QThread::msleep(500);
    EXPECT_GT(FileSize(wal), EVENTS_WAL_LIMIT_BYTES);

    ASSERT_TRUE(reader.End());
    EXPECT_TRUE(WaitUntil([&] { return FileSize(wal) < EVENTS_WAL_LIMIT_BYTES; }))
        << FileSize(wal) << " bytes";
}

} // namespace
