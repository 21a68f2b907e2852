// A copy ends in the refresh in which one of its drives is pulled: its end
// is reported as it would be alone, before the drive's change, and leaves no
// rebuild-queue entry that could later start a copy by itself.

#include "MonitorTestSupport.h"

#include "OxCommand.h"
#include "OxMonitor.h"

#include <QStringList>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

struct CopyEndCase
{
    const char *name;
    int iPolicy;
    int iPulledSlot; // 0: the copy's source, 1: its destination
    QStringList raised; // by the refresh that sees both
    int iQueued; // queue entries after it
    unsigned uiSecondMember; // the state of volume 0's second member then
};

// BOX00001: volume 0 mirrored over slots 0 and 1, slot 2 its hot spare. A
// copy from slot 0 onto slot 1 runs, held at its start.
class CopyEndWithDriveChangeTest : public MonitorFixture,
                                   public ::testing::WithParamInterface<CopyEndCase>
{
protected:
    void StartCopy(int iPolicy)
    {
        pTheDaemon->SetRebuildPolicy(iPolicy);
        Monitor()->SetNumSkipCycles(0);
        Monitor()->StartWatching();
        ChangeBox(0, [](EmulatedBoxState &state) {
            state.GetChip().SetRebuildStep(0);
            state.GetChip().FailMirrorMember(1, 0);
        });
        ASSERT_TRUE(Monitor()->RunCycle());
        const EmulatedChip::Rebuild rebuild = Chip().GetRebuild();
        ASSERT_EQ(rebuild.ucStatus, EmulatedChip::REBUILD_RUNNING);
        ASSERT_EQ(rebuild.iSourceDrive, 0);
        ASSERT_EQ(rebuild.aiDestDrive[0], 1);
        TakeMessages();
    }

    EmulatedChip Chip() const { return LoadBox(0).GetChip(); }
};

TEST_P(CopyEndWithDriveChangeTest, TheEndIsReportedFirstAndNothingStartsLaterByItself)
{
    const CopyEndCase &row = GetParam();
    StartCopy(row.iPolicy);

    ChangeBox(0, [&row](EmulatedBoxState &state) {
        state.GetChip().CompleteRebuild();
        state.GetChip().PullDrive(row.iPulledSlot);
    });
    ASSERT_TRUE(Monitor()->RunCycle());
    EXPECT_EQ(TakeRaised().join('|').toStdString(), row.raised.join('|').toStdString());
    EXPECT_EQ(QueueCount(0), row.iQueued);
    EXPECT_EQ(MemberState(Chip(), 0, 1), row.uiSecondMember);
    if (row.iPolicy != OxCommand::REBUILD_IF_NEEDED)
        return;

    // Under manual rebuilds, the drive back and its member failed again:
    // nobody asked for a copy, so none starts.
    pTheDaemon->SetRebuildPolicy(OxCommand::REBUILD_MANUAL);
    ChangeBox(0, [&row](EmulatedBoxState &state) {
        EmulatedChip &chip = state.GetChip();
        ASSERT_TRUE(chip.InsertDrive(row.iPulledSlot, chip.GetLastPulledDrive(row.iPulledSlot)));
    });
    ASSERT_TRUE(Monitor()->RunCycle());
    ChangeBox(0,
        [&row](EmulatedBoxState &state) { state.GetChip().FailMirrorMember(row.iPulledSlot, 0); });
    ASSERT_TRUE(Monitor()->RunCycle());
    ASSERT_TRUE(Monitor()->RunCycle());
    EXPECT_NE(Chip().GetRebuild().ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(MemberState(Chip(), 0, row.iPulledSlot), 3u);
    EXPECT_EQ(QueueCount(0), 0);
    EXPECT_FALSE(TakeRaised().join('|').contains(QStringLiteral("Partition Rebuild Start")));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyEndWithDriveChangeTest,
    ::testing::Values(CopyEndCase { "DestinationPulled", OxCommand::REBUILD_IF_NEEDED, 1,
                          { QStringLiteral("Partition Rebuild Complete': BOX00001:1:0"),
                              QStringLiteral("Drive Unplugged': BOX00001:1") },
                          0, 0u },
        CopyEndCase { "SourcePulled", OxCommand::REBUILD_IF_NEEDED, 0,
            { QStringLiteral("Partition Rebuild Complete': BOX00001:BOX00001-1:0"),
                QStringLiteral("Drive Unplugged': BOX00001:0") },
            0, 0u },
        // The pulled destination is marked failed and rebuilt onto the spare,
        // which takes its place in the volume.
        CopyEndCase { "DestinationPulledUnderPolicy1", OxCommand::REBUILD_IMMEDIATE, 1,
            { QStringLiteral("Partition Rebuild Complete': BOX00001:1:0"),
                QStringLiteral("Drive Unplugged': BOX00001:1"),
                QStringLiteral("Partition Rebuild Start': BOX00001:BOX00001-2:0") },
            1, 1u }),
    [](const ::testing::TestParamInfo<CopyEndCase> &info) { return info.param.name; });

} // namespace
