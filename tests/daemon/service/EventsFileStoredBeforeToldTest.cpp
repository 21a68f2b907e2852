// The real OxDaemon program while its events file is emptied, moved or
// copied away, or its disk is full: an event a manager was told of through
// the status broadcast is in a file by then, one whose copy into the file
// another program's checkpoint lock held back reaches the archive or the
// new file, and every event is stored or told lost.

#include "CheckpointLock.h"
#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"
#include "MonitorTestSupport.h"
#include "SmallDisk.h"
#include "SqliteShell.h"

#include "EmulatedStateFile.h"
#include "OxConfigCmd.h"
#include "OxPhysDrive.h"
#include "OxSystem.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <iostream>
#include <memory>
#include <random>

#include <unistd.h>

using namespace DaemonTest;

namespace {

// The monitor looks at the file every half second.
const QStringList HALF_SECOND = { QStringLiteral("-polling-time"), QStringLiteral("500"),
    QStringLiteral("-num-skip-cycles"), QStringLiteral("0") };

// A seed of its own for each run, printed so that a failing run can be
// repeated with OX_TEST_SEED.
unsigned Seed()
{
    bool bGiven = false;
    const unsigned uiGiven = qEnvironmentVariable("OX_TEST_SEED").toUInt(&bGiven);
    const unsigned uiSeed = bGiven ? uiGiven : std::random_device()();
    std::cout << "[   seed   ] OX_TEST_SEED=" << uiSeed << std::endl;
    return uiSeed;
}

constexpr int DRIVES_PER_BOX = 5;

QString BoxSerial(int iBox)
{
    return QStringLiteral("BOX%1").arg(iBox + 1, 5, 10, QLatin1Char('0'));
}

bool Empty(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

// What an administrator does to the file just before a drive changes.
struct Switch
{
    const char *pName;
    enum What { EmptyIt, EmptyItHeld, MoveIt } eWhat;
};
const Switch SWITCHES[] = { { "emptied", Switch::EmptyIt },
    { "emptied while a sqlite3 session holds it idle", Switch::EmptyItHeld },
    { "moved", Switch::MoveIt } };

void PrintTo(const Switch &way, std::ostream *pOut)
{
    *pOut << way.pName;
}

class EventsFileStoredBeforeToldTest : public ::testing::TestWithParam<Switch>
{
};

// The drive-change rows of the file, without their dates: a pull and a put
// back read differently.
QStringList ChangeRows(const QString &path)
{
    QStringList changes;
    for (const QString &row : Rows(path)) {
        if (!DriveChangeMessages({ row.section(QLatin1Char('|'), 4) }).isEmpty())
            changes << row.section(QLatin1Char('|'), 1);
    }
    return changes;
}

// The rows of the last drive change in the file.
QStringList LastChange(const QString &path)
{
    const QStringList changes = ChangeRows(path);
    return changes.mid(qMax<qsizetype>(0, changes.size() - 2));
}

// The files the daemon kept aside in the folder, without their -wal and
// -shm.
QStringList SetAside(const QString &folder)
{
    QStringList kept;
    for (const QString &name :
        QDir(folder).entryList({ QStringLiteral("Ox_Events.db.set-aside-*") }, QDir::Files)) {
        if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm")))
            kept << QDir(folder).filePath(name);
    }
    return kept;
}

// Waits (bounded) until the daemon's read of box0 let the armed pull of its
// hot spare happen: its next refresh, a polling interval later, finds it.
bool WaitForTheArmedPull(const DaemonProcess &daemon)
{
    const QString box = QDir(daemon.WorkDir()).filePath(QStringLiteral("boxes/box0.img"));
    QDeadlineTimer deadline(WAIT_MS);
    while (!deadline.hasExpired()) {
        EmulatedBoxState state;
        if (EmulatedStateFile::Load(box, state) && !state.GetChip().GetDrive(2).bPluggedIn)
            return true;
        QThread::msleep(2);
    }
    return false;
}

// The daemon's word that it found the file emptied, moved or no database.
const QRegularExpression SWITCH_TOLD(
    QStringLiteral("\\(Ox_Events\\.db\\) (was emptied|was moved or deleted|is no database)"));

// Whether a broadcast that came already, or comes within a few
// milliseconds, shows the hot spare pulled: the refresh that found it came
// before the switch.
bool ToldOfThePullAlready(TestClient &manager)
{
    constexpr int IN_FLIGHT_MS = 10;
    bool bTold = false;
    while (std::unique_ptr<OxObject> pObject
        = manager.WaitFor(OxObject::TYPE_CONFIG_CMD, IN_FLIGHT_MS)) {
        auto *pCommand = dynamic_cast<OxConfigCmd *>(pObject.get());
        auto *pSystem = pCommand ? dynamic_cast<OxSystem *>(pCommand->GetObject()) : nullptr;
        OxPhysDrive *pDrive = MonitorTest::FindDrive(pSystem, "BOX00001", 2);
        bTold = bTold || (pDrive && !pDrive->IsPluggedIn());
    }
    return bTold;
}

// The hot spare is pulled just after the daemon reads the box, the file is
// switched 0 to 300 ms later, and the daemon is killed as soon as a manager
// reads the broadcast that shows the pull (the refresh after the switch
// finds it): a daemon started again finds the pull's rows in the file at
// the path, or in the file moved away.
TEST_P(EventsFileStoredBeforeToldTest, AChangeAManagerWasToldOfIsInAFileWhenTheDaemonIsKilled)
{
    constexpr int ROUNDS = 10;
    // Rounds whose switch came too late for the refresh that found the pull
    // (a slow machine) do not count.
    constexpr int MAX_TRIES = 2 * ROUNDS;
    const Switch &way = GetParam();
    std::mt19937 random(Seed());
    // Most of a polling interval after the read, before the refresh that
    // finds the pull: the switch lands before or after the other thread's
    // look at the file.
    std::uniform_int_distribution<int> delay(0, 300);
    RunningDaemon running(HALF_SECOND);
    ASSERT_TRUE(running.bReady) << running.Output();
    const QString path = running.Path();
    const QString moved = path + QStringLiteral(".1");
    // How a pull and a put back read, before anything is switched.
    ASSERT_TRUE(running.ChangeSpare(true));
    ASSERT_TRUE(running.ChangeSpare(false));
    ASSERT_TRUE(WaitUntil([&] { return ChangeRows(path).size() == 4; })) << running.Output();
    const QStringList pulled = ChangeRows(path).mid(0, 2);
    const QStringList putBack = ChangeRows(path).mid(2, 2);
    ASSERT_NE(pulled, putBack);

    // A manager logged in, as a new one is after each start.
    auto pManager = std::make_unique<TestClient>();
    ASSERT_TRUE(pManager->Connect(running.port));
    ASSERT_TRUE(pManager->LogIn());
    int iRounds = 0;
    for (int iRound = 0; iRound < MAX_TRIES && iRounds < ROUNDS; ++iRound) {
        const int iDelayMs = delay(random);
        SCOPED_TRACE(::testing::Message()
            << "round " << iRound << ", the switch " << iDelayMs << " ms after the pull");
        if (iRound > 0) {
            ASSERT_TRUE(running.daemon.Sim({ QStringLiteral("insert"), QStringLiteral("2") }));
            ASSERT_TRUE(WaitForSlot(*pManager, 2, true)) << running.Output();
        }
        std::unique_ptr<SqliteShell> pHolder;
        if (way.eWhat == Switch::EmptyItHeld) {
            pHolder = std::make_unique<SqliteShell>(path);
            ASSERT_TRUE(pHolder->IsRunning());
            ASSERT_FALSE(pHolder->Run(QStringLiteral("SELECT count(*) FROM Events;")).isEmpty());
        }
        ASSERT_TRUE(running.daemon.Sim(
            { QStringLiteral("pull"), QStringLiteral("2"), QStringLiteral("--after-read") }));
        ASSERT_TRUE(WaitForTheArmedPull(running.daemon));
        QThread::msleep(ulong(iDelayMs));
        const bool bToldBefore = ToldOfThePullAlready(*pManager);
        const bool bStoredBefore = LastChange(path) == pulled;
        const qsizetype iOutputBefore = running.daemon.Output().size();
        const QStringList keptBefore = SetAside(running.daemon.WorkDir());
        ASSERT_TRUE(way.eWhat == Switch::MoveIt ? MoveOver(path, moved) : Empty(path));
        ASSERT_TRUE(bToldBefore || WaitForSlot(*pManager, 2, false)) << running.Output();
        ASSERT_TRUE(running.daemon.Kill());
        // Otherwise the refresh that found the pull came before the switch:
        // told or stored by then, or the daemon killed before it looked at
        // the file again.
        const bool bCounts = !bToldBefore && !bStoredBefore
            && SWITCH_TOLD.match(running.daemon.Output().mid(iOutputBefore)).hasMatch();

        running.port = running.daemon.Start(1, HALF_SECOND);
        ASSERT_NE(running.port, 0) << running.Output();
        pManager = std::make_unique<TestClient>();
        ASSERT_TRUE(pManager->Connect(running.port));
        ASSERT_TRUE(pManager->LogIn());
        // The file at the path holds the events after the switch alone; the
        // moved file ends with the spare put back, unless it took the pull.
        QStringList found = ChangeRows(path);
        if (way.eWhat == Switch::MoveIt && found.isEmpty())
            found = LastChange(moved);
        // Emptied as the daemon copied the pull into it, the file got pages
        // back and was kept aside with them.
        for (const QString &kept : SetAside(running.daemon.WorkDir())) {
            if (found.isEmpty() && !keptBefore.contains(kept))
                found = LastChange(kept);
        }
        if (bCounts) {
            ++iRounds;
            EXPECT_EQ(Text(found), Text(pulled)) << "at the path: " << Text(ChangeRows(path))
                                                 << "\nmoved away: " << Text(ChangeRows(moved))
                                                 << "\nthe daemon wrote: " << running.Output();
        }
        if (pHolder) {
            ASSERT_TRUE(pHolder->Quit());
        }
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(HasFailure() || iRounds == ROUNDS)
        << "only " << iRounds << " rounds had the switch before the refresh that found the pull";
}

std::string SwitchName(const ::testing::TestParamInfo<Switch> &info)
{
    static const char *const NAMES[] = { "Emptied", "EmptiedWhileHeld", "Moved" };
    return NAMES[info.param.eWhat];
}

INSTANTIATE_TEST_SUITE_P(
    Switches, EventsFileStoredBeforeToldTest, ::testing::ValuesIn(SWITCHES), SwitchName);

// A copy of the file alone taken away before the next event: as
// copytruncate does, or as a rename followed by a compression (read on its
// own, then deleted).
struct TakeAway
{
    const char *pName;
    bool bRename;
};
const TakeAway TAKE_AWAYS[]
    = { { "cp, then : >", false }, { "mv, then the moved file read alone and deleted", true } };

// A drive change committed while another program holds the checkpoint lock
// is not in the file itself yet: it must reach the archive or the new file.
TEST(EventsFileCheckpointLockTest, AChangeWhoseCopyALockHeldBackIsInTheArchiveOrTheNewFile)
{
    for (const TakeAway &way : TAKE_AWAYS) {
        SCOPED_TRACE(way.pName);
        RunningDaemon running(HALF_SECOND);
        ASSERT_TRUE(running.bReady) << running.Output();
        const QString path = running.Path();
        ASSERT_TRUE(running.ChangeSpare(true));
        CheckpointLock lock(path + QStringLiteral("-shm"));
        ASSERT_TRUE(lock.IsHeld());
        ASSERT_TRUE(running.ChangeSpare(false));

        const QTemporaryDir folder;
        const QString archive = folder.filePath(QStringLiteral("archive.db"));
        const qsizetype iBeforeSwitch = running.daemon.Output().size();
        if (way.bRename) {
            const QString moved = path + QStringLiteral(".1");
            ASSERT_TRUE(MoveOver(path, moved));
            ASSERT_TRUE(QFile::copy(moved, archive));
            ASSERT_TRUE(QFile::remove(moved));
        } else {
            ASSERT_TRUE(QFile::copy(path, archive));
            ASSERT_TRUE(Empty(path));
        }
        lock.Release();
        // The daemon's word that it found the file switched, then the stop,
        // which writes what waits.
        EXPECT_TRUE(WaitUntil([&] {
            return SWITCH_TOLD.match(running.daemon.Output().mid(iBeforeSwitch)).hasMatch();
        })) << running.Output();
        ASSERT_TRUE(running.daemon.Stop(WAIT_MS));

        const QStringList archived = DriveChanges(Rows(archive));
        const QStringList after = DriveChanges(Rows(path));
        const QStringList both { CALLED, INFO, CALLED, INFO };
        EXPECT_TRUE(archived == both || after == QStringList({ CALLED, INFO }))
            << "archived: " << Text(archived) << "\nafter: " << Text(after)
            << "\nthe daemon wrote: " << running.Output();
        EXPECT_EQ(Text(IntegrityCheck(archive)), "ok");
    }
}

// ---- a full disk ------------------------------------------------------------

// Every slot of every box pulled, or put back.
void ChangeEveryDrive(const QStringList &boxes, bool bPull)
{
    for (const QString &box : boxes) {
        QString error;
        EXPECT_TRUE(EmulatedStateFile::Update(
            box,
            [bPull](EmulatedBoxState &state, QStringList &) {
                EmulatedChip &chip = state.GetChip();
                for (int iSlot = 0; iSlot < DRIVES_PER_BOX; ++iSlot) {
                    if (bPull)
                        chip.PullDrive(iSlot);
                    else
                        chip.InsertDrive(iSlot, chip.GetLastPulledDrive(iSlot));
                }
                return true;
            },
            &error))
            << error.toStdString();
    }
}

// Waits for the broadcast that shows every slot of every box pulled or
// filled.
::testing::AssertionResult WaitForEveryDrive(TestClient &client, int iBoxes, bool bPluggedIn)
{
    // On a full disk every event past the bound tries the waiting rows
    // again, which the sanitizer builds make many times slower.
    QDeadlineTimer deadline(6 * WAIT_MS);
    QString lastOther;
    while (!deadline.hasExpired()) {
        std::unique_ptr<OxObject> pObject
            = client.WaitFor(OxObject::TYPE_CONFIG_CMD, int(deadline.remainingTime()));
        auto *pCommand = dynamic_cast<OxConfigCmd *>(pObject.get());
        auto *pSystem = pCommand ? dynamic_cast<OxSystem *>(pCommand->GetObject()) : nullptr;
        if (!pSystem)
            continue;
        QStringList others;
        for (int iBox = 0; iBox < iBoxes; ++iBox) {
            const QByteArray serial = BoxSerial(iBox).toLatin1();
            for (int iSlot = 0; iSlot < DRIVES_PER_BOX; ++iSlot) {
                OxPhysDrive *pDrive = MonitorTest::FindDrive(pSystem, serial.constData(), iSlot);
                if (!pDrive || pDrive->IsPluggedIn() != bPluggedIn)
                    others << QStringLiteral("%1 slot %2%3")
                                  .arg(QString::fromLatin1(serial))
                                  .arg(iSlot)
                                  .arg(pDrive ? QString() : QStringLiteral(" missing"));
            }
        }
        if (others.isEmpty())
            return ::testing::AssertionSuccess();
        lastOther = others.join(QStringLiteral(", "));
    }
    return ::testing::AssertionFailure()
        << "no broadcast showed every drive " << (bPluggedIn ? "back" : "pulled")
        << "; the last one not: " << lastOther.toStdString();
}

// More than a thousand drive changes while the daemon's disk is full, then
// the room given back and the daemon stopped: each change is in the file or
// counted in what the system log says was lost.
TEST(EventsFileFullDiskTest, EveryEventIsStoredOrToldLost)
{
    constexpr int BOXES = 8;
    constexpr int ROUNDS = 16; // 16 x 8 boxes x 5 drives x 2 rows: 1280
    DaemonProcess daemon;
    const QTemporaryDir boxFolder;
    QStringList boxes;
    for (int iBox = 0; iBox < BOXES; ++iBox) {
        EmulatedBoxState state;
        QString error;
        ASSERT_TRUE(state.GetChip().Build(JbodSpec(BoxSerial(iBox), DRIVES_PER_BOX), &error))
            << error.toStdString();
        boxes << boxFolder.filePath(QStringLiteral("box%1.img").arg(iBox));
        ASSERT_TRUE(EmulatedStateFile::Create(boxes.last(), state, true, &error))
            << error.toStdString();
    }
    daemon.SetEnvironmentValue(
        QStringLiteral("OXDAEMON_DEVICES"), QStringLiteral("emu:") + boxFolder.path());
    const SmallDisk disk(daemon.WorkDir(), "2m");
    if (!disk.IsMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.Refusal();
    const quint16 port = daemon.Start(BOXES, FAST);
    ASSERT_NE(port, 0) << daemon.Output().toStdString();
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.LogIn());
    const QString path = QDir(daemon.WorkDir()).filePath(QStringLiteral("Ox_Events.db"));
    const qsizetype iBefore = DriveChanges(Rows(path)).size();

    const QString filler = QDir(daemon.WorkDir()).filePath(QStringLiteral("filler"));
    ASSERT_TRUE(FillUp(filler));
    int iExpected = 0;
    for (int iRound = 0; iRound < ROUNDS; ++iRound) {
        const bool bPull = iRound % 2 == 0;
        ChangeEveryDrive(boxes, bPull);
        ASSERT_TRUE(WaitForEveryDrive(client, BOXES, !bPull)) << daemon.Output().toStdString();
        iExpected += 2 * BOXES * DRIVES_PER_BOX;
    }
    ASSERT_TRUE(QFile::remove(filler));
    // The room back, the daemon writes what waits at its next look.
    WaitUntil([&] {
        return DriveChanges(Rows(path)).size() - iBefore
            + CountToldLost(daemon.Output().split(QLatin1Char('\n')))
            >= iExpected;
    });
    ASSERT_TRUE(daemon.Stop(WAIT_MS));

    const int iStored = int(DriveChanges(Rows(path)).size() - iBefore);
    const QString output = daemon.Output();
    const int iToldLost = CountToldLost(output.split(QLatin1Char('\n')));
    EXPECT_GE(iStored + iToldLost, iExpected)
        << iStored << " stored, " << iToldLost << " told lost; the daemon wrote:\n"
        << output.toStdString();
}

// The disk full, the file removed, then a drive change: no new file can be
// made whole, so none takes the path, nothing half made stays beside it and
// no file is called damaged; the change waits, and reaches the file made
// once there is room again.
TEST(EventsFileFullDiskTest, ANewFileTakesThePathOnlyWhole)
{
    DaemonProcess daemon;
    const QDir folder(daemon.WorkDir());
    // The box stays off the small disk, where oxboxsim can store it, behind
    // a link where the daemon and oxboxsim look for it.
    const QTemporaryDir boxFolder;
    ASSERT_TRUE(QFile::copy(folder.filePath(QStringLiteral("boxes/box0.img")),
        boxFolder.filePath(QStringLiteral("box0.img"))));
    const SmallDisk disk(daemon.WorkDir(), "2m");
    if (!disk.IsMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.Refusal();
    ASSERT_TRUE(QFile::link(boxFolder.path(), folder.filePath(QStringLiteral("boxes"))));
    ASSERT_NE(daemon.Start(1, HALF_SECOND), 0) << daemon.Output().toStdString();
    const QString path = folder.filePath(QStringLiteral("Ox_Events.db"));
    const QString filler = folder.filePath(QStringLiteral("filler"));
    ASSERT_TRUE(FillUp(filler));
    ASSERT_TRUE(QFile::remove(path));
    const qsizetype iBeforePull = daemon.Output().size();
    ASSERT_TRUE(daemon.Sim({ QStringLiteral("pull"), QStringLiteral("2") }));
    // The change seen and its rows kept waiting: a try at a new file has
    // failed. The daemon tries again at each polling interval: a try's own
    // file is there while it lasts, but none outlives it.
    const QString waits = QStringLiteral("(it waits to be written)");
    ASSERT_TRUE(WaitUntil([&] { return daemon.Output().indexOf(waits, iBeforePull) >= 0; }))
        << daemon.Output().toStdString();
    QStringList left;
    EXPECT_TRUE(WaitUntil([&] {
        left = folder.entryList({ QStringLiteral("Ox_Events.db.*") }, QDir::Files);
        return left.isEmpty();
    })) << Text(left);

    ASSERT_TRUE(QFile::remove(filler));
    const QStringList change { CALLED, INFO };
    EXPECT_TRUE(WaitUntil([&] { return DriveChanges(Rows(path)) == change; })) << Text(
        DriveChanges(Rows(path))) << "\nthe daemon wrote: " << daemon.Output().toStdString();
    ASSERT_TRUE(daemon.Stop(WAIT_MS));
    const QString output = daemon.Output();
    EXPECT_FALSE(output.contains(QLatin1String("no database, or a damaged one")))
        << output.toStdString();
    EXPECT_EQ(Text(DriveChanges(Rows(path))), Text(change));
}

} // namespace
