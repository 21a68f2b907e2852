/*
 * Drives HardwareInterface's configuration writes against an emulated box and checks what lands on
 * the chip. The fixture creates box 0 with five drives and opens a device on it. Tests build model
 * boxes with the helpers and write them through WriteConfiguration, WriteMapTable,
 * WriteMemberStatus, WriteLiveConfiguration or WriteDriveIdentities. They then load the emulated
 * state to inspect map table words, EEPROM identity records and counters, or read the box back
 * through a fresh device. ScopedTransferLog records the commands sent, and through interceptWrite
 * it keeps chosen ones from reaching the chip, so tests can see what was or was not written.
 */
#include "CommandSector.h"
#include "EmulatedChip.h"
#include "HardwareInterface.h"
#include "HwTestSupport.h"
#include "MapTable.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxPolicy.h"
#include "OxSizes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int BYPASS = OxPartialVolume::MODE_BYPASS;
constexpr int RAID0 = OxPartialVolume::MODE_RAID0;
constexpr int RAID1 = OxPartialVolume::MODE_RAID1;
constexpr int NORMAL = OxPartialVolume::MODE_NORMAL;

// The identity record of a slot as the host wrote it (the chip holds it
// with each byte pair exchanged).
QByteArray IdentityRecord(const EmulatedBoxState &state, int iSlot)
{
    // Records are 64 bytes each from 0xFC00, so slot 2 sits at 0xFC80. The swap undoes the chip's
    // byte-pair exchange, and an odd trailing byte would stay as it is.
    QByteArray bytes = state.GetChip().ReadMemory(SPACE_EEPROM_BANK0, 0xFC00 + 64 * iSlot, 64);
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

quint32 LiveWord(const EmulatedBoxState &state, int iEntry, int iWord)
{
    return state.GetChip().GetMapWord(EmulatedChip::MAP_LIVE, iEntry, iWord);
}

} // namespace

class ConfigurationWriteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp ends the test before its body runs, so no test works on a box
        // that could not be built or opened.
        ASSERT_TRUE(m_boxes.IsValid());
        ASSERT_TRUE(m_boxes.Create(0, EmulatedBoxes::FiveDrives()));
        ASSERT_TRUE(m_hw.Open(0, false));
    }

    // The box as the chip reports it now, through a fresh device object.
    std::unique_ptr<OxBox> ReadBack()
    {
        // A fresh object has no cached inventory, so the box comes from the chip's current
        // contents. EXPECT is used rather than ASSERT because gtest's ASSERT only works in
        // functions returning void. The caller owns the returned box.
        HardwareInterface fresh;
        EXPECT_TRUE(fresh.Open(0, false));
        return std::unique_ptr<OxBox>(fresh.GetBoxInfo());
    }

    FakeClock m_clock;
    EmulatedBoxes m_boxes;
    HardwareInterface m_hw;
};

// Every storage mode the volume policy builds comes back from the chip as the
// same box.
class ConfigurationRoundTripTest : public ConfigurationWriteTest,
                                   public ::testing::WithParamInterface<int>
{
};

TEST_P(ConfigurationRoundTripTest, PolicyModeReadsBackUnchanged)
{
    // The second pass leaves slot 3 empty. Drive 1 is resized in both passes so the drives differ,
    // and each pass recreates the box and opens it through a new device.
    for (bool bUnpluggedSlot3 : { false, true }) {
        SCOPED_TRACE(bUnpluggedSlot3 ? "slot 3 empty" : "five drives");
        EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives();
        spec.aDrives[1].uiCapacity = 700000000;
        if (bUnpluggedSlot3)
            spec.aDrives[3] = EmulatedDrive();
        ASSERT_TRUE(m_boxes.Create(0, spec));
        HardwareInterface hw;
        ASSERT_TRUE(hw.Open(0, false));
        const std::unique_ptr<OxBox> pChipBox(hw.GetBoxInfo());
        ASSERT_NE(pChipBox, nullptr);

        // Works on a clone so the box read from the chip stays as it was.
        std::unique_ptr<OxBox> pBox(pChipBox->Clone());
        OxPolicy policy;
        QString errorText;
        if (!policy.ApplyMode(pBox.get(), GetParam(), errorText)) {
            ADD_FAILURE() << "policy refused mode " << GetParam() << ": "
                          << errorText.toStdString();
            // A refused mode fails the test but still lets the other pass run.
            continue;
        }
        ASSERT_GT(pBox->GetNumLogicalVolumes(), 0u);
        QString reason;
        EXPECT_TRUE(HardwareInterface::CheckConfiguration(pBox.get(), &reason))
            << reason.toStdString();
        ASSERT_TRUE(hw.WriteConfiguration(pBox.get(), true));

        const std::unique_ptr<OxBox> pRead = ReadBack();
        ASSERT_NE(pRead, nullptr);
        // The box read through a fresh device must serialize to the same XML as the one written.
        EXPECT_EQ(BoxXml(pRead.get()).toStdString(), BoxXml(pBox.get()).toStdString());
    }
}

// One instance per policy mode, six in all.
INSTANTIATE_TEST_SUITE_P(AllModes, ConfigurationRoundTripTest,
    ::testing::Values(int(OxPolicy::MODE_JBOD), int(OxPolicy::MODE_FAST), int(OxPolicy::MODE_SAFE),
        int(OxPolicy::MODE_BIG), int(OxPolicy::MODE_SAFE_FAST), int(OxPolicy::MODE_SAFE_BIG)));

TEST_F(ConfigurationWriteTest, LiveWriteActivatesOtherwiseRestarts)
{
    for (bool bLive : { true, false }) {
        std::unique_ptr<OxBox> pBox = MakeModelBox(900);
        AddModelVolume(pBox.get(), 0, RAID1, { { 0, 0, 10 }, { 1, 0, 10 } });
        // Counters are sampled before and after so only this write is counted: a live write
        // activates once and never restarts, and an installed one restarts once.
        const EmulatedChip::Counters before = m_boxes.Load(0).GetChip().GetCounters();
        ScopedTransferLog transfers;
        ASSERT_TRUE(m_hw.WriteConfiguration(pBox.get(), bLive)) << bLive;
        const EmulatedChip::Counters after = m_boxes.Load(0).GetChip().GetCounters();
        EXPECT_EQ(after.uiActivations - before.uiActivations, bLive ? 1u : 0u);
        EXPECT_EQ(after.uiRestarts - before.uiRestarts, bLive ? 0u : 1u);

        // Live copy only when live, then both stored copies.
        std::vector<std::pair<int, int>> tableWrites;
        // Keeps only the writes to the live table (data space at 0x1000) and to the two stored
        // copies (EEPROM bank 0 at 0xF000 and 0xF400), in the order they were sent.
        for (const auto &command : transfers.Log().CommandsWithCode(CMD_WRITE_MEMORY)) {
            const bool bTable = (command.Space() == SPACE_DATA && command.Address() == 0x1000)
                || (command.Space() == SPACE_EEPROM_BANK0
                    && (command.Address() == 0xF000 || command.Address() == 0xF400));
            if (bTable)
                tableWrites.push_back({ command.Space(), command.Address() });
        }
        std::vector<std::pair<int, int>> expected = { { 0, 0xF000 }, { 0, 0xF400 } };
        // The live copy goes first, ahead of both stored copies.
        if (bLive)
            expected.insert(expected.begin(), { int(SPACE_DATA), 0x1000 });
        EXPECT_EQ(tableWrites, expected);
    }
}

TEST_F(ConfigurationWriteTest, EntriesFollowVolumesAndPartialVolumesInOrder)
{
    std::unique_ptr<OxBox> pBox = MakeModelBox(900);
    // Each triple reads as drive, start chunk, chunk count. Volume 0 gets two parts on drives 0
    // and 1, and volume 1 gets three parts on drives 2, 3 and 4.
    OxLogicalVolume *pFirst = AddModelVolume(pBox.get(), 0, NORMAL, { { 0, 0, 2 } });
    AddModelPartialVolume(pFirst, NORMAL, { { 1, 0, 2 } });
    OxLogicalVolume *pSecond = AddModelVolume(pBox.get(), 1, NORMAL, { { 2, 0, 1 } });
    AddModelPartialVolume(pSecond, NORMAL, { { 3, 0, 1 } });
    AddModelPartialVolume(pSecond, NORMAL, { { 4, 5, 1 } });
    ASSERT_TRUE(m_hw.WriteConfiguration(pBox.get(), true));

    const EmulatedBoxState state = m_boxes.Load(0);
    // Word 0 holds the volume in its top nibble and the entry's first volume chunk below it. Word
    // 1 sets the top bit over the last volume chunk, and word 2 holds the first member's drive and
    // start chunk. Entry 1 is volume 0's second part: volume chunks 2 to 3, on drive 1 at chunk 0.
    const struct
    {
        quint32 uiVolStart;
        quint32 uiVolEnd;
        quint32 uiMember0;
    } expected[5] = { { 0x00000000, 0x80000001, 0x00000000 },
        { 0x00000002, 0x80000003, 0x10000000 }, { 0x10000000, 0x80000000, 0x20000000 },
        { 0x10000001, 0x80000001, 0x30000000 }, { 0x10000002, 0x80000002, 0x40000005 } };
    for (int e = 0; e < 5; ++e) {
        EXPECT_EQ(LiveWord(state, e, 0), expected[e].uiVolStart) << e;
        EXPECT_EQ(LiveWord(state, e, 1), expected[e].uiVolEnd) << e;
        EXPECT_EQ(LiveWord(state, e, 2), expected[e].uiMember0) << e;
        // An unused member word carries 15 in its top nibble.
        EXPECT_EQ(LiveWord(state, e, 3) >> 28, 15u) << e;
        EXPECT_EQ(LiveWord(state, e, 6), 0x38u) << e; // Normal, one member
    }
    // The table has 32 entries. The unused ones lack the top bit in word 1 and mark all four
    // member words, 2 to 5, unused.
    for (int e = 5; e < 32; ++e) {
        EXPECT_EQ(LiveWord(state, e, 1) >> 28, 0u) << e;
        for (int w = 2; w < 6; ++w)
            EXPECT_EQ(LiveWord(state, e, w) >> 28, 15u) << e;
    }

    const std::unique_ptr<OxBox> pRead = ReadBack();
    ASSERT_NE(pRead, nullptr);
    ASSERT_EQ(pRead->GetNumLogicalVolumes(), 2u);
    EXPECT_EQ(pRead->GetLogicalVolume(1)->GetNumPartialVolumes(), 3u);
    // Volume 1's third part comes back with its member at chunk 5, given in sectors.
    EXPECT_EQ(pRead->GetLogicalVolume(1)->GetPartialVolume(2)->GetMember(0)->GetStartLBA(),
        ChunksToSectors(5));
}

TEST_F(ConfigurationWriteTest, MemberStatusAndStripingReachTheTable)
{
    std::unique_ptr<OxBox> pBox = MakeModelBox(900);
    // Volume 3 is striped over drive 1 from chunk 4 and drive 3 from chunk 8, three chunks each.
    AddModelVolume(pBox.get(), 3, RAID0, { { 1, 4, 3 }, { 3, 8, 3 } });
    OxLogicalVolume *pMirror = AddModelVolume(pBox.get(), 5, RAID1, { { 0, 0, 2 }, { 2, 0, 2 } });
    pMirror->GetPartialVolume(0)->GetMember(1)->SetStatus(OxPhysPartition::STATUS_REBUILDING);
    // Any bad value is "failed" in the table; a configuration from outside
    // with such a value is refused by the check, so the table alone is written.
    pMirror->GetPartialVolume(0)->GetMember(0)->SetStatus(7);
    EXPECT_FALSE(HardwareInterface::CheckConfiguration(pBox.get()));
    ASSERT_TRUE(m_hw.WriteMapTable(pBox.get()));

    const EmulatedBoxState state = m_boxes.Load(0);
    EXPECT_EQ(LiveWord(state, 0, 0), 0x30000000u);
    EXPECT_EQ(LiveWord(state, 0, 1), 0x80000005u); // 6 chunks of volume space
    EXPECT_EQ(LiveWord(state, 0, 2), 0x10000004u);
    EXPECT_EQ(LiveWord(state, 0, 3), 0x30000008u);
    EXPECT_EQ(LiveWord(state, 0, 6), 0x000Cu); // Raid0 over two
    // Member states take two bits each from bit 15 down. In 0xD, member 0 has 11 (failed) and
    // member 1 has 01 (rebuilding).
    EXPECT_EQ(LiveWord(state, 1, 6), 0xD01Cu); // Raid1 over two, failed and rebuilding
}

// A member's state goes into the table as the chip holds it at that moment:
// the rest stays the chip's, whatever changed since the box was read, and a
// change naming a member the table does not hold writes nothing at all.
TEST_F(ConfigurationWriteTest, MemberStatusIsSetInTheTableAsItStands)
{
    std::unique_ptr<OxBox> pBox = MakeModelBox(900);
    AddModelVolume(pBox.get(), 3, RAID0, { { 1, 4, 3 }, { 3, 8, 3 } });
    AddModelVolume(pBox.get(), 5, RAID1, { { 0, 0, 2 }, { 2, 0, 2 } });
    ASSERT_TRUE(m_hw.WriteMapTable(pBox.get()));
    // The chip's table is changed behind the device: an unrelated word in entry 0 is set, and the
    // mirror's member 0 is marked failed.
    ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
        state.GetChip().SetMapWord(EmulatedChip::MAP_LIVE, 0, 7, 0xABCD1234u);
        state.GetChip().SetMapWord(EmulatedChip::MAP_LIVE, 1, 6, 0xC01Cu); // member 0 failed
    }));

    // Drive 2 at sector 0 is the mirror's second member.
    ASSERT_TRUE(m_hw.WriteMemberStatus({ { 2, 0, OxPhysPartition::STATUS_REBUILDING } }));
    EmulatedBoxState state = m_boxes.Load(0);
    // The chip's failed member 0 is kept and member 1 gains rebuilding, so 0xC01C becomes 0xD01C.
    EXPECT_EQ(LiveWord(state, 1, 6), 0xD01Cu);
    EXPECT_EQ(LiveWord(state, 0, 7), 0xABCD1234u);
    const QByteArray live
        = state.GetChip().ReadMemory(SPACE_DATA, ChipMap::LIVE_MAP_TABLE, MapTable::SIZE);
    // The stored copy is rewritten to match the live table.
    EXPECT_EQ(
        state.GetChip().ReadMemory(SPACE_EEPROM_BANK0, ChipMap::MAP_TABLE_COPY_1, MapTable::SIZE),
        live);

    // Drive 4 holds no member, and a start within a chunk is none either.
    for (const HardwareInterface::MemberStatus &missing :
        { HardwareInterface::MemberStatus { 4, 0, OxPhysPartition::STATUS_FAILED },
            HardwareInterface::MemberStatus { 1, ChunksToSectors(4) + 8, 2 } }) {
        // Each batch leads with a valid change, yet the whole batch is refused and the live table
        // is left unchanged, so no part of a batch is written.
        EXPECT_FALSE(m_hw.WriteMemberStatus({ { 0, 0, OxPhysPartition::STATUS_NORMAL }, missing }));
        EXPECT_EQ(m_boxes.Load(0).GetChip().ReadMemory(
                      SPACE_DATA, ChipMap::LIVE_MAP_TABLE, MapTable::SIZE),
            live);
    }
}

// A live write goes onto a running box: the members the chip's table holds
// keep the states it gives them just before the write, and only a new
// member takes the box's. An installed configuration is the box's own.
TEST_F(ConfigurationWriteTest, ALiveWriteKeepsTheStatesTheChipHoldsNow)
{
    std::unique_ptr<OxBox> pOnChip = MakeModelBox(900);
    AddModelVolume(pOnChip.get(), 0, RAID1, { { 0, 0, 4 }, { 1, 0, 4 } });
    AddModelVolume(pOnChip.get(), 1, RAID1, { { 3, 0, 4 }, { 4, 0, 4 } });
    for (bool bLive : { true, false }) {
        SCOPED_TRACE(bLive ? "live" : "installed");
        // Rewritten at the start of each pass so both passes begin from the same chip table.
        ASSERT_TRUE(m_hw.WriteMapTable(pOnChip.get()));
        // Volume 1's member on drive 4 failed after the box was read.
        ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
            state.GetChip().SetMapWord(EmulatedChip::MAP_LIVE, 1, 6, 0x301Cu);
        }));
        // Volume 0's second member moved onto drive 2, new and failed, as a
        // rebuild onto the spare places it.
        std::unique_ptr<OxBox> pBox = MakeModelBox(900);
        OxLogicalVolume *pMoved
            = AddModelVolume(pBox.get(), 0, RAID1, { { 0, 0, 4 }, { 2, 0, 4 } });
        pMoved->GetPartialVolume(0)->GetMember(1)->SetStatus(OxPhysPartition::STATUS_FAILED);
        AddModelVolume(pBox.get(), 1, RAID1, { { 3, 0, 4 }, { 4, 0, 4 } });
        ASSERT_TRUE(m_hw.WriteConfiguration(pBox.get(), bLive));

        const EmulatedBoxState state = m_boxes.Load(0);
        // The moved member sits on drive 2 at chunk 0. Being new, it carries the box's failed
        // state in member 1's bits.
        EXPECT_EQ(LiveWord(state, 0, 3), 0x20000000u);
        EXPECT_EQ(LiveWord(state, 0, 6), 0x301Cu);
        // Only a live write keeps the chip's failed member on drive 4; an installed write takes
        // the box's normal state, 0x001C.
        EXPECT_EQ(LiveWord(state, 1, 6), bLive ? 0x301Cu : 0x001Cu);
    }
}

// A member the live write rests on (a copy's source) that the chip no
// longer holds in the box's state stops it before anything is written, and
// so does a live table that cannot be read.
TEST_F(ConfigurationWriteTest, ALiveWriteRestingOnAChangedMemberWritesNothing)
{
    std::unique_ptr<OxBox> pBox = MakeModelBox(900);
    const OxPartialVolume *pMirror
        = AddModelVolume(pBox.get(), 0, RAID1, { { 0, 0, 4 }, { 1, 0, 4 } })->GetPartialVolume(0);
    ASSERT_TRUE(m_hw.WriteMapTable(pBox.get()));
    ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
        // The chip now holds the mirror's member 0 as failed, unlike the box.
        state.GetChip().SetMapWord(EmulatedChip::MAP_LIVE, 0, 6, 0xC01Cu);
    }));

    using LiveWrite = HardwareInterface::LiveWrite;
    {
        ScopedTransferLog transfers;
        // The write rests on member 0, whose state changed, so it is refused before any memory
        // write or activation is sent.
        EXPECT_EQ(m_hw.WriteLiveConfiguration(pBox.get(), { pMirror->GetMember(0) }),
            LiveWrite::ChangedSinceRead);
        EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_WRITE_MEMORY).size(), 0u);
        EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_ACTIVATE_MAP_TABLE).size(), 0u);
    }
    // Member 1 still matches, so the write goes ahead, and member 0 keeps the chip's failed state.
    EXPECT_EQ(m_hw.WriteLiveConfiguration(pBox.get(), { pMirror->GetMember(1) }),
        LiveWrite::Written);
    EXPECT_EQ(LiveWord(m_boxes.Load(0), 0, 6), 0xC01Cu);

    // A live table that cannot be read is told apart: nothing was written.
    ScopedTransferLog transfers;
    // Keeps the read of the live table from reaching the chip.
    transfers.Log().interceptWrite = TransferLog::Matching(CMD_READ_MEMORY);
    EXPECT_EQ(m_hw.WriteLiveConfiguration(pBox.get(), { pMirror->GetMember(1) }),
        LiveWrite::NotRead);
    EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_WRITE_MEMORY).size(), 0u);
}

TEST_F(ConfigurationWriteTest, JbodEntriesAndBypassIdentities)
{
    std::unique_ptr<OxBox> pBox = MakeModelBox(900);
    // Each slot gets its own bypass volume spanning all 900 chunks, numbered the same as the slot.
    for (int iSlot = 0; iSlot < 5; ++iSlot)
        AddModelVolume(pBox.get(), iSlot, BYPASS, { { iSlot, 0, 900 } });
    ASSERT_TRUE(m_hw.WriteConfiguration(pBox.get(), true));

    const EmulatedBoxState state = m_boxes.Load(0);
    for (int e = 0; e < 5; ++e) {
        // Bypass entries carry 0xC in the top nibble of word 1, where the normal and striped
        // entries above carry 8.
        EXPECT_EQ(LiveWord(state, e, 1) >> 28, 0xCu) << e;
        EXPECT_EQ(LiveWord(state, e, 0) >> 28, quint32(e)) << e;
        EXPECT_EQ(LiveWord(state, e, 2), quint32(e) << 28) << e;
        const QByteArray record = IdentityRecord(state, e);
        // A bypass record has bytes 0 to 3 zeroed, holds LOTn at bytes 4 to 7, and starts the
        // model name at byte 20.
        EXPECT_EQ(record.left(4), QByteArray(4, '\0')) << e;
        EXPECT_EQ(record.mid(4, 4), QByteArray("LOT") + char('0' + e)) << e;
        EXPECT_EQ(record.mid(20, 7), QByteArray("Model ") + char('0' + e)) << e;
    }
}

TEST_F(ConfigurationWriteTest, BypassIdentityFollowsTheDriveNotTheEntryIndex)
{
    std::unique_ptr<OxBox> pBox = MakeModelBox(900);
    AddModelVolume(pBox.get(), 0, RAID1, { { 0, 0, 4 }, { 1, 0, 4 } });
    AddModelVolume(pBox.get(), 2, BYPASS, { { 2, 0, 900 } });
    ASSERT_TRUE(m_hw.WriteConfiguration(pBox.get(), true));

    const EmulatedBoxState state = m_boxes.Load(0);
    // Slot 1 is a mirror member and gets a plain record starting with its serial. Slot 2 holds the
    // bypass volume and gets the bypass form, even though it is only the second map entry.
    EXPECT_EQ(IdentityRecord(state, 1).left(8), QByteArray("SN-SLOT1"));
    EXPECT_EQ(IdentityRecord(state, 2).left(8), QByteArray("\0\0\0\0LOT2", 8));
    // Drives without partitions get no record.
    EXPECT_EQ(IdentityRecord(state, 3), QByteArray(64, '\0'));
    // Every record sums to zero as big-endian words.
    const QByteArray record = IdentityRecord(state, 0);
    // Sixteen big-endian 32-bit words, summed with unsigned wrap, must come to zero.
    quint32 uiSum = 0;
    for (int i = 0; i < 64; i += 4)
        uiSum += (quint32(uchar(record[i])) << 24) | (quint32(uchar(record[i + 1])) << 16)
            | (quint32(uchar(record[i + 2])) << 8) | quint32(uchar(record[i + 3]));
    EXPECT_EQ(uiSum, 0u);
}

TEST_F(ConfigurationWriteTest, HotSpareRecord)
{
    std::unique_ptr<OxBox> pBox = MakeModelBox(900);
    OxLogicalVolume *pVolume = AddModelVolume(pBox.get(), 3, RAID1, { { 0, 0, 4 }, { 1, 0, 4 } });
    pVolume->SetHotSpareDrive(pBox->GetDrive(4));
    ASSERT_TRUE(m_hw.WriteConfiguration(pBox.get(), true));
    // The spare record is compared byte for byte at EEPROM bank 0 offset 0xF900.
    EXPECT_EQ(m_boxes.Load(0).GetChip().ReadMemory(SPACE_EEPROM_BANK0, 0xF900, 18),
        QByteArray("abcdefgh\x53\0\0\0\0\0\0\0\0\0", 18));

    const std::unique_ptr<OxBox> pRead = ReadBack();
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(pRead->GetLogicalVolume(3)->GetHotSpareDrive(), pRead->GetDrive(4));

    // The device's own cache is cleared by the write: the next inventory
    // reads the new record.
    pVolume->SetHotSpareDrive(nullptr);
    ASSERT_TRUE(m_hw.WriteConfiguration(pBox.get(), true));
    const std::unique_ptr<OxBox> pAgain(m_hw.GetBoxInfo());
    ASSERT_NE(pAgain, nullptr);
    EXPECT_EQ(pAgain->GetLogicalVolume(3)->GetHotSpareDrive(), nullptr);
}

TEST_F(ConfigurationWriteTest, RefusedConfigurationsWriteNothing)
{
    // pOther supplies a drive from a different box for the foreign-member case, which captures
    // both pointers by reference.
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    std::unique_ptr<OxBox> pOther = MakeModelBox(100);
    const struct
    {
        const char *what;
        std::function<void(OxBox *)> build;
    } cases[] = {
        { "no partial volume", [](OxBox *) {} },
        { "overlapping members",
            [](OxBox *pBox) {
                // Drive 0 chunks 0 to 9 and 9 to 18 share chunk 9.
                AddModelVolume(pBox, 0, NORMAL, { { 0, 0, 10 } });
                AddModelVolume(pBox, 1, NORMAL, { { 0, 9, 10 } });
            } },
        { "a bypass drive also holding a member",
            [](OxBox *pBox) {
                AddModelVolume(pBox, 0, BYPASS, { { 0, 0, 100 } });
                AddModelVolume(pBox, 1, NORMAL, { { 0, 50, 1 } });
            } },
        { "partial chunk",
            [](OxBox *pBox) {
                OxLogicalVolume *pVolume = AddModelVolume(pBox, 0, NORMAL, { { 1, 2, 3 } });
                // The start is moved 8 sectors past chunk 2, off a chunk boundary.
                pVolume->GetPartialVolume(0)->GetMember(0)->SetStartLBA(ChunksToSectors(2) + 8);
            } },
        { "past the end of the drive",
            [](OxBox *pBox) {
                // Chunks 95 to 100 run one past the last chunk, 99, of a 100-chunk drive.
                AddModelVolume(pBox, 0, NORMAL, { { 1, 95, 6 } });
            } },
        { "fifteen volumes",
            [](OxBox *pBox) {
                for (int i = 0; i < 15; ++i)
                    AddModelVolume(pBox, i, NORMAL, { { i % 5, quint64(i), 1 } });
            } },
        { "thirty-three map entries",
            [](OxBox *pBox) {
                OxLogicalVolume *pVolume = AddModelVolume(pBox, 0, NORMAL, { { 0, 0, 1 } });
                // The first partial volume plus 32 more makes 33 entries, one more than the
                // table's 32.
                for (int i = 1; i < 33; ++i)
                    AddModelPartialVolume(pVolume, NORMAL, { { i % 5, quint64(i), 1 } });
            } },
        { "volume id above 15",
            [](OxBox *pBox) {
                AddModelVolume(pBox, 16, NORMAL, { { 0, 0, 1 } });
            } },
        { "member on another box's drive",
            [&](OxBox *pBox) {
                OxLogicalVolume *pVolume = AddModelVolume(pBox, 0, NORMAL, {});
                OxPhysPartition *pForeign = pFactory->NewPhysPartition(pOther->GetDrive(0));
                pForeign->SetCapacity(SECTORS_PER_CHUNK);
                pVolume->GetPartialVolume(0)->SetMember(pForeign, 0);
            } },
        { "eleven hot spares",
            [](OxBox *pBox) {
                for (int i = 0; i < 11; ++i) {
                    OxLogicalVolume *pVolume = AddModelVolume(
                        pBox, i, RAID1, { { 0, quint64(i), 1 }, { 1, quint64(i), 1 } });
                    // All eleven volumes name drive 4 as their spare.
                    pVolume->SetHotSpareDrive(pBox->GetDrive(4));
                }
            } },
    };
    // Each case starts from a fresh 100-chunk model box. The check must refuse it with a reason,
    // the write must fail before any memory write, and the device must stay valid.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<OxBox> pBox = MakeModelBox(100);
        c.build(pBox.get());
        QString reason;
        EXPECT_FALSE(HardwareInterface::CheckConfiguration(pBox.get(), &reason));
        EXPECT_FALSE(reason.isEmpty());
        ScopedTransferLog transfers;
        EXPECT_FALSE(m_hw.WriteConfiguration(pBox.get(), true));
        EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_WRITE_MEMORY).size(), 0u);
        EXPECT_EQ(m_hw.GetDeviceStatus(), DEVICE_VALID);
    }
    // Without any partial volume the map table alone cannot be written either.
    std::unique_ptr<OxBox> pEmpty = MakeModelBox(100);
    ScopedTransferLog transfers;
    // Refused before any transfer at all.
    EXPECT_FALSE(m_hw.WriteMapTable(pEmpty.get()));
    EXPECT_EQ(transfers.Log().Transfers(), 0);
    EXPECT_FALSE(m_hw.WriteConfigurationChecked(nullptr, true));
    EXPECT_FALSE(HardwareInterface::CheckConfiguration(nullptr));
}

TEST_F(ConfigurationWriteTest, AcceptedEdgesOfTheCheck)
{
    std::unique_ptr<OxBox> pBox = MakeModelBox(100);
    // Members end to end, up to the last chunk of the drive.
    AddModelVolume(pBox.get(), 0, NORMAL, { { 1, 0, 50 } });
    AddModelVolume(pBox.get(), 1, NORMAL, { { 1, 50, 50 } });
    // A drive that is not there keeps its layout.
    pBox->GetDrive(2)->SetPluggedIn(false);
    pBox->GetDrive(2)->SetCapacity(0);
    pBox->GetDrive(2)->SetActualCapacity(0);
    AddModelVolume(pBox.get(), 2, RAID1, { { 2, 10, 5 }, { 3, 10, 5 } });
    // A bypass member of zero chunks is accepted.
    AddModelVolume(pBox.get(), 4, BYPASS, { { 4, 0, 0 } });
    QString reason;
    EXPECT_TRUE(HardwareInterface::CheckConfiguration(pBox.get(), &reason)) << reason.toStdString();
}

// With the daemon's own reading of the box, presence and capacities come
// from there: a pulled drive keeps the members it had, takes no new ones,
// and a drive's real end counts, whatever the client claims.
TEST_F(ConfigurationWriteTest, KnownBoxDecidesPresenceAndCapacity)
{
    std::unique_ptr<OxBox> pKnown = MakeModelBox(100);
    // The known box has a mirror on drives 1 and 2 at chunks 10 to 14, with drive 2 pulled and
    // reporting no capacity.
    AddModelVolume(pKnown.get(), 0, RAID1, { { 1, 10, 5 }, { 2, 10, 5 } });
    pKnown->GetDrive(2)->SetPluggedIn(false);
    pKnown->GetDrive(2)->SetCapacity(0);
    pKnown->GetDrive(2)->SetActualCapacity(0);

    const struct
    {
        const char *what;
        std::function<void(OxBox *)> edit;
        bool bAccepted;
    } cases[] = {
        { "the known layout again", [](OxBox *) {}, true },
        { "a new volume on the present drive", [](OxBox *pBox) {
             AddModelVolume(pBox, 1, NORMAL, { { 1, 20, 5 } });
         },
            true },
        { "a new member on the pulled drive, claimed present", [](OxBox *pBox) {
             pBox->GetDrive(2)->SetPluggedIn(true);
             pBox->GetDrive(2)->SetActualCapacity(ChunksToSectors(100));
             AddModelVolume(pBox, 1, NORMAL, { { 2, 20, 5 } });
         },
            false },
        { "the pulled drive's member moved", [](OxBox *pBox) {
             pBox->GetLogicalVolume(0)->GetPartialVolume(0)->GetMember(1)->SetStartLBA(
                 ChunksToSectors(11));
         },
            false },
        { "a member past the real end, the drive claimed larger", [](OxBox *pBox) {
             // The known drive has 100 chunks, so chunk 1000 is past its end despite the claimed
             // 2000.
             pBox->GetDrive(3)->SetActualCapacity(ChunksToSectors(2000));
             AddModelVolume(pBox, 1, NORMAL, { { 3, 1000, 1 } });
         },
            false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case edits a copy of the known box with drive 2 marked pulled, and is checked
        // against the known box.
        std::unique_ptr<OxBox> pBox(pKnown->Clone());
        pBox->GetDrive(2)->SetPluggedIn(false);
        c.edit(pBox.get());
        QString reason;
        EXPECT_EQ(HardwareInterface::CheckConfiguration(pBox.get(), &reason, pKnown.get()),
            c.bAccepted)
            << reason.toStdString();
    }
}

TEST_F(ConfigurationWriteTest, UncheckedStepResultsAreFailures)
{
    const struct
    {
        const char *what;
        int iCode;
        int iAddress;
        bool bActivationSent;
    } cases[] = { { "identity write", CMD_WRITE_MEMORY, 0xFC00, false },
        { "activation", CMD_ACTIVATE_MAP_TABLE, -1, true } };
    // Each pass reopens the device and blocks one step: the record write for slot 0 at 0xFC00, or
    // the activation itself.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_hw.Open(0, false));
        std::unique_ptr<OxBox> pBox = MakeModelBox(900);
        AddModelVolume(pBox.get(), 0, RAID1, { { 0, 0, 4 }, { 1, 0, 4 } });
        ScopedTransferLog transfers;
        transfers.Log().interceptWrite = TransferLog::Matching(c.iCode, c.iAddress);
        EXPECT_FALSE(m_hw.WriteConfiguration(pBox.get(), true));
        // Neither failure leaves an activation on the chip.
        EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_ACTIVATE_MAP_TABLE).size(), 0u);
        EXPECT_EQ(m_boxes.Load(0).GetChip().GetCounters().uiActivations, 0u);
    }
}

TEST_F(ConfigurationWriteTest, AcceptedDriveIdentityAndMount)
{
    std::unique_ptr<OxBox> pBox = MakeModelBox(900);
    AddModelVolume(pBox.get(), 0, RAID1, { { 2, 0, 4 }, { 3, 0, 4 } });
    // Both slots now hold other disks than the chip expects.
    pBox->GetDrive(2)->SetSerialNumber(QStringLiteral("NEW-DISK2"));
    pBox->GetDrive(3)->SetSerialNumber(QStringLiteral("NEW-DISK3"));

    ScopedTransferLog transfers;
    // Identities are written with drive 2 as the mounted drive. Only slot 2's record takes the new
    // serial; slot 3 keeps the chip's record even though its serial changed too.
    ASSERT_TRUE(m_hw.WriteDriveIdentities(pBox.get(), pBox->GetDrive(2), true, nullptr));
    const EmulatedBoxState state = m_boxes.Load(0);
    EXPECT_EQ(IdentityRecord(state, 2).left(10), QByteArray("NEW-DISK2\0", 10));
    EXPECT_EQ(IdentityRecord(state, 3).left(9), QByteArray("SN-SLOT3\0", 9));
    // The mount command's code is offset by the slot number.
    EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_MOUNT_DRIVE + 2).size(), 1u);

    // A mount that does not reach the chip is no success.
    transfers.Log().interceptWrite = TransferLog::Matching(CMD_MOUNT_DRIVE + 2);
    EXPECT_FALSE(m_hw.WriteDriveIdentities(pBox.get(), pBox->GetDrive(2), true, nullptr));
    // A null box is refused.
    EXPECT_FALSE(m_hw.WriteDriveIdentitiesChecked(nullptr, nullptr, false, nullptr));
}

// A slot whose drive is out keeps its expected drive through every write
// but an installed configuration that no longer uses the slot; otherwise a
// foreign drive put in later would be taken for the slot's own.
TEST_F(ConfigurationWriteTest, UnpluggedSlotsKeepTheirIdentity)
{
    // Selects which write each case makes: a live or installed configuration, or a mount of drive
    // 0.
    enum Write { LIVE, INSTALLED, MOUNT };
    const struct
    {
        const char *what;
        Write eWrite;
        bool bSlotUsed; // the pulled drive keeps a volume (a bypass one: it takes no new member)
        bool bKept;
    } cases[] = {
        { "rebuild onto the spare", LIVE, false, true },
        { "installed, still using the slot", INSTALLED, true, true },
        { "installed, the slot dropped", INSTALLED, false, false },
        { "another drive mounted", MOUNT, false, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives(EmulatedBoxSpec::LAYOUT_MIRROR);
        // Slot 2 is the hot spare that takes over slot 1's member.
        spec.iHotSpareSlot = 2;
        ASSERT_TRUE(m_boxes.Create(0, spec));
        HardwareInterface hw;
        ASSERT_TRUE(hw.Open(0, false));
        // Slot 1's record as the emulated box created it, with the serial first and the model at
        // byte 20.
        const QByteArray before = IdentityRecord(m_boxes.Load(0), 1);
        ASSERT_TRUE(before.startsWith("SN-SLOT1"));
        ASSERT_TRUE(before.mid(20).startsWith("Emulated Disk 1"));

        // Slot 1's member was moved onto the spare.
        std::unique_ptr<OxBox> pBox = MakeModelBox(900);
        AddModelVolume(pBox.get(), 0, RAID1, { { 0, 0, 4 }, { 2, 0, 4 } });
        if (c.bSlotUsed)
            AddModelVolume(pBox.get(), 1, BYPASS, { { 1, 0, 900 } });
        // What the inventory reports for a pulled drive.
        OxPhysDrive *pPulled = pBox->GetDrive(1);
        pPulled->SetPluggedIn(false);
        pPulled->SetReadyForAction(false);
        // Serial and model are empty, as for a pulled drive; only the expected serial still names
        // slot 1's drive.
        pPulled->SetSerialNumber(QString());
        pPulled->SetModelName(QString());
        pPulled->SetExpectedSerialNumber(QStringLiteral("SN-SLOT1"));
        if (c.eWrite == MOUNT)
            ASSERT_TRUE(hw.WriteDriveIdentities(pBox.get(), pBox->GetDrive(0), true, nullptr));
        else
            ASSERT_TRUE(hw.WriteConfiguration(pBox.get(), c.eWrite == LIVE));

        const EmulatedBoxState state = m_boxes.Load(0);
        // Only an installed write that drops the slot leaves its record all zero.
        EXPECT_EQ(IdentityRecord(state, 1), c.bKept ? before : QByteArray(64, '\0'));
        // The drives that are in are written as always.
        EXPECT_TRUE(IdentityRecord(state, 0).startsWith("SN-SLOT0"));
    }
}
