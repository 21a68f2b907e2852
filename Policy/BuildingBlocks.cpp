#include "OxPolicy.h"
#include "PolicyHelpers.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

using namespace PolicyHelpers;

OxPhysPartition *OxPolicy::CreatePartition(OxPhysDrive *pDrive, quint64 size, bool bUseActual)
{
    if (!pDrive || !pDrive->IsPluggedIn())
        return nullptr;
    if (size > pDrive->GetFreeCapacity(bUseActual))
        return nullptr;

    quint64 start = 0;
    const quint64 limit = bUseActual ? pDrive->GetActualCapacity() : pDrive->GetCapacity();
    if (pDrive->GetNumPartitions() > 0 || size > limit) {
        if (!pDrive->FindSpace(size, start, false, bUseActual))
            return nullptr;
    }

    OxPhysPartition *pPartition = OxObjectFactory::Instance()->NewPhysPartition(pDrive);
    pPartition->SetStartLBA(start);
    pPartition->SetCapacity(size);
    pPartition->SetModified(true);
    return pPartition;
}

bool OxPolicy::AssignHotSpare(OxPhysDrive *pDrive, OxLogicalVolume *pVolume)
{
    if (!pDrive || !pVolume)
        return false;

    OxHotSparePartition *pHotSpare = pDrive->GetHotSparePartition(false);
    const bool bCreated = pHotSpare == nullptr;
    if (bCreated)
        pHotSpare = pDrive->GetHotSparePartition(true);
    OX_ASSERT(pHotSpare != 0);

    if (pHotSpare->GetCapacityWithVolume(pVolume) > pDrive->GetCapacityAfterLastPartition()) {
        // An empty hot spare would still be written to the chip as one.
        if (bCreated)
            DeletePartition(pHotSpare);
        return false;
    }
    return pDrive->AddProtectedVolume(pVolume);
}

OxLogicalVolume *OxPolicy::NewVolume(OxBox *pBox, int volumeNumber)
{
    OxLogicalVolume *pVolume = OxObjectFactory::Instance()->NewLogicalVolume(nullptr);
    pVolume->SetId(volumeNumber);
    InsertVolume(pBox, pVolume);
    return pVolume;
}

void OxPolicy::DeleteBuiltVolume(OxBox *pBox, OxLogicalVolume *pVolume)
{
    pBox->RemoveLogicalVolume(pVolume);
    delete pVolume; // its partial volumes take their partitions with them
}

// Both partitions or neither: a mirror with one side would hold no copy.
OxLogicalVolume *OxPolicy::NewMirrorVolume(OxBox *pBox, QString &errorText, OxPhysDrive *pFirst,
    OxPhysDrive *pSecond, quint64 size, int volumeNumber)
{
    OxPhysPartition *pFirstPartition = CreatePartition(pFirst, size, false);
    OxPhysPartition *pSecondPartition
        = pFirstPartition ? CreatePartition(pSecond, size, false) : nullptr;
    if (!pSecondPartition) {
        errorText = tr("Could not create a partition in SAFE mode \nbecause insufficient drive "
                       "capacity.");
        if (pFirstPartition)
            DeletePartition(pFirstPartition);
        return nullptr;
    }

    OxLogicalVolume *pVolume = NewVolume(pBox, volumeNumber);
    OxPartialVolume *pPartial = NewPartialVolume(pVolume, OxPartialVolume::MODE_RAID1);
    pPartial->SetMember(pFirstPartition, 0);
    pPartial->SetMember(pSecondPartition, 1);
    return pVolume;
}

// Members that do not fit are left out; the rest still join in order.
bool OxPolicy::AddMembersOfSize(
    OxPartialVolume *pPartial, OxPhysDrive *const apDrive[], unsigned uiNumDrives, quint64 size)
{
    bool bAllMade = true;
    for (unsigned i = 0; i < uiNumDrives; ++i) {
        OxPhysPartition *pPartition = CreatePartition(apDrive[i], size, false);
        if (!pPartition) {
            bAllMade = false;
            continue;
        }
        pPartial->SetMember(pPartition, -1);
    }
    return bAllMade;
}

// Partial volume k takes its members from drives k to k+3 (mod 5), so every
// drive carries a quarter of four of the five stripes. Stops at the first
// partition that does not fit, leaving what was laid out.
bool OxPolicy::LayOutFiveDriveStripe(
    OxLogicalVolume *pVolume, OxPhysDrive *const apDrive[MAX_NUM_DRIVES], quint64 size)
{
    const quint64 quarter = ChunksToSectors(SectorsToChunks(size / 4));
    OxPartialVolume *apPartial[MAX_NUM_DRIVES];
    for (int k = 0; k < MAX_NUM_DRIVES; ++k)
        apPartial[k] = NewPartialVolume(pVolume, OxPartialVolume::MODE_RAID0);
    for (int pass = 0; pass < 4; ++pass) {
        for (int j = 0; j < MAX_NUM_DRIVES; ++j) {
            OxPhysPartition *pPartition = CreatePartition(apDrive[j], quarter, false);
            if (!pPartition)
                return false;
            apPartial[(j - pass + MAX_NUM_DRIVES) % MAX_NUM_DRIVES]->SetMember(pPartition, pass);
        }
    }
    return true;
}

bool OxPolicy::AppendBigMember(
    OxLogicalVolume *pVolume, OxPhysDrive *pDrive, quint64 size, QString &errorText)
{
    OxPhysPartition *pPartition = CreatePartition(pDrive, size, false);
    if (!pPartition) {
        errorText = tr("Could not create a partition in BIG mode \nbecause insufficient drive "
                       "capacity.");
        return false;
    }
    NewPartialVolume(pVolume, OxPartialVolume::MODE_NORMAL)->SetMember(pPartition, -1);
    return true;
}

// A volume asked for with a hot spare that does not fit is not wanted at all.
bool OxPolicy::AssignHotSpareOrDiscard(OxBox *pBox, OxLogicalVolume *pVolume, int hotSpareDrive)
{
    if (!IsSlot(hotSpareDrive) || AssignHotSpare(pBox->GetDrive(hotSpareDrive), pVolume))
        return true;
    QString scratchText;
    DeleteVolume(pBox, pVolume, scratchText, false);
    delete pVolume;
    return false;
}
