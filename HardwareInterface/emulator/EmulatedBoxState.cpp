/*
 * Emulates the raw disk a box presents. A read returns the stored data with each listening
 * location it touches overlaid by the pending reply or the idle sector. A write splits its buffer:
 * whole signed sectors over listening locations become commands, and the bytes between them are
 * stored as sparse disk data before the chip executes those commands in address order. Injected
 * failures are taken before a transfer touches any state. The state is written in the oldest of
 * three formats that holds what it has, and it is read into a fresh object that replaces this one
 * only after the whole stream checks out.
 */
#include "EmulatedBoxState.h"

#include <QDataStream>

#include <algorithm>
#include <limits>

namespace {

const int SECTOR = EmulatedChip::SECTOR_SIZE;

// Half-open byte ranges.
struct Range
{
    qint64 iStart;
    qint64 iEnd;
};

} // namespace

bool EmulatedBoxState::IsValidRange(qint64 offset, int length)
{
    // Rejects a negative offset or length and any range whose end would overflow qint64, so later
    // code can compute offset + length safely.
    return offset >= 0 && length >= 0 && offset <= std::numeric_limits<qint64>::max() - length;
}

bool EmulatedBoxState::TakeInjectedFailure(const char *what, QStringList &log, bool &bChanged)
{
    // bChanged is set because the lowered count is part of the stored state and must be saved.
    if (uiFailNextTransfers == 0)
        return false;
    --uiFailNextTransfers;
    bChanged = true;
    log << QStringLiteral("%1 failed (injected, %2 more to fail)")
               .arg(QLatin1String(what))
               .arg(uiFailNextTransfers);
    return true;
}

bool EmulatedBoxState::TakeInjectedChangeFailure(const QList<qint64> &commands, qint64 offset,
    const uchar *buffer, QStringList &log, bool &bChanged)
{
    if (uiFailNextChanges == 0)
        return false;
    // Byte 1 of each recognised command sector is its command code. The failure is taken only if
    // some command would change the chip, so a write that carries only reads of memory, rebuild
    // status or environment still goes through.
    const bool bChanging = std::any_of(commands.begin(), commands.end(), [&](qint64 location) {
        const quint8 command = buffer[location - offset + 1];
        return command != EmulatedChip::CMD_READ_MEMORY
            && command != EmulatedChip::CMD_REBUILD_STATUS
            && command != EmulatedChip::CMD_ENVIRONMENT;
    });
    if (!bChanging)
        return false;
    --uiFailNextChanges;
    bChanged = true;
    log << QStringLiteral("command failed (injected, %1 more changes to fail)")
               .arg(uiFailNextChanges);
    return true;
}

int EmulatedBoxState::Read(qint64 offset, uchar *buffer, int length, QByteArray &pendingReply,
    QStringList &log, bool &bChanged)
{
    if (!IsValidRange(offset, length))
        return -1;
    // The range is checked first, so a bad range does not use up an injected failure.
    if (TakeInjectedFailure("read", log, bChanged))
        return -1;
    const QByteArray data = ReadData(offset, length);
    memcpy(buffer, data.constData(), size_t(length));

    const qint64 end = offset + length;
    for (qint64 location : chip.GetListeningLocations()) {
        // The listening sector [location, location + 512) is clipped to the transfer. For example,
        // a 100-byte read at 1000 with a location at 1024 copies reply bytes 0..75 into buffer
        // bytes 24..99.
        const qint64 from = qMax(offset, location);
        const qint64 to = qMin(end, location + SECTOR);
        if (from >= to)
            continue;
        const QByteArray sector
            = pendingReply.isEmpty() ? EmulatedChip::IdleSector() : pendingReply;
        // A read that covers only part of the location copies its share of the reply, and the
        // reply stays pending.
        memcpy(buffer + (from - offset), sector.constData() + (from - location), size_t(to - from));
        // A reply is read once; after it the chip shows its idle sector.
        if (from == location && to == location + SECTOR)
            pendingReply.clear();
    }
    return length;
}

int EmulatedBoxState::Write(qint64 offset, const uchar *buffer, int length,
    QByteArray &pendingReply, QStringList &log, bool &bChanged)
{
    if (!IsValidRange(offset, length))
        return -1;
    if (TakeInjectedFailure("write", log, bChanged))
        return -1;
    const qint64 end = offset + length;

    // Signed sectors that cover a listening location whole are commands;
    // the bytes around them are data.
    QList<qint64> commands;
    for (qint64 location : chip.GetListeningLocations()) {
        // Only a sector that lies wholly inside the write and carries a command signature counts
        // as a command; partial or unsigned sectors are stored as data.
        if (location >= offset && location + SECTOR <= end
            && EmulatedChip::IsCommandSector(buffer + (location - offset)))
            commands.append(location);
    }
    // Sorting puts the gap split below, and the order of execution, in address order.
    std::sort(commands.begin(), commands.end());
    // Both injected failures are checked before anything is stored, so a failed write leaves the
    // disk data and the chip untouched.
    if (TakeInjectedChangeFailure(commands, offset, buffer, log, bChanged))
        return -1;
    QList<Range> dataRanges;
    // The gaps around commands become data ranges. For example, 1536 bytes at 0 with a command at
    // 512 give [0,512) and [1024,1536).
    qint64 position = offset;
    for (qint64 location : commands) {
        if (location > position)
            dataRanges.append({ position, location });
        position = location + SECTOR;
    }
    if (position < end)
        dataRanges.append({ position, end });

    // New sectors from every range are counted before any range is stored, so a refused write
    // stores nothing. A partly covered sector counts as a whole one.
    int newSectors = 0;
    for (const Range &range : dataRanges)
        newSectors += CountNewSectors(range.iStart, int(range.iEnd - range.iStart));
    if (mapSectors.size() + newSectors > MAX_DATA_SECTORS) {
        log << QStringLiteral("write of %1 bytes at %2 refused: disk data full")
                   .arg(length)
                   .arg(offset);
        return -1;
    }
    // Data is stored before the commands run, so a command sees the disk data written alongside
    // it.
    for (const Range &range : dataRanges) {
        if (StoreData(
                range.iStart, buffer + (range.iStart - offset), int(range.iEnd - range.iStart)))
            bChanged = true;
    }

    // Each command gets the same pendingReply. Its log line is kept whether or not the chip
    // changed.
    for (qint64 location : commands) {
        QString line;
        if (chip.Execute(buffer + (location - offset), pendingReply, line))
            bChanged = true;
        log << line;
    }
    return length;
}

QByteArray EmulatedBoxState::ReadData(qint64 offset, int length) const
{
    // Sectors that are not stored read as zeros, and an invalid range yields a zero buffer of
    // length max(length, 0).
    QByteArray out(qMax(length, 0), '\0');
    if (!IsValidRange(offset, length) || mapSectors.isEmpty())
        return out;
    const qint64 end = offset + length;
    // The search starts at the sector that holds offset. For example, offset 1000 starts at sector
    // 1 (bytes 512..1023) and copies that sector from byte 488.
    for (auto it = mapSectors.lowerBound(offset / SECTOR);
         it != mapSectors.end() && it.key() * SECTOR < end; ++it) {
        const qint64 sectorStart = it.key() * SECTOR;
        const qint64 from = qMax(offset, sectorStart);
        const qint64 to = qMin(end, sectorStart + SECTOR);
        memcpy(out.data() + (from - offset), it.value().constData() + (from - sectorStart),
            size_t(to - from));
    }
    return out;
}

int EmulatedBoxState::CountNewSectors(qint64 offset, int length) const
{
    int count = 0;
    if (length <= 0)
        return 0;
    // The last sector is the one holding the final byte. For example, 4 bytes at 510 span sectors
    // 0 and 1.
    for (qint64 sector = offset / SECTOR; sector <= (offset + length - 1) / SECTOR; ++sector) {
        if (!mapSectors.contains(sector))
            ++count;
    }
    return count;
}

bool EmulatedBoxState::StoreData(qint64 offset, const uchar *buffer, int length)
{
    bool bChanged = false;
    const qint64 end = offset + length;
    for (qint64 sector = offset / SECTOR; length > 0 && sector * SECTOR < end; ++sector) {
        const qint64 sectorStart = sector * SECTOR;
        const qint64 from = qMax(offset, sectorStart);
        const qint64 to = qMin(end, sectorStart + SECTOR);
        // An absent sector starts as zeros, so writing zeros where nothing is stored changes
        // nothing.
        QByteArray bytes = mapSectors.value(sector, QByteArray(SECTOR, '\0'));
        const QByteArray before = bytes;
        memcpy(bytes.data() + (from - sectorStart), buffer + (from - offset), size_t(to - from));
        if (bytes == before)
            continue;
        bChanged = true;
        // Zero sectors are not kept: the data stays sparse.
        if (bytes.count('\0') == SECTOR)
            mapSectors.remove(sector);
        else
            mapSectors.insert(sector, bytes);
    }
    return bChanged;
}

QStringList EmulatedBoxState::Describe() const
{
    QStringList lines = chip.Describe();
    lines << QStringLiteral("Disk data: %1 sectors").arg(mapSectors.size());
    lines << QStringLiteral("Transfers still to fail: %1").arg(uiFailNextTransfers);
    if (uiFailNextChanges > 0)
        lines << QStringLiteral("Changing commands still to fail: %1").arg(uiFailNextChanges);
    return lines;
}

bool EmulatedBoxState::IsKnownFormat(quint32 format)
{
    return format == FORMAT || format == UNCOUNTED_FORMAT || format == OLDEST_FORMAT;
}

quint32 EmulatedBoxState::GetFormat() const
{
    // With no armed faults and no pending change failures the oldest format is enough. Otherwise
    // FORMAT is chosen only when the chip reports counted faults.
    if (chip.GetArmedCount() == 0 && uiFailNextChanges == 0)
        return OLDEST_FORMAT;
    return chip.HasCountedFaults() ? FORMAT : UNCOUNTED_FORMAT;
}

void EmulatedBoxState::Serialize(QDataStream &stream) const
{
    // The field order (chip, transfer failures, change failures unless oldest, sectors) must match
    // Deserialize.
    const quint32 format = GetFormat();
    const bool bOldest = format == OLDEST_FORMAT;
    chip.Serialize(stream, !bOldest, format == FORMAT);
    stream << uiFailNextTransfers;
    if (!bOldest)
        stream << uiFailNextChanges;
    stream << mapSectors;
}

bool EmulatedBoxState::Deserialize(QDataStream &stream, quint32 format)
{
    // Reading goes into a temporary, so a failure leaves this state as it was.
    EmulatedBoxState state;
    const bool bOldest = format == OLDEST_FORMAT;
    if (!state.chip.Deserialize(stream, !bOldest, format == FORMAT))
        return false;
    stream >> state.uiFailNextTransfers;
    if (!bOldest)
        stream >> state.uiFailNextChanges;
    stream >> state.mapSectors;
    // The stream status is checked once, after every field has been read. The limits on sector
    // count and sector size keep the same rules that writes keep.
    if (stream.status() != QDataStream::Ok || state.mapSectors.size() > MAX_DATA_SECTORS)
        return false;
    for (const QByteArray &sector : std::as_const(state.mapSectors)) {
        if (sector.size() != SECTOR)
            return false;
    }
    *this = state;
    return true;
}
