// The emulated chip: executing one command sector.

#include "EmulatedChip.h"

#include "ChipSignature.h"
#include "EmulatedChipLayout.h"
#include "EmulatedCodec.h"

using namespace EmulatedChipLayout;
using namespace EmulatedCodec;

namespace {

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
    // Bytes 2-3 hold the address and bytes 4-5 the length, both little-endian; the length is not
    // checked here.
    const MemoryRequest request = { sector[0], Get16LE(sector + 2), Get16LE(sector + 4) };
    logLine = QStringLiteral("%1 memory space %2 address %3 length %4")
                  .arg(QLatin1String(verb))
                  .arg(request.space)
                  .arg(Hex(request.address))
                  .arg(request.length);
    return request;
}

} // namespace

bool EmulatedChip::IsCommandSector(const uchar *sector)
{
    // Only the big-endian signature at byte 124 decides; the command byte and the rest of the
    // sector are not looked at.
    return Get32BE(sector + 124) == OX_CHIP_SIGNATURE;
}

QByteArray EmulatedChip::IdleSector()
{
    // The probe looks for the signature at the start of the data area.
    QByteArray sector(SECTOR_SIZE, '\0');
    uchar *p = reinterpret_cast<uchar *>(sector.data());
    Put32BE(p + 124, OX_CHIP_SIGNATURE);
    // The signature is written twice: at byte 124, as in any command sector, and at the start of
    // the data area, at byte 256.
    Put32BE(p + SECTOR_DATA, OX_CHIP_SIGNATURE);
    return sector;
}

QList<qint64> EmulatedChip::GetListeningLocations() const
{
    QList<qint64> locations;
    // Locations are listed normal, then HLBA28, then HLBA48, whatever order the mask bits have.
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
    // Clearing first leaves the reply empty for every command that does not set one.
    reply.clear();
    const quint8 command = sector[1];
    switch (command) {
    case CMD_WRITE_MEMORY:
        return ExecuteWriteMemory(sector, logLine);
    case CMD_READ_MEMORY:
        ExecuteReadMemory(sector, reply, logLine);
        // A read changes nothing itself, so the result reports only whether armed faults moved or
        // struck.
        return TrackArmedFaults(sector, logLine);
    case CMD_ENVIRONMENT:
        return ExecuteEnvironment(sector, reply, logLine);
    case CMD_ACTIVATE_MAP:
        ++counters.uiActivations;
        logLine = QStringLiteral("activate map table");
        // Activation is only counted; the map tables in memory are not touched.
        return true;
    case CMD_COPY:
        // Bytes 68 and 69 both 0x0C mark a cancel. Byte 69 is also the copy's id, so a copy with
        // id 0x0C and byte 68 equal to 0x0C is taken as a cancel.
        if (sector[68] == 0x0C && sector[69] == 0x0C)
            return ExecuteCancel(logLine);
        return ExecuteCopy(sector, logLine);
    case CMD_REBUILD_STATUS:
        // The reply echoes the command's first 256 bytes and is padded to 512;
        // ExecuteRebuildStatus then fills the data half.
        reply = QByteArray(reinterpret_cast<const char *>(sector), SECTOR_DATA);
        reply.append(QByteArray(SECTOR_SIZE - SECTOR_DATA, '\0'));
        return ExecuteRebuildStatus(reply, logLine);
    default:
        break;
    }
    // Mount commands run from 0x08 to 0x0C; 0x0A, for example, mounts slot 2.
    if (command >= CMD_MOUNT_DRIVE && command < CMD_MOUNT_DRIVE + NUM_SLOTS)
        return ExecuteMount(command - CMD_MOUNT_DRIVE, logLine);
    logLine = QStringLiteral("unknown command ") + Hex(command);
    return false;
}

bool EmulatedChip::ExecuteWriteMemory(const uchar *sector, QString &logLine)
{
    const auto [space, address, length] = DecodeMemoryRequest(sector, "write", logLine);
    // The length must be 1 to 256; anything else is refused before memory is touched.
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
        // Every byte written is checked, with wrap, against the four restart bytes 1016 to 1019.
        // An 8-byte write at 1012 touches them.
        for (int i = 0; i < length; ++i) {
            const quint32 a = (address + i) & 0xFFFF;
            bTouchesRestart = bTouchesRestart || (a >= ADDR_RESTART && a < ADDR_RESTART + 4);
        }
        const uchar *scp
            = reinterpret_cast<const uchar *>(abaSpace[SpaceIndex(SPACE_SCP)].constData());
        // A restart needs the whole little-endian register to read 4 after the write. A partial
        // write that leaves another value is only stored.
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
    // An unknown space still gets a full reply; ReadMemory gives zeros for it.
    if (SpaceIndex(space) < 0)
        logLine += QStringLiteral(": unknown space, zeros");
    reply = QByteArray(reinterpret_cast<const char *>(sector), SECTOR_DATA);
    // Unlike a write, a read asking for more than 256 bytes is cut to 256 instead of refused. The
    // remaining bytes up to 512 are zeros.
    reply.append(ReadMemory(space, address, qMin(length, MAX_CHUNK)));
    reply.append(QByteArray(SECTOR_SIZE - reply.size(), '\0'));
}

bool EmulatedChip::ExecuteEnvironment(const uchar *sector, QByteArray &reply, QString &logLine)
{
    reply = QByteArray(reinterpret_cast<const char *>(sector), SECTOR_SIZE);
    // A nonzero length word at bytes 4-5 marks a set-up, which is answered with the whole sector
    // echoed.
    if (Get16LE(sector + 4) != 0) {
        // Set-up: the host writes the answer back once more; both are echoes.
        ++counters.uiEnvironmentSetups;
        logLine = QStringLiteral("environment monitor set-up");
        return true;
    }
    // For a query, the data half is zeroed and the readings are placed at fixed offsets.
    reply.replace(
        SECTOR_DATA, SECTOR_SIZE - SECTOR_DATA, QByteArray(SECTOR_SIZE - SECTOR_DATA, '\0'));
    reply[ENV_TEMPERATURE] = char(TemperatureReading(environment.iTemperature));
    reply[ENV_POWER_SUPPLY_FAN] = char(environment.ucPowerSupplyFan);
    reply[ENV_SYSTEM_FAN] = char(environment.ucSystemFan);
    // The flag is inverted: 1 means the readings are not valid.
    reply[ENV_INVALID] = environment.bValid ? 0 : 1;
    logLine = QStringLiteral("environment query");
    // A query changes nothing, so it reports no change.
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
    // The engine state is built afresh and only the step setting carries over, so a new command
    // replaces the progress of any earlier copy.
    Rebuild copy;
    copy.iStepPerMille = rebuild.iStepPerMille;
    copy.uiRequested = GetSlotValue(sector + 8);
    copy.uiRemaining = GetSlotValue(sector + 16);
    copy.uiSourceStart = GetSlotValue(sector + 24);
    for (int i = 0; i < 4; ++i)
        copy.auiDestStart[i] = GetSlotValue(sector + 32 + 8 * i);
    // Drive numbers are 1-based nibbles, and 0 becomes -1, meaning none. For example, byte 65 =
    // 0x21 gives destination 0 on slot 1 and destination 1 on slot 0.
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
    // The source and the first destination are required; destinations 1 to 3 are optional but must
    // be usable when named.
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
    // The requested amount must be nonzero and the remaining amount no larger than it; remaining 0
    // makes the copy complete at once.
    if (refusal.isEmpty() && (copy.uiRequested == 0 || copy.uiRemaining > copy.uiRequested))
        refusal = QStringLiteral("bad amounts");

    if (!refusal.isEmpty())
        copy.ucStatus = REBUILD_FAILED;
    else
        copy.ucStatus = copy.uiRemaining == 0 ? REBUILD_COMPLETE : REBUILD_RUNNING;
    // A refused copy still replaces the engine state, with status 0x81, and the command reports a
    // change.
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
    // Only a running copy can be cancelled; a stopped, ended or failed one counts as nothing
    // running.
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
    // Each status read moves a running copy on by iStepPerMille before reporting. With a step of
    // 0, progress comes only from calls to AdvanceRebuild.
    const bool bAdvanced
        = IsRebuilding() && rebuild.iStepPerMille > 0 && AdvanceRebuild(rebuild.iStepPerMille);
    uchar *data = reinterpret_cast<uchar *>(reply.data()) + SECTOR_DATA;
    // Reply data: remaining at offset 0, requested at 8, status at 16 and id at 17.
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
