#ifndef COMMANDSECTOR_H
#define COMMANDSECTOR_H

#include <QtGlobal>

// Command codes, byte 1 of the command sector.
enum ChipCommand : uchar {
    CMD_WRITE_MEMORY = 0x00,
    CMD_MOUNT_DRIVE = 0x08, // plus the drive id 0 to 4
    CMD_ACTIVATE_MAP_TABLE = 0x10,
    CMD_READ_MEMORY = 0x40,
    CMD_ENVIRONMENT = 0x60,
    CMD_COPY_PARTITION = 0x80, // rebuild start and cancel
    CMD_READ_REBUILD_STATUS = 0xC0
};

// Memory spaces, byte 0 of the command sector.
enum MemorySpace : uchar {
    SPACE_EEPROM_BANK0 = 0,
    SPACE_EEPROM_BANK1 = 1,
    SPACE_DATA = 8,
    SPACE_SCP = 16
};

// The bytes a memory space holds: the command sector's address field has 16
// bits, whatever the space; 0 for a code that names no space.
constexpr quint32 MemorySpaceSize(int iSpace)
{
    return iSpace == SPACE_EEPROM_BANK0 || iSpace == SPACE_EEPROM_BANK1 || iSpace == SPACE_DATA
            || iSpace == SPACE_SCP
        ? 0x10000u
        : 0u;
}

// Where the chip keeps what the system reads and writes (byte addresses).
namespace ChipMap {
constexpr int DRIVE_PRESENCE = 280; // data area, 4 bytes, raw
constexpr int DRIVE_STATUS_RECORD = 688; // data area, 80 bytes, raw
constexpr int LIVE_MAP_TABLE = 0x1000; // data area, 1024 bytes
constexpr int DRIVE_STRING_RECORD = 6164; // data area, + 512 x slot, 76 bytes
constexpr int DRIVE_INFO_RECORD = 6264; // data area, + 512 x slot, 88 bytes, raw
constexpr int SLOT_STRIDE = 512;
constexpr int FIRMWARE_IMAGE = 0; // either bank, 0xE000 bytes
constexpr int FIRMWARE_IMAGE_SIZE = 0xE000;
constexpr int MAP_TABLE_COPY_1 = 0xF000; // bank 0
constexpr int MAP_TABLE_COPY_2 = 0xF400; // bank 0
constexpr int HOT_SPARE_RECORD = 0xF900; // bank 0, 18 bytes, raw
constexpr int DRIVE_IDENTITY_BLOCK = 0xFC00; // bank 0, 320 bytes
constexpr int BOX_SERIAL_NUMBER = 0xFFEC; // bank 0, 8 bytes
constexpr int FIRMWARE_VERSION = 0xFFF8; // either bank, 8 bytes
constexpr int CHIP_REVISION = 0; // SCP area, 4 bytes, raw
constexpr int RESTART_REGISTER = 1016; // SCP area, 4 bytes, raw
} // namespace ChipMap

// The 512-byte sector of every exchange with the chip: a header with the
// command, its memory address and seven 48-bit value slots, a parameter area
// and a data area that carries written data or the reply.
class CommandSector
{
public:
    static constexpr int SIZE = 512;
    static constexpr int PARAMETER_OFFSET = 128;
    static constexpr int DATA_OFFSET = 256;
    static constexpr int DATA_SIZE = 256;
    static constexpr int NUM_VALUE_SLOTS = 7;

    CommandSector();

    void Clear();

    uchar GetCommand() const { return m_data[1]; }
    void SetCommand(uchar cCommand);
    int GetSpace() const { return m_data[0]; }
    uint GetAddress() const;
    uint GetLength() const;
    // Address and length are cut to 16 bits.
    void SetAddress(int iSpace, uint uiAddress, uint uiLength);
    void SetCommandAndAddress(uchar cCommand, int iSpace, uint uiAddress, uint uiLength);

    void StampSignature();
    quint32 GetSignature() const;
    // The word a probed location answers with, bytes 256-259.
    quint32 GetReplySignature() const;

    // Slots 1 to 7, 48 bits each.
    quint64 GetValue(int iSlot) const;
    void SetValue(int iSlot, quint64 uiValue);

    // Drive ids; -1 is none.
    int GetSourceDrive() const;
    void SetSourceDrive(int iDriveId);
    int GetDestinationDrive(int iDestination) const;
    void SetDestinationDrive(int iDestination, int iDriveId);

    uchar GetCommandID() const { return m_data[69]; }
    void SetCommandID(uchar cCommandID);
    void SetCommandIDBoth(uchar cCommandID);

    void SetupEnvironmentMonitor();
    void SetupEnvironmentQuery();
    int GetTemperature() const;
    bool IsSystemFanOK() const;
    bool IsPowerSupplyFanOK() const;
    bool IsEnvironmentValid() const;

    uchar *Data() { return m_data; }
    const uchar *Data() const { return m_data; }
    uchar *DataArea() { return m_data + DATA_OFFSET; }
    const uchar *DataArea() const { return m_data + DATA_OFFSET; }

    // The 8-byte value-slot packing, also used by the rebuild status reply.
    static void PackValue(uchar *pSlot, quint64 uiValue);
    static quint64 UnpackValue(const uchar *pSlot);

private:
    static int NibbleOffset(int iDestination, bool *pbHigh);

    uchar m_data[SIZE];
};

#endif // COMMANDSECTOR_H
