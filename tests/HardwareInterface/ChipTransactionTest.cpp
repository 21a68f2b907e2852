/*
 * Tests how HardwareInterface talks to the emulated chip through command sectors. It covers
 * probing the device at its normal or high locations, moving memory in chunks, refusing address
 * ranges that leave a memory space, and how one failed transfer stops all later input and output.
 * ScopedTransferLog records each seek, read and command sector and can make a chosen read or write
 * fail. Counters in the emulated chip confirm which commands reached it.
 */
#include "CommandSector.h"
#include "EmulatedChip.h"
#include "HardwareInterface.h"
#include "HwTestSupport.h"

#include <QFile>

#include <algorithm>

#include <gtest/gtest.h>

class ChipTransactionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_boxes.IsValid()); }

    // The listen mask decides at which command-sector locations the emulated chip answers. A later
    // call for the same n sets that box up again with the new mask.
    bool CreateBox(quint32 uiListenMask = EmulatedChip::LISTEN_ALL, int n = 0)
    {
        EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives();
        spec.uiListenMask = uiListenMask;
        return m_boxes.Create(n, spec);
    }

    FakeClock m_clock;
    EmulatedBoxes m_boxes;
};

TEST_F(ChipTransactionTest, ProbeFindsTheChipAtTheNormalLocation)
{
    ASSERT_TRUE(CreateBox());
    ScopedTransferLog transfers;
    HardwareInterface hw;
    ASSERT_TRUE(hw.Open(0, false));
    // A normal probe (false) finds the chip at NORMAL_LOCATION; the device starts valid and
    // unlocked.
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_VALID);
    EXPECT_EQ(hw.GetCmdSectorLocation(), HardwareInterface::NORMAL_LOCATION);
    EXPECT_EQ(hw.GetDriveNumber(), 0);
    EXPECT_FALSE(hw.IsLocked());
    // The environment monitor is set up right after the probe.
    // The set-up goes out, then the chip's reply goes back signed again.
    const auto setups = transfers.Log().CommandsWithCode(CMD_ENVIRONMENT);
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].Length(), 512);
    // The chip's own counter confirms that the set-up reached it, not only that it was logged.
    EXPECT_GE(m_boxes.Load(0).GetChip().GetCounters().uiEnvironmentSetups, 1u);
}

TEST_F(ChipTransactionTest, NoChipMissingDeviceAndWrongLocation)
{
    HardwareInterface hw;
    // Box 5 was never created.
    EXPECT_FALSE(hw.Open(5, false)); // no state file: no device
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_NOT_OPEN);

    // A disk without the emulator's header has no chip.
    QFile plain(m_boxes.StatePath(6));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write(QByteArray(1 << 20, '\0'));
    plain.close();
    EXPECT_FALSE(hw.Open(6, false));
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_CLOSED);
    EXPECT_EQ(hw.GetCmdSectorLocation(), -1);

    // The chip listens only high up; a normal probe does not find it.
    ASSERT_TRUE(CreateBox(EmulatedChip::LISTEN_HLBA28));
    // The same interface is used for a box whose chip listens only at the 28-bit high location, so
    // a normal probe finds nothing.
    EXPECT_FALSE(hw.Open(0, false));
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_CLOSED);
}

TEST_F(ChipTransactionTest, HighLocationsReopenTheDeviceBeforeTheSecondProbe)
{
    ASSERT_TRUE(CreateBox(EmulatedChip::LISTEN_HLBA28));
    ScopedTransferLog transfers;
    // The first probe's read fails, leaving the device failed; only opening
    // it again lets the second probe run.
    transfers.Log().iFailRead = 1;
    HardwareInterface hw;
    ASSERT_TRUE(hw.Open(0, true));
    EXPECT_EQ(hw.GetCmdSectorLocation(), HardwareInterface::HIGH_LOCATION_28BIT);
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_VALID);
    const std::vector<qint64> &seeks = transfers.Log().seeks;
    ASSERT_FALSE(seeks.empty());
    // The high probe starts at HIGH_LOCATION and, after the failed read, moves to
    // HIGH_LOCATION_28BIT, where the chip listens. NORMAL_LOCATION is never sought.
    EXPECT_EQ(seeks.front(), HardwareInterface::HIGH_LOCATION);
    const auto firstOther = std::find_if(seeks.begin(), seeks.end(),
        [](qint64 qiOffset) { return qiOffset != HardwareInterface::HIGH_LOCATION; });
    ASSERT_NE(firstOther, seeks.end());
    EXPECT_EQ(*firstOther, HardwareInterface::HIGH_LOCATION_28BIT);
    EXPECT_EQ(std::count(seeks.begin(), seeks.end(), HardwareInterface::NORMAL_LOCATION), 0);
}

TEST_F(ChipTransactionTest, HighLocationsDoNotTryTheNormalOne)
{
    ASSERT_TRUE(CreateBox(EmulatedChip::LISTEN_NORMAL));
    ScopedTransferLog transfers;
    HardwareInterface hw;
    // A high probe (true) does not fall back to NORMAL_LOCATION, even though the chip listens
    // there.
    EXPECT_FALSE(hw.Open(0, true));
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_CLOSED);
    const std::vector<qint64> &seeks = transfers.Log().seeks;
    EXPECT_EQ(std::count(seeks.begin(), seeks.end(), HardwareInterface::NORMAL_LOCATION), 0);

    HardwareInterface hwLow;
    // Box 0 is set up again to listen at the 48-bit high location, and the first high location
    // then answers.
    ASSERT_TRUE(CreateBox(EmulatedChip::LISTEN_HLBA48));
    ASSERT_TRUE(hwLow.Open(0, true));
    EXPECT_EQ(hwLow.GetCmdSectorLocation(), HardwareInterface::HIGH_LOCATION);
}

TEST_F(ChipTransactionTest, MemoryMovesInChunksOf256)
{
    ASSERT_TRUE(CreateBox());
    HardwareInterface hw;
    ASSERT_TRUE(hw.Open(0, false));
    ScopedTransferLog transfers;

    QByteArray pattern(600, Qt::Uninitialized);
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = char(i * 13 + 5);
    const int iAddress = 0x2000;
    // The direct memory calls are bracketed by ReopenDevice and ReleaseDevice.
    hw.ReopenDevice();
    EXPECT_EQ(hw.WriteMemory(pattern.constData(), 600, iAddress, SPACE_DATA), 600);
    QByteArray readBack(600, '\0');
    EXPECT_EQ(hw.ReadMemory(readBack.data(), 600, iAddress, SPACE_DATA), 600);
    hw.ReleaseDevice();
    EXPECT_EQ(readBack, pattern);
    EXPECT_EQ(m_boxes.Load(0).GetChip().ReadMemory(SPACE_DATA, iAddress, 600), pattern);

    for (int iCode : { int(CMD_WRITE_MEMORY), int(CMD_READ_MEMORY) }) {
        const auto commands = transfers.Log().CommandsWithCode(iCode);
        ASSERT_EQ(commands.size(), 3u) << iCode;
        // The 600 bytes go as 256 + 256 + 88, each command at the next 256-byte step of the
        // address, for writes and reads alike, and all of them through NORMAL_LOCATION.
        const int aiLength[3] = { 256, 256, 88 };
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(commands[i].Length(), aiLength[i]);
            EXPECT_EQ(commands[i].Address(), iAddress + 256 * i);
            EXPECT_EQ(commands[i].Space(), SPACE_DATA);
            EXPECT_EQ(commands[i].qiOffset, HardwareInterface::NORMAL_LOCATION);
        }
    }
    // One pause per chunk read, none for writes.
    EXPECT_EQ(transfers.Log().iReads, 3);

    char byte = 0;
    // A zero length moves nothing and returns 0; a null buffer with a length returns -1.
    EXPECT_EQ(hw.ReadMemory(&byte, 0, 0, SPACE_DATA), 0);
    EXPECT_EQ(hw.ReadMemory(nullptr, 4, 0, SPACE_DATA), -1);
}

// The chip keeps 16 bits of an address: a stretch past the end of its space
// would wrap round onto other bytes (the box serial number at 0xFFEC).
TEST_F(ChipTransactionTest, AStretchThatLeavesTheMemorySpaceIsRefusedWithoutATransfer)
{
    ASSERT_TRUE(CreateBox());
    HardwareInterface hw;
    ASSERT_TRUE(hw.Open(0, false));
    const QString serial = m_boxes.Load(0).GetChip().GetBoxSerialNumber();
    // Each row tries one stretch in one space. 0xFFF8 + 8 ends exactly at 0x10000 and fits, while
    // 0xFFF9 + 8 runs one byte past. Addresses above 0xFFFF are refused even when their low 16
    // bits would fit, and 2 is no space at all.
    const struct
    {
        int iSpace;
        quint32 uiAddress;
        uint uiLength;
        bool bFits;
    } rows[] = {
        { SPACE_EEPROM_BANK0, 0xFFF8, 8, true },
        { SPACE_EEPROM_BANK0, 0xFFF9, 8, false },
        { SPACE_EEPROM_BANK0, 0x1FFEC, 8, false },
        { SPACE_EEPROM_BANK0, 0xABCDFFECu, 8, false },
        { SPACE_EEPROM_BANK1, 0x10000, 1, false },
        { SPACE_DATA, 0xFF00, 256, true },
        { SPACE_DATA, 0xFF01, 256, false },
        { SPACE_SCP, 0xFFFF, 1, true },
        { SPACE_SCP, 0xFFFFFFFFu, 2, false },
        { 2, 0, 4, false }, // no space
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(QString::number(row.uiAddress, 16).toStdString());
        // Refused stretches return -1, and stretches that fit return the full length.
        const int iExpected = row.bFits ? int(row.uiLength) : -1;
        ScopedTransferLog transfers;
        QByteArray buffer(int(row.uiLength), '\x5a');
        hw.ReopenDevice();
        EXPECT_EQ(hw.ReadMemory(buffer.data(), row.uiLength, int(row.uiAddress), row.iSpace),
            iExpected);
        // Writes are tried only for refused rows, so no write command should appear in any row.
        if (!row.bFits)
            EXPECT_EQ(
                hw.WriteMemory(buffer.constData(), row.uiLength, int(row.uiAddress), row.iSpace),
                -1);
        hw.ReleaseDevice();
        if (!row.bFits)
            EXPECT_TRUE(transfers.Log().CommandsWithCode(CMD_READ_MEMORY).empty());
        EXPECT_TRUE(transfers.Log().CommandsWithCode(CMD_WRITE_MEMORY).empty());
        EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_VALID);
    }
    // Nothing reached the serial number at 0xFFEC through a wrapped address.
    EXPECT_EQ(m_boxes.Load(0).GetChip().GetBoxSerialNumber(), serial);
}

TEST_F(ChipTransactionTest, FailedTransferStopsAllFurtherInputAndOutput)
{
    const struct
    {
        int iResult;
        const char *what;
    } cases[] = { { -1, "error" }, { 0, "zero bytes" } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The box is set up again for each case, so each one starts from a valid device.
        ASSERT_TRUE(CreateBox());
        HardwareInterface hw;
        ASSERT_TRUE(hw.Open(0, false));
        ScopedTransferLog transfers;
        transfers.Log().iFailWrite = 2; // the second chunk
        transfers.Log().iFailWriteResult = c.iResult;

        const QByteArray data(600, 'd');
        hw.ReopenDevice();
        EXPECT_EQ(hw.WriteMemory(data.constData(), 600, 0x2000, SPACE_DATA), -1);
        EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_FAILED);
        const int iTransfers = transfers.Log().Transfers();
        // Two transfers: the first chunk, then the failing second one. The third chunk is never
        // sent.
        EXPECT_EQ(iTransfers, 2);

        char buffer[16];
        // Once the device has failed, reads, writes and GetBoxInfo return at once without touching
        // it, as the unchanged transfer count shows.
        EXPECT_EQ(hw.ReadMemory(buffer, 16, 0, SPACE_DATA), -1);
        EXPECT_EQ(hw.WriteMemory(buffer, 16, 0, SPACE_DATA), -1);
        hw.ReleaseDevice();
        EXPECT_EQ(transfers.Log().Transfers(), iTransfers);
        EXPECT_EQ(hw.GetBoxInfo(), nullptr);
        EXPECT_EQ(transfers.Log().Transfers(), iTransfers);
    }
}

TEST_F(ChipTransactionTest, ZeroByteReadIsAFailure)
{
    ASSERT_TRUE(CreateBox());
    HardwareInterface hw;
    ASSERT_TRUE(hw.Open(0, false));
    ScopedTransferLog transfers;
    transfers.Log().iFailRead = 1;
    transfers.Log().iFailReadResult = 0;
    char buffer[4];
    hw.ReopenDevice();
    // A read returning 0 bytes counts the same as an error: the call gives -1 and the device is
    // marked failed.
    EXPECT_EQ(hw.ReadMemory(buffer, 4, 0, SPACE_SCP), -1);
    hw.ReleaseDevice();
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_FAILED);
}

TEST_F(ChipTransactionTest, SeekDefaultWithoutLocationKeepsTheStatus)
{
    ASSERT_TRUE(CreateBox());
    HardwareInterface hw;
    ASSERT_TRUE(hw.Open(0, false));
    // With no location set, SeekDefault has nowhere to seek and returns false, but the device is
    // not marked failed.
    hw.SetCmdSectorLocation(-1);
    EXPECT_FALSE(hw.SeekDefault());
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_VALID);
    // Close resets both the status and the location.
    hw.Close();
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_CLOSED);
    EXPECT_EQ(hw.GetCmdSectorLocation(), -1);
}

TEST_F(ChipTransactionTest, RestartMountAndActivate)
{
    ASSERT_TRUE(CreateBox());
    HardwareInterface hw;
    ASSERT_TRUE(hw.Open(0, false));
    ScopedTransferLog transfers;

    EXPECT_TRUE(hw.RestartChip());
    // A restart is a single 4-byte write to the SCP space at address 1016, with its data carried
    // at offset 256 of the command sector.
    const auto writes = transfers.Log().CommandsWithCode(CMD_WRITE_MEMORY);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].Space(), SPACE_SCP);
    EXPECT_EQ(writes[0].Address(), 1016);
    EXPECT_EQ(writes[0].Length(), 4);
    EXPECT_EQ(writes[0].sector.mid(256, 4), QByteArray("\x04\0\0\0", 4));
    // The chip counted exactly one restart.
    EXPECT_EQ(m_boxes.Load(0).GetChip().GetCounters().uiRestarts, 1u);

    // Drive ids outside the five slots never become a command code.
    const int iTransfers = transfers.Log().Transfers();
    for (int iDriveId : { -1, 5, 7, 0x08 })
        EXPECT_FALSE(hw.MountDrive(iDriveId)) << iDriveId;
    // Refused drive ids send no transfer at all.
    EXPECT_EQ(transfers.Log().Transfers(), iTransfers);

    EXPECT_TRUE(hw.MountDrive(2));
    // Drive 2's mount uses CMD_MOUNT_DRIVE + 2 as its command code.
    EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_MOUNT_DRIVE + 2).size(), 1u);
    EXPECT_TRUE(hw.ActivateMapTable());
    EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_ACTIVATE_MAP_TABLE).size(), 1u);
    // The activation reached the chip once.
    EXPECT_EQ(m_boxes.Load(0).GetChip().GetCounters().uiActivations, 1u);
}
