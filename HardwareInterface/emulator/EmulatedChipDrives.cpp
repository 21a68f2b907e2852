// The emulated chip: the drives in its slots and their records.

#include "EmulatedChip.h"

#include "EmulatedChipLayout.h"
#include "EmulatedCodec.h"

#include <cstring>

using namespace EmulatedChipLayout;
using namespace EmulatedCodec;

const EmulatedDrive &EmulatedChip::GetDrive(int slot) const
{
    // Out-of-range slots get one shared default drive, so callers always receive a valid
    // reference.
    static const EmulatedDrive none;
    return slot >= 0 && slot < NUM_SLOTS ? aDrive[slot] : none;
}

const EmulatedDrive &EmulatedChip::GetLastPulledDrive(int slot) const
{
    static const EmulatedDrive none;
    return slot >= 0 && slot < NUM_SLOTS ? aLastPulled[slot] : none;
}

bool EmulatedChip::PullDrive(int slot)
{
    if (slot < 0 || slot >= NUM_SLOTS || !aDrive[slot].bPluggedIn)
        return false;
    // The pulled drive is kept for GetLastPulledDrive, and the slot is reset to a default drive
    // that is not plugged in.
    aLastPulled[slot] = aDrive[slot];
    aDrive[slot] = EmulatedDrive();
    // A copy that uses this slot fails with 0x84 before the memory records are refreshed.
    FailCopyOnSlot(slot, REBUILD_FAILED_DRIVE_GONE);
    RefreshDriveRecords();
    return true;
}

bool EmulatedChip::InsertDrive(int slot, const EmulatedDrive &drive)
{
    // An occupied slot or zero capacity is refused; replacing a drive goes through ReplaceDrive.
    if (slot < 0 || slot >= NUM_SLOTS || aDrive[slot].bPluggedIn || drive.uiCapacity == 0)
        return false;
    aDrive[slot] = drive;
    // bPluggedIn is forced on, but bReady keeps the value of the drive passed in.
    aDrive[slot].bPluggedIn = true;
    aDrive[slot].Normalise();
    RefreshDriveRecords();
    return true;
}

bool EmulatedChip::ReplaceDrive(int slot, const EmulatedDrive &drive)
{
    // Capacity is checked before the pull, so a bad drive does not leave the slot empty.
    if (slot < 0 || slot >= NUM_SLOTS || drive.uiCapacity == 0)
        return false;
    if (aDrive[slot].bPluggedIn)
        PullDrive(slot);
    return InsertDrive(slot, drive);
}

bool EmulatedChip::MountDrive(int slot)
{
    if (slot < 0 || slot >= NUM_SLOTS || !aDrive[slot].bPluggedIn)
        return false;
    aDrive[slot].bReady = true;
    // Every mount is counted, even of a drive that is already ready.
    ++aDrive[slot].uiMountCount;
    RefreshDriveRecords();
    return true;
}

void EmulatedChip::RefreshDriveRecords()
{
    QByteArray presence(4, '\0');
    QByteArray status(NUM_SLOTS * DRIVE_STATUS_ENTRY, '\0');
    for (int slot = 0; slot < NUM_SLOTS; ++slot) {
        const EmulatedDrive &drive = aDrive[slot];
        // One bit per plugged-in, ready slot goes in byte 1 of a 4-byte word; with slots 0 and 2
        // ready, byte 1 is 0x05.
        if (drive.bPluggedIn && drive.bReady)
            presence[1] = char(uchar(presence[1]) | (1 << slot));
        uchar flags = 0;
        if (drive.bPluggedIn)
            flags |= STATUS_PLUGGED;
        if (drive.bPluggedIn && drive.bReady)
            flags |= STATUS_READY;
        // Only byte 2 of each 16-byte status entry is set; the rest stays zero.
        status[slot * DRIVE_STATUS_ENTRY + 2] = char(flags);
        // Every slot's identify block is rewritten, which zeroes the block of a slot that was just
        // emptied.
        WriteIdentifyBlock(slot);
    }
    PokeMemory(SPACE_DATA, ADDR_PRESENCE, presence);
    PokeMemory(SPACE_DATA, ADDR_DRIVE_STATUS, status);
}

// The chip keeps each drive's ATA identify data in its data area, words
// little-endian, strings with their first character in the high byte.
void EmulatedChip::WriteIdentifyBlock(int slot)
{
    QByteArray block(IDENTIFY_SIZE, '\0');
    const EmulatedDrive &drive = aDrive[slot];
    if (drive.bPluggedIn) {
        uchar *id = reinterpret_cast<uchar *>(block.data());
        auto putWord = [id](int word, quint16 value) { Put16LE(id + 2 * word, value); };
        auto putString = [&putWord](int firstWord, int length, const QString &text) {
            QByteArray bytes = text.toLatin1().left(length);
            // Text is cut or zero-padded to the field length. The pair loop reads bytes[i + 1], so
            // the length must be even.
            bytes.append(QByteArray(length - bytes.size(), '\0'));
            for (int i = 0; i < length; i += 2)
                putWord(firstWord + i / 2, quint16((uchar(bytes[i]) << 8) | uchar(bytes[i + 1])));
        };
        // The LBA48 bits and the 48-bit capacity are set only for capacities above LBA28_LIMIT.
        const bool bLba48 = drive.uiCapacity > LBA28_LIMIT;
        putWord(0, 0x0040);
        putWord(1, 16383);
        putWord(3, 16);
        putWord(6, 63);
        putString(10, EmulatedDrive::SERIAL_LENGTH, drive.strSerialNumber);
        putString(23, EmulatedDrive::FIRMWARE_LENGTH, drive.strFirmware);
        putString(27, EmulatedDrive::MODEL_LENGTH, drive.strModelName);
        putWord(47, 0x8010);
        putWord(49, 0x0300);
        putWord(53, 0x0006);
        // Words 60-61 hold the capacity capped at LBA28_LIMIT.
        Put32LE(id + 120, quint32(qMin<quint64>(drive.uiCapacity, LBA28_LIMIT)));
        putWord(80, 0x00FE);
        putWord(82, 0x346B);
        putWord(83, bLba48 ? 0x4400 : 0x4000);
        putWord(84, 0x4000);
        putWord(86, bLba48 ? 0x0400 : 0x0000);
        putWord(87, 0x4000);
        if (bLba48)
            Put64LE(id + 200, drive.uiCapacity);
        // Integrity word: signature 0xA5, then the byte that zeroes the sum.
        id[510] = 0xA5;
        uchar sum = 0;
        for (int i = 0; i < IDENTIFY_SIZE - 1; ++i)
            sum = uchar(sum + id[i]);
        // The negated sum makes all 512 bytes add to 0 modulo 256.
        id[511] = uchar(-sum);
    }
    PokeMemory(SPACE_DATA, ADDR_IDENTIFY + IDENTIFY_SIZE * slot, block);
}

// The record as the host writes it: Latin-1 texts, a big-endian checksum
// that zeroes the word sum, stored with the bytes of each pair exchanged.
void EmulatedChip::WriteIdentityRecord(int slot, bool bBypass)
{
    uchar record[IDENTITY_SIZE] = {};
    const EmulatedDrive &drive = aDrive[slot];
    auto putText = [&record](int offset, int length, const QString &text) {
        for (int i = 0; i < length && i < text.size(); ++i) {
            // A character above 255 becomes zero; a shorter text leaves the rest of its field
            // zero.
            const ushort code = text.at(i).unicode();
            record[offset + i] = code > 255 ? 0 : uchar(code);
        }
    };
    putText(0, EmulatedDrive::SERIAL_LENGTH, drive.strSerialNumber);
    putText(20, EmulatedDrive::MODEL_LENGTH, drive.strModelName);
    if (bBypass)
        memset(record, 0, 4);
    quint32 sum = 0;
    // The checksum covers the 15 big-endian words at 0 to 59. The word at 60 makes all 16 add to 0
    // modulo 2^32.
    for (int i = 0; i < 60; i += 4)
        sum += Get32BE(record + i);
    Put32BE(record + 60, quint32(0) - sum);
    // Pairs are swapped after the checksum, so the checksum is taken over the unswapped byte
    // order.
    SwapPairs(record, IDENTITY_SIZE);
    PokeMemory(SPACE_EEPROM_BANK0, ADDR_IDENTITIES + IDENTITY_SIZE * slot,
        QByteArray(reinterpret_cast<const char *>(record), IDENTITY_SIZE));
}
