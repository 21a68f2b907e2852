// A running copy meets a change of its drives within one refresh. Events come
// in the comparison's walk: slot by slot, a slot's drive change before its
// members', a copy's end in its own slot's place. A copy's end leaves no
// rebuild-queue entry that could later start a copy by itself, and is never
// charged to a drive that took its destination's slot.

#include "MonitorTestSupport.h"

#include "OxCommand.h"
#include "OxMonitor.h"
#include "OxSizes.h"

#include <QStringList>

#include <functional>
#include <ostream>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

const QString LAUNCHED = QStringLiteral("Successfully launched notification program \"");

// BOX00001: volume 0 mirrored over slots 0 and 1, slot 2 its hot spare. A
// copy from slot 0 onto slot 1 runs, held at its start.
class CopyEndFixture : public MonitorFixture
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

    // The events raised and the notification program's runs, in their
    // order: "Name': box:drive:volume" and "run: words of its command".
    QStringList TakeTrace()
    {
        QStringList trace;
        for (const QString &message : TakeMessages()) {
            if (message.startsWith(QLatin1String("Sent Email for '")))
                trace << message.mid(int(qstrlen("Sent Email for '")));
            else if (message.startsWith(LAUNCHED))
                trace << QStringLiteral("run: ")
                        + message.mid(LAUNCHED.size()).chopped(1).simplified().section(u' ', 1);
        }
        return trace;
    }
};

struct CopyEndCase
{
    const char *name;
    int iPolicy;
    int iPulledSlot; // 0: the copy's source, 1: its destination
    QStringList raised; // by the refresh that sees both
    int iQueued; // queue entries after it
    unsigned uiSecondMember; // the state of volume 0's second member then
};

void PrintTo(const CopyEndCase &row, std::ostream *pStream)
{
    *pStream << row.name;
}

class CopyEndWithDriveChangeTest : public CopyEndFixture,
                                   public ::testing::WithParamInterface<CopyEndCase>
{
};

TEST_P(CopyEndWithDriveChangeTest, TheEndFollowsItsSlotAndNothingStartsLaterByItself)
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
                          { QStringLiteral("Drive Unplugged': BOX00001:1"),
                              QStringLiteral("Partition Rebuild Complete': BOX00001:1:0") },
                          0, 0u },
        CopyEndCase { "SourcePulled", OxCommand::REBUILD_IF_NEEDED, 0,
            { QStringLiteral("Drive Unplugged': BOX00001:0"),
                QStringLiteral("Partition Rebuild Complete': BOX00001:BOX00001-1:0") },
            0, 0u },
        // The pulled destination is marked failed and rebuilt onto the spare,
        // which takes its place in the volume.
        CopyEndCase { "DestinationPulledUnderPolicy1", OxCommand::REBUILD_IMMEDIATE, 1,
            { QStringLiteral("Drive Unplugged': BOX00001:1"),
                QStringLiteral("Partition Rebuild Complete': BOX00001:1:0"),
                QStringLiteral("Partition Rebuild Start': BOX00001:BOX00001-2:0") },
            1, 1u }),
    [](const ::testing::TestParamInfo<CopyEndCase> &info) { return info.param.name; });

// What happens to the box while the copy runs, before the refresh that sees
// it, and what that refresh raises and runs.
struct WalkCase
{
    const char *name;
    int iPolicy;
    std::function<void(EmulatedChip &)> change;
    QStringList trace;
    int iQueued;
    // When set, made and refreshed first, on the running copy.
    std::function<void(EmulatedChip &)> before = {};
};

void PrintTo(const WalkCase &row, std::ostream *pStream)
{
    *pStream << row.name;
}

class CopyEndWalkTest : public CopyEndFixture, public ::testing::WithParamInterface<WalkCase>
{
};

TEST_P(CopyEndWalkTest, EventsFollowTheWalkAndNameOnlyTheDrivesThatTookPart)
{
    const WalkCase &row = GetParam();
    pTheDaemon->SetNotifyProgram(QStringLiteral("/bin/true %e %slot %cdsn %opps %cpps"));
    StartCopy(row.iPolicy);
    if (row.before) {
        ChangeBox(0, [&row](EmulatedBoxState &state) { row.before(state.GetChip()); });
        Monitor()->RunCycle();
        TakeMessages();
    }

    ChangeBox(0, [&row](EmulatedBoxState &state) { row.change(state.GetChip()); });
    Monitor()->RunCycle();
    EXPECT_EQ(TakeTrace().join('\n').toStdString(), row.trace.join('\n').toStdString());
    EXPECT_EQ(QueueCount(0), row.iQueued);
}

EmulatedDrive NewDrive()
{
    return Drive(QStringLiteral("NEW-1"), 8 * SECTORS_PER_CHUNK);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyEndWalkTest,
    ::testing::Values(
        // The source's failure ends the copy: slot 0's change, then slot 1's
        // end.
        WalkCase { "SourceFails", OxCommand::REBUILD_IF_NEEDED,
            [](EmulatedChip &chip) { chip.FailMirrorMember(0, 0); },
            { QStringLiteral("run: PartitionStatusChange 0 BOX00001-0 normal busted"),
                QStringLiteral("Rebuild Failed: Disk plugged in': BOX00001:BOX00001-1:0"),
                QStringLiteral("Drive Has Error': BOX00001:BOX00001-1:0"),
                QStringLiteral("run: PartitionStatusChange 1 BOX00001-1 rebuilding busted") },
            2 },
        WalkCase { "SourcePulled", OxCommand::REBUILD_IF_NEEDED,
            [](EmulatedChip &chip) { chip.PullDrive(0); },
            { QStringLiteral("Drive Unplugged': BOX00001:0"), QStringLiteral("run: ReplaceDrive 0"),
                QStringLiteral("Rebuild Failed: Disk plugged in': BOX00001:BOX00001-1:0"),
                QStringLiteral("Drive Has Error': BOX00001:BOX00001-1:0"),
                QStringLiteral("run: PartitionStatusChange 1 BOX00001-1 rebuilding busted") },
            1 },
        // The drive's pull, then the end of the copy onto it; the spare
        // takes its place.
        WalkCase { "DestinationPulled", OxCommand::REBUILD_IF_NEEDED,
            [](EmulatedChip &chip) { chip.PullDrive(1); },
            { QStringLiteral("Drive Unplugged': BOX00001:1"), QStringLiteral("run: ReplaceDrive 1"),
                QStringLiteral("Rebuild Failed: Disk plugged out': BOX00001:1:0"),
                QStringLiteral("run: PartitionStatusChange 1 rebuilding busted"),
                QStringLiteral("Partition Rebuild Start': BOX00001:BOX00001-2:0") },
            1 },
        // The newcomer gets the replacement, and the copy the failed member
        // still waits for; the old copy's end names no drive.
        WalkCase { "DestinationReplaced", OxCommand::REBUILD_IF_NEEDED,
            [](EmulatedChip &chip) { chip.ReplaceDrive(1, NewDrive()); },
            { QStringLiteral("New Drive Inserted': BOX00001:NEW-1"),
                QStringLiteral("run: ReplaceDrive 1 NEW-1"),
                QStringLiteral("Partition Rebuild Start': BOX00001:NEW-1:0") },
            1 },
        // The copy that started onto the new drive, which nobody mounted,
        // ends as it is pulled: the drive that took part is named.
        WalkCase { "NewDriveCopiedOntoPulled", OxCommand::REBUILD_IF_NEEDED,
            [](EmulatedChip &chip) { chip.PullDrive(1); },
            { QStringLiteral("Drive Unplugged': BOX00001:1"), QStringLiteral("run: ReplaceDrive 1"),
                QStringLiteral("Rebuild Failed: Disk plugged out': BOX00001:1:0"),
                QStringLiteral("run: PartitionStatusChange 1 rebuilding busted"),
                QStringLiteral("Partition Rebuild Start': BOX00001:BOX00001-2:0") },
            1, [](EmulatedChip &chip) { chip.ReplaceDrive(1, NewDrive()); } },
        // A completed copy's queue entry goes with it, unannounced.
        WalkCase { "DestinationReplacedAfterItsCopyCompleted", OxCommand::REBUILD_IF_NEEDED,
            [](EmulatedChip &chip) {
                chip.CompleteRebuild();
                chip.ReplaceDrive(1, NewDrive());
            },
            { QStringLiteral("New Drive Inserted': BOX00001:NEW-1"),
                QStringLiteral("run: ReplaceDrive 1 NEW-1") },
            0 },
        // Under policy 1 the newcomer is mounted, its member failed and
        // queued, and a copy onto it starts.
        WalkCase { "DestinationReplacedAfterItsCopyCompletedUnderPolicy1",
            OxCommand::REBUILD_IMMEDIATE,
            [](EmulatedChip &chip) {
                chip.CompleteRebuild();
                chip.ReplaceDrive(1, NewDrive());
            },
            { QStringLiteral("New Drive Mounted': BOX00001:NEW-1"),
                QStringLiteral("New Drive Inserted': BOX00001:NEW-1"),
                QStringLiteral("run: ReplaceDrive 1 NEW-1"),
                QStringLiteral("Partition Rebuild Start': BOX00001:NEW-1:0") },
            1 }),
    [](const ::testing::TestParamInfo<WalkCase> &info) { return info.param.name; });

} // namespace
