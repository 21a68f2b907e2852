// A manager's mount request meets the drive as the chip holds it: a drive
// the chip has not brought on line is always mounted, whatever its slot's
// record says; one accepted and on line since the request was made is not
// mounted again.

#include "MonitorTestSupport.h"

#include "OxCommand.h"
#include "OxMonitor.h"
#include "OxMountDriveCmd.h"
#include "OxPhysDrive.h"
#include "OxSizes.h"
#include "OxSystem.h"

#include <functional>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

struct MountCase
{
    const char *name;
    int iBox; // 0: the mirror BOX00001 (slot 2 its hot spare), 1: the JBOD BOX00002
    int iSlot;
    int iPolicy;
    // What happens to the box before the manager's view is taken; the
    // monitor compares after each step.
    std::vector<std::function<void(EmulatedChip &)>> steps;
    unsigned uiResult;
    const char *reason; // the reply's message
    unsigned uiMountCount; // after the request
    // Slot 1's member of volume 0 afterwards: copied onto again (1), or left
    // as it was.
    unsigned uiMemberState;
};

class MountDriveTest : public MonitorFixture, public ::testing::WithParamInterface<MountCase>
{
protected:
    const char *Serial(int iBox) const { return iBox == 0 ? "BOX00001" : "BOX00002"; }
    EmulatedChip Chip(int iBox) const { return LoadBox(iBox).GetChip(); }
};

EmulatedDrive NotReady(const QString &serial)
{
    EmulatedDrive drive = Drive(serial, 8 * SECTORS_PER_CHUNK);
    drive.bReady = false;
    return drive;
}

TEST_P(MountDriveTest, ReachesTheChipUnlessTheDriveIsOnLineAsTheSlotsOwn)
{
    const MountCase &row = GetParam();
    pTheDaemon->SetRebuildPolicy(row.iPolicy);
    Monitor()->SetNumSkipCycles(0);
    Monitor()->StartWatching();
    for (const auto &step : row.steps) {
        ChangeBox(row.iBox, [&step](EmulatedBoxState &state) {
            state.GetChip().SetRebuildStep(0);
            step(state.GetChip());
        });
        ASSERT_TRUE(Monitor()->RunCycle());
    }
    const EmulatedChip::Rebuild before = Chip(0).GetRebuild();
    TakeMessages();

    ASSERT_TRUE(Authenticate(client));
    OxMountDriveCmd mount;
    mount.SetBoxSerialNumber(QLatin1String(Serial(row.iBox)));
    mount.SetDriveID(row.iSlot);
    std::unique_ptr<OxCommand> pReply = client.ExchangeAs<OxCommand>(&mount);
    ASSERT_NE(pReply, nullptr);
    EXPECT_EQ(pReply->GetResult(), row.uiResult);
    EXPECT_EQ(pReply->GetExecInfo().toStdString(), row.reason);
    EXPECT_EQ(Chip(row.iBox).GetDrive(row.iSlot).uiMountCount, row.uiMountCount);
    // Whatever was answered, the drive is on line and the monitor sees it so.
    ASSERT_TRUE(Monitor()->RunCycle());
    EXPECT_TRUE(Chip(row.iBox).GetDrive(row.iSlot).bReady);
    std::unique_ptr<OxSystem> pSystem(pTheDaemon->GetSystemSnapshot(true));
    OxPhysDrive *pDrive = FindDrive(pSystem.get(), Serial(row.iBox), row.iSlot);
    ASSERT_NE(pDrive, nullptr);
    EXPECT_TRUE(pDrive->IsReadyForAction());

    const EmulatedChip chip = Chip(0);
    EXPECT_EQ(MemberState(chip, 0, 1), row.uiMemberState);
    if (row.uiMemberState == 1 && before.ucStatus != EmulatedChip::REBUILD_RUNNING) {
        EXPECT_EQ(chip.GetRebuild().ucStatus, EmulatedChip::REBUILD_RUNNING);
        EXPECT_EQ(chip.GetRebuild().iSourceDrive, 0);
        EXPECT_EQ(chip.GetRebuild().aiDestDrive[0], 1);
    } else {
        // Nothing started, or the copy under way runs on, not started again.
        EXPECT_EQ(chip.GetRebuild().ucStatus, before.ucStatus);
        EXPECT_EQ(chip.GetRebuild().ucCommandID, before.ucCommandID);
    }
}

const auto PULL_1 = [](EmulatedChip &chip) { chip.PullDrive(1); };

INSTANTIATE_TEST_SUITE_P(Cases, MountDriveTest,
    ::testing::Values(
        MountCase { "NewDriveNotReadyInAnEmptySlot", 0, 4, OxCommand::REBUILD_IF_NEEDED,
            { [](EmulatedChip &chip) { chip.InsertDrive(4, NotReady(QStringLiteral("LATE-4"))); } },
            OxCommand::RESULT_SUCCESS, "", 1u, 0u },
        MountCase { "MirrorsOwnDrivePutBackNotReady", 0, 1, OxCommand::REBUILD_IF_NEEDED,
            { PULL_1,
                [](EmulatedChip &chip) {
                    chip.InsertDrive(1, NotReady(QStringLiteral("BOX00001-1")));
                } },
            OxCommand::RESULT_SUCCESS, "", 1u, 1u },
        MountCase { "NewDriveNotReadyInABypassSlot", 1, 1, OxCommand::REBUILD_IF_NEEDED,
            { PULL_1,
                [](EmulatedChip &chip) {
                    chip.InsertDrive(1, NotReady(QStringLiteral("JBOD-1")));
                } },
            OxCommand::RESULT_SUCCESS, "", 1u, 0u },
        // Policy 1 mounted the replacement and copies onto it: the request
        // made before that is refused and fails nothing.
        MountCase { "ReplacementAlreadyMountedAndOnLine", 0, 1, OxCommand::REBUILD_IMMEDIATE,
            { [](EmulatedChip &chip) {
                chip.ReplaceDrive(1, Drive(QStringLiteral("NEWDRIVE"), 8 * SECTORS_PER_CHUNK));
            } },
            OxCommand::RESULT_FAILURE,
            "The drive in slot 1 was not mounted: it is the slot's own drive already.", 1u, 1u }),
    [](const ::testing::TestParamInfo<MountCase> &info) { return info.param.name; });

} // namespace
