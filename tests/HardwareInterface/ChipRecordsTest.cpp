/*
 * Unit tests of the chip record classes' field decoding, the record checksum, and
 * HardwareInterface's static helpers for rebuild states and command ids. They work directly on raw
 * record bytes without any emulated device.
 */
#include "DriveIdentityRecord.h"
#include "DriveInfoRecord.h"
#include "DriveStatusRecord.h"
#include "DriveStringRecord.h"
#include "HardwareInterface.h"
#include "HotSpareRecord.h"
#include "RebuildStatusRecord.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ChipRecordsTest, DriveInfoCapacity)
{
    DriveInfoRecord record;
    uchar *p = record.Data();
    // Bytes 0 to 3 hold the capacity least significant byte first: 0x3B9ACA00 is 1000000000.
    p[0] = 0x00;
    p[1] = 0xCA;
    p[2] = 0x9A;
    p[3] = 0x3B; // 1000000000
    p[83] = 0x40;
    EXPECT_EQ(record.GetCapacity(), 1000000000ull);
    // Setting bit 0x04 of byte 47 alone changes the result to 1 << 30, so the capacity then comes
    // from elsewhere in the record. With the other seven bits of that byte set instead, the 32-bit
    // value comes back.
    p[47] = 0x04;
    EXPECT_EQ(record.GetCapacity(), 1ull << 30);
    p[47] = 0xFB; // every flag but the 64-bit one
    EXPECT_EQ(record.GetCapacity(), 1000000000ull);
}

TEST(ChipRecordsTest, DriveStringsStopAtTheirLimits)
{
    DriveStringRecord record;
    // The serial field holds 20 bytes, so the 24 written are cut to 20. The trailing spaces in the
    // model name are kept.
    memcpy(record.Data(), "ABCDEFGHIJKLMNOPQRSTUVWX", 24); // runs into the model name
    memcpy(record.Data() + 34, "Model  ", 7);
    EXPECT_EQ(record.GetSerialNumber(), QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
    EXPECT_EQ(record.GetModelName(), QStringLiteral("Model  "));
    // Filling 42 bytes shows that the model name is cut at 40.
    memset(record.Data() + 34, 'M', 42);
    EXPECT_EQ(record.GetModelName().size(), 40);
    // A byte above 127 reads as the Latin-1 character of the same value.
    record.Data()[0] = 0xE9;
    EXPECT_EQ(record.GetSerialNumber().at(0), QChar(0xE9));
}

TEST(ChipRecordsTest, DriveStatusPluggedIn)
{
    DriveStatusRecord record;
    // Each slot has 16 bytes, and its plugged-in flags are at byte 2. The values 0x02 and 0x08
    // count as plugged in, 0xF5 does not, and slot 5, beyond the five slots, reads false.
    record.Data()[16 * 1 + 2] = 0x02;
    record.Data()[16 * 3 + 2] = 0x08;
    record.Data()[16 * 4 + 2] = 0xF5;
    EXPECT_FALSE(record.IsPluggedIn(0));
    EXPECT_TRUE(record.IsPluggedIn(1));
    EXPECT_TRUE(record.IsPluggedIn(3));
    EXPECT_FALSE(record.IsPluggedIn(4));
    EXPECT_FALSE(record.IsPluggedIn(5));
}

TEST(ChipRecordsTest, ChecksumMakesTheRecordSumToZero)
{
    uchar data[64];
    for (int i = 0; i < 60; ++i)
        data[i] = uchar(i * 37 + 11);
    // The checksum is stored big-endian in the last word, after which the record's big-endian
    // 32-bit words add up to zero modulo 2^32.
    const quint32 uiChecksum = quint32(HardwareInterface::ComputeChecksum(data, 60));
    data[60] = uchar(uiChecksum >> 24);
    data[61] = uchar(uiChecksum >> 16);
    data[62] = uchar(uiChecksum >> 8);
    data[63] = uchar(uiChecksum);
    quint32 uiSum = 0;
    for (int i = 0; i < 64; i += 4)
        uiSum += (quint32(data[i]) << 24) | (quint32(data[i + 1]) << 16)
            | (quint32(data[i + 2]) << 8) | quint32(data[i + 3]);
    EXPECT_EQ(uiSum, 0u);
    // A length that reaches into the stored checksum gives 0 as well.
    EXPECT_EQ(HardwareInterface::ComputeChecksum(data, 62), 0);

    const uchar one[4] = { 0, 0, 0, 1 };
    // A sum of 1 needs -1 to cancel it, so the result is the negated word sum as a signed int.
    EXPECT_EQ(HardwareInterface::ComputeChecksum(one, 4), -1);
}

TEST(ChipRecordsTest, DriveIdentityRecord)
{
    DriveIdentityRecord record;
    // The serial field holds 20 characters, so this 22-character serial is cut to 20. The model
    // name follows at byte 20.
    record.SetExpectedSerialNumber(QStringLiteral("WD-1234567890123456789"));
    record.SetModelName(QString(QChar(0x263A)) + QStringLiteral("Disk"));
    record.UpdateChecksum();
    EXPECT_EQ(record.GetExpectedSerialNumber(), QStringLiteral("WD-12345678901234567"));
    EXPECT_EQ(record.Data()[20], 0); // a character above 255
    EXPECT_EQ(record.Data()[21], 'D');
    // After "Disk" at bytes 21 to 24, byte 25 is zero.
    EXPECT_EQ(record.Data()[25], 0);
    // The stored checksum covers the first 60 bytes.
    EXPECT_EQ(record.GetChecksum(), quint32(HardwareInterface::ComputeChecksum(record.Data(), 60)));

    // With the second argument true, the first four bytes are zeroed and the rest of the string is
    // kept. A serial whose first byte is zero reads back empty.
    record.SetExpectedSerialNumber(QStringLiteral("ABCDEFG"), true);
    EXPECT_EQ(memcmp(record.Data(), "\0\0\0\0EFG\0", 8), 0);
    EXPECT_TRUE(record.GetExpectedSerialNumber().isEmpty());
}

TEST(ChipRecordsTest, RebuildStatusPercentage)
{
    RebuildStatusRecord record;
    // requested 1000 (0x3E8), remaining 250 (0xFA), in value-slot packing
    record.Data()[2] = 0xFA;
    record.Data()[8 + 2] = 0xE8;
    record.Data()[8 + 3] = 0x03;
    record.Data()[16] = 1;
    record.Data()[17] = 0x61;
    EXPECT_EQ(record.GetAmountRemaining(), 250u);
    EXPECT_EQ(record.GetAmountRequested(), 1000u);
    // The percentage done is (requested − remaining) / requested × 100: (1000 − 250) / 1000 × 100
    // = 75.
    EXPECT_DOUBLE_EQ(record.GetPercentage(), 75.0);
    EXPECT_EQ(record.GetStatusByte(), 1);
    EXPECT_EQ(record.GetCommandID(), 0x61);
    record.Data()[8 + 2] = 0;
    record.Data()[8 + 3] = 0;
    // A requested amount of zero yields 0 rather than a division by zero.
    EXPECT_DOUBLE_EQ(record.GetPercentage(), 0.0);
}

TEST(ChipRecordsTest, HotSpareRecord)
{
    HotSpareRecord record;
    EXPECT_FALSE(record.IsWritten());
    record.SetWritten();
    EXPECT_TRUE(record.IsWritten());
    // The entry's high nibble is the first argument plus one and its low nibble is the second: (4,
    // 3) gives 0x53 and (2, 1) gives 0x31.
    EXPECT_EQ(HotSpareRecord::MakeEntry(4, 3), 0x53);
    EXPECT_EQ(HotSpareRecord::MakeEntry(2, 1), 0x31);
    record.SetEntry(9, 0x53);
    // Entries start at byte 8, so entry 9 sits at byte 17; there are ten of them.
    EXPECT_EQ(record.Data()[17], 0x53);
    EXPECT_EQ(record.GetEntries().size(), 10);
    EXPECT_EQ(uchar(record.GetEntries().at(9)), 0x53);
}

TEST(ChipRecordsTest, RebuildStatusMappingAndCommandIds)
{
    const struct
    {
        uchar cByte;
        int iState;
    } cases[] = { { 0, 0 }, { 1, 1 }, { 5, 2 }, { 12, 3 }, { 13, 4 }, { 14, 5 }, { 0x85, 6 },
        { 2, 6 }, { 0xFF, 6 } };
    for (const auto &c : cases)
        EXPECT_EQ(HardwareInterface::MapRebuildStatus(c.cByte), c.iState) << int(c.cByte);
    // Both results fit first × 32 + second: 3 × 32 + 1 = 0x61 and 4 × 32 = 0x80.
    EXPECT_EQ(HardwareInterface::MakeRebuildCommandID(3, 1), 0x61);
    EXPECT_EQ(HardwareInterface::MakeRebuildCommandID(4, 0), 0x80);
}
