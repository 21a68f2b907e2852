/*
 * Tests the rebuild queue and the partition-copy control of HardwareInterface. The queue test
 * builds boxes in memory, while the fixture tests create an emulated five-drive mirror with one
 * failed member and then move the chip's copy forward by hand through Update calls. After each
 * chip change the box is read again, or refreshed with GetRebuildProgress. The tests then compare
 * the partition status, the reported rebuild state and the copy commands recorded by
 * ScopedTransferLog.
 */
#include "CommandSector.h"
#include "EmulatedChip.h"
#include "HardwareInterface.h"
#include "HwTestSupport.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Walks from the box to the logical volume, the partial volume and the member at a position,
// returning null as soon as any level is absent, so tests can assert on a member that may not
// exist.
OxPhysPartition *Member(OxBox *pBox, int iVolume, int iPartialVolume, unsigned uiPosition)
{
    OxLogicalVolume *pVolume = pBox->GetLogicalVolume(iVolume);
    OxPartialVolume *pPartialVolume = pVolume ? pVolume->GetPartialVolume(iPartialVolume) : nullptr;
    return pPartialVolume ? pPartialVolume->GetMember(uiPosition) : nullptr;
}

} // namespace

TEST(RebuildQueueTest, QueuesMirrorPartnersOnce)
{
    std::unique_ptr<OxBox> pBox = MakeModelBox(100);
    AddModelVolume(pBox.get(), 0, OxPartialVolume::MODE_RAID1, { { 0, 0, 4 }, { 1, 0, 4 } });
    AddModelVolume(pBox.get(), 1, OxPartialVolume::MODE_RAID0, { { 2, 0, 4 }, { 3, 0, 4 } });
    HardwareInterface hw;
    OxPhysPartition *pFailed = Member(pBox.get(), 0, 0, 1);

    EXPECT_FALSE(hw.AddToRebuildQueue(nullptr));
    // A member of the RAID0 volume is refused; only members of the mirror are queued here.
    EXPECT_FALSE(hw.AddToRebuildQueue(Member(pBox.get(), 1, 0, 0)));
    EXPECT_EQ(hw.GetRebuildQueueCount(), 0);
    EXPECT_TRUE(hw.AddToRebuildQueue(pFailed));
    EXPECT_TRUE(hw.AddToRebuildQueue(pFailed));
    EXPECT_EQ(hw.GetRebuildQueueCount(), 1);

    // The entry names the partner by drive and start, so it resolves in any
    // box read later.
    std::unique_ptr<OxBox> pLater(pBox->Clone());
    // Entry 0 resolves to member 0, the surviving partner of the failed member 1; there is no
    // entry 1.
    EXPECT_EQ(hw.GetRebuildQueueEntry(pLater.get(), 0), Member(pLater.get(), 0, 0, 0));
    EXPECT_EQ(hw.GetRebuildQueueEntry(pLater.get(), 1), nullptr);
    EXPECT_EQ(hw.GetRebuildQueueEntry(nullptr, 0), nullptr);

    // A replaced drive without a partition at that start resolves to nothing.
    std::unique_ptr<OxBox> pReplaced = MakeModelBox(100);
    EXPECT_EQ(hw.GetRebuildQueueEntry(pReplaced.get(), 0), nullptr);

    // A member that matches no entry still returns true and removes nothing.
    EXPECT_TRUE(hw.RemoveFromRebuildQueue(Member(pBox.get(), 1, 0, 0))); // no match
    EXPECT_EQ(hw.GetRebuildQueueCount(), 1);
    // The partner taken from the clone matches the entry, so removal does not depend on pointer
    // identity.
    EXPECT_TRUE(hw.RemoveFromRebuildQueue(Member(pLater.get(), 0, 0, 0)));
    EXPECT_EQ(hw.GetRebuildQueueCount(), 0);
    EXPECT_FALSE(hw.RemoveFromRebuildQueue(pFailed));

    hw.AddToRebuildQueue(pFailed);
    // Member 0's partner differs from member 1's partner, so both entries stay and the count is 2.
    hw.AddToRebuildQueue(Member(pBox.get(), 0, 0, 0));
    EXPECT_EQ(hw.GetRebuildQueueCount(), 2);
    hw.ClearRebuildQueue();
    EXPECT_EQ(hw.GetRebuildQueueCount(), 0);
}

// A mirror over slots 0 and 1 whose member on slot 1 failed, read from the
// emulated chip, with the failed member marked for rebuilding as the
// daemon does before it starts the copy.
class RebuildControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_boxes.IsValid());
        EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives(EmulatedBoxSpec::LAYOUT_MIRROR);
        ASSERT_TRUE(m_boxes.Create(0, spec));
        ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
            state.GetChip().FailMirrorMember(1);
            state.GetChip().SetRebuildStep(0); // progress only when the test says so
        }));
        ASSERT_TRUE(m_hw.Open(0, false));
        // m_pBox takes ownership of the box that GetBoxInfo returns; Source and Destination are
        // looked up in it.
        m_pBox.reset(m_hw.GetBoxInfo());
        ASSERT_NE(m_pBox, nullptr);
        ASSERT_NE(Source(), nullptr);
        ASSERT_NE(Destination(), nullptr);
        ASSERT_EQ(Destination()->GetStatus(), OxPhysPartition::STATUS_FAILED);
    }

    // Both look up the member in the current m_pBox on every call, so they stay valid after Reread
    // replaces the box. A pointer kept across a Reread would refer to the deleted box.
    OxPhysPartition *Source() { return Member(m_pBox.get(), 0, 0, 0); }
    OxPhysPartition *Destination() { return Member(m_pBox.get(), 0, 0, 1); }

    bool StartRebuild(bool bRestart = false)
    {
        // The destination is marked rebuilding and the table is written first, since CopyPartition
        // refuses a destination still marked failed (see the refusal test). The && skips the copy
        // when the table write fails.
        Destination()->SetStatus(OxPhysPartition::STATUS_REBUILDING);
        return m_hw.WriteMapTable(m_pBox.get())
            && m_hw.CopyPartition(Source(), Destination(), bRestart);
    }

    void Reread()
    {
        m_pBox.reset(m_hw.GetBoxInfo());
        ASSERT_NE(m_pBox, nullptr);
    }

    EmulatedChip::Rebuild ChipRebuild() const { return m_boxes.Load(0).GetChip().GetRebuild(); }

    FakeClock m_clock;
    EmulatedBoxes m_boxes;
    HardwareInterface m_hw;
    std::unique_ptr<OxBox> m_pBox;
};

TEST_F(RebuildControlTest, StartProgressAndCompletion)
{
    // Taken before the copy starts; the chip is expected to request exactly this capacity.
    const quint64 uiCapacity = Source()->GetCapacity();
    ScopedTransferLog transfers;
    ASSERT_TRUE(StartRebuild());
    EXPECT_EQ(m_pBox->GetCommandID(), 0x20); // drive 1, partial volume 0

    const auto copies = transfers.Log().CommandsWithCode(CMD_COPY_PARTITION);
    ASSERT_EQ(copies.size(), 1u);
    const QByteArray &sector = copies[0].sector;
    EXPECT_EQ(copies[0].Length(), 512);
    EXPECT_EQ(uchar(sector[67]), 1); // source drive 0
    EXPECT_EQ(uchar(sector[65]), 0x20); // destination 0 is drive 1
    EXPECT_EQ(uchar(sector[64]), 0);
    EXPECT_EQ(uchar(sector[68]), 0);
    EXPECT_EQ(uchar(sector[69]), 0x20);

    // This is the chip's own record of the copy, with one destination and the unused second
    // destination slot set to -1.
    EmulatedChip::Rebuild rebuild = ChipRebuild();
    EXPECT_EQ(rebuild.ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(rebuild.uiRequested, uiCapacity);
    EXPECT_EQ(rebuild.uiRemaining, uiCapacity);
    EXPECT_EQ(rebuild.iSourceDrive, 0);
    EXPECT_EQ(rebuild.uiSourceStart, Source()->GetStartLBA());
    EXPECT_EQ(rebuild.aiDestDrive[0], 1);
    EXPECT_EQ(rebuild.auiDestStart[0], Destination()->GetStartLBA());
    EXPECT_EQ(rebuild.aiDestDrive[1], -1);
    EXPECT_EQ(rebuild.ucCommandID, 0x20);

    // An advance of 250 is expected to read back as 25 percent progress.
    ASSERT_TRUE(
        m_boxes.Update(0, [](EmulatedBoxState &state) { state.GetChip().AdvanceRebuild(250); }));
    Reread();
    EXPECT_EQ(m_hw.GetRebuildState(), HardwareInterface::REBUILD_RUNNING);
    EXPECT_EQ(Destination()->GetStatus(), OxPhysPartition::STATUS_REBUILDING);
    EXPECT_NEAR(Destination()->GetRebuildProgress(), 25.0, 0.01);

    ASSERT_TRUE(
        m_boxes.Update(0, [](EmulatedBoxState &state) { state.GetChip().CompleteRebuild(); }));
    Reread();
    // The reading that sees the completion reports it through GetRebuildState; the destination's
    // normal status is checked only after the next reading.
    EXPECT_EQ(m_hw.GetRebuildState(), HardwareInterface::REBUILD_COMPLETE);
    // The completion is written back: the chip's table holds the member as normal.
    Reread();
    EXPECT_EQ(Destination()->GetStatus(), OxPhysPartition::STATUS_NORMAL);
}

TEST_F(RebuildControlTest, StoppedRebuildResumesWhereItStopped)
{
    const quint64 uiCapacity = Source()->GetCapacity();
    ASSERT_TRUE(StartRebuild());
    ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
        state.GetChip().AdvanceRebuild(750);
        state.GetChip().EndRebuild(EmulatedChip::REBUILD_STOPPED);
    }));
    Reread();
    EXPECT_EQ(m_hw.GetRebuildState(), HardwareInterface::REBUILD_STOPPED);
    Reread();
    // A stopped copy leaves the destination failed again in the chip's table, so StartRebuild
    // below marks it rebuilding anew.
    EXPECT_EQ(Destination()->GetStatus(), OxPhysPartition::STATUS_FAILED);

    const EmulatedChip::Rebuild stopped = ChipRebuild();
    // This is the work already copied, requested minus remaining. Resuming moves both start
    // addresses forward by it: a source at 1000 with 300 done resumes at 1300. uiRequested keeps
    // the full capacity.
    const quint64 uiDone = stopped.uiRequested - stopped.uiRemaining;
    ASSERT_GT(uiDone, 0u);
    ASSERT_TRUE(StartRebuild());
    const EmulatedChip::Rebuild resumed = ChipRebuild();
    EXPECT_EQ(resumed.ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(resumed.uiRequested, uiCapacity);
    EXPECT_EQ(resumed.uiRemaining, stopped.uiRemaining);
    EXPECT_EQ(resumed.uiSourceStart, Source()->GetStartLBA() + uiDone);
    EXPECT_EQ(resumed.auiDestStart[0], Destination()->GetStartLBA() + uiDone);
}

TEST_F(RebuildControlTest, RestartBeginsAnew)
{
    const quint64 uiCapacity = Source()->GetCapacity();
    ASSERT_TRUE(StartRebuild());
    ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
        state.GetChip().AdvanceRebuild(500);
        state.GetChip().EndRebuild(EmulatedChip::REBUILD_STOPPED);
    }));
    // With bRestart the stopped progress is ignored, and the whole capacity is requested again
    // from the partition's start.
    ASSERT_TRUE(StartRebuild(true));
    const EmulatedChip::Rebuild restarted = ChipRebuild();
    EXPECT_EQ(restarted.uiRemaining, uiCapacity);
    EXPECT_EQ(restarted.uiSourceStart, Source()->GetStartLBA());
}

TEST_F(RebuildControlTest, CopyIsRefusedForUnavailableOrSmallPartitions)
{
    // Every refusal below must happen without a copy command reaching the chip, which the final
    // count checks.
    ScopedTransferLog transfers;
    // The destination is still failed.
    EXPECT_FALSE(m_hw.CopyPartition(Source(), Destination(), false));
    EXPECT_FALSE(m_hw.CopyPartition(nullptr, Destination(), false));
    Destination()->SetStatus(OxPhysPartition::STATUS_REBUILDING);
    m_pBox->GetDrive(0)->SetPluggedIn(false);
    EXPECT_FALSE(m_hw.CopyPartition(Source(), Destination(), false));
    m_pBox->GetDrive(0)->SetPluggedIn(true);
    // A destination smaller than the source.
    Destination()->SetEndLBA(Destination()->GetStartLBA());
    EXPECT_FALSE(m_hw.CopyPartition(Source(), Destination(), false));
    EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_COPY_PARTITION).size(), 0u);
}

TEST_F(RebuildControlTest, FailureWithTheDriveUnpluggedIsStateSeven)
{
    ASSERT_TRUE(StartRebuild());
    ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
        state.GetChip().PullDrive(1);
        // The chip ends the copy with code 0x85 while drive 1 is pulled; the test expects this to
        // be reported as REBUILD_FAILED_UNPLUGGED.
        state.GetChip().EndRebuild(0x85);
    }));
    Reread();
    EXPECT_EQ(m_hw.GetRebuildState(), HardwareInterface::REBUILD_FAILED_UNPLUGGED);
    EXPECT_EQ(Destination()->GetStatus(), OxPhysPartition::STATUS_FAILED);
    // The failure was written to the chip's table.
    Reread();
    EXPECT_EQ(Destination()->GetStatus(), OxPhysPartition::STATUS_FAILED);
}

// The drive pulled after the box's drives were read, before its rebuild
// status: the chip is asked whether it is still there.
TEST_F(RebuildControlTest, ADrivePulledAfterTheDrivesWereReadIsSeenGone)
{
    ASSERT_TRUE(StartRebuild());
    ASSERT_TRUE(m_pBox->GetDrive(1)->IsPluggedIn());
    ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
        state.GetChip().PullDrive(1);
        state.GetChip().EndRebuild(0x85);
    }));
    // There is no Reread here: GetRebuildProgress updates the box it is given, so a box read
    // before the pull must learn of the pull from the chip.
    m_hw.GetRebuildProgress(m_pBox.get());
    EXPECT_EQ(m_hw.GetRebuildState(), HardwareInterface::REBUILD_FAILED_UNPLUGGED);
    EXPECT_EQ(Destination()->GetStatus(), OxPhysPartition::STATUS_FAILED);
    // Shown as the next reading shows it.
    const OxPhysDrive *pGone = m_pBox->GetDrive(1);
    EXPECT_FALSE(pGone->IsPluggedIn());
    EXPECT_TRUE(pGone->GetSerialNumber().isEmpty());
}

// The copy's source fails after the box was read, which ends the copy: the
// end is written into the table as the chip holds it, so the source stays
// failed there, and the box shows both as the chip does.
TEST_F(RebuildControlTest, TheEndOfACopyKeepsWhatTheChipChangedSinceTheBoxWasRead)
{
    ASSERT_TRUE(StartRebuild());
    Reread();
    ASSERT_EQ(Source()->GetStatus(), OxPhysPartition::STATUS_NORMAL);
    ASSERT_TRUE(m_boxes.Update(
        0, [](EmulatedBoxState &state) { ASSERT_EQ(state.GetChip().FailMirrorMember(0), 1); }));
    m_hw.GetRebuildProgress(m_pBox.get());
    // The source failed while its drive stayed in, which the test expects to be reported as
    // REBUILD_FAILED_PLUGGED_IN.
    EXPECT_EQ(m_hw.GetRebuildState(), HardwareInterface::REBUILD_FAILED_PLUGGED_IN);
    EXPECT_EQ(Destination()->GetStatus(), OxPhysPartition::STATUS_FAILED);
    EXPECT_EQ(Source()->GetStatus(), OxPhysPartition::STATUS_FAILED);

    Reread();
    EXPECT_EQ(Source()->GetStatus(), OxPhysPartition::STATUS_FAILED);
    EXPECT_EQ(Destination()->GetStatus(), OxPhysPartition::STATUS_FAILED);
}

TEST_F(RebuildControlTest, CancelStopsARunningCopy)
{
    ScopedTransferLog transfers;
    EXPECT_TRUE(m_hw.CancelCopy()); // nothing runs: no command
    EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_COPY_PARTITION).size(), 0u);

    ASSERT_TRUE(StartRebuild());
    EXPECT_TRUE(m_hw.CancelCopy());
    const auto commands = transfers.Log().CommandsWithCode(CMD_COPY_PARTITION);
    ASSERT_EQ(commands.size(), 2u);
    // The cancel is a second copy command, told apart from the start by its bytes 68 and 69.
    EXPECT_EQ(uchar(commands[1].sector[68]), 0x0C);
    EXPECT_EQ(uchar(commands[1].sector[69]), 0x0C);
    EXPECT_FALSE(m_boxes.Load(0).GetChip().IsRebuilding());
}

// The chip names a copy by its destination's drive: a copy onto another
// drive runs on.
TEST_F(RebuildControlTest, CancelOntoADriveStopsOnlyTheCopyOntoIt)
{
    ASSERT_TRUE(StartRebuild());
    // The log starts after the copy began, so only cancel commands are counted.
    ScopedTransferLog transfers;
    // The source's drive is the destination of no copy, so nothing is sent and the copy runs on.
    EXPECT_TRUE(m_hw.CancelCopyOnto(Source()->GetDriveId()));
    EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_COPY_PARTITION).size(), 0u);
    EXPECT_TRUE(m_boxes.Load(0).GetChip().IsRebuilding());

    EXPECT_TRUE(m_hw.CancelCopyOnto(Destination()->GetDriveId()));
    EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_COPY_PARTITION).size(), 1u);
    EXPECT_FALSE(m_boxes.Load(0).GetChip().IsRebuilding());
}

TEST_F(RebuildControlTest, CancelGivesUpWhenTheChipNeverStops)
{
    ASSERT_TRUE(StartRebuild());
    ScopedTransferLog transfers;
    // The cancel never reaches the chip, so the copy keeps running.
    transfers.Log().interceptWrite = [](const QByteArray &sector) {
        return uchar(sector[1]) == CMD_COPY_PARTITION && uchar(sector[68]) == 0x0C;
    };
    transfers.Log().iInterceptResult = 512;
    m_clock.iExtraMsPerSleep = 999; // each status read takes a second
    const int iSleepsBefore = m_clock.iSleeps;
    EXPECT_FALSE(m_hw.CancelCopy());
    EXPECT_TRUE(m_boxes.Load(0).GetChip().IsRebuilding());
    // Each status read sleeps once, so the sleeps count the reads. At about one second per read, a
    // limit of 5000 ms would allow 5 to 7 reads.
    const int iStatusReads = m_clock.iSleeps - iSleepsBefore;
    EXPECT_GE(iStatusReads, HardwareInterface::CANCEL_TIME_LIMIT_MS / 1000);
    EXPECT_LE(iStatusReads, HardwareInterface::CANCEL_TIME_LIMIT_MS / 1000 + 2);
}
