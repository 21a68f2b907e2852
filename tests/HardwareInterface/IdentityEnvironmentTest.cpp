/*
 * Checks what HardwareInterface reports about an emulated box's identity and environment: firmware
 * versions, chip revision, box serial number, temperature and fan status, periodic box info, and
 * firmware installs with their retry. Each test creates box 0 from an EmulatedBoxSpec and opens it
 * through a HardwareInterface. It then checks return values, the chip state that EmulatedBoxes
 * saved, or the commands a ScopedTransferLog recorded. Tests change the box between calls with
 * EmulatedBoxes::Update and inject failures through the log's iFailWrite and interceptWrite. The
 * fixture's clock is frozen and set where a test needs a predictable generated serial number.
 */
#include "CommandSector.h"
#include "EmulatedChip.h"
#include "HardwareInterface.h"
#include "HwTestSupport.h"
#include "OxBox.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

// Every test works on box 0 of m_boxes, which is why the helpers pass index 0.
class IdentityEnvironmentTest : public ::testing::Test
{
protected:
    // Stops each test before any box is created when the emulated-box store could not be prepared.
    void SetUp() override { ASSERT_TRUE(m_boxes.IsValid()); }

    // An ASSERT failure here returns only from this helper, so the calling test keeps running
    // unless it checks for fatal failures itself.
    void OpenBox(const EmulatedBoxSpec &spec, HardwareInterface &hw)
    {
        ASSERT_TRUE(m_boxes.Create(0, spec));
        ASSERT_TRUE(hw.Open(0, false));
    }

    // Rewrites box 0's saved state so the next environment query of an open interface sees these
    // raw readings; the fan test below shows where good turns into slow.
    void SetFans(quint8 cSystemFan, quint8 cPowerSupplyFan)
    {
        ASSERT_TRUE(m_boxes.Update(0, [&](EmulatedBoxState &state) {
            state.GetChip().SetFanReadings(cSystemFan, cPowerSupplyFan);
        }));
    }

    // Tests set bFrozen and now on it to control the time from which a missing serial number is
    // made.
    FakeClock m_clock;
    EmulatedBoxes m_boxes;
};

// Versions come back as the text stored in each bank, here "1a.2" and "100.ff". Once both banks
// are read, a repeated read of bank 0 and a read of bank 2 cause no transfer.
TEST_F(IdentityEnvironmentTest, FirmwareVersionsAreReadOnceAndCached)
{
    EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives();
    spec.strBank0Version = QStringLiteral("1a.2");
    spec.strBank1Version = QStringLiteral("100.ff");
    HardwareInterface hw;
    OpenBox(spec, hw);
    // Started only after the box is open, so the counts below cover just the version reads.
    ScopedTransferLog transfers;
    EXPECT_EQ(hw.GetFirmwareVersion(0), QStringLiteral("1a.2"));
    EXPECT_EQ(hw.GetFirmwareVersion(1), QStringLiteral("100.ff"));
    const int iTransfers = transfers.Log().Transfers();
    EXPECT_EQ(hw.GetFirmwareVersion(0), QStringLiteral("1a.2"));
    // Bank 2 has no version: the result is an empty string, and the chip is not asked.
    EXPECT_EQ(hw.GetFirmwareVersion(2), QString());
    EXPECT_EQ(transfers.Log().Transfers(), iTransfers);

    // The version is read raw from address 0xFFF8 of the bank's space.
    const auto reads = transfers.Log().CommandsWithCode(CMD_READ_MEMORY);
    // One read per bank; the repeated read of bank 0 was answered from the cache.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].Address(), 0xFFF8);
    EXPECT_EQ(reads[0].Space(), SPACE_EEPROM_BANK0);
    EXPECT_EQ(reads[1].Space(), SPACE_EEPROM_BANK1);
}

TEST_F(IdentityEnvironmentTest, ChipRevisionNames)
{
    const struct
    {
        quint8 cCode;
        const char *name;
    } cases[] = { { 0x00, "Tarsel rev 0.0" }, { 0x0F, "Tarsel rev 0.1/0.2" },
        { 0x17, "Tarsel rev 1.0 (8710)" }, { 0x1F, "Tarsel rev 1.0 (8810)" }, { 0x10, "???" } };
    for (const auto &c : cases) {
        EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives();
        spec.ucChipRevision = c.cCode;
        HardwareInterface hw;
        OpenBox(spec, hw);
        // Streaming the code names the failing case in the test output.
        EXPECT_EQ(hw.GetChipRevision(), QString::fromLatin1(c.name)) << int(c.cCode);
    }
}

// A stored serial number is returned as it is. An empty one, or "41", counts as missing: the
// interface makes one from the clock and writes it to the chip, and a later interface reads that
// stored value instead of making another.
TEST_F(IdentityEnvironmentTest, BoxSerialNumberIsReadOrMadeOnce)
{
    EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives();
    {
        HardwareInterface hw;
        OpenBox(spec, hw);
        EXPECT_EQ(hw.GetBoxSerialNumber(), QStringLiteral("BOX00042"));
    }
    // With the clock frozen, the serial made below depends only on the time set in each pass.
    m_clock.bFrozen = true;
    for (const char *noSerial : { "", "41" }) {
        SCOPED_TRACE(noSerial);
        // Set again in each pass so both missing-serial cases must give the same made-up number.
        m_clock.now = QDateTime(QDate(2024, 3, 9), QTime(14, 7, 5, 42));
        spec.strBoxSerialNumber = QString::fromLatin1(noSerial);
        HardwareInterface hw;
        OpenBox(spec, hw);
        // Milliseconds, seconds and minutes of 14:07:05.042, each zero-padded.
        EXPECT_EQ(hw.GetBoxSerialNumber(), QStringLiteral("0420507"));
        // The made-up number was stored on the chip, not only kept inside this interface.
        EXPECT_EQ(m_boxes.Load(0).GetChip().GetBoxSerialNumber(), QStringLiteral("0420507"));

        HardwareInterface fresh;
        ASSERT_TRUE(fresh.Open(0, false));
        // The clock now reads 14:08:06.042, which would make "0420608"; getting "0420507" proves
        // the stored value was read back.
        m_clock.now = m_clock.now.addSecs(61);
        EXPECT_EQ(fresh.GetBoxSerialNumber(), QStringLiteral("0420507"));
    }
}

// With a failing write armed before the serial query, nothing is returned, the device is marked
// failed, and no serial number is stored on the chip.
TEST_F(IdentityEnvironmentTest, SerialNumberIsNotMadeForAFailedRead)
{
    EmulatedBoxSpec spec = EmulatedBoxes::FiveDrives();
    spec.strBoxSerialNumber.clear();
    HardwareInterface hw;
    OpenBox(spec, hw);
    ScopedTransferLog transfers;
    transfers.Log().iFailWrite = 1;
    EXPECT_EQ(hw.GetBoxSerialNumber(), QString());
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_FAILED);
    EXPECT_TRUE(m_boxes.Load(0).GetChip().GetBoxSerialNumber().isEmpty());
}

// The temperature is passed through as the chip reports it. Each fan has its own counter of slow
// readings, and only the fifth slow reading in a row turns its flag false.
TEST_F(IdentityEnvironmentTest, TemperatureAndFanCounters)
{
    HardwareInterface hw;
    OpenBox(EmulatedBoxes::FiveDrives(), hw);
    ASSERT_TRUE(
        m_boxes.Update(0, [](EmulatedBoxState &state) { state.GetChip().SetTemperature(42); }));

    // Start false and 0 so passing checks prove the call wrote every output.
    bool bSystemFanOK = false;
    bool bPowerSupplyFanOK = false;
    int iTemperature = 0;
    ASSERT_TRUE(hw.GetEnvironmentStatus(bSystemFanOK, bPowerSupplyFanOK, iTemperature));
    EXPECT_EQ(iTemperature, 42);
    EXPECT_TRUE(bSystemFanOK);
    EXPECT_TRUE(bPowerSupplyFanOK);

    // Slow system fan: four slow readings are tolerated, the fifth is not.
    SetFans(226, 120);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(hw.GetEnvironmentStatus(bSystemFanOK, bPowerSupplyFanOK, iTemperature));
        EXPECT_EQ(bSystemFanOK, i < 5) << i;
        EXPECT_TRUE(bPowerSupplyFanOK);
    }
    SetFans(225, 170); // a good system reading clears its counter at once
    // 170 is slow for the power-supply fan, so its flag falls on the fifth reading just as the
    // system fan's did, while 225 keeps the system fan good throughout.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(hw.GetEnvironmentStatus(bSystemFanOK, bPowerSupplyFanOK, iTemperature));
        EXPECT_TRUE(bSystemFanOK) << i;
        EXPECT_EQ(bPowerSupplyFanOK, i < 5) << i;
    }
    // 169 is a good power-supply reading and restores its flag at once after five slow ones.
    SetFans(150, 169);
    ASSERT_TRUE(hw.GetEnvironmentStatus(bSystemFanOK, bPowerSupplyFanOK, iTemperature));
    EXPECT_TRUE(bPowerSupplyFanOK);

    // One status call sends exactly one environment command, and that command has no payload.
    ScopedTransferLog transfers;
    ASSERT_TRUE(hw.GetEnvironmentStatus(bSystemFanOK, bPowerSupplyFanOK, iTemperature));
    const auto queries = transfers.Log().CommandsWithCode(CMD_ENVIRONMENT);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].Length(), 0);
}

// When the chip marks its environment reply invalid, the call returns false and reports both fans
// as good and the temperature as 0, whatever the readings. It does not mark the device failed.
TEST_F(IdentityEnvironmentTest, InvalidReplyGivesFalseAndNeutralOutputs)
{
    HardwareInterface hw;
    OpenBox(EmulatedBoxes::FiveDrives(), hw);
    ASSERT_TRUE(m_boxes.Update(0, [](EmulatedBoxState &state) {
        state.GetChip().SetEnvironmentValid(false);
        state.GetChip().SetTemperature(70);
        state.GetChip().SetFanReadings(250, 250);
    }));
    bool bSystemFanOK = false;
    bool bPowerSupplyFanOK = false;
    // Starts at 5 so the check shows the output is cleared rather than left as it was.
    int iTemperature = 5;
    EXPECT_FALSE(hw.GetEnvironmentStatus(bSystemFanOK, bPowerSupplyFanOK, iTemperature));
    EXPECT_TRUE(bSystemFanOK);
    EXPECT_TRUE(bPowerSupplyFanOK);
    EXPECT_EQ(iTemperature, 0);
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_VALID);
}

// Calls 1 and 7 ask the chip; calls 2 to 6 reuse call 1's reading, so the change to 55 shows only
// on call 7. SetTemperature stores a separate value that box info never reports and chip reads
// never change.
TEST_F(IdentityEnvironmentTest, BoxInfoAsksTheChipEverySixthCall)
{
    HardwareInterface hw;
    OpenBox(EmulatedBoxes::FiveDrives(), hw);
    ASSERT_TRUE(
        m_boxes.Update(0, [](EmulatedBoxState &state) { state.GetChip().SetTemperature(35); }));
    for (int iCall = 1; iCall <= 7; ++iCall) {
        if (iCall == 2) {
            ASSERT_TRUE(m_boxes.Update(
                0, [](EmulatedBoxState &state) { state.GetChip().SetTemperature(55); }));
        }
        if (iCall == 4)
            hw.SetTemperature(44); // what the daemon's broadcast stores
        // The caller owns the returned object.
        std::unique_ptr<OxBox> pBox(hw.GetBoxInfo());
        ASSERT_NE(pBox, nullptr) << iCall;
        // In between, the chip's latest reading, whatever was broadcast.
        EXPECT_EQ(pBox->GetTemperature(), iCall < 7 ? 35 : 55) << iCall;
    }
    // Still the stored 44, although the chip was last read at 55.
    EXPECT_EQ(hw.GetTemperature(), 44);
}

namespace {

// 64 KiB whose bytes depend on both position and 256-byte block, so a misplaced or unswapped chunk
// changes the comparison.
QByteArray FirmwareImage()
{
    QByteArray image(0x10000, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 31 + (i >> 8)) & 0xFF);
    // Version 2.5 at 0xFFF8, in the file's order: the chip gets each pair
    // swapped and holds 02 00 05 00.
    image.replace(0xFFF8, 8, QByteArray("\x00\x02\x00\x05\x00\x00\x00\x00", 8));
    return image;
}

// Swaps bytes 0/1, 2/3 and so on, and an odd last byte stays put. It works on a copy, so the
// caller's array is unchanged; for example 00 02 00 05 becomes 02 00 05 00.
QByteArray SwappedPairs(QByteArray bytes)
{
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

} // namespace

// Installing into bank 1 writes the image with byte pairs swapped and restarts the chip once. It
// leaves bank 0 and the caller's buffer unchanged and drops the cached version.
TEST_F(IdentityEnvironmentTest, FirmwareInstallWritesTheBankAndKeepsTheImage)
{
    HardwareInterface hw;
    OpenBox(EmulatedBoxes::FiveDrives(), hw);
    // Reads and caches the old version, so the last check shows that the cache was cleared.
    EXPECT_EQ(hw.GetFirmwareVersion(1), QStringLiteral("1.0"));
    const QByteArray original = FirmwareImage();
    QByteArray image = original;

    // Bank 2 is refused.
    EXPECT_FALSE(hw.UpdateMicrocode(image.data(), 2));
    ASSERT_TRUE(hw.UpdateMicrocode(image.data(), 1));
    // The swapping happens on a copy; the caller's buffer stays as it was.
    EXPECT_EQ(image, original);

    const EmulatedBoxState state = m_boxes.Load(0);
    // Only the first 0xE000 bytes are compared; 224 chunks of 256 bytes give exactly that length.
    EXPECT_EQ(state.GetChip().ReadMemory(SPACE_EEPROM_BANK1, 0, 0xE000),
        SwappedPairs(original.left(0xE000)));
    EXPECT_EQ(state.GetChip().GetCounters().uiRestarts, 1u);
    EXPECT_EQ(state.GetChip().GetFirmwareVersion(0), QStringLiteral("1.0"));
    // The cache was cleared: the new version is read from the chip.
    EXPECT_EQ(hw.GetFirmwareVersion(1), QStringLiteral("2.5"));
}

// A write failure during the first attempt marks the device failed. The install then reopens the
// device, reads the box's serial number again and starts over. It ends with the device valid and
// bank 0 holding the new image and version.
TEST_F(IdentityEnvironmentTest, FirmwareRetryReopensTheFailedDevice)
{
    HardwareInterface hw;
    OpenBox(EmulatedBoxes::FiveDrives(), hw);
    QByteArray image = FirmwareImage();
    ScopedTransferLog transfers;
    // After the box's serial number is read: inside the first attempt's image.
    transfers.Log().iFailWrite = 11;
    ASSERT_TRUE(hw.UpdateMicrocode(image.data(), 0));
    EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_VALID);
    // 224 image chunks and the version, twice less the chunks after the
    // failure, and the restart.
    EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_WRITE_MEMORY).size(), 9u + 225u + 1u);
    // Before the retry the box showed its serial number again.
    const auto reads = transfers.Log().CommandsWithCode(CMD_READ_MEMORY);
    ASSERT_EQ(reads.size(), 2u);
    // 0xFFEC is where the serial number is read before the retry.
    EXPECT_EQ(reads[1].Address(), 0xFFEC);
    EXPECT_EQ(m_boxes.Load(0).GetChip().ReadMemory(SPACE_EEPROM_BANK0, 0, 0xE000),
        SwappedPairs(FirmwareImage().left(0xE000)));
    // The cache was dropped, so the new version is read from the chip.
    EXPECT_EQ(hw.GetFirmwareVersion(0), QStringLiteral("2.5"));
}

// The retry opens the device by name again; by then the name can lead to
// another box or to a disk without a chip, whose data must stay untouched.
TEST_F(IdentityEnvironmentTest, FirmwareRetryRefusesADeviceThatIsNoLongerTheBox)
{
    // Both replacements are tried in turn: a different box built from otherSpec, and a plain 256
    // KiB file with no chip.
    for (const bool bOtherBox : { true, false }) {
        SCOPED_TRACE(bOtherBox ? "another box" : "a plain disk");
        HardwareInterface hw;
        OpenBox(EmulatedBoxes::FiveDrives(), hw);
        // This is the file behind box 0; replacing it swaps the device under the name the
        // interface opened.
        const QString path = m_boxes.StatePath(0);
        EmulatedBoxSpec otherSpec = EmulatedBoxes::FiveDrives();
        otherSpec.strBoxSerialNumber = QStringLiteral("OTHERBOX");
        const QByteArray plainData(0x40000, 'd');

        QByteArray image = FirmwareImage();
        ScopedTransferLog transfers;
        int iWrites = 0;
        // Returning false lets a write through. The tenth write replaces the backing file and
        // returns true, which fails that write and sends the install into its retry.
        transfers.Log().interceptWrite = [&](const QByteArray &) {
            if (++iWrites != 10)
                return false;
            QFile::remove(path);
            if (bOtherBox) {
                EXPECT_TRUE(m_boxes.Create(0, otherSpec));
            } else {
                QFile plain(path);
                EXPECT_TRUE(plain.open(QIODevice::WriteOnly));
                plain.write(plainData);
            }
            return true; // this write fails
        };
        // The install gives up: it returns false, the caller's image is unchanged and the device
        // stays failed.
        EXPECT_FALSE(hw.UpdateMicrocode(image.data(), 0));
        EXPECT_EQ(image, FirmwareImage());
        EXPECT_EQ(hw.GetDeviceStatus(), DEVICE_FAILED);

        // The other box's bank 0 matches a freshly built box and it has no restart, so nothing was
        // written to it.
        if (bOtherBox) {
            EmulatedBoxState fresh;
            ASSERT_TRUE(fresh.GetChip().Build(otherSpec));
            EmulatedBoxState other = m_boxes.Load(0);
            EXPECT_EQ(other.GetChip().ReadMemory(SPACE_EEPROM_BANK0, 0, 0x10000),
                fresh.GetChip().ReadMemory(SPACE_EEPROM_BANK0, 0, 0x10000));
            EXPECT_EQ(other.GetChip().GetCounters().uiRestarts, 0u);
        } else {
            QFile plain(path);
            ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
            EXPECT_EQ(plain.readAll(), plainData);
        }
        // Eight memory writes in all; any write to the replacement would raise this count.
        EXPECT_EQ(transfers.Log().CommandsWithCode(CMD_WRITE_MEMORY).size(), 8u);
        // Clears the path so the next pass creates box 0 anew.
        QFile::remove(path);
    }
}
