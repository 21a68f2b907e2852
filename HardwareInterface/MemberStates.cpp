// The states of volume members in the chip's map table as it stands now:
// a write that changes some of them reads the table just before, so that
// what the chip changed since the box was read is never written back.

#include "HardwareInterface.h"

#include "MapTable.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

#include <algorithm>
#include <utility>

namespace {

// Visits every member of the box that lies on a drive, with the id of its
// logical volume, until the visit says to stop.
template <typename Visit> bool AllMembers(const OxBox &box, Visit visit)
{
    // Walks logical volumes, then their partial volumes, then member slots; null volumes and
    // members without a drive are skipped and never visited.
    for (unsigned i = 0; i < box.GetNumLogicalVolumes(); ++i) {
        const OxLogicalVolume *pVolume = box.GetLogicalVolumeAt(int(i));
        for (unsigned j = 0; pVolume && j < pVolume->GetNumPartialVolumes(); ++j) {
            const OxPartialVolume *pPartial = pVolume->GetPartialVolumeAt(int(j));
            for (unsigned k = 0; pPartial && k < unsigned(OxPartialVolume::MAX_MEMBERS); ++k) {
                OxPhysPartition *pMember = pPartial->GetMember(k);
                // Stops at the first visit that returns false, so a true result means every visit
                // agreed.
                if (pMember && pMember->GetDrive() && !visit(pVolume->GetId(), pMember))
                    return false;
            }
        }
    }
    return true;
}

// The member's position in the entry of its volume; -1 when the table has
// no such entry.
int FindIn(
    const MapTable &table, int iVolumeId, const OxPhysPartition *pMember, const MapEntry *&pEntry)
{
    int iMember = -1;
    // The lookup goes by drive and start alone; a match in another volume's entry is turned away
    // below, though pEntry is still left pointing at it.
    pEntry = table.FindMember(pMember->GetDriveId(), pMember->GetStartLBA(), iMember);
    return pEntry && int(pEntry->GetVolumeID()) == iVolumeId ? iMember : -1;
}

// Non-const twin for tables the caller will change; the cast is sound because the table passed in
// is non-const.
int FindIn(MapTable &table, int iVolumeId, const OxPhysPartition *pMember, MapEntry *&pEntry)
{
    const MapEntry *pFound = nullptr;
    const int iMember = FindIn(std::as_const(table), iVolumeId, pMember, pFound);
    pEntry = const_cast<MapEntry *>(pFound);
    return iMember;
}

bool IsHeld(const std::vector<const OxPhysPartition *> &held, const OxPhysPartition *pMember)
{
    return std::find(held.begin(), held.end(), pMember) != held.end();
}

} // namespace

bool HardwareInterface::WriteMemberStatus(const std::vector<MemberStatus> &changes, MapTable *pNow)
{
    // Without pNow the table is local and is dropped on return; with it, the caller keeps the
    // table exactly as written.
    MapTable own(this);
    MapTable &table = pNow ? *pNow : own;
    // The table is read just before the change, so states the chip altered since the box was read
    // are carried over rather than overwritten.
    if (GetDeviceStatus() != DEVICE_VALID || !table.Read())
        return false;
    for (const MemberStatus &change : changes) {
        int iMember = -1;
        MapEntry *pEntry = table.FindMember(change.iDriveId, change.uiStartLBA, iMember);
        // A change with no matching entry aborts the whole write, though the changes applied
        // before it stay in pNow's table.
        if (!pEntry)
            return false;
        pEntry->SetPartitionStatus(uint(iMember), change.iStatus);
    }
    // Writes the live copy and both stored copies.
    return table.Write(true);
}

bool HardwareInterface::WriteMemberStatus(
    const OxPhysPartition *pMember, int iStatus, MapTable *pNow)
{
    // A null member fails without touching the chip.
    return pMember
        && WriteMemberStatus({ { pMember->GetDriveId(), pMember->GetStartLBA(), iStatus } }, pNow);
}

bool HardwareInterface::HoldsMemberStates(const OxBox *pBox)
{
    MapTable table(this);
    if (!pBox || GetDeviceStatus() != DEVICE_VALID || !table.Read())
        return false;
    // True only when every drive-backed member has an entry in its own volume whose status equals
    // the box's.
    return AllMembers(*pBox, [&table](int iVolumeId, const OxPhysPartition *pMember) {
        const MapEntry *pEntry = nullptr;
        const int iMember = FindIn(table, iVolumeId, pMember, pEntry);
        return iMember >= 0 && pEntry->GetPartitionStatus(uint(iMember)) == pMember->GetStatus();
    });
}

void HardwareInterface::TakeMemberStates(OxBox *pBox, const MapTable &table)
{
    // Members with no entry in the table keep the status the box already had.
    AllMembers(*pBox, [&table](int iVolumeId, OxPhysPartition *pMember) {
        const MapEntry *pEntry = nullptr;
        const int iMember = FindIn(table, iVolumeId, pMember, pEntry);
        if (iMember >= 0)
            pMember->SetStatus(pEntry->GetPartitionStatus(uint(iMember)));
        return true;
    });
}

bool HardwareInterface::TakeLiveMemberStates(const OxBox *pBox, MapTable &built,
    const std::vector<const OxPhysPartition *> &held, bool &bHeld)
{
    MapTable now(this);
    if (!now.Read())
        return false;
    // bHeld turns false at the first held member whose live status differs from the box's, with -1
    // standing for a member the live table lacks; members after that point are not copied into
    // built.
    bHeld = AllMembers(*pBox, [&](int iVolumeId, const OxPhysPartition *pMember) {
        const MapEntry *pNow = nullptr;
        const int iNow = FindIn(now, iVolumeId, pMember, pNow);
        const int iStatus = iNow >= 0 ? pNow->GetPartitionStatus(uint(iNow)) : -1;
        if (IsHeld(held, pMember) && iStatus != pMember->GetStatus())
            return false;
        // The live status is copied into the built table only when both tables hold the member.
        MapEntry *pEntry = nullptr;
        const int iMember = FindIn(built, iVolumeId, pMember, pEntry);
        if (iStatus >= 0 && iMember >= 0)
            pEntry->SetPartitionStatus(uint(iMember), iStatus);
        return true;
    });
    return bHeld;
}
