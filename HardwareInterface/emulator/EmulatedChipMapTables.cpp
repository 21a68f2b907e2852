// The emulated chip: its map tables, the layouts built into them, restart.

#include "EmulatedChip.h"

#include "EmulatedChipLayout.h"
#include "EmulatedCodec.h"

using namespace EmulatedChipLayout;
using namespace EmulatedCodec;

// The live table lives in the data space and both copies live in EEPROM bank 0; GetMapWord and
// SetMapWord choose the space. The final return only covers a value outside the three enumerators.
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

// Each entry is 32 bytes holding eight 4-byte words, so word w of entry e sits at base + 32e + 4w;
// for example, entry 2 word 6 is at base + 88. The bytes are decoded in the map-word order, so
// memory matches what the host writes.
quint32 EmulatedChip::GetMapWord(MapCopy copy, int entry, int word) const
{
    const int space = copy == MAP_LIVE ? SPACE_DATA : SPACE_EEPROM_BANK0;
    const QByteArray bytes = ReadMemory(space, MapAddress(copy) + 32 * entry + 4 * word, 4);
    return EmulatedCodec::GetMapWord(reinterpret_cast<const uchar *>(bytes.constData()));
}

// SetMapWord is the inverse of GetMapWord: it encodes the value and pokes the same 4 bytes in the
// same space.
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
    // In all three copies, the member words 2-5 get MAP_NO_MEMBER and every other word gets 0,
    // which also clears MAP_VALID.
    for (MapCopy copy : { MAP_LIVE, MAP_EEPROM_COPY1, MAP_EEPROM_COPY2 }) {
        for (int entry = 0; entry < MAP_ENTRIES; ++entry) {
            for (int word = 0; word < 8; ++word)
                SetMapWord(copy, entry, word, word >= 2 && word <= 5 ? MAP_NO_MEMBER : 0);
        }
    }
}

// Each plugged-in drive gets its own bypass entry, written to all three copies. Entries are packed
// in slot order, so drives in slots 1 and 3 take entries 0 and 1. The build fails if any drive is
// smaller than one chunk, or if no drive is present.
bool EmulatedChip::BuildJbodLayout(QString *pError)
{
    int entry = 0;
    for (int slot = 0; slot < NUM_SLOTS; ++slot) {
        if (!aDrive[slot].bPluggedIn)
            continue;
        // A chunk is 2^20 sectors. For example, 3,000,000 sectors give 2 chunks, so the end chunk
        // is 1.
        const quint64 chunks = aDrive[slot].uiCapacity >> 20;
        if (chunks == 0) {
            if (pError)
                *pError
                    = QStringLiteral("the drive in slot %1 is smaller than one chunk").arg(slot);
            return false;
        }
        for (MapCopy copy : { MAP_LIVE, MAP_EEPROM_COPY1, MAP_EEPROM_COPY2 }) {
            // The start word carries the slot in its top four bits, with chunk 0. The end word
            // carries the flags and the last chunk. Word 2 names the single member, which is the
            // same slot at chunk 0.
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
        // The entry checked is the one whose index equals the slot, not the entry the drive was
        // given. For example, with only slot 1 filled, entry 0 holds its bypass and entry 1 is not
        // valid, so slot 1's record is written with false.
        const quint32 end = GetMapWord(MAP_LIVE, slot, 1);
        WriteIdentityRecord(slot, (end & MAP_VALID) && (end & MAP_BYPASSED));
    }
    // The block gets the mark and all-zero entries, so a JBOD layout has no hot spare.
    QByteArray hotSpare(18, '\0');
    hotSpare.replace(0, 8, HOT_SPARE_MARK);
    PokeMemory(SPACE_EEPROM_BANK0, ADDR_HOT_SPARE, hotSpare);
    return true;
}

// The first two plugged-in slots become a Raid1 volume 0 in entry 0 of all three copies, sized to
// the smaller drive. A negative hotSpareSlot means no spare. Every check runs before any write, so
// a failure leaves memory untouched.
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
    // For example, drives of 5,000,000 and 3,000,000 sectors give 3,000,000 >> 20 = 2 chunks.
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
        // The high nibble holds slot+1, so slot 0 gives 0x10 and a zero byte still means no spare.
        // The low nibble, volume 0, stays 0.
        hotSpare[8] = char((hotSpareSlot + 1) << 4);
        WriteIdentityRecord(hotSpareSlot, false);
    }
    PokeMemory(SPACE_EEPROM_BANK0, ADDR_HOT_SPARE, hotSpare);
    return true;
}

// FailMirrorMember sets status 3 on each member that lives on the slot. It looks only at valid,
// non-bypass Raid1 or Raid10 entries, in all three copies, or only at entry onlyEntry when that is
// 0 or more. The count comes from the live copy alone, so one member in one entry returns 1, not
// 3. Any mark also ends a rebuild copy involving the slot with REBUILD_FAILED.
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
            // The flags word is written back even when no member matched; it is then unchanged.
            SetMapWord(copy, entry, 6, flags);
        }
    }
    if (marked > 0)
        FailCopyOnSlot(slot, REBUILD_FAILED);
    return marked;
}

// Restart reloads the live table from EEPROM copy 1 only, so live-only edits are lost and copy 2
// is not read. A running rebuild becomes stopped, not idle.
void EmulatedChip::Restart()
{
    PokeMemory(
        SPACE_DATA, ADDR_LIVE_MAP, ReadMemory(SPACE_EEPROM_BANK0, ADDR_MAP_COPY1, MAP_TABLE_SIZE));
    if (IsRebuilding())
        rebuild.ucStatus = REBUILD_STOPPED;
    ++counters.uiRestarts;
}
