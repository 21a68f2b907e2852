/*
 * Pins the byte layout of the command sector: tests set fields through CommandSector's setters,
 * compare raw bytes from Data() at fixed offsets, and read them back through the getters. The
 * reply tests instead poke raw bytes and check how the getters interpret them.
 */
#include "CommandSector.h"
#include "ChipSignature.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// True only if none of the SIZE bytes is set, so a stray write anywhere fails the check.
bool AllZero(const CommandSector &sector)
{
    for (int i = 0; i < CommandSector::SIZE; ++i) {
        if (sector.Data()[i] != 0)
            return false;
    }
    return true;
}

} // namespace

TEST(CommandSectorTest, ValueSlotPackingMatchesTheChipLayout)
{
    CommandSector sector;
    // Slot n starts at byte 8n. The 48-bit value splits into 24-bit halves, low half first, and
    // each half is stored as its top byte, a zero byte, then its low 16 bits low byte first:
    // 0x789ABC gives 78 00 BC 9A.
    sector.SetValue(1, 0x123456789ABCull);
    const uchar expected[8] = { 0x78, 0x00, 0xBC, 0x9A, 0x12, 0x00, 0x56, 0x34 };
    EXPECT_EQ(0, memcmp(sector.Data() + 8, expected, 8));
    EXPECT_EQ(sector.GetValue(1), 0x123456789ABCull);

    // Bits above 47 are dropped; slot 7 is the last one, at bytes 56-63.
    sector.SetValue(7, 0xFFFF123456789ABCull);
    EXPECT_EQ(0, memcmp(sector.Data() + 56, expected, 8));
    EXPECT_EQ(sector.GetValue(7), 0x123456789ABCull);
    EXPECT_EQ(sector.Data()[64], 0);
}

TEST(CommandSectorTest, HeaderFieldsAreLowByteFirstAndCut)
{
    CommandSector sector;
    // Both values are wider than the two bytes each field has, so only 0x1234 and 0x0100 survive.
    sector.SetCommandAndAddress(CMD_READ_MEMORY, SPACE_DATA, 0x11234, 0x10100);
    EXPECT_EQ(sector.Data()[0], SPACE_DATA);
    EXPECT_EQ(sector.Data()[1], CMD_READ_MEMORY);
    EXPECT_EQ(sector.Data()[2], 0x34);
    EXPECT_EQ(sector.Data()[3], 0x12);
    EXPECT_EQ(sector.Data()[4], 0x00);
    EXPECT_EQ(sector.Data()[5], 0x01);
    EXPECT_EQ(sector.GetAddress(), 0x1234u);
    EXPECT_EQ(sector.GetLength(), 0x100u);
}

TEST(CommandSectorTest, SignatureIsMostSignificantByteFirst)
{
    CommandSector sector;
    sector.StampSignature();
    EXPECT_EQ(sector.Data()[124], uchar(OX_CHIP_SIGNATURE >> 24));
    EXPECT_EQ(sector.Data()[127], uchar(OX_CHIP_SIGNATURE));
    EXPECT_EQ(sector.GetSignature(), OX_CHIP_SIGNATURE);
    sector.Clear();
    EXPECT_TRUE(AllZero(sector));
}

TEST(CommandSectorTest, DriveNibblesKeepTheirNeighbours)
{
    CommandSector sector;
    // Drives are stored plus one, so an empty nibble reads back as -1.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sector.GetDestinationDrive(i), -1);

    sector.SetDestinationDrive(0, 2);
    EXPECT_EQ(sector.Data()[65], 0x30);
    sector.SetDestinationDrive(1, 4);
    EXPECT_EQ(sector.Data()[65], 0x35);
    // Byte 64 fills the other way round from byte 65: index 2 takes the low nibble (0+1) and index
    // 3 the high one (1+1), giving 0x21.
    sector.SetDestinationDrive(2, 0);
    sector.SetDestinationDrive(3, 1);
    EXPECT_EQ(sector.Data()[64], 0x21);
    EXPECT_EQ(sector.GetDestinationDrive(0), 2);
    EXPECT_EQ(sector.GetDestinationDrive(1), 4);
    EXPECT_EQ(sector.GetDestinationDrive(2), 0);
    EXPECT_EQ(sector.GetDestinationDrive(3), 1);

    // The dirtied byte shows that setting the source drive rewrites both bytes 66 and 67: drive 3
    // becomes 0 and 4.
    sector.Data()[66] = 0xAA;
    sector.SetSourceDrive(3);
    EXPECT_EQ(sector.Data()[66], 0);
    EXPECT_EQ(sector.Data()[67], 4);
    EXPECT_EQ(sector.GetSourceDrive(), 3);
}

TEST(CommandSectorTest, CommandIds)
{
    CommandSector sector;
    sector.SetCommandIDBoth(0x0C);
    EXPECT_EQ(sector.Data()[68], 0x0C);
    EXPECT_EQ(sector.Data()[69], 0x0C);
    sector.SetCommandID(0x61);
    EXPECT_EQ(sector.Data()[68], 0);
    EXPECT_EQ(sector.Data()[69], 0x61);
}

TEST(CommandSectorTest, EnvironmentSetupAndQuery)
{
    CommandSector sector;
    sector.Data()[400] = 7; // the set-up clears the sector first
    sector.SetupEnvironmentMonitor();
    EXPECT_EQ(sector.GetCommand(), CMD_ENVIRONMENT);
    EXPECT_EQ(sector.GetLength(), 512u);
    const struct
    {
        int iOffset;
        int iValue;
    } setup[] = { { 186, 1 }, { 189, 1 }, { 193, 1 }, { 198, 1 }, { 314, 225 }, { 317, 169 },
        { 321, 1 }, { 326, 96 } };
    // Skips space and command at bytes 0 and 1, and byte 5, where a length of 512 puts a 2;
    // exactly the eight set-up bytes must remain.
    int iNonZero = 0;
    for (int i = 2; i < CommandSector::SIZE; ++i)
        iNonZero += sector.Data()[i] != 0 && i != 5;
    EXPECT_EQ(iNonZero, 8);
    for (const auto &value : setup)
        EXPECT_EQ(sector.Data()[value.iOffset], value.iValue) << value.iOffset;

    sector.Clear();
    sector.SetupEnvironmentQuery();
    EXPECT_EQ(sector.GetCommand(), CMD_ENVIRONMENT);
    EXPECT_EQ(sector.GetLength(), 0u);
    for (int iOffset : { 166, 168, 169, 186, 189, 254 })
        EXPECT_EQ(sector.Data()[iOffset], 1) << iOffset;
}

TEST(CommandSectorTest, EnvironmentReply)
{
    const struct
    {
        uchar cReading;
        int iDegrees;
    } cases[] = { { 0xC8, -47 }, { 50, 42 }, { 47, 39 }, { 0, 0 }, { 0x7F, 107 }, { 0x80, -108 },
        { 20, 17 } };
    CommandSector sector;
    // Byte 294 is read as signed: 0xC8 (-56) gives -47 and 0x80 (-128) gives -108.
    for (const auto &c : cases) {
        sector.Data()[294] = c.cReading;
        EXPECT_EQ(sector.GetTemperature(), c.iDegrees) << int(c.cReading);
    }

    // These are the values the monitor set-up writes at 317 and 314; one above each reads as
    // failed.
    sector.Data()[296] = 169;
    sector.Data()[297] = 225;
    EXPECT_TRUE(sector.IsPowerSupplyFanOK());
    EXPECT_TRUE(sector.IsSystemFanOK());
    sector.Data()[296] = 170;
    sector.Data()[297] = 226;
    EXPECT_FALSE(sector.IsPowerSupplyFanOK());
    EXPECT_FALSE(sector.IsSystemFanOK());

    EXPECT_TRUE(sector.IsEnvironmentValid());
    sector.Data()[382] = 1;
    EXPECT_FALSE(sector.IsEnvironmentValid());
}
