/*
 * Checks MapEntry's packing of fields into 32-bit words and MapTable's 32 entries and byte order.
 * Word 0 holds the volume ID in its top nibble over a 28-bit volume start. Word 1 holds flags over
 * a 28-bit volume end. Word 6 holds two status bits per member, a RAID 10 bit and a
 * drive-utilization code.
 */
#include "MapTable.h"
#include "MapEntry.h"

#include <gtest/gtest.h>

TEST(MapEntryTest, FieldsKeepEachOther)
{
    MapEntry entry;
    entry.SetVolumeStart(0x0ABCDEF);
    entry.SetVolumeID(4);
    entry.SetVolumeID(3); // replaces the nibble, no OR
    EXPECT_EQ(entry.GetVolumeID(), 3u);
    EXPECT_EQ(entry.GetVolumeStart(), 0x0ABCDEFu);
    // Volume ID 3 sits in the top nibble over start 0x0ABCDEF.
    EXPECT_EQ(entry.GetWord(0), 0x30ABCDEFu);

    entry.SetVolumeEnd(0x1FFFFFFF); // cut to 28 bits
    EXPECT_EQ(entry.GetVolumeEnd(), 0x0FFFFFFFu);
    EXPECT_TRUE(entry.IsSpare());
    entry.SetValid();
    // SetValid puts 8 in word 1's top nibble; SetValidBypassed then makes it C.
    EXPECT_EQ(entry.GetWord(1) >> 28, 0x8u);
    entry.SetValidBypassed();
    EXPECT_EQ(entry.GetWord(1) >> 28, 0xCu);
    EXPECT_TRUE(entry.IsValid());
    EXPECT_TRUE(entry.IsBypassed());
    // Setting both flags left the 28-bit end intact.
    EXPECT_EQ(entry.GetVolumeEnd(), 0x0FFFFFFFu);

    entry.SetDriveID(1, 4);
    entry.SetPartitionStart(1, 0x123);
    entry.SetDriveID(1, 2);
    // Member 1's drive ID sits in the top nibble of word 3 over its partition start; 2 replaced 4
    // rather than being ORed with it, which would give 0x6 in that nibble.
    EXPECT_EQ(entry.GetWord(3), 0x20000123u);
    // Member 7 addresses member 3.
    entry.SetPartitionStart(7, 9);
    EXPECT_EQ(entry.GetPartitionStart(3), 9u);

    // Reset makes the entry spare and clears every drive ID to NO_DRIVE, but keeps partition
    // starts and the volume end.
    entry.Reset();
    EXPECT_TRUE(entry.IsSpare());
    for (uint m = 0; m < 4; ++m)
        EXPECT_EQ(entry.GetDriveID(m), MapEntry::NO_DRIVE);
    EXPECT_EQ(entry.GetPartitionStart(1), 0x123u);
    EXPECT_EQ(entry.GetVolumeEnd(), 0x0FFFFFFFu);
}

// Member 0 uses bits 15–14, member 1 bits 13–12, down to member 3 at bits 9–8. Statuses 2 and 5
// are both stored as 3 and read back as 2: status 2 gives 0xC000, and status 5 on member 3 turns
// 0xD000 into 0xD300.
TEST(MapEntryTest, MemberStatusUsesTwoBitsPerMember)
{
    MapEntry entry;
    entry.SetPartitionStatus(0, 2);
    EXPECT_EQ(entry.GetWord(6), 0xC000u);
    EXPECT_EQ(entry.GetPartitionStatus(0), 2);
    entry.SetPartitionStatus(1, 1);
    EXPECT_EQ(entry.GetWord(6), 0xD000u);
    entry.SetPartitionStatus(3, 5);
    EXPECT_EQ(entry.GetWord(6), 0xD300u);
    EXPECT_EQ(entry.GetPartitionStatus(3), 2);
    // Clearing member 0 leaves member 1 alone, so the word becomes 0x1300.
    entry.SetPartitionStatus(0, 0);
    EXPECT_EQ(entry.GetPartitionStatus(0), 0);
    EXPECT_EQ(entry.GetPartitionStatus(1), 1);

    // A raw value of 2 also reads as failed.
    entry.SetWord(6, 0x2000);
    EXPECT_EQ(entry.GetPartitionStatus(1), 2);
}

// Member 0 status 1 gives 0x4000, and SetRaid10 adds 0x20. Counts map to codes 1→8, 2→12 and 4→15;
// counts 3 and 0 also store 8 and read back as 1, as do raw codes 0 and 9.
TEST(MapEntryTest, RaidTypeAndUtilization)
{
    MapEntry entry;
    entry.SetPartitionStatus(0, 1);
    entry.SetRaid10();
    EXPECT_TRUE(entry.IsRaid10());
    EXPECT_EQ(entry.GetWord(6), 0x4020u);

    const struct
    {
        uint uiCount;
        quint32 uiCode;
        uint uiReadBack;
    } cases[] = { { 1, 8, 1 }, { 2, 12, 2 }, { 3, 8, 1 }, { 4, 15, 4 }, { 0, 8, 1 } };
    for (const auto &c : cases) {
        entry.SetDriveUtilization(c.uiCount);
        EXPECT_EQ(entry.GetWord(6) & 0xF, c.uiCode) << c.uiCount;
        EXPECT_EQ(entry.GetDriveUtilization(), c.uiReadBack) << c.uiCount;
    }
    for (quint32 uiCode : { 0u, 8u, 9u }) {
        entry.SetWord(6, uiCode);
        EXPECT_EQ(entry.GetDriveUtilization(), 1u) << uiCode;
    }
}

// Indexes outside 0–31 give null. Unpack restores exactly what Pack wrote, and Clear zeroes the
// words.
TEST(MapTableTest, EntriesAndPacking)
{
    MapTable table(nullptr);
    EXPECT_EQ(table.GetNumEntries(), 32);
    EXPECT_NE(table.GetEntry(31), nullptr);
    EXPECT_EQ(table.GetEntry(32), nullptr);
    EXPECT_EQ(table.GetEntry(-1), nullptr);

    MapEntry *pEntry = table.GetEntry(1);
    pEntry->SetWord(0, 0x11223344);
    pEntry->SetWord(7, 0xA1B2C3D4);
    uchar buffer[MapTable::SIZE];
    table.Pack(buffer);
    // Entry 1 starts at byte 32, each word most significant byte first.
    EXPECT_EQ(buffer[32], 0x11);
    EXPECT_EQ(buffer[35], 0x44);
    // Word 7 of entry 1 lands at byte 32 + 7 × 4 = 60.
    EXPECT_EQ(buffer[60], 0xA1);
    EXPECT_EQ(buffer[63], 0xD4);

    MapTable copy(nullptr);
    copy.Unpack(buffer);
    for (int w = 0; w < MapEntry::NUM_WORDS; ++w)
        EXPECT_EQ(copy.GetEntry(1)->GetWord(w), pEntry->GetWord(w));
    copy.Clear();
    EXPECT_EQ(copy.GetEntry(1)->GetWord(0), 0u);
}
