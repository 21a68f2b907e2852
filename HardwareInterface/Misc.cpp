/*
 * Finds an object in the box's volume tree or, when it is missing, creates it through the object
 * factory's singleton and attaches it to its owner there.
 */
#include "Misc.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

OxLogicalVolume *FindOrCreateLogicalVolume(OxBox *pBox, int iId)
{
    OxLogicalVolume *pVolume = pBox->GetLogicalVolume(iId);
    if (pVolume)
        return pVolume;

    // Created with no parent; the assert catches a box that refuses to add it.
    pVolume = OxObjectFactory::Instance()->NewLogicalVolume(nullptr);
    pVolume->SetId(iId);
    const bool bResult = pBox->AddLogicalVolume(pVolume);
    OX_ASSERT(bResult == true);
    return pVolume;
}

OxPhysPartition *FindOrCreateMemberPartition(
    OxPartialVolume *pPartialVolume, int iDriveId, int iPosition)
{
    OxLogicalVolume *pVolume = pPartialVolume->GetLogicalVolume();
    OxBox *pBox = pVolume ? pVolume->GetBox() : nullptr;
    OxPhysDrive *pDrive = pBox ? pBox->GetDrive(iDriveId) : nullptr;
    if (!pDrive)
        return nullptr;

    // A partition of that drive already in this partial volume is reused whatever its position, so
    // iPosition applies only to a new partition.
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
        if (pPartition && pPartition->GetPartialVolume() == pPartialVolume)
            return pPartition;
    }

    OxPhysPartition *pPartition = OxObjectFactory::Instance()->NewPhysPartition(nullptr);
    pDrive->AddPartition(pPartition);
    pPartialVolume->SetMember(pPartition, iPosition);
    return pPartition;
}
