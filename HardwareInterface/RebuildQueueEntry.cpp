/*
 * Keeps a queued rebuild source as a drive id and start LBA, and matches a partition by reaching
 * its drive through the partition.
 */
#include "RebuildQueueEntry.h"

#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

RebuildQueueEntry::RebuildQueueEntry(int iDriveId, quint64 uiStart)
    : m_iDriveId(iDriveId)
    , m_uiStart(uiStart)
{
}

RebuildQueueEntry::~RebuildQueueEntry() = default;

bool RebuildQueueEntry::Matches(OxPhysPartition *pPartition) const
{
    OxPhysDrive *pDrive = pPartition ? pPartition->GetDrive() : nullptr;
    // A null partition, or one whose drive is null, never matches.
    return pDrive && pDrive->GetId() == m_iDriveId && pPartition->GetStartLBA() == m_uiStart;
}
