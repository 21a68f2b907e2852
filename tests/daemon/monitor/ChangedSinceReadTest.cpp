// Decisions taken on a snapshot meet a box that changed after it was read:
// what changed is never written over, a member that failed is never a copy
// source, and the change is reported.

#include "HwTestSupport.h"
#include "MonitorTestSupport.h"

#include "CommandSector.h"
#include "OxCharCodes.h"
#include "OxCommand.h"
#include "OxLogicalVolume.h"
#include "OxMonitor.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "OxSystem.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>
#include <tuple>
#include <utility>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

// BOX00001: volume 0 mirrored over slots 0 and 1 with slot 2 its hot spare,
// volume 1 mirrored over slots 3 and 4. Copies move only when told.
class ChangedSinceReadTest : public MonitorFixture
{
protected:
    void CreateBoxes() override
    {
        EmulatedBoxSpec spec = MirrorSpec(QStringLiteral("BOX00001"));
        spec.aDrives[3] = Drive(QStringLiteral("BOX00001-3"), 8 * SECTORS_PER_CHUNK);
        spec.aDrives[4] = Drive(QStringLiteral("BOX00001-4"), 8 * SECTORS_PER_CHUNK);
        CreateBox(0, spec);
        ChangeBox(0, [](EmulatedBoxState &state) {
            AddMirrorEntry(state.GetChip(), 1, 1, 3, 4, 8);
            state.GetChip().SetRebuildStep(0);
        });
    }

    // The monitor at work under policy 1, comparing at every cycle.
    void WatchUnderPolicy1()
    {
        pTheDaemon->SetRebuildPolicy(OxCommand::REBUILD_IMMEDIATE);
        Monitor()->SetNumSkipCycles(0);
        Monitor()->StartWatching();
        TakeMessages();
    }

    // Held back until the monitor's next refresh has read the map table (or
    // as many times as given): the change falls between its reading and its
    // writing.
    void ArmAfterRead(EmulatedChip::ArmedFault fault, int iSlot, int iMapReads = 1)
    {
        ChangeBox(0, [=](EmulatedBoxState &state) {
            ASSERT_TRUE(state.GetChip().ArmAfterMapRead(fault, iSlot, -1, iMapReads));
        });
    }

    // What a rebuild start changes in the snapshot (the bad member's place,
    // the volume's hot spare), as read before it.
    struct StartSeen
    {
        OxPhysPartition *pGood = nullptr;
        OxPhysDrive *pBadDrive = nullptr;
        quint64 uiBadStart = 0;
        OxLogicalVolume *pVolume = nullptr;
        OxPhysDrive *pSpare = nullptr;
        unsigned uiSparePartitions = 0;
    };

    // Slot 1's drive pulled and its member failed, queued on a snapshot read
    // now: its rebuild goes onto the spare in slot 2. pSeen, when given,
    // gets what the start changes in that snapshot.
    std::unique_ptr<OxSystem> QueueRebuildOntoSpare(StartSeen *pSeen = nullptr)
    {
        ChangeBox(0, [](EmulatedBoxState &state) {
            state.GetChip().PullDrive(1);
            state.GetChip().FailMirrorMember(1, 0);
        });
        std::unique_ptr<OxSystem> pSystem = Refresh();
        OxPhysPartition *pBad = FindPartition(pSystem.get(), "BOX00001", 1);
        EXPECT_NE(pBad, nullptr);
        if (pBad)
            WithDevice(
                0, [&](HardwareInterface *) { Monitor()->AddPartitionToRebuildQueue(pBad); });
        if (pBad && pSeen)
            *pSeen = SeeStart(pSystem.get(), pBad);
        return pSystem;
    }

    // Taken from the snapshot before the start.
    static StartSeen SeeStart(OxSystem *pSystem, OxPhysPartition *pBad)
    {
        OxLogicalVolume *pVolume = pBad->GetLogicalVolume();
        OxPhysDrive *pSpare = pVolume->GetHotSpareDrive();
        return { FindPartition(pSystem, "BOX00001", 0), pBad->GetDrive(), pBad->GetStartLBA(),
            pVolume, pSpare, pSpare ? pSpare->GetNumPartitions() : 0 };
    }

    // Nothing reached the chip since before: no copy, the same map tables,
    // hot spares and identities.
    void ExpectNothingWritten(const EmulatedChip &before) const
    {
        const EmulatedChip after = Chip();
        EXPECT_EQ(after.GetRebuild().ucStatus, EmulatedChip::REBUILD_IDLE);
        for (const auto &[iSpace, iAddress, iLength] :
            { std::tuple(8, 0x1000, 1024), std::tuple(0, 0xF000, 1024), std::tuple(0, 0xF900, 18),
                std::tuple(0, 0xFC00, 320) })
            EXPECT_EQ(after.ReadMemory(iSpace, quint32(iAddress), iLength),
                before.ReadMemory(iSpace, quint32(iAddress), iLength))
                << iAddress;
    }

    // A start that wrote nothing leaves the snapshot showing the box as it
    // was read, for the next comparison.
    static void ExpectAsSeen(const StartSeen &seen)
    {
        OxPhysPartition *pMember = seen.pBadDrive->FindPartition(seen.uiBadStart);
        ASSERT_NE(pMember, nullptr);
        EXPECT_EQ(pMember->GetMirrorPartner(), seen.pGood);
        EXPECT_EQ(seen.pVolume->GetHotSpareDrive(), seen.pSpare);
        EXPECT_EQ(seen.pSpare->GetNumPartitions(), seen.uiSparePartitions);
    }

    // The drives, by serial number, of the partitions whose change the
    // comparison handled.
    QStringList ChangedPartitionDrives()
    {
        QStringList drives;
        QSqlQuery query(*pTheDaemon->GetEventsDatabase()->Database());
        EXPECT_TRUE(
            query.exec(QStringLiteral("SELECT DriveSN, Message FROM Events ORDER BY rowid")));
        while (query.next()) {
            if (DecodeCharCodes(query.value(1).toString())
                == QStringLiteral("HandleStatusChange/partitions called....\n"))
                drives << DecodeCharCodes(query.value(0).toString());
        }
        return drives;
    }

    EmulatedChip Chip() const { return LoadBox(0).GetChip(); }
};

TEST_F(ChangedSinceReadTest, AMemberThatFailsMeanwhileIsReportedAndNeverACopySource)
{
    WatchUnderPolicy1();
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().PullDrive(1); });
    ArmAfterRead(EmulatedChip::ARMED_FAIL_MEMBER, 0);
    ASSERT_TRUE(Monitor()->RunCycle());

    // The pulled drive's member is not marked over its failed partner, and
    // nothing is copied from the partner.
    const EmulatedChip chip = Chip();
    EXPECT_EQ(MemberState(chip, 0, 0), 3u);
    EXPECT_EQ(MemberState(chip, 0, 1), 0u);
    EXPECT_EQ(chip.GetRebuild().ucStatus, EmulatedChip::REBUILD_IDLE);
    const QStringList messages = TakeMessages();
    EXPECT_TRUE(messages.contains(
        QStringLiteral("The partitions of drive 1 were not marked failed: the box changed since "
                       "it was read (the member of volume 0 on drive 0 failed).\n")))
        << messages.join('|').toStdString();
    EXPECT_EQ(messages.filter(QStringLiteral("Sent Email for")),
        QStringList { QStringLiteral("Sent Email for 'Drive Unplugged': BOX00001:1") });

    // The next comparison sees the failure as any other.
    ASSERT_TRUE(Monitor()->RunCycle());
    EXPECT_TRUE(
        TakeMessages().contains(QStringLiteral("HandleStatusChange/partitions called....\n")));
    EXPECT_EQ(QueueCount(0), 1);
    EXPECT_EQ(Chip().GetRebuild().ucStatus, EmulatedChip::REBUILD_IDLE);
}

TEST_F(ChangedSinceReadTest, AChangeElsewhereIsKeptAndTheDecisionStillTaken)
{
    WatchUnderPolicy1();
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().PullDrive(1); });
    ArmAfterRead(EmulatedChip::ARMED_FAIL_MEMBER, 4);
    ASSERT_TRUE(Monitor()->RunCycle());

    // Marked failed in what the chip holds: the other volume's failure stays.
    EmulatedChip chip = Chip();
    EXPECT_EQ(MemberState(chip, 0, 1), 3u);
    EXPECT_EQ(MemberState(chip, 1, 1), 3u);
    // The whole configuration a rebuild onto the spare writes would go over
    // it: that waits for the next comparison.
    EXPECT_EQ(chip.GetRebuild().ucStatus, EmulatedChip::REBUILD_IDLE);
    EXPECT_TRUE(TakeMessages().contains(
        QStringLiteral("Rebuild not started: the box changed since it was read (the member of "
                       "volume 1 on drive 4 failed).\n")));

    ASSERT_TRUE(Monitor()->RunCycle());
    chip = Chip();
    EXPECT_EQ(chip.GetRebuild().ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(chip.GetRebuild().iSourceDrive, 0);
    EXPECT_EQ(chip.GetRebuild().aiDestDrive[0], 2);
    EXPECT_EQ(MemberState(chip, 1, 1), 3u);
    EXPECT_TRUE(
        TakeRaised().contains(QStringLiteral("Partition Rebuild Start': BOX00001:BOX00001-2:0")));
}

TEST_F(ChangedSinceReadTest, ADrivePulledBeforeItsMountIsNotMounted)
{
    WatchUnderPolicy1();
    ChangeBox(0, [](EmulatedBoxState &state) {
        state.GetChip().ReplaceDrive(1, Drive(QStringLiteral("NEWDRIVE"), 8 * SECTORS_PER_CHUNK));
    });
    ArmAfterRead(EmulatedChip::ARMED_PULL, 1);
    ASSERT_TRUE(Monitor()->RunCycle());

    const EmulatedChip chip = Chip();
    EXPECT_EQ(chip.GetExpectedSerialNumber(1), QStringLiteral("BOX00001-1"));
    EXPECT_EQ(chip.GetLastPulledDrive(1).strSerialNumber, QStringLiteral("NEWDRIVE"));
    EXPECT_EQ(chip.GetLastPulledDrive(1).uiMountCount, 0u);
    EXPECT_EQ(MemberState(chip, 0, 1), 0u);
    const QStringList messages = TakeMessages();
    EXPECT_TRUE(messages.contains(
        QStringLiteral("The drive in slot 1 was not mounted: the box changed since it was read "
                       "(the drive in slot 1 was pulled).\n")))
        << messages.join('|').toStdString();
    EXPECT_EQ(messages.filter(QStringLiteral("Sent Email for")),
        QStringList { QStringLiteral("Sent Email for 'New Drive Inserted': BOX00001:NEWDRIVE") });

    ASSERT_TRUE(Monitor()->RunCycle());
    EXPECT_TRUE(TakeRaised().contains(QStringLiteral("Drive Unplugged': BOX00001:1")));
}

// ---- the end of a copy meets a member that failed after the map was read --------------

// A member of BOX00001 by its slot: volume 0 is entry 0 over slots 0 and 1,
// volume 1 entry 1 over slots 3 and 4.
unsigned SlotState(const EmulatedChip &chip, int iSlot)
{
    return iSlot < 3 ? MemberState(chip, 0, iSlot) : MemberState(chip, 1, iSlot - 3);
}

struct CopyEndCase
{
    const char *name;
    std::function<void(EmulatedChip &)> end; // before the refresh; none: the failure ends it
    int iFailingSlot; // fails right after the refresh read the map table
    int iFailingEntry;
    // The copy's destination on the chip after that refresh: under policy 1
    // a copy that stopped or failed starts again from its good source.
    unsigned uiDestination;
};

class CopyEndTest : public ChangedSinceReadTest, public ::testing::WithParamInterface<CopyEndCase>
{
};

// A copy from slot 0 onto slot 1 ends (completes, stops, fails, or fails
// because its source fails) while a member fails between the refresh's map
// read and the write that records the end: the failure stays on the chip,
// is reported once, and nothing is ever copied from a failed member.
TEST_P(CopyEndTest, KeepsAndReportsTheFailureAndCopiesNothingFromIt)
{
    const CopyEndCase &row = GetParam();
    WatchUnderPolicy1();
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().FailMirrorMember(1, 0); });
    ASSERT_TRUE(Monitor()->RunCycle());
    ASSERT_EQ(Chip().GetRebuild().ucStatus, EmulatedChip::REBUILD_RUNNING);
    ASSERT_EQ(Chip().GetRebuild().iSourceDrive, 0);
    ASSERT_EQ(Chip().GetRebuild().aiDestDrive[0], 1);
    TakeMessages();

    ChangeBox(0, [&row](EmulatedBoxState &state) {
        if (row.end)
            row.end(state.GetChip());
        ASSERT_TRUE(state.GetChip().ArmAfterMapRead(
            EmulatedChip::ARMED_FAIL_MEMBER, row.iFailingSlot, row.iFailingEntry));
    });
    QStringList messages;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Monitor()->RunCycle());
        messages << TakeMessages();
        const EmulatedChip chip = Chip();
        // Failed, or being rebuilt: never written back to normal.
        EXPECT_NE(SlotState(chip, row.iFailingSlot), 0u) << "cycle " << i;
        const EmulatedChip::Rebuild &rebuild = chip.GetRebuild();
        if (rebuild.ucStatus == EmulatedChip::REBUILD_RUNNING) {
            EXPECT_EQ(SlotState(chip, rebuild.iSourceDrive), 0u) << "cycle " << i;
        }
        if (i == 0) {
            EXPECT_EQ(SlotState(chip, 1), row.uiDestination);
        }
    }
    // The copy's end and the failure, each once.
    EXPECT_EQ(messages.filter(QStringLiteral("HandleStatusChange/partitions")).size(), 2)
        << messages.join('|').toStdString();
    EXPECT_TRUE(messages.filter(QStringLiteral("the box changed since it was read")).isEmpty())
        << messages.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyEndTest,
    ::testing::Values(CopyEndCase { "TheSourceFails", nullptr, 0, 0, 3u },
        CopyEndCase { "CompletesAsAnotherVolumeFails",
            [](EmulatedChip &chip) { chip.CompleteRebuild(); }, 4, 1, 0u },
        CopyEndCase { "StopsAsAnotherVolumeFails",
            [](EmulatedChip &chip) { chip.EndRebuild(EmulatedChip::REBUILD_STOPPED); }, 4, 1, 1u },
        CopyEndCase { "FailsAsAnotherVolumeFails",
            [](EmulatedChip &chip) { chip.EndRebuild(EmulatedChip::REBUILD_FAILED); }, 4, 1, 1u }),
    [](const ::testing::TestParamInfo<CopyEndCase> &info) { return info.param.name; });

// ---- a rebuild start on a snapshot that is no longer the box ---------------------------

struct StaleStartCase
{
    const char *name;
    bool bOntoSpare; // slot 1's drive pulled: the new member goes onto the spare
    std::function<void(EmulatedChip &)> meanwhile;
    const char *change; // as the log line names it
};

class StaleRebuildStartTest : public ChangedSinceReadTest,
                              public ::testing::WithParamInterface<StaleStartCase>
{
};

TEST_P(StaleRebuildStartTest, StartsNothingAndLeavesChipAndSnapshotAsTheyWere)
{
    const StaleStartCase &row = GetParam();
    ChangeBox(0, [&row](EmulatedBoxState &state) {
        if (row.bOntoSpare)
            state.GetChip().PullDrive(1);
        state.GetChip().FailMirrorMember(1, 0);
    });
    std::unique_ptr<OxSystem> pSystem = Refresh();
    OxPhysPartition *pBad = FindPartition(pSystem.get(), "BOX00001", 1);
    ASSERT_EQ(pBad->GetStatus(), 2);
    const StartSeen seen = SeeStart(pSystem.get(), pBad);
    ASSERT_NE(seen.pSpare, nullptr);
    WithDevice(0, [&](HardwareInterface *) { Monitor()->AddPartitionToRebuildQueue(pBad); });

    ChangeBox(0, [&row](EmulatedBoxState &state) { row.meanwhile(state.GetChip()); });
    const EmulatedChip before = Chip();
    TakeMessages();
    Monitor()->PossiblyStartRebuild(pSystem.get());

    ExpectNothingWritten(before);
    EXPECT_EQ(TakeMessages(),
        QStringList { QStringLiteral("Rebuild not started: the box changed since it was read (")
            + QLatin1String(row.change) + QStringLiteral(").\n") });
    EXPECT_TRUE(TakeRaised().isEmpty());
    ExpectAsSeen(seen);
    EXPECT_EQ(QueueCount(0), 1);
}

// A member of the other volume fails right after the start read the box
// again, before the configuration onto the spare is written from the
// snapshot: it is not written over, and nothing starts.
TEST_F(ChangedSinceReadTest, AFailureAfterTheRereadStopsTheWriteOntoTheSpare)
{
    std::unique_ptr<OxSystem> pSystem = QueueRebuildOntoSpare();
    OxPhysPartition *pBad = FindPartition(pSystem.get(), "BOX00001", 1);
    ASSERT_NE(pBad, nullptr);
    OxPhysDrive *pBadDrive = pBad->GetDrive();
    OxPhysDrive *pSpare = pBad->GetLogicalVolume()->GetHotSpareDrive();
    ASSERT_NE(pSpare, nullptr);
    ArmAfterRead(EmulatedChip::ARMED_FAIL_MEMBER, 4);
    TakeMessages();
    Monitor()->PossiblyStartRebuild(pSystem.get());

    const EmulatedChip chip = Chip();
    EXPECT_EQ(chip.GetArmedCount(), 0);
    EXPECT_EQ(MemberState(chip, 1, 1), 3u);
    EXPECT_EQ(MemberState(chip, 0, 1), 3u);
    EXPECT_EQ(chip.GetRebuild().ucStatus, EmulatedChip::REBUILD_IDLE);
    EXPECT_EQ(TakeMessages(),
        QStringList { QStringLiteral("Rebuild not started: the box changed since it was read "
                                     "(the member of volume 1 on drive 4 failed).\n") });
    EXPECT_EQ(pBad->GetDrive(), pBadDrive);
    EXPECT_EQ(pBad->GetLogicalVolume()->GetHotSpareDrive(), pSpare);
}

// ---- a member that fails after the start's checks, before the write onto the spare ---

// The start's reads of the map table before the configuration is written:
// its reread of the box and its check of the members' states. A fault after
// them falls in what the write's own read closes.
constexpr int AFTER_THE_START_CHECKS = 2;

// The copy's source fails there: it stays failed on the chip, nothing is
// written or copied, the log says why, and the next refresh reports the
// failure as any other.
TEST_F(ChangedSinceReadTest, ASourceFailingBeforeTheWriteOntoTheSpareIsKeptAndReported)
{
    StartSeen seen;
    std::unique_ptr<OxSystem> pSystem = QueueRebuildOntoSpare(&seen);
    ASSERT_NE(seen.pSpare, nullptr);
    const EmulatedChip before = Chip();
    ArmAfterRead(EmulatedChip::ARMED_FAIL_MEMBER, 0, AFTER_THE_START_CHECKS);
    TakeMessages();
    Monitor()->PossiblyStartRebuild(pSystem.get());

    const EmulatedChip chip = Chip();
    EXPECT_EQ(chip.GetArmedCount(), 0);
    EXPECT_EQ(MemberState(chip, 0, 0), 3u);
    EXPECT_EQ(chip.GetRebuild().ucStatus, EmulatedChip::REBUILD_IDLE);
    // Nothing was written: the members, the hot spare and the identities
    // are those the chip had.
    EXPECT_EQ(MemberState(chip, 0, 1), 3u);
    for (int iWord : { 2, 3 })
        EXPECT_EQ(chip.GetMapWord(EmulatedChip::MAP_LIVE, 0, iWord),
            before.GetMapWord(EmulatedChip::MAP_LIVE, 0, iWord));
    for (const auto &[iAddress, iLength] : { std::pair(0xF900, 18), std::pair(0xFC00, 320) })
        EXPECT_EQ(chip.ReadMemory(0, quint32(iAddress), iLength),
            before.ReadMemory(0, quint32(iAddress), iLength));
    EXPECT_EQ(chip.GetCounters().uiActivations, before.GetCounters().uiActivations);
    EXPECT_EQ(TakeMessages(),
        QStringList { QStringLiteral("Rebuild not started: the box changed since it was read "
                                     "(the member of volume 0 on drive 0 failed).\n") });
    ExpectAsSeen(seen);
    EXPECT_EQ(seen.pGood->GetStatus(), 0);
    EXPECT_EQ(QueueCount(0), 1);

    std::unique_ptr<OxSystem> pLatest = Refresh();
    Monitor()->CompareSnapshots(pSystem.get(), pLatest.get());
    EXPECT_EQ(ChangedPartitionDrives(), QStringList { QStringLiteral("BOX00001-0") });
    EXPECT_EQ(Chip().GetRebuild().ucStatus, EmulatedChip::REBUILD_IDLE);
}

// The map table cannot be read there: nothing is written or copied, the log
// says so, and the snapshot shows the box as it was read.
TEST_F(ChangedSinceReadTest, AMapTableUnreadableBeforeTheWriteOntoTheSpareLeavesAllAsRead)
{
    StartSeen seen;
    std::unique_ptr<OxSystem> pSystem = QueueRebuildOntoSpare(&seen);
    ASSERT_NE(seen.pSpare, nullptr);
    const EmulatedChip before = Chip();
    TakeMessages();
    {
        ScopedTransferLog transfers;
        const auto mapRead = TransferLog::Matching(CMD_READ_MEMORY, 0x1000);
        transfers.Log().interceptWrite = [mapRead, iReads = 0](const QByteArray &sector) mutable {
            return mapRead(sector) && ++iReads == AFTER_THE_START_CHECKS + 1;
        };
        Monitor()->PossiblyStartRebuild(pSystem.get());
    }

    ExpectNothingWritten(before);
    EXPECT_EQ(TakeMessages().join('|').toStdString(),
        "Rebuild not started: the map table could not be read, so nothing was written.\n");
    ExpectAsSeen(seen);
    EXPECT_TRUE(pTheDaemon->GetReconfiguredBoxSerial().isEmpty());
}

// Another volume's member fails there: the write changes only the new
// member's entry, so the failure stays on the chip while the copy starts,
// and the next refresh reports it.
TEST_F(ChangedSinceReadTest, AnotherMemberFailingBeforeTheWriteOntoTheSpareIsKept)
{
    std::unique_ptr<OxSystem> pSystem = QueueRebuildOntoSpare();
    ArmAfterRead(EmulatedChip::ARMED_FAIL_MEMBER, 4, AFTER_THE_START_CHECKS);
    TakeMessages();
    Monitor()->PossiblyStartRebuild(pSystem.get());

    const EmulatedChip chip = Chip();
    EXPECT_EQ(chip.GetArmedCount(), 0);
    EXPECT_EQ(MemberState(chip, 1, 0), 0u);
    EXPECT_EQ(MemberState(chip, 1, 1), 3u);
    EXPECT_EQ(MemberState(chip, 0, 0), 0u);
    EXPECT_EQ(chip.GetMapWord(EmulatedChip::MAP_LIVE, 0, 3) >> 28, 2u);
    EXPECT_EQ(MemberState(chip, 0, 1), 1u);
    EXPECT_EQ(chip.GetRebuild().ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(chip.GetRebuild().iSourceDrive, 0);
    EXPECT_EQ(chip.GetRebuild().aiDestDrive[0], 2);
    const QStringList messages = TakeMessages();
    EXPECT_TRUE(messages.filter(QStringLiteral("Rebuild not started")).isEmpty())
        << messages.join('|').toStdString();
    EXPECT_EQ(messages.filter(QStringLiteral("Sent Email for")),
        QStringList {
            QStringLiteral("Sent Email for 'Partition Rebuild Start': BOX00001:BOX00001-2:0") });

    std::unique_ptr<OxSystem> pLatest = Refresh();
    Monitor()->CompareSnapshots(pSystem.get(), pLatest.get());
    EXPECT_EQ(ChangedPartitionDrives(), QStringList { QStringLiteral("BOX00001-4") });
}

const auto FAIL_SOURCE = [](EmulatedChip &chip) { chip.FailMirrorMember(0, 0); };
const auto PULL_SOURCE = [](EmulatedChip &chip) { chip.PullDrive(0); };

INSTANTIATE_TEST_SUITE_P(Cases, StaleRebuildStartTest,
    ::testing::Values(StaleStartCase { "InPlaceSourceFailed", false, FAIL_SOURCE,
                          "the member of volume 0 on drive 0 failed" },
        StaleStartCase {
            "InPlaceSourcePulled", false, PULL_SOURCE, "the drive in slot 0 was pulled" },
        StaleStartCase { "InPlaceTargetReplaced", false,
            [](EmulatedChip &chip) {
                chip.ReplaceDrive(1, Drive(QStringLiteral("OTHER"), 8 * SECTORS_PER_CHUNK));
            },
            "the drive in slot 1 was replaced" },
        StaleStartCase { "OntoSpareSourceFailed", true, FAIL_SOURCE,
            "the member of volume 0 on drive 0 failed" },
        StaleStartCase { "OntoSpareSparePulled", true,
            [](EmulatedChip &chip) { chip.PullDrive(2); }, "the drive in slot 2 was pulled" },
        StaleStartCase { "OntoSpareOtherVolumeFailed", true,
            [](EmulatedChip &chip) { chip.FailMirrorMember(4); },
            "the member of volume 1 on drive 4 failed" }),
    [](const ::testing::TestParamInfo<StaleStartCase> &info) { return info.param.name; });

} // namespace
