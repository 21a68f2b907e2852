// The snapshot comparison as a function of two systems: the daemon's
// snapshot of its emulated boxes and a copy edited by hand. What it raised is
// read back from the "Sent Email for" rows (every event is set to be mailed).

#include "MonitorTestSupport.h"

#include "EmulatedStateFile.h"
#include "HardwareInterface.h"
#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxLogicalVolume.h"
#include "OxMonitor.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "OxSystem.h"

#include <functional>
#include <vector>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

using Edit = std::function<void(OxSystem *pPrevious, OxSystem *pLatest)>;

// What the chip reports for a slot whose drive was taken out.
void Unplug(OxPhysDrive *pDrive)
{
    pDrive->SetPluggedIn(false);
    pDrive->SetReadyForAction(false);
    pDrive->SetSerialNumber(QString());
    pDrive->SetModelName(QString());
}

// A drive plugged in that waits for a mount; an empty serial number stands
// for one the chip has not identified yet.
void MakeNotReady(OxPhysDrive *pDrive, const QString &serialNumber)
{
    pDrive->SetPluggedIn(true);
    pDrive->SetReadyForAction(false);
    pDrive->SetSerialNumber(serialNumber);
    pDrive->SetModelName(serialNumber.isEmpty() ? QString() : QStringLiteral("Some Disk"));
}

class MonitorComparisonTest : public MonitorFixture
{
protected:
    // The snapshot and an identical copy to edit.
    void TakeSnapshots()
    {
        pPrevious = Snapshot();
        ASSERT_NE(pPrevious, nullptr);
        pLatest.reset(pPrevious->Clone());
    }

    int Compare() { return Monitor()->CompareSnapshots(pPrevious.get(), pLatest.get()); }

    std::unique_ptr<OxSystem> pPrevious;
    std::unique_ptr<OxSystem> pLatest;
};

// ---- boxes ---------------------------------------------------------------------------------

TEST_F(MonitorComparisonTest, MissingSnapshotsAndUnchangedSystems)
{
    EXPECT_EQ(Monitor()->CompareSnapshots(nullptr, nullptr), 0);
    EXPECT_EQ(TakeRaised(), QStringList { QStringLiteral("No boxes found.': ") });

    TakeSnapshots();
    EXPECT_EQ(Monitor()->CompareSnapshots(nullptr, pLatest.get()), -1);
    EXPECT_EQ(TakeMessages(),
        QStringList { QStringLiteral(
            "Previous snapshot is invalid; can't determine if rebuilding is needed.\n") });

    EXPECT_EQ(Monitor()->CompareSnapshots(pPrevious.get(), nullptr), 1);
    EXPECT_EQ(TakeRaised(), QStringList { QStringLiteral("No boxes found.': ") });

    EXPECT_EQ(Compare(), 0);
    EXPECT_TRUE(TakeMessages().isEmpty());

    // A box the refresh marked reconfigured is a change without an event.
    FindBox(pLatest.get(), "BOX00002")->SetReconfigured();
    EXPECT_EQ(Compare(), 1);
    EXPECT_TRUE(TakeRaised().isEmpty());
}

TEST_F(MonitorComparisonTest, OnlyTheFirstMissingBoxIsReported)
{
    TakeSnapshots();
    // A third box that, like the first, is gone in the latest snapshot.
    OxBox *pThird = FindBox(pPrevious.get(), "BOX00002")->Clone();
    pThird->SetSerialNumber(QStringLiteral("BOX00003"));
    ASSERT_TRUE(pThird->SetId(2));
    ASSERT_TRUE(pPrevious->AddBox(pThird));
    delete pLatest->RemoveBox(FindBox(pLatest.get(), "BOX00001"));

    EXPECT_EQ(Compare(), 1);
    EXPECT_EQ(TakeRaised(), QStringList { QStringLiteral("Box Removed': BOX00001") });
}

TEST_F(MonitorComparisonTest, ANewBoxIsRaisedButHasNoPreviousDrivesToCompare)
{
    TakeSnapshots();
    delete pPrevious->RemoveBox(FindBox(pPrevious.get(), "BOX00002"));

    EXPECT_EQ(Compare(), -1);
    const QStringList messages = TakeMessages();
    EXPECT_EQ(messages.filter(QStringLiteral("Sent Email")),
        QStringList { QStringLiteral("Sent Email for 'Box Added': BOX00002") });
    const QStringList lines = messages.filter(QStringLiteral("No information for previous"));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(2),
        QStringLiteral("No information for previous drive 2 on box 1/BOX00002 - cannot determine "
                       "if rebuilding is needed."));
}

// ---- drives and partitions -----------------------------------------------------------------

struct DriveCase
{
    const char *name;
    int iPolicy;
    Edit edit;
    int iResult;
    QStringList raised;
    unsigned uiHowChanged; // of BOX00001 in the latest snapshot
    bool bQueuedBefore; // slot 1's member waits for a rebuild already
    int iQueued; // entries in BOX00001's rebuild queue afterwards
    int iDriveOneStatus; // status of the partition on slot 1 afterwards; -1: none there
    // What the chip holds as well, read before the snapshots are taken, where
    // the comparison writes to it: a decision is carried out only on a chip
    // that still holds what the latest snapshot shows.
    std::function<void(EmulatedChip &)> chipEdit = {};
};

constexpr unsigned STATUS_CHANGED = OxBox::CHANGED_STATUS;
constexpr unsigned RECONFIGURED = OxBox::CHANGED_RECONFIGURED;
constexpr unsigned SLOT1_UNPLUGGED = 1u << (OxBox::CHANGED_UNPLUGGED_SHIFT + 1);
constexpr unsigned SLOT1_PLUGGED_IN = 1u << (OxBox::CHANGED_PLUGGED_IN_SHIFT + 1);

const Edit PULL_SLOT1
    = [](OxSystem *, OxSystem *pLatest) { Unplug(FindDrive(pLatest, "BOX00001", 1)); };
Edit Partition1Status(int iPrevious, int iLatest)
{
    return [iPrevious, iLatest](OxSystem *pPrevious, OxSystem *pLatest) {
        FindPartition(pPrevious, "BOX00001", 1)->SetStatus(iPrevious);
        FindPartition(pLatest, "BOX00001", 1)->SetStatus(iLatest);
    };
}

std::vector<DriveCase> DriveCases()
{
    const QString start = QStringLiteral("Partition Rebuild Start': BOX00001:");
    return {
        { "PulledUnderPolicy2", 2, PULL_SLOT1, 1, { "Drive Unplugged': BOX00001:1" },
            SLOT1_UNPLUGGED, false, 0, 0 },
        // Marked failed and queued, then rebuilt onto the hot spare, whose
        // new partition takes the member's place.
        { "PulledUnderPolicy1", 1, PULL_SLOT1, 1,
            { "Drive Unplugged': BOX00001:1", start + "BOX00001-2:0" }, SLOT1_UNPLUGGED, false, 1,
            -1 },
        { "ReInserted", 2,
            [](OxSystem *pPrevious, OxSystem *) { Unplug(FindDrive(pPrevious, "BOX00001", 1)); }, 1,
            { "Drive Inserted': BOX00001:BOX00001-1", "Drive ReInserted': BOX00001:BOX00001-1" },
            SLOT1_PLUGGED_IN, false, 0, 0 },
        { "OtherDriveInserted", 2,
            [](OxSystem *pPrevious, OxSystem *pLatest) {
                Unplug(FindDrive(pPrevious, "BOX00001", 1));
                FindDrive(pLatest, "BOX00001", 1)->SetSerialNumber(QStringLiteral("NEWDRIVE"));
            },
            1, { "Drive Inserted': BOX00001:NEWDRIVE" }, SLOT1_PLUGGED_IN, false, 0, 0 },
        // Another drive in the slot, swapped in one step: the clients are
        // told at once, so that a manager can ask to mount it.
        { "ReplacedUnderPolicy2", 2,
            [](OxSystem *, OxSystem *pLatest) {
                FindDrive(pLatest, "BOX00001", 1)->SetSerialNumber(QStringLiteral("NEWDRIVE"));
            },
            1, { "New Drive Inserted': BOX00001:NEWDRIVE" }, STATUS_CHANGED, false, 0, 0 },
        // The slot's own drive back in place of a foreign one: no event, but
        // the clients see it.
        { "OwnDriveSwappedBackIn", 2,
            [](OxSystem *pPrevious, OxSystem *) {
                FindDrive(pPrevious, "BOX00001", 1)->SetSerialNumber(QStringLiteral("FOREIGN"));
            },
            1, {}, STATUS_CHANGED, false, 0, 0 },
        // Mounted: its mirror member is failed, queued and rebuilt in place.
        { "ReplacedUnderPolicy1", 1,
            [](OxSystem *pPrevious, OxSystem *) {
                FindDrive(pPrevious, "BOX00001", 1)->SetSerialNumber(QStringLiteral("BOX00001-1"));
            },
            1,
            { "New Drive Mounted': BOX00001:NEWDRIVE", "New Drive Inserted': BOX00001:NEWDRIVE",
                start + "NEWDRIVE:0" },
            STATUS_CHANGED, false, 1, 1,
            [](EmulatedChip &chip) {
                chip.ReplaceDrive(1, Drive(QStringLiteral("NEWDRIVE"), 8 * SECTORS_PER_CHUNK));
            } },
        // A drive that is not ready comes and goes without events, but the
        // clients are told; an empty slot is never taken for a new drive.
        { "NotReadyDrivePulledUnderPolicy1", 1,
            [](OxSystem *pPrevious, OxSystem *pLatest) {
                MakeNotReady(FindDrive(pPrevious, "BOX00001", 1), QStringLiteral("WAITING"));
                Unplug(FindDrive(pLatest, "BOX00001", 1));
            },
            1, {}, STATUS_CHANGED | SLOT1_UNPLUGGED, false, 0, 0 },
        { "UnidentifiedDrivePulledUnderPolicy1", 1,
            [](OxSystem *pPrevious, OxSystem *pLatest) {
                MakeNotReady(FindDrive(pPrevious, "BOX00001", 1), QString());
                Unplug(FindDrive(pLatest, "BOX00001", 1));
            },
            1, {}, STATUS_CHANGED | SLOT1_UNPLUGGED, false, 0, 0 },
        { "DriveLosesItsStringsUnderPolicy1", 1,
            [](OxSystem *pPrevious, OxSystem *pLatest) {
                MakeNotReady(FindDrive(pPrevious, "BOX00001", 1), QStringLiteral("WAITING"));
                MakeNotReady(FindDrive(pLatest, "BOX00001", 1), QString());
            },
            0, {}, 0, false, 0, 0 },
        { "UnidentifiedDriveInserted", 2,
            [](OxSystem *pPrevious, OxSystem *pLatest) {
                Unplug(FindDrive(pPrevious, "BOX00001", 1));
                MakeNotReady(FindDrive(pLatest, "BOX00001", 1), QString());
            },
            1, {}, STATUS_CHANGED | SLOT1_PLUGGED_IN, false, 0, 0 },
        { "DriveInTheWrongSlot", 2,
            [](OxSystem *, OxSystem *pLatest) {
                FindDrive(pLatest, "BOX00001", 1)
                    ->SetExpectedSerialNumber(QStringLiteral("BOX00001-0"));
            },
            1, {}, STATUS_CHANGED, false, 0, 0 },
        { "PartitionGone", 2,
            [](OxSystem *, OxSystem *pLatest) {
                OxPhysDrive *pSpare = FindDrive(pLatest, "BOX00001", 2);
                delete pSpare->RemovePartition(pSpare->GetPartitionAt(0));
            },
            1, {}, RECONFIGURED, false, 0, 0 },
        { "PartitionResized", 2,
            [](OxSystem *, OxSystem *pLatest) {
                FindPartition(pLatest, "BOX00001", 1)->SetEndLBA(0x100000);
            },
            1, {}, RECONFIGURED, false, 0, 0 },
        { "FailingMemberUnderPolicy2", 2, Partition1Status(0, 2), 1, { start + "BOX00001-1:0" },
            STATUS_CHANGED, false, 1, 1, [](EmulatedChip &chip) { chip.FailMirrorMember(1); } },
        { "FailingMemberUnderPolicy0", 0, Partition1Status(0, 2), 1, {}, STATUS_CHANGED, false, 0,
            2 },
        // A running rebuild is a change at every comparison.
        { "RebuildProgress", 2, Partition1Status(1, 1), 1, {}, STATUS_CHANGED, false, 0, 1 },
        { "RebuildEnd", 2, Partition1Status(1, 0), 1,
            { "Partition Rebuild Complete': BOX00001:BOX00001-1:0" }, STATUS_CHANGED, true, 0, 0 },
    };
}

class MonitorDriveComparisonTest : public MonitorComparisonTest,
                                   public ::testing::WithParamInterface<DriveCase>
{
};

TEST_P(MonitorDriveComparisonTest, RaisesTheEventsAndMarksTheBox)
{
    const DriveCase &row = GetParam();
    pTheDaemon->SetRebuildPolicy(row.iPolicy);
    if (row.chipEdit) {
        ChangeBox(0, [&row](EmulatedBoxState &state) { row.chipEdit(state.GetChip()); });
        Refresh();
    }
    TakeSnapshots();
    row.edit(pPrevious.get(), pLatest.get());
    if (row.bQueuedBefore) {
        WithDevice(0, [this](HardwareInterface *) {
            Monitor()->AddPartitionToRebuildQueue(FindPartition(pLatest.get(), "BOX00001", 1));
        });
    }

    EXPECT_EQ(Compare(), row.iResult);
    EXPECT_EQ(TakeRaised(), row.raised);
    EXPECT_EQ(FindBox(pLatest.get(), "BOX00001")->GetHowChanged(), row.uiHowChanged);
    EXPECT_EQ(QueueCount(0), row.iQueued);
    OxPhysPartition *pMember = FindPartition(pLatest.get(), "BOX00001", 1);
    EXPECT_EQ(pMember ? pMember->GetStatus() : -1, row.iDriveOneStatus);
    EXPECT_TRUE(FindBox(pLatest.get(), "BOX00002")->IsUnchanged());
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorDriveComparisonTest, ::testing::ValuesIn(DriveCases()),
    [](const ::testing::TestParamInfo<DriveCase> &info) { return info.param.name; });

// ---- a rebuild the chip ends badly -------------------------------------------------------

struct RebuildEndCase
{
    const char *name;
    quint8 ucChipStatus;
    QStringList raised; // before the restart
    bool bResumed;
};

class MonitorRebuildEndTest : public MonitorComparisonTest,
                              public ::testing::WithParamInterface<RebuildEndCase>
{
};

TEST_P(MonitorRebuildEndTest, RaisesWhatTheChipReportsAndTriesAgain)
{
    const RebuildEndCase &row = GetParam();
    // Slot 1's member fails; the monitor starts rebuilding it in place.
    ChangeBox(0, [](EmulatedBoxState &state) {
        state.GetChip().FailMirrorMember(1);
        state.GetChip().SetRebuildStep(0);
    });
    std::unique_ptr<OxSystem> pFailed = Refresh();
    ASSERT_EQ(FindPartition(pFailed.get(), "BOX00001", 1)->GetStatus(), 2);
    WithDevice(0, [&](HardwareInterface *) {
        Monitor()->AddPartitionToRebuildQueue(FindPartition(pFailed.get(), "BOX00001", 1));
    });
    Monitor()->PossiblyStartRebuild(pFailed.get());
    ASSERT_EQ(LoadBox(0).GetChip().GetRebuild().ucStatus, EmulatedChip::REBUILD_RUNNING);
    ASSERT_EQ(TakeRaised(), QStringList { "Partition Rebuild Start': BOX00001:BOX00001-1:0" });

    // Half done, then the chip's outcome.
    ChangeBox(0, [&row](EmulatedBoxState &state) {
        state.GetChip().AdvanceRebuild(500);
        state.GetChip().EndRebuild(row.ucChipStatus);
    });
    std::unique_ptr<OxSystem> pEnded = Refresh();
    EXPECT_EQ(Monitor()->CompareSnapshots(pFailed.get(), pEnded.get()), 1);
    QStringList expected = row.raised;
    expected << "Partition Rebuild Start': BOX00001:BOX00001-1:0";
    EXPECT_EQ(TakeRaised(), expected);

    const EmulatedChip::Rebuild rebuild = LoadBox(0).GetChip().GetRebuild();
    EXPECT_EQ(rebuild.ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(rebuild.aiDestDrive[0], 1);
    EXPECT_EQ(rebuild.uiRemaining, row.bResumed ? rebuild.uiRequested / 2 : rebuild.uiRequested);
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorRebuildEndTest,
    ::testing::Values(RebuildEndCase { "Stopped", EmulatedChip::REBUILD_STOPPED,
                          { "Rebuild Stopped': BOX00001:BOX00001-1:0" }, true },
        RebuildEndCase { "EepromError", EmulatedChip::REBUILD_EEPROM_ERROR,
            { "Rebuid Failed: Eprom Error': BOX00001:BOX00001-1:0" }, false },
        RebuildEndCase { "FailedPluggedIn", EmulatedChip::REBUILD_FAILED,
            { "Rebuild Failed: Disk plugged in': BOX00001:BOX00001-1:0",
                "Drive Has Error': BOX00001:BOX00001-1:0" },
            false },
        RebuildEndCase { "EndedWithoutSuccess", EmulatedChip::REBUILD_ENDED, {}, false }),
    [](const ::testing::TestParamInfo<RebuildEndCase> &info) { return info.param.name; });

// ---- environment -----------------------------------------------------------------------------

struct EnvironmentCase
{
    int iTemperature;
    bool bSystemFanOK;
    bool bPowerSupplyFanOK;
    int iLastTemperature;
    bool bLastSystemFanOK;
    bool bLastPowerSupplyFanOK;
    int iResult;
    QStringList raised;
};

TEST_F(MonitorComparisonTest, TemperatureAndFansAgainstTheLastBroadcastValues)
{
    const QString hot = QStringLiteral("Temperature Too High': BOX00001");
    const QString systemFan = QStringLiteral("System Fan Too Slow': BOX00001");
    const QString powerFan = QStringLiteral("Power Supply Fan Too Slow': BOX00001");
    const EnvironmentCase rows[] = {
        { 41, true, true, 41, true, true, 0, { hot } }, // at every comparison
        { 40, true, true, 40, true, true, 0, {} },
        { 35, true, true, 36, true, true, 0, {} },
        { 35, true, true, 37, true, true, 1, {} },
        // Too hot or not is judged on the latest reading, and a reading on
        // the other side of the limit than the clients know is a change.
        { 40, true, true, 41, true, true, 1, {} },
        { 41, true, true, 40, true, true, 1, { hot } },
        { 45, true, true, 30, true, true, 1, { hot } },
        { 30, false, true, 30, true, true, 1, { systemFan } },
        { 30, false, true, 30, false, true, 0, {} },
        { 30, true, true, 30, false, true, 1, {} },
        { 30, true, false, 30, true, true, 1, { powerFan } },
        // A system-fan change hides a power-supply-fan change, and a change of
        // temperature hides both.
        { 30, false, false, 30, true, true, 1, { systemFan } },
        { 33, false, true, 30, true, true, 1, {} },
    };
    for (const EnvironmentCase &row : rows) {
        SCOPED_TRACE(testing::Message()
            << row.iTemperature << " after " << row.iLastTemperature << ", fans "
            << row.bSystemFanOK << row.bPowerSupplyFanOK << " after " << row.bLastSystemFanOK
            << row.bLastPowerSupplyFanOK);
        TakeSnapshots();
        WithDevice(0, [&row](HardwareInterface *pDevice) {
            pDevice->SetTemperature(row.iLastTemperature);
            pDevice->SetSystemFanSpeedOK(row.bLastSystemFanOK);
            pDevice->SetPowerSupplyFanSpeedOK(row.bLastPowerSupplyFanOK);
        });
        WithDevice(1, [](HardwareInterface *pDevice) { pDevice->SetTemperature(30); });
        OxBox *pBox = FindBox(pLatest.get(), "BOX00001");
        pBox->SetTemperature(row.iTemperature);
        pBox->SetSystemFanSpeedOK(row.bSystemFanOK);
        pBox->SetPowerSupplyFanSpeedOK(row.bPowerSupplyFanOK);

        EXPECT_EQ(Compare(), row.iResult);
        EXPECT_EQ(TakeRaised(), row.raised);
        EXPECT_EQ(pBox->IsStatusChanged(), row.iResult == 1);
    }
}

TEST_F(MonitorComparisonTest, TheBroadcastCarriesTheSnapshotAndStoresItsReadings)
{
    pTheDaemon->SetRebuildPolicy(OxCommand::REBUILD_IMMEDIATE);
    TestClient second;
    ASSERT_TRUE(second.Connect(Port()));
    TakeSnapshots();
    FindBox(pLatest.get(), "BOX00001")->SetTemperature(37);
    FindBox(pLatest.get(), "BOX00001")->SetSystemFanSpeedOK(false);

    Monitor()->BroadcastSystemStatus(pLatest.get());
    for (TestClient *pClient : { &client, &second }) {
        auto pBroadcast = pClient->WaitFor(OxObject::TYPE_CONFIG_CMD);
        auto *pCommand = dynamic_cast<OxConfigCmd *>(pBroadcast.get());
        ASSERT_NE(pCommand, nullptr);
        EXPECT_EQ(pCommand->GetRebuildPolicy(), unsigned(OxCommand::REBUILD_IMMEDIATE));
        auto *pSystem = dynamic_cast<OxSystem *>(pCommand->GetObject());
        ASSERT_NE(pSystem, nullptr);
        EXPECT_EQ(FindBox(pSystem, "BOX00001")->GetTemperature(), 37);
    }
    // What was broadcast is what the next comparison starts from.
    WithDevice(0, [](HardwareInterface *pDevice) {
        EXPECT_EQ(pDevice->GetTemperature(), 37);
        EXPECT_FALSE(pDevice->GetSystemFanSpeedOK());
    });
    EXPECT_EQ(Monitor()->CompareSnapshots(pLatest.get(), pLatest.get()), 0);
}

} // namespace
