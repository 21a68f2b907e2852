/*
 * Wraps the 512-byte sector exchanged with the chip, which is zeroed on construction, and reads
 * and writes fields at fixed offsets. Address and length are 16-bit little-endian pairs, the
 * signature is big-endian, 48-bit values use a scrambled 8-byte packing, and drive ids are stored
 * plus one in nibbles. The environment setups prepare the command, and the getters read fixed
 * bytes of the reply's data area.
 */
#include "CommandSector.h"

#include "ChipSignature.h"
#include "OxAssert.h"

#include <cstring>

namespace {

constexpr int VALUE_SLOTS_OFFSET = 8;
constexpr int DESTINATIONS_2_3 = 64;
constexpr int DESTINATIONS_0_1 = 65;
constexpr int SOURCE_RESERVED = 66;
constexpr int SOURCE_DRIVE = 67;
constexpr int COMMAND_ID = 68;
constexpr int SIGNATURE = 124;

constexpr int ENV_TEMPERATURE = 294;
constexpr int ENV_POWER_SUPPLY_FAN = 296;
constexpr int ENV_SYSTEM_FAN = 297;
constexpr int ENV_VALID = 382;
constexpr uchar POWER_SUPPLY_FAN_LIMIT = 170;
constexpr uchar SYSTEM_FAN_LIMIT = 226;

// The first byte is the most significant: bytes 01 02 03 04 give 0x01020304.
quint32 ReadBigEndian32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

} // namespace

CommandSector::CommandSector()
{
    Clear();
}

void CommandSector::Clear()
{
    std::memset(m_data, 0, sizeof(m_data));
}

void CommandSector::SetCommand(uchar cCommand)
{
    m_data[1] = cCommand;
}

uint CommandSector::GetAddress() const
{
    // Byte 2 is the low half, so address 0x1234 is stored as 0x34, 0x12.
    return uint(m_data[2]) | (uint(m_data[3]) << 8);
}

uint CommandSector::GetLength() const
{
    return uint(m_data[4]) | (uint(m_data[5]) << 8);
}

void CommandSector::SetAddress(int iSpace, uint uiAddress, uint uiLength)
{
    m_data[0] = uchar(iSpace);
    m_data[2] = uchar(uiAddress & 0xFF);
    m_data[3] = uchar((uiAddress >> 8) & 0xFF);
    m_data[4] = uchar(uiLength & 0xFF);
    m_data[5] = uchar((uiLength >> 8) & 0xFF);
}

void CommandSector::SetCommandAndAddress(uchar cCommand, int iSpace, uint uiAddress, uint uiLength)
{
    SetCommand(cCommand);
    SetAddress(iSpace, uiAddress, uiLength);
}

void CommandSector::StampSignature()
{
    m_data[SIGNATURE] = uchar(OX_CHIP_SIGNATURE >> 24);
    m_data[SIGNATURE + 1] = uchar(OX_CHIP_SIGNATURE >> 16);
    m_data[SIGNATURE + 2] = uchar(OX_CHIP_SIGNATURE >> 8);
    m_data[SIGNATURE + 3] = uchar(OX_CHIP_SIGNATURE);
}

quint32 CommandSector::GetSignature() const
{
    return ReadBigEndian32(m_data + SIGNATURE);
}

quint32 CommandSector::GetReplySignature() const
{
    return ReadBigEndian32(m_data + DATA_OFFSET);
}

void CommandSector::PackValue(uchar *pSlot, quint64 uiValue)
{
    // Example: 0x112233445566 packs as 44 00 66 55 11 00 33 22. Bits above 47 are dropped, and
    // bytes 1 and 5 stay zero.
    pSlot[0] = uchar(uiValue >> 16);
    pSlot[1] = 0;
    pSlot[2] = uchar(uiValue);
    pSlot[3] = uchar(uiValue >> 8);
    pSlot[4] = uchar(uiValue >> 40);
    pSlot[5] = 0;
    pSlot[6] = uchar(uiValue >> 24);
    pSlot[7] = uchar(uiValue >> 32);
}

quint64 CommandSector::UnpackValue(const uchar *pSlot)
{
    // Bytes 1 and 5 are ignored, so unpacking a packed value returns its low 48 bits.
    return (quint64(pSlot[0]) << 16) | quint64(pSlot[2]) | (quint64(pSlot[3]) << 8)
        | (quint64(pSlot[4]) << 40) | (quint64(pSlot[6]) << 24) | (quint64(pSlot[7]) << 32);
}

quint64 CommandSector::GetValue(int iSlot) const
{
    OX_ASSERT(iSlot >= 1 && iSlot <= NUM_VALUE_SLOTS);
    // Slot 1 starts at byte 8 and slot 7 ends at byte 63, just before the destination nibbles at
    // 64.
    return UnpackValue(m_data + VALUE_SLOTS_OFFSET + 8 * (iSlot - 1));
}

void CommandSector::SetValue(int iSlot, quint64 uiValue)
{
    OX_ASSERT(iSlot >= 1 && iSlot <= NUM_VALUE_SLOTS);
    PackValue(m_data + VALUE_SLOTS_OFFSET + 8 * (iSlot - 1), uiValue);
}

int CommandSector::GetSourceDrive() const
{
    // Only the low nibble counts; a stored 0 yields -1, meaning no drive.
    return int(m_data[SOURCE_DRIVE] & 0x0F) - 1;
}

void CommandSector::SetSourceDrive(int iDriveId)
{
    m_data[SOURCE_RESERVED] = 0;
    // Stores id + 1 in the whole byte, so -1 writes 0 and drive 2 writes 3.
    m_data[SOURCE_DRIVE] = uchar(iDriveId + 1);
}

int CommandSector::NibbleOffset(int iDestination, bool *pbHigh)
{
    OX_ASSERT(iDestination >= 0 && iDestination <= 3);
    // Destination 0 high and 1 low in byte 65; 2 low and 3 high in byte 64.
    *pbHigh = (iDestination == 0 || iDestination == 3);
    return iDestination <= 1 ? DESTINATIONS_0_1 : DESTINATIONS_2_3;
}

int CommandSector::GetDestinationDrive(int iDestination) const
{
    bool bHigh = false;
    const uchar cByte = m_data[NibbleOffset(iDestination, &bHigh)];
    return int(bHigh ? (cByte >> 4) : (cByte & 0x0F)) - 1;
}

void CommandSector::SetDestinationDrive(int iDestination, int iDriveId)
{
    bool bHigh = false;
    uchar *pByte = m_data + NibbleOffset(iDestination, &bHigh);
    // Example: destination 3 with drive 4 puts nibble 5 in the high half of byte 64, and the
    // byte's other half is kept.
    const uchar cNibble = uchar((iDriveId + 1) & 0x0F);
    if (bHigh)
        *pByte = uchar((*pByte & 0x0F) | (cNibble << 4));
    else
        *pByte = uchar((*pByte & 0xF0) | cNibble);
}

void CommandSector::SetCommandID(uchar cCommandID)
{
    // GetCommandID reads byte 69, so only the second byte holds the id here.
    m_data[COMMAND_ID] = 0;
    m_data[COMMAND_ID + 1] = cCommandID;
}

void CommandSector::SetCommandIDBoth(uchar cCommandID)
{
    m_data[COMMAND_ID] = cCommandID;
    m_data[COMMAND_ID + 1] = cCommandID;
}

void CommandSector::SetupEnvironmentMonitor()
{
    // Clearing first leaves every byte outside the table at zero; the length field is the whole
    // 512-byte sector.
    Clear();
    SetCommandAndAddress(CMD_ENVIRONMENT, 0, 0, SIZE);
    static const struct
    {
        int iOffset;
        uchar cValue;
    } setup[] = { { 186, 1 }, { 189, 1 }, { 193, 1 }, { 198, 1 }, { 314, 225 }, { 317, 169 },
        { 321, 1 }, { 326, 96 } };
    for (const auto &value : setup)
        m_data[value.iOffset] = value.cValue;
}

void CommandSector::SetupEnvironmentQuery()
{
    // Nothing is cleared, so the other bytes keep what the sector held.
    SetCommand(CMD_ENVIRONMENT);
    for (int iOffset : { 166, 168, 169, 186, 189, 254 })
        m_data[iOffset] = 1;
}

int CommandSector::GetTemperature() const
{
    // Reading x 0.85, truncated toward zero; integer division does exactly that.
    const int iReading = qint8(m_data[ENV_TEMPERATURE]);
    // The signed byte 0xF0 reads -16 and gives -1360 / 100 = -13; a reading of 40 gives 34.
    return iReading * 85 / 100;
}

bool CommandSector::IsSystemFanOK() const
{
    // A reading equal to the limit already counts as a failed fan.
    return m_data[ENV_SYSTEM_FAN] < SYSTEM_FAN_LIMIT;
}

bool CommandSector::IsPowerSupplyFanOK() const
{
    return m_data[ENV_POWER_SUPPLY_FAN] < POWER_SUPPLY_FAN_LIMIT;
}

bool CommandSector::IsEnvironmentValid() const
{
    return m_data[ENV_VALID] == 0;
}
