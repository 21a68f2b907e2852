#include "EmulatedChip.h"

#include "ChipSignature.h"
#include "EmulatedCodec.h"

#include <QDataStream>
#include <QStringList>

#include <cstring>

using namespace EmulatedCodec;

namespace {

const int SECTOR_DATA = 256; // the data area of a command sector
const int ENV_TEMPERATURE = 294; // environment reply offsets
const int ENV_POWER_SUPPLY_FAN = 296;
const int ENV_SYSTEM_FAN = 297;
const int ENV_INVALID = 382;
const int IDENTIFY_SIZE = 512;
const int IDENTITY_SIZE = 64;
const int DRIVE_STATUS_ENTRY = 16;
const int MAP_TABLE_SIZE = 1024;
const quint32 MAP_VALID = 0x80000000u;
const quint32 MAP_BYPASSED = 0x40000000u;
const quint32 MAP_NO_MEMBER = 0xF0000000u;
const quint32 MAP_POSITION = 0x0FFFFFFFu;
const quint32 LBA28_LIMIT = 0x0FFFFFFF;
const char HOT_SPARE_MARK[] = "abcdefgh";

// Drive-status flags of byte 2: the host takes either as "plugged in".
const uchar STATUS_PLUGGED = 0x02;
const uchar STATUS_READY = 0x08;

QString Hex(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

int MemberCount(quint32 flags)
{
    switch (flags & 0xF) {
    case 12:
        return 2;
    case 15:
        return 4;
    default:
        return 1;
    }
}

int MemberStatusShift(int member)
{
    return 14 - 2 * member;
}

struct MemoryRequest
{
    int space;
    quint32 address;
    int length;
};

// Both memory commands carry the same request; verb names the direction in
// the log line.
MemoryRequest DecodeMemoryRequest(const uchar *sector, const char *verb, QString &logLine)
{
    const MemoryRequest request = { sector[0], Get16LE(sector + 2), Get16LE(sector + 4) };
    logLine = QStringLiteral("%1 memory space %2 address %3 length %4")
                  .arg(QLatin1String(verb))
                  .arg(request.space)
                  .arg(Hex(request.address))
                  .arg(request.length);
    return request;
}

} // namespace

EmulatedChip::EmulatedChip()
{
    for (QByteArray &space : abaSpace)
        space = QByteArray(SPACE_SIZE, '\0');
    SetChipRevision(0x1F);
    ResetMapTables();
}

bool EmulatedChip::Build(const EmulatedBoxSpec &spec, QString *pError)
{
    auto fail = [pError](const QString &message) {
        if (pError)
            *pError = message;
        return false;
    };

    *this = EmulatedChip();
    SetChipRevision(spec.ucChipRevision);
    if (!SetFirmwareVersion(0, spec.strBank0Version))
        return fail(QStringLiteral("bad firmware version for bank 0: ") + spec.strBank0Version);
    if (!SetFirmwareVersion(1, spec.strBank1Version))
        return fail(QStringLiteral("bad firmware version for bank 1: ") + spec.strBank1Version);
    if (spec.strBoxSerialNumber.size() > 8)
        return fail(QStringLiteral("a box serial number has at most 8 characters"));
    SetBoxSerialNumber(spec.strBoxSerialNumber);

    for (int slot = 0; slot < NUM_SLOTS; ++slot) {
        if (!spec.aDrives[slot].bPluggedIn)
            continue;
        if (spec.aDrives[slot].uiCapacity == 0)
            return fail(QStringLiteral("the drive in slot %1 has no capacity").arg(slot));
        aDrive[slot] = spec.aDrives[slot];
        aDrive[slot].Normalise();
    }
    environment.iTemperature = spec.iTemperature;
    SetListenMask(spec.uiListenMask);
    RefreshDriveRecords();

    switch (spec.eLayout) {
    case EmulatedBoxSpec::LAYOUT_NONE:
        if (spec.iHotSpareSlot >= 0)
            return fail(QStringLiteral("a hot spare needs the mirror layout"));
        return true;
    case EmulatedBoxSpec::LAYOUT_JBOD:
        if (spec.iHotSpareSlot >= 0)
            return fail(QStringLiteral("a hot spare needs the mirror layout"));
        return BuildJbodLayout(pError);
    case EmulatedBoxSpec::LAYOUT_MIRROR:
        return BuildMirrorLayout(spec.iHotSpareSlot, pError);
    }
    return fail(QStringLiteral("unknown layout"));
}

// ---------------------------------------------------------------------------
// Command sectors

bool EmulatedChip::IsCommandSector(const uchar *sector)
{
    return Get32BE(sector + 124) == OX_CHIP_SIGNATURE;
}

QByteArray EmulatedChip::IdleSector()
{
    // The probe looks for the signature at the start of the data area.
    QByteArray sector(SECTOR_SIZE, '\0');
    uchar *p = reinterpret_cast<uchar *>(sector.data());
    Put32BE(p + 124, OX_CHIP_SIGNATURE);
    Put32BE(p + SECTOR_DATA, OX_CHIP_SIGNATURE);
    return sector;
}

QList<qint64> EmulatedChip::GetListeningLocations() const
{
    QList<qint64> locations;
    if (uiListenMask & LISTEN_NORMAL)
        locations.append(LOCATION_NORMAL);
    if (uiListenMask & LISTEN_HLBA28)
        locations.append(LOCATION_HLBA28);
    if (uiListenMask & LISTEN_HLBA48)
        locations.append(LOCATION_HLBA48);
    return locations;
}

bool EmulatedChip::Execute(const uchar *sector, QByteArray &reply, QString &logLine)
{
    reply.clear();
    const quint8 command = sector[1];
    switch (command) {
    case CMD_WRITE_MEMORY:
        return ExecuteWriteMemory(sector, logLine);
    case CMD_READ_MEMORY:
        ExecuteReadMemory(sector, reply, logLine);
        return false;
    case CMD_ENVIRONMENT:
        return ExecuteEnvironment(sector, reply, logLine);
    case CMD_ACTIVATE_MAP:
        ++counters.uiActivations;
        logLine = QStringLiteral("activate map table");
        return true;
    case CMD_COPY:
        if (sector[68] == 0x0C && sector[69] == 0x0C)
            return ExecuteCancel(logLine);
        return ExecuteCopy(sector, logLine);
    case CMD_REBUILD_STATUS:
        reply = QByteArray(reinterpret_cast<const char *>(sector), SECTOR_DATA);
        reply.append(QByteArray(SECTOR_SIZE - SECTOR_DATA, '\0'));
        return ExecuteRebuildStatus(reply, logLine);
    default:
        break;
    }
    if (command >= CMD_MOUNT_DRIVE && command < CMD_MOUNT_DRIVE + NUM_SLOTS)
        return ExecuteMount(command - CMD_MOUNT_DRIVE, logLine);
    logLine = QStringLiteral("unknown command ") + Hex(command);
    return false;
}

bool EmulatedChip::ExecuteWriteMemory(const uchar *sector, QString &logLine)
{
    const auto [space, address, length] = DecodeMemoryRequest(sector, "write", logLine);
    if (length == 0 || length > MAX_CHUNK) {
        logLine += QStringLiteral(": refused, bad length");
        return false;
    }
    if (SpaceIndex(space) < 0) {
        logLine += QStringLiteral(": ignored, unknown space");
        return false;
    }
    PokeMemory(
        space, address, QByteArray(reinterpret_cast<const char *>(sector + SECTOR_DATA), length));

    if (space == SPACE_SCP) {
        bool bTouchesRestart = false;
        for (int i = 0; i < length; ++i) {
            const quint32 a = (address + i) & 0xFFFF;
            bTouchesRestart = bTouchesRestart || (a >= ADDR_RESTART && a < ADDR_RESTART + 4);
        }
        const uchar *scp
            = reinterpret_cast<const uchar *>(abaSpace[SpaceIndex(SPACE_SCP)].constData());
        if (bTouchesRestart && Get32LE(scp + ADDR_RESTART) == 4) {
            Restart();
            // The register clears itself once the chip is back.
            PokeMemory(SPACE_SCP, ADDR_RESTART, QByteArray(4, '\0'));
            logLine += QStringLiteral("; restart");
        }
    }
    return true;
}

void EmulatedChip::ExecuteReadMemory(const uchar *sector, QByteArray &reply, QString &logLine) const
{
    const auto [space, address, length] = DecodeMemoryRequest(sector, "read", logLine);
    if (SpaceIndex(space) < 0)
        logLine += QStringLiteral(": unknown space, zeros");
    reply = QByteArray(reinterpret_cast<const char *>(sector), SECTOR_DATA);
    reply.append(ReadMemory(space, address, qMin(length, MAX_CHUNK)));
    reply.append(QByteArray(SECTOR_SIZE - reply.size(), '\0'));
}

bool EmulatedChip::ExecuteEnvironment(const uchar *sector, QByteArray &reply, QString &logLine)
{
    reply = QByteArray(reinterpret_cast<const char *>(sector), SECTOR_SIZE);
    if (Get16LE(sector + 4) != 0) {
        // Set-up: the host writes the answer back once more; both are echoes.
        ++counters.uiEnvironmentSetups;
        logLine = QStringLiteral("environment monitor set-up");
        return true;
    }
    reply.replace(
        SECTOR_DATA, SECTOR_SIZE - SECTOR_DATA, QByteArray(SECTOR_SIZE - SECTOR_DATA, '\0'));
    reply[ENV_TEMPERATURE] = char(TemperatureReading(environment.iTemperature));
    reply[ENV_POWER_SUPPLY_FAN] = char(environment.ucPowerSupplyFan);
    reply[ENV_SYSTEM_FAN] = char(environment.ucSystemFan);
    reply[ENV_INVALID] = environment.bValid ? 0 : 1;
    logLine = QStringLiteral("environment query");
    return false;
}

bool EmulatedChip::ExecuteMount(int slot, QString &logLine)
{
    logLine = QStringLiteral("mount drive %1").arg(slot);
    if (!MountDrive(slot)) {
        logLine += QStringLiteral(": slot empty");
        return false;
    }
    return true;
}

bool EmulatedChip::ExecuteCopy(const uchar *sector, QString &logLine)
{
    Rebuild copy;
    copy.iStepPerMille = rebuild.iStepPerMille;
    copy.uiRequested = GetSlotValue(sector + 8);
    copy.uiRemaining = GetSlotValue(sector + 16);
    copy.uiSourceStart = GetSlotValue(sector + 24);
    for (int i = 0; i < 4; ++i)
        copy.auiDestStart[i] = GetSlotValue(sector + 32 + 8 * i);
    copy.iSourceDrive = (sector[67] & 0x0F) - 1;
    copy.aiDestDrive[0] = (sector[65] >> 4) - 1;
    copy.aiDestDrive[1] = (sector[65] & 0x0F) - 1;
    copy.aiDestDrive[2] = (sector[64] & 0x0F) - 1;
    copy.aiDestDrive[3] = (sector[64] >> 4) - 1;
    copy.ucCommandID = sector[69];

    auto usable = [this](int slot) {
        return slot >= 0 && slot < NUM_SLOTS && aDrive[slot].bPluggedIn && aDrive[slot].bReady;
    };
    QString refusal;
    if (!usable(copy.iSourceDrive))
        refusal = QStringLiteral("source drive not ready");
    else if (!usable(copy.aiDestDrive[0]))
        refusal = QStringLiteral("destination drive not ready");
    for (int i = 1; i < 4 && refusal.isEmpty(); ++i) {
        if (copy.aiDestDrive[i] >= 0 && !usable(copy.aiDestDrive[i]))
            refusal = QStringLiteral("destination drive not ready");
    }
    for (int i = 0; i < 4 && refusal.isEmpty(); ++i) {
        if (copy.aiDestDrive[i] == copy.iSourceDrive)
            refusal = QStringLiteral("destination is the source drive");
    }
    if (refusal.isEmpty() && (copy.uiRequested == 0 || copy.uiRemaining > copy.uiRequested))
        refusal = QStringLiteral("bad amounts");

    if (!refusal.isEmpty())
        copy.ucStatus = REBUILD_FAILED;
    else
        copy.ucStatus = copy.uiRemaining == 0 ? REBUILD_COMPLETE : REBUILD_RUNNING;
    rebuild = copy;

    logLine = QStringLiteral("copy partition id %1 source %2 at %3 destination %4 at %5 total %6 "
                             "remaining %7")
                  .arg(Hex(copy.ucCommandID))
                  .arg(copy.iSourceDrive)
                  .arg(Hex(copy.uiSourceStart))
                  .arg(copy.aiDestDrive[0])
                  .arg(Hex(copy.auiDestStart[0]))
                  .arg(copy.uiRequested)
                  .arg(copy.uiRemaining);
    for (int i = 1; i < 4; ++i) {
        if (copy.aiDestDrive[i] >= 0)
            logLine += QStringLiteral(", destination %1 at %2")
                           .arg(copy.aiDestDrive[i])
                           .arg(Hex(copy.auiDestStart[i]));
    }
    if (!refusal.isEmpty())
        logLine += QStringLiteral(": refused, ") + refusal;
    return true;
}

bool EmulatedChip::ExecuteCancel(QString &logLine)
{
    if (!IsRebuilding()) {
        logLine = QStringLiteral("cancel copy: nothing running");
        return false;
    }
    // The chip keeps the amounts and the id, so the copy can be resumed.
    rebuild.ucStatus = REBUILD_STOPPED;
    logLine = QStringLiteral("cancel copy: stopped");
    return true;
}

bool EmulatedChip::ExecuteRebuildStatus(QByteArray &reply, QString &logLine)
{
    const bool bAdvanced
        = IsRebuilding() && rebuild.iStepPerMille > 0 && AdvanceRebuild(rebuild.iStepPerMille);
    uchar *data = reinterpret_cast<uchar *>(reply.data()) + SECTOR_DATA;
    PutSlotValue(data, rebuild.uiRemaining);
    PutSlotValue(data + 8, rebuild.uiRequested);
    data[16] = rebuild.ucStatus;
    data[17] = rebuild.ucCommandID;
    logLine = QStringLiteral("rebuild status %1 id %2 remaining %3 of %4")
                  .arg(Hex(rebuild.ucStatus))
                  .arg(Hex(rebuild.ucCommandID))
                  .arg(rebuild.uiRemaining)
                  .arg(rebuild.uiRequested);
    return bAdvanced;
}

// ---------------------------------------------------------------------------
// Memory

int EmulatedChip::SpaceIndex(int space)
{
    switch (space) {
    case SPACE_EEPROM_BANK0:
        return 0;
    case SPACE_EEPROM_BANK1:
        return 1;
    case SPACE_DATA:
        return 2;
    case SPACE_SCP:
        return 3;
    default:
        return -1;
    }
}

QByteArray EmulatedChip::ReadMemory(int space, quint32 address, int length) const
{
    QByteArray out(qMax(length, 0), '\0');
    const int index = SpaceIndex(space);
    if (index < 0)
        return out;
    const QByteArray &memory = abaSpace[index];
    for (int i = 0; i < out.size(); ++i)
        out[i] = memory[int((address + i) & 0xFFFF)];
    return out;
}

bool EmulatedChip::PokeMemory(int space, quint32 address, const QByteArray &data)
{
    const int index = SpaceIndex(space);
    if (index < 0)
        return false;
    QByteArray &memory = abaSpace[index];
    for (int i = 0; i < data.size(); ++i)
        memory[int((address + i) & 0xFFFF)] = data[i];
    return true;
}

// ---------------------------------------------------------------------------
// Drives

const EmulatedDrive &EmulatedChip::GetDrive(int slot) const
{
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
    aLastPulled[slot] = aDrive[slot];
    aDrive[slot] = EmulatedDrive();
    FailCopyOnSlot(slot, REBUILD_FAILED_DRIVE_GONE);
    RefreshDriveRecords();
    return true;
}

bool EmulatedChip::InsertDrive(int slot, const EmulatedDrive &drive)
{
    if (slot < 0 || slot >= NUM_SLOTS || aDrive[slot].bPluggedIn || drive.uiCapacity == 0)
        return false;
    aDrive[slot] = drive;
    aDrive[slot].bPluggedIn = true;
    aDrive[slot].Normalise();
    RefreshDriveRecords();
    return true;
}

bool EmulatedChip::ReplaceDrive(int slot, const EmulatedDrive &drive)
{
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
        if (drive.bPluggedIn && drive.bReady)
            presence[1] = char(uchar(presence[1]) | (1 << slot));
        uchar flags = 0;
        if (drive.bPluggedIn)
            flags |= STATUS_PLUGGED;
        if (drive.bPluggedIn && drive.bReady)
            flags |= STATUS_READY;
        status[slot * DRIVE_STATUS_ENTRY + 2] = char(flags);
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
            bytes.append(QByteArray(length - bytes.size(), '\0'));
            for (int i = 0; i < length; i += 2)
                putWord(firstWord + i / 2, quint16((uchar(bytes[i]) << 8) | uchar(bytes[i + 1])));
        };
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
            const ushort code = text.at(i).unicode();
            record[offset + i] = code > 255 ? 0 : uchar(code);
        }
    };
    putText(0, EmulatedDrive::SERIAL_LENGTH, drive.strSerialNumber);
    putText(20, EmulatedDrive::MODEL_LENGTH, drive.strModelName);
    if (bBypass)
        memset(record, 0, 4);
    quint32 sum = 0;
    for (int i = 0; i < 60; i += 4)
        sum += Get32BE(record + i);
    Put32BE(record + 60, quint32(0) - sum);
    SwapPairs(record, IDENTITY_SIZE);
    PokeMemory(SPACE_EEPROM_BANK0, ADDR_IDENTITIES + IDENTITY_SIZE * slot,
        QByteArray(reinterpret_cast<const char *>(record), IDENTITY_SIZE));
}

// ---------------------------------------------------------------------------
// Map tables

int EmulatedChip::MapAddress(MapCopy copy)
{
    switch (copy) {
    case MAP_LIVE:
        return ADDR_LIVE_MAP;
    case MAP_EEPROM_COPY1:
        return ADDR_MAP_COPY1;
    case MAP_EEPROM_COPY2:
        return ADDR_MAP_COPY2;
    }
    return ADDR_LIVE_MAP;
}

quint32 EmulatedChip::GetMapWord(MapCopy copy, int entry, int word) const
{
    const int space = copy == MAP_LIVE ? SPACE_DATA : SPACE_EEPROM_BANK0;
    const QByteArray bytes = ReadMemory(space, MapAddress(copy) + 32 * entry + 4 * word, 4);
    return EmulatedCodec::GetMapWord(reinterpret_cast<const uchar *>(bytes.constData()));
}

void EmulatedChip::SetMapWord(MapCopy copy, int entry, int word, quint32 value)
{
    const int space = copy == MAP_LIVE ? SPACE_DATA : SPACE_EEPROM_BANK0;
    uchar bytes[4];
    EmulatedCodec::PutMapWord(bytes, value);
    PokeMemory(space, MapAddress(copy) + 32 * entry + 4 * word,
        QByteArray(reinterpret_cast<const char *>(bytes), 4));
}

// Unused entries as the host leaves them: not valid, every member id 15.
void EmulatedChip::ResetMapTables()
{
    for (MapCopy copy : { MAP_LIVE, MAP_EEPROM_COPY1, MAP_EEPROM_COPY2 }) {
        for (int entry = 0; entry < MAP_ENTRIES; ++entry) {
            for (int word = 0; word < 8; ++word)
                SetMapWord(copy, entry, word, word >= 2 && word <= 5 ? MAP_NO_MEMBER : 0);
        }
    }
}

bool EmulatedChip::BuildJbodLayout(QString *pError)
{
    int entry = 0;
    for (int slot = 0; slot < NUM_SLOTS; ++slot) {
        if (!aDrive[slot].bPluggedIn)
            continue;
        const quint64 chunks = aDrive[slot].uiCapacity >> 20;
        if (chunks == 0) {
            if (pError)
                *pError
                    = QStringLiteral("the drive in slot %1 is smaller than one chunk").arg(slot);
            return false;
        }
        for (MapCopy copy : { MAP_LIVE, MAP_EEPROM_COPY1, MAP_EEPROM_COPY2 }) {
            SetMapWord(copy, entry, 0, quint32(slot) << 28);
            SetMapWord(
                copy, entry, 1, MAP_VALID | MAP_BYPASSED | quint32((chunks - 1) & MAP_POSITION));
            SetMapWord(copy, entry, 2, quint32(slot) << 28);
        }
        ++entry;
    }
    if (entry == 0) {
        if (pError)
            *pError = QStringLiteral("the JBOD layout needs at least one drive");
        return false;
    }
    // As the host writes them: a drive whose own-index entry is a bypass
    // entry gets its serial number's first four bytes zeroed.
    for (int slot = 0; slot < NUM_SLOTS; ++slot) {
        if (!aDrive[slot].bPluggedIn)
            continue;
        const quint32 end = GetMapWord(MAP_LIVE, slot, 1);
        WriteIdentityRecord(slot, (end & MAP_VALID) && (end & MAP_BYPASSED));
    }
    QByteArray hotSpare(18, '\0');
    hotSpare.replace(0, 8, HOT_SPARE_MARK);
    PokeMemory(SPACE_EEPROM_BANK0, ADDR_HOT_SPARE, hotSpare);
    return true;
}

bool EmulatedChip::BuildMirrorLayout(int hotSpareSlot, QString *pError)
{
    auto fail = [pError](const QString &message) {
        if (pError)
            *pError = message;
        return false;
    };
    int members[2] = { -1, -1 };
    int found = 0;
    for (int slot = 0; slot < NUM_SLOTS && found < 2; ++slot) {
        if (aDrive[slot].bPluggedIn)
            members[found++] = slot;
    }
    if (found < 2)
        return fail(QStringLiteral("the mirror layout needs two drives"));
    const quint64 chunks = qMin(aDrive[members[0]].uiCapacity, aDrive[members[1]].uiCapacity) >> 20;
    if (chunks == 0)
        return fail(QStringLiteral("the mirror drives are smaller than one chunk"));
    if (hotSpareSlot >= 0
        && (hotSpareSlot >= NUM_SLOTS || !aDrive[hotSpareSlot].bPluggedIn
            || hotSpareSlot == members[0] || hotSpareSlot == members[1]))
        return fail(QStringLiteral("the hot spare must be a third drive"));

    for (MapCopy copy : { MAP_LIVE, MAP_EEPROM_COPY1, MAP_EEPROM_COPY2 }) {
        SetMapWord(copy, 0, 0, 0);
        SetMapWord(copy, 0, 1, MAP_VALID | quint32((chunks - 1) & MAP_POSITION));
        SetMapWord(copy, 0, 2, quint32(members[0]) << 28);
        SetMapWord(copy, 0, 3, quint32(members[1]) << 28);
        SetMapWord(copy, 0, 6, 12 | (1 << 4)); // two members, Raid1
    }
    WriteIdentityRecord(members[0], false);
    WriteIdentityRecord(members[1], false);

    QByteArray hotSpare(18, '\0');
    hotSpare.replace(0, 8, HOT_SPARE_MARK);
    if (hotSpareSlot >= 0) {
        hotSpare[8] = char((hotSpareSlot + 1) << 4);
        WriteIdentityRecord(hotSpareSlot, false);
    }
    PokeMemory(SPACE_EEPROM_BANK0, ADDR_HOT_SPARE, hotSpare);
    return true;
}

int EmulatedChip::FailMirrorMember(int slot, int onlyEntry)
{
    if (slot < 0 || slot >= NUM_SLOTS)
        return 0;
    int marked = 0;
    for (MapCopy copy : { MAP_LIVE, MAP_EEPROM_COPY1, MAP_EEPROM_COPY2 }) {
        for (int entry = 0; entry < MAP_ENTRIES; ++entry) {
            if (onlyEntry >= 0 && entry != onlyEntry)
                continue;
            const quint32 end = GetMapWord(copy, entry, 1);
            quint32 flags = GetMapWord(copy, entry, 6);
            const quint32 raidType = (flags >> 4) & 0xF;
            if (!(end & MAP_VALID) || (end & MAP_BYPASSED) || (raidType != 1 && raidType != 2))
                continue;
            for (int member = 0; member < MemberCount(flags); ++member) {
                if (int(GetMapWord(copy, entry, 2 + member) >> 28) != slot)
                    continue;
                flags |= 3u << MemberStatusShift(member);
                if (copy == MAP_LIVE)
                    ++marked;
            }
            SetMapWord(copy, entry, 6, flags);
        }
    }
    if (marked > 0)
        FailCopyOnSlot(slot, REBUILD_FAILED);
    return marked;
}

void EmulatedChip::Restart()
{
    PokeMemory(
        SPACE_DATA, ADDR_LIVE_MAP, ReadMemory(SPACE_EEPROM_BANK0, ADDR_MAP_COPY1, MAP_TABLE_SIZE));
    if (IsRebuilding())
        rebuild.ucStatus = REBUILD_STOPPED;
    ++counters.uiRestarts;
}

// ---------------------------------------------------------------------------
// Identity

QString EmulatedChip::GetBoxSerialNumber() const
{
    QByteArray bytes = ReadMemory(SPACE_EEPROM_BANK0, ADDR_BOX_SERIAL, 8);
    SwapPairs(reinterpret_cast<uchar *>(bytes.data()), bytes.size());
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

void EmulatedChip::SetBoxSerialNumber(const QString &serial)
{
    QByteArray bytes = serial.toLatin1().left(8);
    bytes.append(QByteArray(8 - bytes.size(), '\0'));
    SwapPairs(reinterpret_cast<uchar *>(bytes.data()), bytes.size());
    PokeMemory(SPACE_EEPROM_BANK0, ADDR_BOX_SERIAL, bytes);
}

QString EmulatedChip::GetFirmwareVersion(int bank) const
{
    if (bank < 0 || bank > 1)
        return QString();
    const QByteArray bytes = ReadMemory(bank, ADDR_VERSION, 4);
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
    return QString::number(Get16LE(p), 16) + QLatin1Char('.') + QString::number(Get16LE(p + 2), 16);
}

bool EmulatedChip::SetFirmwareVersion(int bank, const QString &version)
{
    quint16 major = 0;
    quint16 minor = 0;
    if (bank < 0 || bank > 1 || !ParseFirmwareVersion(version, major, minor))
        return false;
    uchar bytes[8] = {};
    Put16LE(bytes, major);
    Put16LE(bytes + 2, minor);
    PokeMemory(bank, ADDR_VERSION, QByteArray(reinterpret_cast<const char *>(bytes), 8));
    return true;
}

bool EmulatedChip::ParseFirmwareVersion(const QString &text, quint16 &major, quint16 &minor)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 2)
        return false;
    bool bMajor = false;
    bool bMinor = false;
    const uint majorValue = parts[0].toUInt(&bMajor, 16);
    const uint minorValue = parts[1].toUInt(&bMinor, 16);
    if (!bMajor || !bMinor || majorValue > 0xFFFF || minorValue > 0xFFFF)
        return false;
    major = quint16(majorValue);
    minor = quint16(minorValue);
    return true;
}

quint8 EmulatedChip::GetChipRevision() const
{
    return quint8(ReadMemory(SPACE_SCP, ADDR_REVISION + 1, 1).at(0));
}

void EmulatedChip::SetChipRevision(quint8 code)
{
    PokeMemory(SPACE_SCP, ADDR_REVISION + 1, QByteArray(1, char(code)));
}

QString EmulatedChip::GetExpectedSerialNumber(int slot) const
{
    if (slot < 0 || slot >= NUM_SLOTS)
        return QString();
    QByteArray record
        = ReadMemory(SPACE_EEPROM_BANK0, ADDR_IDENTITIES + IDENTITY_SIZE * slot, IDENTITY_SIZE);
    SwapPairs(reinterpret_cast<uchar *>(record.data()), record.size());
    const QByteArray serial = record.left(EmulatedDrive::SERIAL_LENGTH);
    const int end = serial.indexOf('\0');
    return QString::fromLatin1(end < 0 ? serial : serial.left(end));
}

// ---------------------------------------------------------------------------
// Environment

void EmulatedChip::SetTemperature(int degrees)
{
    environment.iTemperature = qBound(-107, degrees, 107);
}

void EmulatedChip::SetFanReadings(quint8 systemFan, quint8 powerSupplyFan)
{
    environment.ucSystemFan = systemFan;
    environment.ucPowerSupplyFan = powerSupplyFan;
}

void EmulatedChip::SetEnvironmentValid(bool bValid)
{
    environment.bValid = bValid;
}

// The host takes reading x 0.85 truncated toward zero. A reading whose
// product is an exact integer could land just below it in floating point,
// so the next reading up is used then.
qint8 EmulatedChip::TemperatureReading(int degrees)
{
    degrees = qBound(-107, degrees, 107); // qAbs of the least int overflows
    const int magnitude = qAbs(degrees);
    int reading = (magnitude * 100 + 84) / 85;
    if (magnitude != 0 && reading * 85 == magnitude * 100)
        ++reading;
    return qint8(degrees < 0 ? -reading : reading);
}

// ---------------------------------------------------------------------------
// Rebuild engine

bool EmulatedChip::AdvanceRebuild(int perMille)
{
    if (!IsRebuilding() || perMille <= 0)
        return false;
    quint64 step = rebuild.uiRequested * quint64(qMin(perMille, 1000)) / 1000;
    step = qMax<quint64>(step, 1);
    rebuild.uiRemaining -= qMin(step, rebuild.uiRemaining);
    if (rebuild.uiRemaining == 0)
        rebuild.ucStatus = REBUILD_COMPLETE;
    return true;
}

bool EmulatedChip::CompleteRebuild()
{
    if (!IsRebuilding())
        return false;
    rebuild.uiRemaining = 0;
    rebuild.ucStatus = REBUILD_COMPLETE;
    return true;
}

bool EmulatedChip::EndRebuild(quint8 status)
{
    if (!IsRebuilding() || status == REBUILD_RUNNING)
        return false;
    rebuild.ucStatus = status;
    return true;
}

void EmulatedChip::SetRebuildStep(int perMille)
{
    rebuild.iStepPerMille = qBound(0, perMille, 1000);
}

bool EmulatedChip::SlotInCopy(int slot) const
{
    if (!IsRebuilding())
        return false;
    if (rebuild.iSourceDrive == slot)
        return true;
    for (int destination : rebuild.aiDestDrive) {
        if (destination == slot)
            return true;
    }
    return false;
}

void EmulatedChip::FailCopyOnSlot(int slot, quint8 status)
{
    if (SlotInCopy(slot))
        rebuild.ucStatus = status;
}

// ---------------------------------------------------------------------------
// Listing and persistence

QStringList EmulatedChip::Describe() const
{
    QStringList lines;
    const QString serial = GetBoxSerialNumber();
    lines << QStringLiteral("Box serial number: ")
            + (serial.isEmpty() || serial == QLatin1String("41") ? QStringLiteral("(none)")
                                                                 : serial);
    lines << QStringLiteral("Chip revision: ") + Hex(GetChipRevision());
    lines << QStringLiteral("Firmware: bank 0 %1, bank 1 %2")
                 .arg(GetFirmwareVersion(0), GetFirmwareVersion(1));
    QStringList listening;
    if (uiListenMask & LISTEN_NORMAL)
        listening << QStringLiteral("normal");
    if (uiListenMask & LISTEN_HLBA48)
        listening << QStringLiteral("hlba48");
    if (uiListenMask & LISTEN_HLBA28)
        listening << QStringLiteral("hlba28");
    lines << QStringLiteral("Listening: ")
            + (listening.isEmpty() ? QStringLiteral("nowhere") : listening.join(QLatin1Char(' ')));
    lines << QStringLiteral("Environment: %1 C, system fan %2 (%3), power-supply fan %4 (%5)%6")
                 .arg(environment.iTemperature)
                 .arg(environment.ucSystemFan)
                 .arg(environment.ucSystemFan < 226 ? QStringLiteral("ok") : QStringLiteral("slow"))
                 .arg(environment.ucPowerSupplyFan)
                 .arg(environment.ucPowerSupplyFan < 170 ? QStringLiteral("ok")
                                                         : QStringLiteral("slow"))
                 .arg(environment.bValid ? QString() : QStringLiteral(", readings invalid"));

    for (int slot = 0; slot < NUM_SLOTS; ++slot) {
        const EmulatedDrive &drive = aDrive[slot];
        QString line = QStringLiteral("Slot %1: ").arg(slot);
        if (drive.bPluggedIn) {
            line += QStringLiteral("%1, serial \"%2\", model \"%3\", firmware \"%4\", %5 sectors, "
                                   "mounted %6 times")
                        .arg(drive.bReady ? QStringLiteral("ready") : QStringLiteral("not ready"),
                            drive.strSerialNumber, drive.strModelName, drive.strFirmware)
                        .arg(drive.uiCapacity)
                        .arg(drive.uiMountCount);
        } else if (aLastPulled[slot].bPluggedIn) {
            line += QStringLiteral("empty (pulled \"%1\")").arg(aLastPulled[slot].strSerialNumber);
        } else {
            line += QStringLiteral("empty");
        }
        const QString expected = GetExpectedSerialNumber(slot);
        if (!expected.isEmpty())
            line += QStringLiteral(", expects \"%1\"").arg(expected);
        lines << line;
    }
    lines << DescribeMapTable();

    const QByteArray hotSpare = ReadMemory(SPACE_EEPROM_BANK0, ADDR_HOT_SPARE, 18);
    if (hotSpare.startsWith(HOT_SPARE_MARK)) {
        for (int i = 8; i < 18; ++i) {
            const uchar entry = uchar(hotSpare[i]);
            if (entry != 0)
                lines << QStringLiteral("Hot spare: drive %1 protects volume %2")
                             .arg((entry >> 4) - 1)
                             .arg(entry & 0xF);
        }
    }

    QString state;
    switch (rebuild.ucStatus) {
    case REBUILD_IDLE:
        state = QStringLiteral("idle");
        break;
    case REBUILD_RUNNING:
        state = QStringLiteral("running");
        break;
    case REBUILD_STOPPED:
        state = QStringLiteral("stopped");
        break;
    case REBUILD_COMPLETE:
        state = QStringLiteral("complete");
        break;
    default:
        state = QStringLiteral("ended with status ") + Hex(rebuild.ucStatus);
        break;
    }
    QString line = QStringLiteral("Rebuild: ") + state;
    if (rebuild.ucStatus != REBUILD_IDLE)
        line += QStringLiteral(", id %1, source %2, destination %3, %4 of %5 sectors remaining")
                    .arg(Hex(rebuild.ucCommandID))
                    .arg(rebuild.iSourceDrive)
                    .arg(rebuild.aiDestDrive[0])
                    .arg(rebuild.uiRemaining)
                    .arg(rebuild.uiRequested);
    line += QStringLiteral("; each status read advances %1 per mille").arg(rebuild.iStepPerMille);
    lines << line;
    lines << QStringLiteral("Counters: %1 restarts, %2 map activations, %3 environment set-ups")
                 .arg(counters.uiRestarts)
                 .arg(counters.uiActivations)
                 .arg(counters.uiEnvironmentSetups);
    return lines;
}

QStringList EmulatedChip::DescribeMapTable() const
{
    static const char *const RAID_NAMES[] = { "Raid0", "Raid1", "Raid10", "Normal" };
    static const char *const STATUS_NAMES[] = { "normal", "rebuilding", "status 2", "failed" };
    QStringList lines;
    for (int entry = 0; entry < MAP_ENTRIES; ++entry) {
        const quint32 start = GetMapWord(MAP_LIVE, entry, 0);
        const quint32 end = GetMapWord(MAP_LIVE, entry, 1);
        if (!(end & MAP_VALID))
            continue;
        const quint32 flags = GetMapWord(MAP_LIVE, entry, 6);
        const quint32 raidType = (flags >> 4) & 0xF;
        QString line = QStringLiteral("Map entry %1: ").arg(entry);
        const int members = (end & MAP_BYPASSED) ? 1 : MemberCount(flags);
        if (end & MAP_BYPASSED)
            line += QStringLiteral("bypass drive %1").arg(start >> 28);
        else
            line += QStringLiteral("volume %1 %2 chunks %3-%4")
                        .arg(start >> 28)
                        .arg(raidType < 4 ? QLatin1String(RAID_NAMES[raidType])
                                          : QLatin1String("type ") + QString::number(raidType))
                        .arg(start & MAP_POSITION)
                        .arg(end & MAP_POSITION);
        QStringList memberTexts;
        for (int member = 0; member < members; ++member) {
            const quint32 partition = GetMapWord(MAP_LIVE, entry, 2 + member);
            const int status = (flags >> MemberStatusShift(member)) & 3;
            memberTexts << QStringLiteral("drive %1 chunk %2 %3")
                               .arg(partition >> 28)
                               .arg(partition & MAP_POSITION)
                               .arg(QLatin1String(STATUS_NAMES[status]));
        }
        lines << line + QStringLiteral(", members: ") + memberTexts.join(QStringLiteral(", "));
    }
    if (lines.isEmpty())
        lines << QStringLiteral("Map table: no volumes");
    return lines;
}

void EmulatedChip::Serialize(QDataStream &stream) const
{
    for (const QByteArray &space : abaSpace)
        stream << space;
    for (int slot = 0; slot < NUM_SLOTS; ++slot)
        stream << aDrive[slot] << aLastPulled[slot];
    stream << qint32(environment.iTemperature) << environment.ucSystemFan
           << environment.ucPowerSupplyFan << environment.bValid;
    stream << rebuild.ucStatus << rebuild.ucCommandID << rebuild.uiRequested << rebuild.uiRemaining
           << qint32(rebuild.iSourceDrive) << rebuild.uiSourceStart;
    for (int i = 0; i < 4; ++i)
        stream << qint32(rebuild.aiDestDrive[i]) << rebuild.auiDestStart[i];
    stream << qint32(rebuild.iStepPerMille);
    stream << counters.uiRestarts << counters.uiActivations << counters.uiEnvironmentSetups;
    stream << uiListenMask;
}

bool EmulatedChip::Deserialize(QDataStream &stream)
{
    EmulatedChip chip;
    for (QByteArray &space : chip.abaSpace) {
        stream >> space;
        if (space.size() != SPACE_SIZE)
            return false;
    }
    for (int slot = 0; slot < NUM_SLOTS; ++slot)
        stream >> chip.aDrive[slot] >> chip.aLastPulled[slot];
    qint32 temperature = 0;
    stream >> temperature >> chip.environment.ucSystemFan >> chip.environment.ucPowerSupplyFan
        >> chip.environment.bValid;
    // A reading from the file is outside data: keep it in the chip's range.
    chip.environment.iTemperature = qBound(-107, int(temperature), 107);
    qint32 source = -1;
    stream >> chip.rebuild.ucStatus >> chip.rebuild.ucCommandID >> chip.rebuild.uiRequested
        >> chip.rebuild.uiRemaining >> source >> chip.rebuild.uiSourceStart;
    chip.rebuild.iSourceDrive = source;
    for (int i = 0; i < 4; ++i) {
        qint32 destination = -1;
        stream >> destination >> chip.rebuild.auiDestStart[i];
        chip.rebuild.aiDestDrive[i] = destination;
    }
    qint32 step = 0;
    stream >> step;
    chip.rebuild.iStepPerMille = step;
    stream >> chip.counters.uiRestarts >> chip.counters.uiActivations
        >> chip.counters.uiEnvironmentSetups;
    stream >> chip.uiListenMask;
    if (stream.status() != QDataStream::Ok)
        return false;
    *this = chip;
    return true;
}
