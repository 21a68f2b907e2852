// Rebuild decisions: which drive a failed mirror member is rebuilt onto,
// which queue entry wins, what each rebuild policy queues, and that a rebuild
// starts only when everything before the copy reached the chip.

#include "MonitorTestSupport.h"

#include "EmulatedStateFile.h"

#include "HardwareInterface.h"
#include "OxBox.h"
#include "OxCommand.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxMonitor.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "OxSystem.h"

#include <QRegularExpression>

#include <functional>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

constexpr quint64 CHUNK = SECTORS_PER_CHUNK;

// Clears both flags so the drive matches the "unplugged" row of the table below, where a drive
// that is neither plugged in nor ready is neither usable nor a valid rebuild target.
void Unplug(OxPhysDrive *pDrive)
{
    pDrive->SetPluggedIn(false);
    pDrive->SetReadyForAction(false);
}

// Builds the partition through the object factory, attaches it to the drive and returns it so
// callers can edit it further; start and capacity share units with CHUNK, so a start of CHUNK
// places a partition right after a one-chunk partition at 0.
OxPhysPartition *AddPartition(OxPhysDrive *pDrive, quint64 uiStart, quint64 uiSize)
{
    OxPhysPartition *pPartition = OxObjectFactory::Instance()->NewPhysPartition();
    pPartition->SetStartLBA(uiStart);
    pPartition->SetCapacity(uiSize);
    pDrive->AddPartition(pPartition);
    return pPartition;
}

// ---- drives that can take a rebuild ----------------------------------------------------

TEST(RebuildTargetTest, AUsableDriveWithRoomInItsPartitionList)
{
    // Each row builds one drive and states both expected answers. Taken together, the rows show
    // that usability needs the drive plugged in and ready, and that a usable drive stays a valid
    // target with no data partition or with one, with or without a hot spare partition, but not
    // with two.
    struct Row
    {
        const char *name;
        bool bPluggedIn;
        bool bReady;
        int iDataPartitions;
        bool bHotSpare;
        bool bUsable;
        bool bValid;
    } rows[] = {
        { "empty", true, true, 0, false, true, true },
        { "one partition", true, true, 1, false, true, true },
        { "two partitions", true, true, 2, false, true, false },
        { "data and hot spare", true, true, 1, true, true, true },
        { "two data and hot spare", true, true, 2, true, true, false },
        { "not ready", true, false, 0, false, false, false },
        { "unplugged", false, false, 0, false, false, false },
    };
    OxMonitor monitor;
    // Null is checked before the rows: both queries must answer false for it.
    EXPECT_FALSE(monitor.IsDriveUsable(nullptr));
    EXPECT_FALSE(monitor.IsValidRebuildTarget(nullptr));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh drive per row keeps one row's partitions out of the next row's answers.
        std::unique_ptr<OxPhysDrive> pDrive(OxObjectFactory::Instance()->NewPhysDrive());
        pDrive->SetCapacity(8 * CHUNK);
        pDrive->SetPluggedIn(row.bPluggedIn);
        pDrive->SetReadyForAction(row.bReady);
        // Partitions are laid side by side, one chunk each; with two of them the starts are 0 and
        // CHUNK, well inside the 8-chunk capacity. The two-partition rows are therefore judged
        // invalid while the drive still has free room.
        for (int i = 0; i < row.iDataPartitions; ++i)
            AddPartition(pDrive.get(), quint64(i) * CHUNK, CHUNK);
        // The returned partition is dropped; the call is there to give the drive a hot spare
        // partition for the rows that ask for one.
        if (row.bHotSpare)
            pDrive->GetHotSparePartition(true);
        EXPECT_EQ(monitor.IsDriveUsable(pDrive.get()), row.bUsable);
        EXPECT_EQ(monitor.IsValidRebuildTarget(pDrive.get()), row.bValid);
    }
}

// ---- target search and rebuild starts ----------------------------------------------------

// BOX00001 mirrors slots 0 and 1 with slot 2 as hot spare; BOX00002 mirrors
// slots 0 and 1 and has two more drives and no hot spare.
class RebuildDecisionTest : public MonitorFixture
{
protected:
    void CreateBoxes() override
    {
        CreateBox(0, MirrorSpec(QStringLiteral("BOX00001")));
        EmulatedBoxSpec spec = MirrorSpec(QStringLiteral("BOX00002"));
        // A hot spare slot of -1 gives the box no hot spare, and the extra drive in slot 3 leaves
        // two spare drives, slots 2 and 3, for a target search to choose between.
        spec.iHotSpareSlot = -1;
        spec.aDrives[3] = Drive(QStringLiteral("BOX00002-3"), 8 * CHUNK);
        CreateBox(1, spec);
        ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().SetRebuildStep(0); });
        ChangeBox(1, [](EmulatedBoxState &state) { state.GetChip().SetRebuildStep(0); });
    }

    // Enqueues while the device of the partition's box is held through WithDevice, looked up by
    // box id, and requires the monitor to accept the entry.
    void Queue(OxPhysPartition *pBad)
    {
        WithDevice(pBad->GetBox()->GetId(),
            [&](HardwareInterface *) { EXPECT_TRUE(Monitor()->AddPartitionToRebuildQueue(pBad)); });
    }

    // Reads the rebuild record through LoadBox at the moment of the call, so each check sees the
    // chip after the monitor's latest commands rather than any in-memory snapshot.
    EmulatedChip::Rebuild ChipRebuild(int iIndex) { return LoadBox(iIndex).GetChip().GetRebuild(); }
};

// One FindRebuildTarget scenario: the box, an edit made to a fresh snapshot first, and the
// expected result, that is, whether a target is found, its slot, whether the bad partition still
// sits on its old drive, and the volume's hot spare slot afterwards.
struct TargetCase
{
    const char *name;
    const char *box;
    std::function<void(OxSystem *)> edit;
    bool bFound;
    int iTargetSlot;
    bool bBadStaysOnItsDrive;
    int iHotSpareSlot; // of the volume afterwards; -1: none
};

TEST_F(RebuildDecisionTest, TargetInPlaceOnTheHotSpareOrInAFreeSlot)
{
    // failSlot1 marks the slot-1 partition failed but leaves its drive plugged in, the re-inserted
    // case; pullSlot1 does the same and also unplugs the drive.
    const auto failSlot1 = [](const char *box) {
        return [box](OxSystem *pSystem) { FindPartition(pSystem, box, 1)->SetStatus(2); };
    };
    const auto pullSlot1 = [](const char *box) {
        return [box](OxSystem *pSystem) {
            FindPartition(pSystem, box, 1)->SetStatus(2);
            Unplug(FindDrive(pSystem, box, 1));
        };
    };
    // Traced through the rows: a present drive is used in place; on BOX00001 a gone drive moves to
    // the hot spare in slot 2, which the volume then loses; on BOX00002 the first free slot, 2, is
    // used unless two partitions fill it, and then slot 3. Every miss leaves the bad partition on
    // its drive and keeps the hot spare.
    const TargetCase rows[] = {
        { "re-inserted drive: in place", "BOX00001", failSlot1("BOX00001"), true, 1, true, 2 },
        { "drive gone: onto the hot spare", "BOX00001", pullSlot1("BOX00001"), true, 2, false, -1 },
        { "drive gone, no hot spare: first free slot", "BOX00002", pullSlot1("BOX00002"), true, 2,
            false, -1 },
        { "a full drive is skipped", "BOX00002",
            [&](OxSystem *pSystem) {
                pullSlot1("BOX00002")(pSystem);
                OxPhysDrive *pDrive = FindDrive(pSystem, "BOX00002", 2);
                AddPartition(pDrive, 0, CHUNK);
                AddPartition(pDrive, CHUNK, CHUNK);
            },
            true, 3, false, -1 },
        { "no usable drive: bad goes back", "BOX00001",
            [&](OxSystem *pSystem) {
                pullSlot1("BOX00001")(pSystem);
                Unplug(FindDrive(pSystem, "BOX00001", 2));
            },
            false, -1, true, 2 },
        { "bad not failed", "BOX00001", [](OxSystem *) {}, false, -1, true, 2 },
        { "source gone", "BOX00001",
            [&](OxSystem *pSystem) {
                failSlot1("BOX00001")(pSystem);
                Unplug(FindDrive(pSystem, "BOX00001", 0));
            },
            false, -1, true, 2 },
    };
    for (const TargetCase &row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<OxSystem> pSystem = Snapshot();
        row.edit(pSystem.get());
        OxPhysPartition *pGood = FindPartition(pSystem.get(), row.box, 0);
        OxPhysPartition *pBad = pGood->GetMirrorPartner();
        OxPhysDrive *pBadDrive = pBad->GetDrive();
        OxPhysDrive *pTarget = nullptr;
        // The 99 seed tells a write from no write: a found target must set the start to 0, while a
        // miss must leave 99 untouched.
        quint64 uiStart = 99;

        EXPECT_EQ(Monitor()->FindRebuildTarget(
                      pGood, pBad, pTarget, uiStart, FindBox(pSystem.get(), row.box)),
            row.bFound);
        EXPECT_EQ(pTarget ? pTarget->GetId() : -1, row.iTargetSlot);
        EXPECT_EQ(uiStart, row.bFound ? 0u : 99u);
        // Compared with the drive captured before the call: a move onto the hot spare or a free
        // slot shows as a changed drive, and after a miss the partition must be back where it was.
        EXPECT_EQ(pBad->GetDrive() == pBadDrive, row.bBadStaysOnItsDrive);
        const OxPhysDrive *pSpare = pGood->GetLogicalVolume()->GetHotSpareDrive();
        EXPECT_EQ(pSpare ? pSpare->GetId() : -1, row.iHotSpareSlot);
    }
}

TEST_F(RebuildDecisionTest, TheFirstQueueEntryWithATargetIsStarted)
{
    // A second mirrored volume on slots 2 and 3, whose member on slot 3 has
    // failed; the first volume's member on slot 1 is gone and finds no room.
    ChangeBox(1, [](EmulatedBoxState &state) {
        // The second volume occupies slots 2 and 3, so once slot 1 is pulled, the first volume's
        // lost member has no drive left to go to.
        AddMirrorEntry(state.GetChip(), 1, 1, 2, 3, 2, true);
        state.GetChip().PullDrive(1);
        state.GetChip().FailMirrorMember(1, 0);
    });
    std::unique_ptr<OxSystem> pSystem = Refresh();
    OxBox *pBox = FindBox(pSystem.get(), "BOX00002");
    OxLogicalVolume *pSecond = pBox->GetLogicalVolume(1);
    ASSERT_NE(pSecond, nullptr);
    OxPhysPartition *pGone = FindPartition(pSystem.get(), "BOX00002", 1);
    ASSERT_EQ(pGone->GetStatus(), 2);
    ASSERT_FALSE(pGone->GetDrive()->IsPluggedIn());
    OxPhysPartition *pFailed = FindPartition(pSystem.get(), "BOX00002", 3);
    ASSERT_EQ(pFailed->GetStatus(), 2);
    // The entry with no target is queued first, so the result shows the monitor passing over the
    // head of the queue rather than simply taking it.
    Queue(pGone);
    Queue(pFailed);

    Monitor()->PossiblyStartRebuild(pSystem.get());

    // The second volume's failed member on slot 3 is rebuilt in place, copied from its partner on
    // slot 2.
    const EmulatedChip::Rebuild rebuild = ChipRebuild(1);
    EXPECT_EQ(rebuild.ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(rebuild.iSourceDrive, 2);
    EXPECT_EQ(rebuild.aiDestDrive[0], 3);
    EXPECT_EQ(TakeRaised(),
        QStringList { QStringLiteral("Partition Rebuild Start': BOX00002:BOX00002-3:%1")
                          .arg(pSecond->GetId()) });
    // The entry without a target waits, its partition back on its drive.
    EXPECT_EQ(QueueCount(1), 2);
    // The monitor tried the gone partition against a target and then put it back on its own
    // unplugged drive in slot 1.
    EXPECT_EQ(pGone->GetDrive(), pBox->GetDrive(1));
}

TEST_F(RebuildDecisionTest, ABoxThatIsRebuildingIsLeftAlone)
{
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    OxPhysPartition *pFailed = FindPartition(pSystem.get(), "BOX00001", 1);
    pFailed->SetStatus(2);
    Queue(pFailed);
    // Set after queueing: the queued entry would otherwise start, so only the partner's status,
    // the one the table at the end calls rebuilding, holds it back.
    FindPartition(pSystem.get(), "BOX00001", 0)->SetStatus(1);

    Monitor()->PossiblyStartRebuild(pSystem.get());
    EXPECT_EQ(ChipRebuild(0).ucStatus, EmulatedChip::REBUILD_IDLE);
    EXPECT_TRUE(TakeRaised().isEmpty());
    EXPECT_EQ(QueueCount(0), 1);
}

TEST_F(RebuildDecisionTest, DecisionsOnAnOlderSnapshotStartNoSecondCopy)
{
    // A user's request on the main thread and the monitor each decide on a
    // snapshot of their own; the first start wins, and the other says why it
    // did not start.
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().FailMirrorMember(1); });
    std::unique_ptr<OxSystem> pRequest = Refresh();
    // Both snapshots show the same failed member and no copy, taken before either decision.
    std::unique_ptr<OxSystem> pMonitors(pRequest->Clone());
    Queue(FindPartition(pRequest.get(), "BOX00001", 1));
    Monitor()->PossiblyStartRebuild(pRequest.get());
    ASSERT_EQ(TakeRaised().size(), 1);
    // The copy moves forward so that, as checked below, half of it remains; the second decision
    // must neither restart it nor reset that progress.
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().AdvanceRebuild(500); });

    // The monitor's snapshot predates the start and still shows no copy, so the refusal has to
    // come from the state of the box itself.
    Monitor()->PossiblyStartRebuild(pMonitors.get());
    EXPECT_EQ(TakeMessages().join('|').toStdString(),
        "Rebuild not started: a copy is running on the box.\n");
    const EmulatedChip::Rebuild rebuild = ChipRebuild(0);
    EXPECT_EQ(rebuild.ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(rebuild.uiRemaining, rebuild.uiRequested / 2);
}

TEST_F(RebuildDecisionTest, OntoTheHotSpareTheNewMemberIsWrittenBeforeTheCopy)
{
    ChangeBox(0, [](EmulatedBoxState &state) {
        // With its own drive pulled, the failed member can only go to the hot spare in slot 2.
        state.GetChip().PullDrive(1);
        state.GetChip().FailMirrorMember(1);
    });
    std::unique_ptr<OxSystem> pSystem = Refresh();
    OxPhysPartition *pGone = FindPartition(pSystem.get(), "BOX00001", 1);
    ASSERT_EQ(pGone->GetStatus(), 2);
    Queue(pGone);

    Monitor()->PossiblyStartRebuild(pSystem.get());
    EXPECT_EQ(TakeRaised(),
        QStringList { QStringLiteral("Partition Rebuild Start': BOX00001:BOX00001-2:0") });
    EXPECT_EQ(ChipRebuild(0).aiDestDrive[0], 2);
    // Moving the member onto the hot spare rewrites the box configuration, and the daemon records
    // which box that was.
    EXPECT_EQ(pTheDaemon->GetReconfiguredBoxSerial(), QStringLiteral("BOX00001"));

    // The chip now holds the volume on slots 0 and 2, the new member
    // rebuilding, and no hot spare.
    std::unique_ptr<OxSystem> pAfter = Refresh();
    OxPhysPartition *pNew = FindPartition(pAfter.get(), "BOX00001", 2);
    ASSERT_NE(pNew, nullptr);
    // The former hot spare now reads back as an ordinary data partition, not a hot spare
    // partition.
    EXPECT_EQ(pNew->GetType(), int(OxObject::TYPE_PHYS_PARTITION));
    EXPECT_EQ(pNew->GetStatus(), 1);
    EXPECT_EQ(pNew->GetMirrorPartner(), FindPartition(pAfter.get(), "BOX00001", 0));
    EXPECT_EQ(pNew->GetLogicalVolume()->GetHotSpareDrive(), nullptr);
    EXPECT_TRUE(FindBox(pAfter.get(), "BOX00001")->IsReconfigured());
}

TEST_F(RebuildDecisionTest, NothingStartsWhenTheChipCannotBeWritten)
{
    struct Row
    {
        const char *name;
        bool bPull; // onto the hot spare (configuration write) or in place (map table)
        const char *message;
    } rows[] = {
        { "in place", false, "Rebuild not started: the map table could not be written.\n" },
        { "onto the hot spare", true,
            "Rebuild not started: the new configuration could not be written.\n" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ChangeBox(0, [&row](EmulatedBoxState &state) {
            if (row.bPull)
                state.GetChip().PullDrive(1);
            state.GetChip().FailMirrorMember(1);
        });
        std::unique_ptr<OxSystem> pSystem = Refresh();
        ASSERT_NE(pSystem, nullptr);
        OxPhysPartition *pFailed = FindPartition(pSystem.get(), "BOX00001", 1);
        ASSERT_EQ(pFailed->GetStatus(), 2);
        Queue(pFailed);
        // From here on every command that changes the box fails; it can
        // still be read.
        ChangeBox(0, [](EmulatedBoxState &state) { state.SetFailNextChanges(1000); });

        // Drains earlier messages so the check below sees only this attempt's.
        TakeMessages();
        Monitor()->PossiblyStartRebuild(pSystem.get());
        EXPECT_TRUE(TakeMessages().contains(QLatin1String(row.message)));
        // Both write paths must leave the chip idle: no copy may start after a failed write.
        EXPECT_EQ(ChipRebuild(0).ucStatus, EmulatedChip::REBUILD_IDLE);

        // Back to a fresh box for the next row.
        ChangeBox(0, [](EmulatedBoxState &state) { state.SetFailNextChanges(0); });
        CreateBox(0, MirrorSpec(QStringLiteral("BOX00001")));
        delete pTheDaemon->ScanForDevices(true, true);
        delete pTheDaemon->UpdateSystemSnapshot(true);
    }
}

TEST_F(RebuildDecisionTest, UnderPolicy0OnlyTheUsersRequestQueuesAndStarts)
{
    pTheDaemon->SetRebuildPolicy(OxCommand::REBUILD_MANUAL);
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().FailMirrorMember(1); });
    std::unique_ptr<OxSystem> pFailed = Refresh();
    // The previous snapshot gets status 0 on slot 1, so the comparison shows the monitor a member
    // turning failed; under the manual policy that alone must queue nothing.
    std::unique_ptr<OxSystem> pPrevious = Snapshot();
    FindPartition(pPrevious.get(), "BOX00001", 1)->SetStatus(0);
    Monitor()->CompareSnapshots(pPrevious.get(), pFailed.get());
    EXPECT_EQ(QueueCount(0), 0);
    EXPECT_EQ(ChipRebuild(0).ucStatus, EmulatedChip::REBUILD_IDLE);

    // The request runs on the main thread, with its own connections.
    EXPECT_TRUE(pTheDaemon->RebuildDrive(QStringLiteral("BOX00001"), 1));
    EXPECT_EQ(QueueCount(0), 1);
    EXPECT_EQ(ChipRebuild(0).ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(ChipRebuild(0).aiDestDrive[0], 1);
    EXPECT_EQ(TakeRaised(),
        QStringList { QStringLiteral("Partition Rebuild Start': BOX00001:BOX00001-1:0") });
}

// ---- queues that outlive their devices, drives taken on before a copy ----------------------

// BOX00001's member in slot 1 failed with its drive pulled and the hot spare
// gone: queued, with nowhere to rebuild to yet.
class PendingRebuildTest : public RebuildDecisionTest
{
protected:
    void SetUp() override
    {
        RebuildDecisionTest::SetUp();
        // Stops if the base fixture failed to set up, rather than driving a half-built box.
        if (HasFatalFailure())
            return;
        Monitor()->SetNumSkipCycles(0);
        ChangeBox(0, [](EmulatedBoxState &state) {
            // Pulling slot 2, the hot spare, before slot 1 leaves the failed member with no drive
            // to rebuild onto.
            state.GetChip().PullDrive(2);
            state.GetChip().PullDrive(1);
            state.GetChip().FailMirrorMember(1);
        });
        Monitor()->StartWatching();
        ASSERT_EQ(QueueCount(0), 1);
        ASSERT_EQ(ChipRebuild(0).ucStatus, EmulatedChip::REBUILD_IDLE);
        // Drains the events from watching start-up so each test sees only its own.
        TakeRaised();
    }
};

TEST_F(PendingRebuildTest, IsQueuedAgainWhenEveryDeviceWasClosedAndStartsLater)
{
    // Two ways of making the monitor close every device, one per pass; after each, the entry must
    // still be queued and no copy started.
    for (const bool bInstall : { false, true }) {
        SCOPED_TRACE(bInstall ? "another box was reconfigured" : "another box's device failed");
        if (bInstall) {
            std::unique_ptr<OxSystem> pSystem = Snapshot();
            ASSERT_TRUE(pTheDaemon->InstallBoxConfiguration(FindBox(pSystem.get(), "BOX00002")));
        } else {
            ChangeBox(1, [](EmulatedBoxState &state) { state.SetFailNextTransfers(1); });
        }
        ASSERT_TRUE(Monitor()->RunCycle());
        EXPECT_TRUE(HasEvent(QStringLiteral("Closing all devices.\n")));
        EXPECT_EQ(QueueCount(0), 1);
        EXPECT_EQ(ChipRebuild(0).ucStatus, EmulatedChip::REBUILD_IDLE);
    }

    // The drive comes back: the member is rebuilt in place.
    ChangeBox(0, [](EmulatedBoxState &state) {
        // Re-inserting the drive last pulled from slot 1 gives the queued member an in-place
        // target.
        state.GetChip().InsertDrive(1, state.GetChip().GetLastPulledDrive(1));
    });
    ASSERT_TRUE(Monitor()->RunCycle());
    EXPECT_EQ(ChipRebuild(0).ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(ChipRebuild(0).aiDestDrive[0], 1);
    EXPECT_TRUE(
        TakeRaised().contains(QStringLiteral("Partition Rebuild Start': BOX00001:BOX00001-1:0")));
}

TEST_F(PendingRebuildTest, UnderPolicy1AnotherDriveInsertedIsMountedBeforeTheCopy)
{
    pTheDaemon->SetRebuildPolicy(OxCommand::REBUILD_IMMEDIATE);
    ChangeBox(0, [](EmulatedBoxState &state) {
        // A drive with a different serial goes into slot 1; under this policy it is mounted as the
        // slot's own and used as the target.
        state.GetChip().InsertDrive(1, Drive(QStringLiteral("NEWDRIVE"), 8 * CHUNK));
    });
    ASSERT_TRUE(Monitor()->RunCycle());
    EXPECT_EQ(ChipRebuild(0).ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(ChipRebuild(0).aiDestDrive[0], 1);
    const QStringList raised = TakeRaised();
    EXPECT_TRUE(raised.contains(QStringLiteral("New Drive Mounted': BOX00001:NEWDRIVE")))
        << raised.join('|').toStdString();
    EXPECT_TRUE(raised.contains(QStringLiteral("Partition Rebuild Start': BOX00001:NEWDRIVE:0")));

    // The chip takes the drive as the slot's own before it copies onto it.
    EXPECT_EQ(LoadBox(0).GetChip().GetExpectedSerialNumber(1), QStringLiteral("NEWDRIVE"));
    // Takes the last mount and copy lines from the box's command log. If no copy line exists,
    // iCopy is -1, so the order check fails just as a missing mount does.
    const QStringList log = EmulatedStateFile::ReadLog(BoxPath(0));
    const int iMount
        = int(log.lastIndexOf(QRegularExpression(QStringLiteral(".*mount drive 1.*"))));
    const int iCopy
        = int(log.lastIndexOf(QRegularExpression(QStringLiteral(".*copy partition.*"))));
    EXPECT_GE(iMount, 0);
    EXPECT_LT(iMount, iCopy);

    // Mounted once: the next snapshot holds the drive as the slot's own.
    std::unique_ptr<OxSystem> pNext = Refresh();
    OxPhysDrive *pDrive = FindDrive(pNext.get(), "BOX00001", 1);
    ASSERT_NE(pDrive, nullptr);
    EXPECT_EQ(pDrive->GetExpectedSerialNumber(), QStringLiteral("NEWDRIVE"));
}

// ---- the first snapshot's queue, by policy ---------------------------------------------------

struct InitialQueueCase
{
    const char *name;
    int iPolicy;
    std::function<void(EmulatedChip &)> chipEdit;
    std::function<void(OxSystem *)> snapshotEdit;
    QStringList raised;
    int iQueued;
    int iDestination; // slot the chip copies to; -1: no copy
};

class InitialQueueTest : public RebuildDecisionTest,
                         public ::testing::WithParamInterface<InitialQueueCase>
{
};

TEST_P(InitialQueueTest, QueuesAndStartsWhatThePolicyAsks)
{
    const InitialQueueCase &row = GetParam();
    pTheDaemon->SetRebuildPolicy(row.iPolicy);
    ChangeBox(0, [&row](EmulatedBoxState &state) { row.chipEdit(state.GetChip()); });
    std::unique_ptr<OxSystem> pSystem = Refresh();
    ASSERT_NE(pSystem, nullptr);
    // Applied only when present; only the stalled case uses it.
    if (row.snapshotEdit)
        row.snapshotEdit(pSystem.get());

    Monitor()->ConstructInitialRebuildQueue(pSystem.get());
    EXPECT_EQ(TakeRaised(), row.raised);
    EXPECT_EQ(QueueCount(0), row.iQueued);
    const EmulatedChip::Rebuild rebuild = ChipRebuild(0);
    // The destination is compared only while a copy runs; otherwise -1 stands for no copy.
    EXPECT_EQ(rebuild.ucStatus == EmulatedChip::REBUILD_RUNNING ? rebuild.aiDestDrive[0] : -1,
        row.iDestination);
}

const auto FAIL_SLOT1 = [](EmulatedChip &chip) { chip.FailMirrorMember(1); };
const auto PULL_SLOT1 = [](EmulatedChip &chip) { chip.PullDrive(1); };
const auto REPLACE_SLOT1 = [](EmulatedChip &chip) {
    chip.ReplaceDrive(1, Drive(QStringLiteral("NEWDRIVE"), 8 * CHUNK));
};

// Traced through the rows: policy 0 queues nothing; policy 2 starts a failed member in place but
// ignores an absent or replaced drive; policy 1 moves an absent member onto the hot spare and
// mounts a replacement before copying onto it. An unidentified drive gets nothing. Each row's name
// becomes its test name.
INSTANTIATE_TEST_SUITE_P(Cases, InitialQueueTest,
    ::testing::Values(InitialQueueCase { "FailedUnderPolicy0", 0, FAIL_SLOT1, nullptr, {}, 0, -1 },
        InitialQueueCase { "FailedUnderPolicy2", 2, FAIL_SLOT1, nullptr,
            { "Partition Rebuild Start': BOX00001:BOX00001-1:0" }, 1, 1 },
        InitialQueueCase { "AbsentUnderPolicy2", 2, PULL_SLOT1, nullptr, {}, 0, -1 },
        InitialQueueCase { "AbsentUnderPolicy1", 1, PULL_SLOT1, nullptr,
            { "Partition Rebuild Start': BOX00001:BOX00001-2:0" }, 1, 2 },
        InitialQueueCase { "ReplacedUnderPolicy1", 1, REPLACE_SLOT1, nullptr,
            { "New Drive Mounted': BOX00001:NEWDRIVE",
                "Partition Rebuild Start': BOX00001:NEWDRIVE:0" },
            1, 1 },
        InitialQueueCase { "ReplacedUnderPolicy2", 2, REPLACE_SLOT1, nullptr, {}, 0, -1 },
        // A drive the chip has not identified yet is not taken for another.
        InitialQueueCase { "UnidentifiedUnderPolicy1", 1,
            [](EmulatedChip &chip) {
                // The drive has an empty serial and no model name and is not ready, so nothing
                // identifies it.
                EmulatedDrive drive = Drive(QString(), 8 * CHUNK);
                drive.bReady = false;
                drive.strModelName.clear();
                chip.ReplaceDrive(1, drive);
            },
            nullptr, {}, 0, -1 },
        // Rebuilding while its partner is normal: the chip stopped it.
        InitialQueueCase { "StalledUnderPolicy2", 2, [](EmulatedChip &) {},
            [](OxSystem *pSystem) { FindPartition(pSystem, "BOX00001", 1)->SetStatus(1); }, {}, 1,
            -1 }),
    [](const ::testing::TestParamInfo<InitialQueueCase> &info) { return info.param.name; });

} // namespace
