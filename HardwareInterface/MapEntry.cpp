/*
 * Packs one map-table entry into eight 32-bit words and reads or writes each field as a bit range
 * within them. VolStart holds the volume id in its top four bits over a 28-bit start chunk. VolEnd
 * holds the valid and bypassed flags over a 28-bit end chunk. Each Partition word holds a drive id
 * over a 28-bit start chunk, and PhysicalFlags packs member statuses, RAID type and utilisation
 * code. Every setter masks its input to its field and keeps the other bits, while GetWord and
 * SetWord expose the raw words in table order for MapTable to pack.
 */
#include "MapEntry.h"

#include "OxAssert.h"

namespace {

// Masks for the 28-bit chunk fields and for the top nibble above them, which holds a drive id, a
// volume id or the entry flags.
constexpr quint32 LOW_28_BITS = 0x0FFFFFFF;
constexpr quint32 VALID_BIT = 0x80000000;
constexpr quint32 BYPASSED_BIT = 0x40000000;
constexpr quint32 TOP_NIBBLE = 0xF0000000;

// Utilisation codes in the low nibble of PhysicalFlags; on reading, every code but the two- and
// four-member ones counts as one member.
constexpr quint32 UTILIZATION_ONE = 8;
constexpr quint32 UTILIZATION_TWO = 12;
constexpr quint32 UTILIZATION_FOUR = 15;

// Bit position of a member's two status bits: member 0 at bits 14-15, 1 at 12-13, 2 at 10-11, 3 at
// 8-9; callers pass MemberIndex, so the shift never drops below 8.
int StatusShift(uint uiMember)
{
    return 14 - 2 * int(uiMember);
}

} // namespace

MapEntry::MapEntry() = default;

bool MapEntry::IsValid() const
{
    return (VolEnd & VALID_BIT) != 0;
}

bool MapEntry::IsBypassed() const
{
    return (VolEnd & BYPASSED_BIT) != 0;
}

bool MapEntry::IsSpare() const
{
    return !IsValid();
}

void MapEntry::SetValid()
{
    // Keeps the end chunk, sets the valid bit and clears the bypassed bit and the two other top
    // bits.
    VolEnd = (VolEnd & LOW_28_BITS) | VALID_BIT;
}

void MapEntry::SetValidBypassed()
{
    VolEnd = (VolEnd & LOW_28_BITS) | VALID_BIT | BYPASSED_BIT;
}

void MapEntry::Reset()
{
    // Clears the whole top nibble (valid and bypassed included) but keeps the end chunk, the
    // volume start, the flags word and GlobalInfo.
    VolEnd &= LOW_28_BITS;
    for (uint m = 0; m < NUM_MEMBERS; ++m)
        SetDriveID(m, NO_DRIVE);
}

uint MapEntry::GetVolumeID() const
{
    return VolStart >> 28;
}

void MapEntry::SetVolumeID(uint uiId)
{
    // Only the low four bits of the id are kept, e.g. id 17 is stored and read back as 1.
    VolStart = (VolStart & LOW_28_BITS) | (quint32(uiId & 0xF) << 28);
}

quint32 MapEntry::GetVolumeStart() const
{
    return VolStart & LOW_28_BITS;
}

void MapEntry::SetVolumeStart(quint32 uiChunk)
{
    VolStart = (VolStart & TOP_NIBBLE) | (uiChunk & LOW_28_BITS);
}

quint32 MapEntry::GetVolumeEnd() const
{
    return VolEnd & LOW_28_BITS;
}

void MapEntry::SetVolumeEnd(quint32 uiChunk)
{
    VolEnd = (VolEnd & TOP_NIBBLE) | (uiChunk & LOW_28_BITS);
}

uint MapEntry::GetRaidType() const
{
    // Bits 4-7 of PhysicalFlags; a stored type above 3 matches no RaidType, and GetNumMembers
    // gives 0 for it.
    return (PhysicalFlags >> 4) & 0xF;
}

void MapEntry::SetRaidType(uint uiType)
{
    PhysicalFlags = (PhysicalFlags & ~quint32(0xF0)) | (quint32(uiType & 0xF) << 4);
}

uint MapEntry::GetDriveUtilization() const
{
    switch (PhysicalFlags & 0xF) {
    case UTILIZATION_TWO:
        return 2;
    case UTILIZATION_FOUR:
        return 4;
    default:
        return 1;
    }
}

void MapEntry::SetDriveUtilization(uint uiCount)
{
    // Any count but 2 or 4 is stored as the one-member code, e.g. a count of 3 is stored as 8 and
    // reads back as 1.
    quint32 uiCode = UTILIZATION_ONE;
    if (uiCount == 2)
        uiCode = UTILIZATION_TWO;
    else if (uiCount == 4)
        uiCode = UTILIZATION_FOUR;
    PhysicalFlags = (PhysicalFlags & ~quint32(0xF)) | uiCode;
}

uint MapEntry::GetNumMembers() const
{
    switch (GetRaidType()) {
    case RAID_NORMAL:
        return 1;
    case RAID_0:
    case RAID_1:
        return GetDriveUtilization();
    case RAID_10:
        return 4;
    default:
        return 0;
    }
}

int MapEntry::FindMember(uint uiDriveId, quint32 uiStartChunk) const
{
    if (!IsValid())
        return -1;
    // A bypassed entry is matched on its volume id taken as the drive, and only at chunk 0.
    if (IsBypassed())
        return GetVolumeID() == uiDriveId && uiStartChunk == 0 ? 0 : -1;
    // Only the first GetNumMembers slots are searched; words beyond them are ignored even if they
    // hold data.
    for (uint i = 0; i < GetNumMembers(); ++i) {
        if (GetDriveID(i) == uiDriveId && GetPartitionStart(i) == uiStartChunk)
            return int(i);
    }
    return -1;
}

uint MapEntry::GetDriveID(uint uiMember) const
{
    return Partition[MemberIndex(uiMember)] >> 28;
}

void MapEntry::SetDriveID(uint uiMember, uint uiDriveId)
{
    quint32 &uiWord = Partition[MemberIndex(uiMember)];
    // The drive id is cut to four bits, so NO_DRIVE (15) is the largest id that fits.
    uiWord = (uiWord & LOW_28_BITS) | (quint32(uiDriveId & 0xF) << 28);
}

quint32 MapEntry::GetPartitionStart(uint uiMember) const
{
    return Partition[MemberIndex(uiMember)] & LOW_28_BITS;
}

void MapEntry::SetPartitionStart(uint uiMember, quint32 uiChunk)
{
    quint32 &uiWord = Partition[MemberIndex(uiMember)];
    uiWord = (uiWord & TOP_NIBBLE) | (uiChunk & LOW_28_BITS);
}

int MapEntry::GetPartitionStatus(uint uiMember) const
{
    const quint32 uiBits = (PhysicalFlags >> StatusShift(MemberIndex(uiMember))) & 3;
    // Raw codes 2 and 3 both read as failed, so a status written as 2 (stored as 3) reads back as
    // 2.
    return uiBits >= 2 ? 2 : int(uiBits);
}

void MapEntry::SetPartitionStatus(uint uiMember, int iStatus)
{
    const int iShift = StatusShift(MemberIndex(uiMember));
    // Every status other than 0 or 1 is stored as the two-bit code 3.
    const quint32 uiBits = iStatus == 0 ? 0 : (iStatus == 1 ? 1 : 3);
    PhysicalFlags = (PhysicalFlags & ~(quint32(3) << iShift)) | (uiBits << iShift);
}

quint32 MapEntry::GetWord(int iIndex) const
{
    OX_ASSERT(iIndex >= 0 && iIndex < NUM_WORDS);
    switch (iIndex) {
    case 0:
        return VolStart;
    case 1:
        return VolEnd;
    case 6:
        return PhysicalFlags;
    case 7:
        return GlobalInfo;
    default:
        // Indexes 2 to 5 are the four partition words.
        return Partition[iIndex - 2];
    }
}

void MapEntry::SetWord(int iIndex, quint32 uiWord)
{
    OX_ASSERT(iIndex >= 0 && iIndex < NUM_WORDS);
    switch (iIndex) {
    case 0:
        VolStart = uiWord;
        break;
    case 1:
        VolEnd = uiWord;
        break;
    case 6:
        PhysicalFlags = uiWord;
        break;
    case 7:
        GlobalInfo = uiWord;
        break;
    default:
        Partition[iIndex - 2] = uiWord;
        break;
    }
}
