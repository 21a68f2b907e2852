/*
 * Checks that HardwareInterface::GetBoxInfo turns the state of an emulated chip into an OxBox: box
 * strings, each slot's presence, readiness, capacity and strings, the volumes built from the map
 * table, and hot spares. Several tests change the emulated memory, or pull and insert drives while
 * the read is in progress through the transfer log's write hook, to show how the reader copes with
 * a box that changes under it. A failed transfer anywhere in the read must give no box at all.
 */
#include "CommandSector.h"
#include "EmulatedChip.h"
#include "HardwareInterface.h"
#include "HwTestSupport.h"
#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"

#include <gtest/gtest.h>

#include <memory>

// Each test works on box 0 through m_boxes and reads it with m_hw; tests that rewrite the emulated
// memory after a first read open a fresh HardwareInterface to read the changed state.
class BoxInventoryTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_boxes.IsValid()); }

    // Creates box 0 from the spec, opens it with a normal probe (false) and reads it. Failures
    // here are only recorded with EXPECT, so callers still check the returned pointer for null.
    // The caller owns the box.
    std::unique_ptr<OxBox> ReadBox(const EmulatedBoxSpec &spec)
    {
        EXPECT_TRUE(m_boxes.Create(0, spec));
        EXPECT_TRUE(m_hw.Open(0, false));
        return std::unique_ptr<OxBox>(m_hw.GetBoxInfo());
    }

    FakeClock m_clock;
    EmulatedBoxes m_boxes;
    HardwareInterface m_hw;
};

TEST_F(BoxInventoryTest, MirrorWithHotSpare)
{
    EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives(EmulatedBoxSpec::LAYOUT_MIRROR);
    // Slot 4 becomes the hot spare; the mirror's two members are on slots 0 and 1, as the member
    // checks below confirm.
    spec.iHotSpareSlot = 4;
    // The bank 1 version is set here and comes back from GetMicrocodeVersion1, while bank 0 keeps
    // the emulator's default.
    spec.strBank1Version = QStringLiteral("3.1c");
    const std::unique_ptr<OxBox> pBox = ReadBox(spec);
    ASSERT_NE(pBox, nullptr);

    EXPECT_EQ(pBox->GetId(), 0);
    EXPECT_EQ(pBox->GetSerialNumber(), QStringLiteral("BOX00042"));
    EXPECT_EQ(pBox->GetICRevisionNum(), QStringLiteral("Tarsel rev 1.0 (8810)"));
    EXPECT_EQ(pBox->GetMicrocodeVersion0(), QStringLiteral("1.0"));
    EXPECT_EQ(pBox->GetMicrocodeVersion1(), QStringLiteral("3.1c"));
    EXPECT_EQ(pBox->GetTemperature(), 30);

    ASSERT_EQ(pBox->GetNumDrives(), 5u);
    for (int iSlot = 0; iSlot < 5; ++iSlot) {
        const OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        ASSERT_NE(pDrive, nullptr);
        EXPECT_TRUE(pDrive->IsPluggedIn());
        EXPECT_TRUE(pDrive->IsReadyForAction());
        EXPECT_EQ(pDrive->GetActualCapacity(), 1000000000u);
        // The usable capacity is the actual 1000000000 rounded down to whole chunks: with
        // 999292928 / 953 = 1048576 per chunk, 1000000000 / 1048576 is about 953.67, so 953 chunks
        // remain.
        EXPECT_EQ(pDrive->GetCapacity(), 999292928u); // 953 chunks
        EXPECT_EQ(pDrive->GetSerialNumber(), QStringLiteral("SN-SLOT%1").arg(iSlot));
        // Every drive sits where the box expects it, so the expected serial equals the one read.
        EXPECT_EQ(pDrive->GetExpectedSerialNumber(), pDrive->GetSerialNumber());
        EXPECT_EQ(pDrive->GetModelName(), QStringLiteral("Emulated Disk %1").arg(iSlot));
    }

    ASSERT_EQ(pBox->GetNumLogicalVolumes(), 1u);
    OxLogicalVolume *pVolume = pBox->GetLogicalVolume(0);
    ASSERT_NE(pVolume, nullptr);
    ASSERT_EQ(pVolume->GetNumPartialVolumes(), 1u);
    OxPartialVolume *pPartialVolume = pVolume->GetPartialVolume(0);
    EXPECT_EQ(pPartialVolume->GetMode(), OxPartialVolume::MODE_RAID1);
    ASSERT_EQ(pPartialVolume->GetNumMembers(), 2u);
    for (unsigned uiPosition = 0; uiPosition < 2; ++uiPosition) {
        OxPhysPartition *pMember = pPartialVolume->GetMember(uiPosition);
        ASSERT_NE(pMember, nullptr);
        EXPECT_EQ(pMember->GetDriveId(), int(uiPosition));
        EXPECT_EQ(pMember->GetStatus(), OxPhysPartition::STATUS_NORMAL);
        // Each member starts on a chunk boundary.
        EXPECT_EQ(pMember->GetStartLBA() % SECTORS_PER_CHUNK, 0u);
    }
    EXPECT_EQ(
        pPartialVolume->GetMember(0)->GetCapacity(), pPartialVolume->GetMember(1)->GetCapacity());

    // The hot spare is linked both ways: the volume names drive 4, and drive 4's hot-spare
    // partition lists the volume.
    EXPECT_EQ(pVolume->GetHotSpareDrive(), pBox->GetDrive(4));
    const OxHotSparePartition *pHotSpare = pBox->GetDrive(4)->GetHotSparePartition(false);
    ASSERT_NE(pHotSpare, nullptr);
    EXPECT_TRUE(pHotSpare->ContainsVolume(pVolume));
}

TEST_F(BoxInventoryTest, PresenceAndPluggedInFlags)
{
    EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives();
    spec.aDrives[1].bReady = false; // plugged in, waiting for a mount
    // A default EmulatedDrive is an empty slot: not plugged in, no capacity and no strings, as the
    // checks below show.
    spec.aDrives[3] = EmulatedDrive();
    spec.aDrives[4] = EmulatedDrive();
    const std::unique_ptr<OxBox> pBox = ReadBox(spec);
    ASSERT_NE(pBox, nullptr);

    // Slot by slot: 0 and 2 fully ready, 1 plugged in but waiting, 3 and 4 empty.
    const struct
    {
        bool bPluggedIn;
        bool bReady;
    } expected[5]
        = { { true, true }, { true, false }, { true, true }, { false, false }, { false, false } };
    for (int iSlot = 0; iSlot < 5; ++iSlot) {
        const OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        EXPECT_EQ(pDrive->IsPluggedIn(), expected[iSlot].bPluggedIn) << iSlot;
        EXPECT_EQ(pDrive->IsReadyForAction(), expected[iSlot].bReady) << iSlot;
    }
    // A drive that is not ready still has its capacity and strings read.
    EXPECT_EQ(pBox->GetDrive(1)->GetActualCapacity(), 1000000000u);
    EXPECT_EQ(pBox->GetDrive(1)->GetSerialNumber(), QStringLiteral("SN-SLOT1"));
    EXPECT_EQ(pBox->GetDrive(3)->GetActualCapacity(), 0u);
    EXPECT_TRUE(pBox->GetDrive(3)->GetSerialNumber().isEmpty());
    EXPECT_TRUE(pBox->GetDrive(3)->GetModelName().isEmpty());
    // An empty map table: a box without volumes is still a box.
    EXPECT_EQ(pBox->GetNumLogicalVolumes(), 0u);
}

TEST_F(BoxInventoryTest, ADriveWithoutStringsIsPluggedInButNotReady)
{
    // Slot 2 on line, slot 3 waiting for a mount; the chip knows neither's
    // strings yet, only their capacity.
    EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives();
    for (const int iSlot : { 2, 3 }) {
        spec.aDrives[iSlot].strSerialNumber.clear();
        spec.aDrives[iSlot].strModelName.clear();
    }
    spec.aDrives[3].bReady = false;
    const std::unique_ptr<OxBox> pBox = ReadBox(spec);
    ASSERT_NE(pBox, nullptr);
    // Without strings a drive counts as plugged in but never ready, even slot 2, whose bReady
    // stays true. Its capacity is still read and rounded to chunks.
    for (const int iSlot : { 2, 3 }) {
        const OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        EXPECT_TRUE(pDrive->IsPluggedIn()) << iSlot;
        EXPECT_FALSE(pDrive->IsReadyForAction()) << iSlot;
        EXPECT_EQ(pDrive->GetActualCapacity(), 1000000000u) << iSlot;
        EXPECT_EQ(pDrive->GetCapacity(), 999292928u) << iSlot;
        EXPECT_TRUE(pDrive->GetSerialNumber().isEmpty()) << iSlot;
    }
    // Untouched slot 1 stays ready, so the rule applies only to the string-less slots.
    EXPECT_TRUE(pBox->GetDrive(1)->IsReadyForAction());
}

TEST_F(BoxInventoryTest, ADrivePulledDuringTheReadShowsAnEmptySlot)
{
    // Opened directly rather than through ReadBox, so the transfer log can be installed before
    // GetBoxInfo runs.
    ASSERT_TRUE(m_boxes.Create(0, EmulatedBoxes::FiveDrives()));
    ASSERT_TRUE(m_hw.Open(0, false));
    // Slot 2's drive goes just before its strings are read.
    ScopedTransferLog transfers;
    // Matches the memory-read command for slot 2's string record, whose address is the slot-0
    // record plus two slot strides.
    const auto stringsOfSlot2 = TransferLog::Matching(
        CMD_READ_MEMORY, ChipMap::DRIVE_STRING_RECORD + 2 * ChipMap::SLOT_STRIDE);
    bool bPulled = false;
    // Sees each command sector as it is written. The first time slot 2's strings are asked for,
    // the emulated chip loses drive 2, so the reply reflects an empty slot. bPulled keeps the pull
    // to once and records that the hook fired.
    transfers.Log().interceptWrite = [&](const QByteArray &sector) {
        if (!bPulled && stringsOfSlot2(sector)) {
            bPulled
                = m_boxes.Update(0, [](EmulatedBoxState &state) { state.GetChip().PullDrive(2); });
        }
        return false;
    };
    const std::unique_ptr<OxBox> pBox(m_hw.GetBoxInfo());
    // Without this check the test could pass simply because the hook never matched.
    ASSERT_TRUE(bPulled);
    ASSERT_NE(pBox, nullptr);
    const OxPhysDrive *pDrive = pBox->GetDrive(2);
    // The drive is reported as an empty slot, not as a half-read drive without strings.
    EXPECT_FALSE(pDrive->IsPluggedIn());
    EXPECT_FALSE(pDrive->IsReadyForAction());
    EXPECT_EQ(pDrive->GetCapacity(), 0u);
    // The neighbouring slots are unaffected.
    EXPECT_TRUE(pBox->GetDrive(1)->IsReadyForAction());
    EXPECT_TRUE(pBox->GetDrive(3)->IsReadyForAction());
}

// The presence is read as two records: the plugged-in flags and the ready
// mask. A drive inserted between the two reads is a ready drive, never one
// plugged in but not ready (which the daemon would take for a replacement it
// cannot use yet).
TEST_F(BoxInventoryTest, ADriveInsertedBetweenThePresenceReadsIsReady)
{
    ASSERT_TRUE(m_boxes.Create(0, EmulatedBoxes::FiveDrives()));
    EmulatedDrive drive;
    ASSERT_TRUE(m_boxes.Update(0, [&](EmulatedBoxState &state) {
        // Drive 2 is copied out before it is pulled, so the same drive with its serial can be put
        // back during the read.
        drive = state.GetChip().GetDrive(2);
        state.GetChip().PullDrive(2);
    }));
    // Opened after the pull, so the box starts with slot 2 empty.
    ASSERT_TRUE(m_hw.Open(0, false));
    ScopedTransferLog transfers;
    const auto flags = TransferLog::Matching(CMD_READ_MEMORY, ChipMap::DRIVE_STATUS_RECORD);
    const auto mask = TransferLog::Matching(CMD_READ_MEMORY, ChipMap::DRIVE_PRESENCE);
    int iPresenceReads = 0;
    bool bInserted = false;
    transfers.Log().interceptWrite = [&](const QByteArray &sector) {
        // Both presence records count. On the second of them the drive goes back in, so one record
        // sees slot 2 empty and the other sees it present, whichever order the reader uses.
        if ((flags(sector) || mask(sector)) && ++iPresenceReads == 2) {
            bInserted = m_boxes.Update(
                0, [&](EmulatedBoxState &state) { state.GetChip().InsertDrive(2, drive); });
        }
        return false;
    };
    const std::unique_ptr<OxBox> pBox(m_hw.GetBoxInfo());
    ASSERT_TRUE(bInserted);
    ASSERT_NE(pBox, nullptr);
    const OxPhysDrive *pDrive = pBox->GetDrive(2);
    EXPECT_TRUE(pDrive->IsPluggedIn());
    EXPECT_TRUE(pDrive->IsReadyForAction());
    // Its strings are read too, so the reader fetches them after seeing the drive.
    EXPECT_EQ(pDrive->GetSerialNumber(), QStringLiteral("SN-SLOT2"));
}

TEST_F(BoxInventoryTest, JbodBypassVolumesCoverTheReportedCapacity)
{
    EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives(EmulatedBoxSpec::LAYOUT_JBOD);
    // Three whole chunks plus 12345 sectors: the reported capacity drops the remainder, while the
    // bypass volume is sized from the actual capacity.
    spec.aDrives[2].uiCapacity = 3 * SECTORS_PER_CHUNK + 12345;
    const std::unique_ptr<OxBox> pBox = ReadBox(spec);
    ASSERT_NE(pBox, nullptr);
    // The JBOD layout gives one bypass volume per slot, numbered by slot.
    ASSERT_EQ(pBox->GetNumLogicalVolumes(), 5u);
    for (int iSlot = 0; iSlot < 5; ++iSlot) {
        OxLogicalVolume *pVolume = pBox->GetLogicalVolume(iSlot);
        ASSERT_NE(pVolume, nullptr) << iSlot;
        OxPartialVolume *pPartialVolume = pVolume->GetPartialVolume(0);
        ASSERT_NE(pPartialVolume, nullptr);
        EXPECT_EQ(pPartialVolume->GetMode(), OxPartialVolume::MODE_BYPASS);
        OxPhysPartition *pMember = pPartialVolume->GetMember(0);
        ASSERT_NE(pMember, nullptr);
        EXPECT_EQ(pMember->GetDriveId(), iSlot);
        EXPECT_EQ(pMember->GetStartLBA(), 0u);
        // Each bypass member starts at sector 0 and ends one chunk short of the actual capacity,
        // not the rounded one; for slot 2 that is 2 × SECTORS_PER_CHUNK + 12345.
        EXPECT_EQ(
            pMember->GetEndLBA(), pBox->GetDrive(iSlot)->GetActualCapacity() - SECTORS_PER_CHUNK);
    }
    EXPECT_EQ(pBox->GetDrive(2)->GetCapacity(), 3 * SECTORS_PER_CHUNK);
}

TEST_F(BoxInventoryTest, StaleHotSpareEntriesAreSkipped)
{
    // The first read only sets up box 0 as a mirror; the test then rewrites the hot-spare bytes
    // and reads again.
    const std::unique_ptr<OxBox> pFirst
        = ReadBox(EmulatedBoxes::FiveDrives(EmulatedBoxSpec::LAYOUT_MIRROR));
    ASSERT_NE(pFirst, nullptr);
    // Drive 4 guards volume 7, which does not exist; drive 3 guards volume 0;
    // drive id 6 (nibble 7) is no slot.
    ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
        // Writes a raw record into bank 0 of the EEPROM; its entries are the ones the comment
        // above describes.
        state.GetChip().PokeMemory(
            SPACE_EEPROM_BANK0, 0xF900, QByteArray("abcdefgh\x57\x40\x70\0\0\0\0\0\0\0", 18));
    }));
    // A new interface opens and probes the changed box from the start.
    HardwareInterface fresh;
    ASSERT_TRUE(fresh.Open(0, false));
    const std::unique_ptr<OxBox> pBox(fresh.GetBoxInfo());
    ASSERT_NE(pBox, nullptr);
    // The valid entry still takes effect, while the entry for a volume that does not exist leaves
    // drive 4 without a hot-spare partition.
    EXPECT_EQ(pBox->GetLogicalVolume(0)->GetHotSpareDrive(), pBox->GetDrive(3));
    EXPECT_EQ(pBox->GetDrive(4)->GetHotSparePartition(false), nullptr);
}

TEST_F(BoxInventoryTest, HotSpareEntryForADriveWithPartitionsIsIgnored)
{
    const std::unique_ptr<OxBox> pFirst
        = ReadBox(EmulatedBoxes::FiveDrives(EmulatedBoxSpec::LAYOUT_MIRROR));
    ASSERT_NE(pFirst, nullptr);
    // Drive 0 holds a member already; with two partitions it is no hot spare.
    ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
        EmulatedChip &chip = state.GetChip();
        // A second mirror on drives 0 and 2, so drive 0 holds two partitions.
        for (int w = 0; w < 8; ++w)
            chip.SetMapWord(
                EmulatedChip::MAP_LIVE, 1, w, chip.GetMapWord(EmulatedChip::MAP_LIVE, 0, w));
        chip.SetMapWord(EmulatedChip::MAP_LIVE, 1, 0, 0x10000000);
        chip.SetMapWord(EmulatedChip::MAP_LIVE, 1, 1, 0x80000000);
        chip.SetMapWord(EmulatedChip::MAP_LIVE, 1, 2, 0x00000100);
        chip.SetMapWord(EmulatedChip::MAP_LIVE, 1, 3, 0x20000100);
        chip.PokeMemory(
            SPACE_EEPROM_BANK0, 0xF900, QByteArray("abcdefgh\x10\x51\0\0\0\0\0\0\0\0", 18));
    }));
    HardwareInterface fresh;
    ASSERT_TRUE(fresh.Open(0, false));
    const std::unique_ptr<OxBox> pBox(fresh.GetBoxInfo());
    ASSERT_NE(pBox, nullptr);
    // Both mirrors are read, and drive 0 carries a partition of each.
    ASSERT_EQ(pBox->GetNumLogicalVolumes(), 2u);
    EXPECT_EQ(pBox->GetDrive(0)->GetNumPartitions(), 2u);
    // The entry naming drive 0 as a spare is dropped, while the other entry still makes drive 4
    // the spare of volume 1.
    EXPECT_EQ(pBox->GetLogicalVolume(0)->GetHotSpareDrive(), nullptr);
    EXPECT_EQ(pBox->GetLogicalVolume(1)->GetHotSpareDrive(), pBox->GetDrive(4));
}

TEST_F(BoxInventoryTest, MapEntriesBecomeVolumes)
{
    const std::unique_ptr<OxBox> pFirst = ReadBox(EmulatedBoxes::FiveDrives());
    ASSERT_NE(pFirst, nullptr);
    ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
        EmulatedChip &chip = state.GetChip();
        // Three raw map entries of eight words each, written into the live map table; the comments
        // describe what each one holds.
        const quint32 entries[3][8] = {
            // Volume 2: striping over drives 1 and 3, 4 chunks, member 1 rebuilding.
            { 0x20000000, 0x80000003, 0x1000000A, 0x30000014, 0xF0000000, 0xF0000000, 0x100C, 0 },
            // Volume 2 goes on: concatenation of 2 chunks on drive 4.
            { 0x20000004, 0x80000005, 0x40000000, 0xF0000000, 0xF0000000, 0xF0000000, 0x0038, 0 },
            // Volume 5: mirror plus striping over four drives, 4 chunks; drive 2 failed.
            { 0x50000000, 0x80000003, 0x00000020, 0x10000020, 0x20000020, 0x30000020, 0x0C2F, 0 }
        };
        for (int e = 0; e < 3; ++e) {
            for (int w = 0; w < 8; ++w)
                chip.SetMapWord(EmulatedChip::MAP_LIVE, e, w, entries[e][w]);
        }
    }));
    HardwareInterface fresh;
    ASSERT_TRUE(fresh.Open(0, false));
    const std::unique_ptr<OxBox> pBox(fresh.GetBoxInfo());
    ASSERT_NE(pBox, nullptr);
    // Two logical volumes, not three: the first two entries share volume number 2 and become its
    // two partial volumes, in entry order.
    ASSERT_EQ(pBox->GetNumLogicalVolumes(), 2u);

    OxLogicalVolume *pVolume = pBox->GetLogicalVolume(2);
    ASSERT_NE(pVolume, nullptr);
    ASSERT_EQ(pVolume->GetNumPartialVolumes(), 2u);
    OxPartialVolume *pStripe = pVolume->GetPartialVolume(0);
    EXPECT_EQ(pStripe->GetMode(), OxPartialVolume::MODE_RAID0);
    ASSERT_EQ(pStripe->GetNumMembers(), 2u);
    EXPECT_EQ(pStripe->GetMember(0)->GetDriveId(), 1);
    // Volume 2's four striped chunks split over two members give two chunks each, starting at
    // chunks 10 and 20.
    EXPECT_EQ(pStripe->GetMember(0)->GetStartLBA(), ChunksToSectors(10));
    EXPECT_EQ(pStripe->GetMember(0)->GetCapacity(), ChunksToSectors(2));
    EXPECT_EQ(pStripe->GetMember(1)->GetDriveId(), 3);
    EXPECT_EQ(pStripe->GetMember(1)->GetStartLBA(), ChunksToSectors(20));
    EXPECT_EQ(pStripe->GetMember(1)->GetEndLBA(), ChunksToSectors(21));
    EXPECT_EQ(pStripe->GetMember(1)->GetStatus(), OxPhysPartition::STATUS_REBUILDING);
    OxPartialVolume *pConcat = pVolume->GetPartialVolume(1);
    EXPECT_EQ(pConcat->GetMode(), OxPartialVolume::MODE_NORMAL);
    ASSERT_EQ(pConcat->GetNumMembers(), 1u);
    EXPECT_EQ(pConcat->GetMember(0)->GetDriveId(), 4);
    EXPECT_EQ(pConcat->GetMember(0)->GetCapacity(), ChunksToSectors(2));

    OxPartialVolume *pMirrorStripe = pBox->GetLogicalVolume(5)->GetPartialVolume(0);
    EXPECT_EQ(pMirrorStripe->GetMode(), OxPartialVolume::MODE_RAID10);
    ASSERT_EQ(pMirrorStripe->GetNumMembers(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(pMirrorStripe->GetMember(i)->GetDriveId(), int(i));
        EXPECT_EQ(pMirrorStripe->GetMember(i)->GetCapacity(), ChunksToSectors(2));
        // Member statuses are compared as raw numbers: failed drive 2 reads 2, the others 0.
        EXPECT_EQ(pMirrorStripe->GetMember(i)->GetStatus(), i == 2 ? 2 : 0) << i;
    }
}

TEST_F(BoxInventoryTest, FailedReadGivesNoBox)
{
    const std::unique_ptr<OxBox> pFirst = ReadBox(EmulatedBoxes::FiveDrives());
    ASSERT_NE(pFirst, nullptr);
    // Failing the 1st, 5th, 12th or 20th written command sector each aborts the whole read.
    for (int iFailAt : { 1, 5, 12, 20 }) {
        HardwareInterface hw;
        ASSERT_TRUE(hw.Open(0, false));
        ScopedTransferLog transfers;
        transfers.Log().iFailWrite = iFailAt;
        // No partial box comes back, and the device is left failed.
        EXPECT_EQ(hw.GetBoxInfo(), nullptr) << iFailAt;
        EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_FAILED) << iFailAt;
    }
    // An interface that was never opened gives no box either.
    HardwareInterface closed;
    EXPECT_EQ(closed.GetBoxInfo(), nullptr);
}
