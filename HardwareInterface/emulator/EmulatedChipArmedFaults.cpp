// The emulated chip: faults held back until the host has read its map table.

#include "EmulatedChip.h"

#include "EmulatedChipLayout.h"
#include "EmulatedCodec.h"

#include <QStringList>

#include <algorithm>

using namespace EmulatedChipLayout;
using namespace EmulatedCodec;

bool EmulatedChip::ArmAfterMapRead(ArmedFault fault, int slot, int entry, int mapReads)
{
    // Refuses a slot outside 0 to 4, an entry outside -1 to 31 or a count below 1, and leaves the
    // list untouched when it does.
    if (slot < 0 || slot >= NUM_SLOTS || entry < -1 || entry >= MAP_ENTRIES || mapReads < 1)
        return false;
    // A new fault starts with no presence read seen, so only a later read of the presence mask
    // lets its map-table reads count.
    armed.append({ fault, slot, entry, false, mapReads });
    return true;
}

bool EmulatedChip::HasCountedFaults() const
{
    return std::any_of(
        armed.begin(), armed.end(), [](const Armed &fault) { return fault.iMapReadsLeft > 1; });
}

bool EmulatedChip::TrackArmedFaults(const uchar *sector, QString &logLine)
{
    // Only reads of the data area can count; sector[0] holds the space.
    if (armed.isEmpty() || sector[0] != SPACE_DATA)
        return false;
    const quint32 address = Get16LE(sector + 2);
    // The length is capped at MAX_CHUNK, as the read reply is, so the window covers exactly the
    // bytes the host got back.
    const quint32 length = qMin<quint32>(Get16LE(sector + 4), MAX_CHUNK);
    const auto reads
        = [address, length](quint32 byte) { return address <= byte && byte < address + length; };
    bool bChanged = false;
    // The slot mask sits in byte ADDR_PRESENCE + 1. For example, a read at 280 of length 4 covers
    // 281 and marks every fault as having seen the presence read.
    if (reads(ADDR_PRESENCE + 1)) {
        for (Armed &fault : armed) {
            // The state counts as changed only when some fault sees its first presence read.
            bChanged = bChanged || !fault.bPresenceRead;
            fault.bPresenceRead = true;
        }
    }
    // The trigger is a read that covers the table's last byte, 0x1000 + 1023 = 0x13FF. A read at
    // 0x1300 of length 256 ends at 0x13FF and counts; a read at 0x1000 of length 256 does not.
    if (reads(ADDR_LIVE_MAP + MAP_TABLE_SIZE - 1)) {
        QList<Armed> waiting;
        // The loop walks copies and rebuilds the list. Struck faults drop out, and the others keep
        // their lowered counts. Faults that have not seen a presence read pass through unchanged.
        for (Armed fault : std::as_const(armed)) {
            if (fault.bPresenceRead) {
                bChanged = true;
                if (--fault.iMapReadsLeft == 0) {
                    // The reply was already built by ExecuteReadMemory, so it still shows the box
                    // from before the strike. The strike's result is only appended to the log
                    // line.
                    StrikeArmedFault(fault, logLine);
                    continue;
                }
            }
            waiting << fault;
        }
        armed = waiting;
    }
    return bChanged;
}

void EmulatedChip::StrikeArmedFault(const Armed &fault, QString &logLine)
{
    if (fault.ucFault == ARMED_PULL) {
        logLine += PullDrive(fault.iSlot)
            ? QStringLiteral("; then drive %1 pulled").arg(fault.iSlot)
            : QStringLiteral("; then nothing to pull in slot %1").arg(fault.iSlot);
        return;
    }
    // FailMirrorMember's count of live members marked goes into the log; it may be 0 when the slot
    // holds no mirrored member.
    logLine += QStringLiteral("; then %1 member(s) on slot %2 failed")
                   .arg(FailMirrorMember(fault.iSlot, fault.iEntry))
                   .arg(fault.iSlot);
}

QStringList EmulatedChip::DescribeArmedFaults() const
{
    QStringList lines;
    for (const Armed &fault : armed) {
        QString what = fault.ucFault == ARMED_PULL
            ? QStringLiteral("pull the drive in slot %1").arg(fault.iSlot)
            : QStringLiteral("fail the members on slot %1").arg(fault.iSlot);
        if (fault.ucFault != ARMED_PULL && fault.iEntry >= 0)
            what += QStringLiteral(" in map entry %1").arg(fault.iEntry);
        // iMapReadsLeft counts only reads still to come after the presence read, so 1 means the
        // next one.
        const QString after = fault.iMapReadsLeft == 1
            ? QStringLiteral("After the next map-table read: ")
            : QStringLiteral("After %1 more map-table reads: ").arg(fault.iMapReadsLeft);
        lines << after + what;
    }
    return lines;
}
