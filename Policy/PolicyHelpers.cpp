#include "PolicyHelpers.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

#include <algorithm>

namespace PolicyHelpers {

bool IsSlot(int slot)
{
    return slot >= 0 && slot < MAX_NUM_DRIVES;
}

unsigned CountSizes(const quint64 sizes[MAX_NUM_DRIVES])
{
    unsigned uiCount = 0;
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        if (sizes[slot] != 0)
            ++uiCount;
    }
    return uiCount;
}

// The slots taking part, in slot order; returns how many.
unsigned CollectSlots(const quint64 sizes[MAX_NUM_DRIVES], int aiSlot[MAX_NUM_DRIVES])
{
    unsigned uiCount = 0;
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        if (sizes[slot] != 0)
            aiSlot[uiCount++] = slot;
    }
    return uiCount;
}

// True when every non-zero size is the same; that size goes to common.
bool HaveEqualSizes(const quint64 sizes[MAX_NUM_DRIVES], quint64 &common)
{
    common = 0;
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        if (sizes[slot] == 0)
            continue;
        if (common != 0 && sizes[slot] != common)
            return false;
        common = sizes[slot];
    }
    return true;
}

// The next plugged-in drive from the slot cursor on; the cursor moves behind it.
OxPhysDrive *NextPluggedInDrive(const OxBox *pBox, int &cursor)
{
    while (cursor < MAX_NUM_DRIVES) {
        OxPhysDrive *pDrive = pBox->GetDrive(cursor++);
        if (pDrive && pDrive->IsPluggedIn())
            return pDrive;
    }
    return nullptr;
}

// The first uiWanted plugged-in drives in slot order; every slot looked at
// must hold a drive. Returns how many were found.
unsigned FirstPluggedInDrives(const OxBox *pBox, unsigned uiWanted, OxPhysDrive *apDrive[])
{
    unsigned uiFound = 0;
    for (int slot = 0; slot < MAX_NUM_DRIVES && uiFound < uiWanted; ++slot) {
        OxPhysDrive *pDrive = pBox->GetDrive(slot);
        OX_ASSERT(pDrive != 0);
        if (pDrive->IsPluggedIn())
            apDrive[uiFound++] = pDrive;
    }
    return uiFound;
}

// The size every member of a stripe or mirror over these drives can have.
quint64 SmallestCapacity(OxPhysDrive *const apDrive[], unsigned uiNumDrives)
{
    quint64 smallest = apDrive[0]->GetCapacity();
    for (unsigned i = 1; i < uiNumDrives; ++i)
        smallest = qMin(smallest, apDrive[i]->GetCapacity());
    return smallest;
}

// Volumes change ids one at a time and a volume refuses an id another holds,
// so they are renumbered in id order rather than list order.
QList<OxLogicalVolume *> VolumesById(const OxBox *pBox)
{
    QList<OxLogicalVolume *> apVolumes;
    for (int i = 0; i < int(pBox->GetNumLogicalVolumes()); ++i) {
        if (OxLogicalVolume *pVolume = pBox->GetLogicalVolumeAt(i))
            apVolumes.append(pVolume);
    }
    std::stable_sort(apVolumes.begin(), apVolumes.end(),
        [](const OxLogicalVolume *pA, const OxLogicalVolume *pB) {
            return pA->GetId() < pB->GetId();
        });
    return apVolumes;
}

OxPartialVolume *NewPartialVolume(OxLogicalVolume *pVolume, int mode)
{
    OxPartialVolume *pPartial = OxObjectFactory::Instance()->NewPartialVolume(pVolume);
    pPartial->SetMode(mode);
    return pPartial;
}

void DeletePartition(OxPhysPartition *pPartition)
{
    if (OxPhysDrive *pDrive = pPartition->GetDrive())
        pDrive->RemovePartition(pPartition);
    delete pPartition;
}

QSet<const OxPhysPartition *> PartitionsOf(const OxBox *pBox)
{
    QSet<const OxPhysPartition *> partitions;
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        const OxPhysDrive *pDrive = pBox->GetDrive(slot);
        for (unsigned i = 0; pDrive && i < pDrive->GetNumPartitions(); ++i)
            partitions.insert(pDrive->GetPartitionAt(int(i)));
    }
    return partitions;
}

int FindEmptyMember(const OxBox *pBox, const QSet<const OxPhysPartition *> &earlier)
{
    // A stripe or mirror takes its size from its smallest drive: name that one.
    int found = -1;
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        const OxPhysDrive *pDrive = pBox->GetDrive(slot);
        if (!pDrive || !pDrive->IsPluggedIn())
            continue;
        for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
            const OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
            if (!pPartition || earlier.contains(pPartition) || !pPartition->GetPartialVolume()
                || pPartition->GetCapacity() != 0)
                continue;
            if (found < 0 || pDrive->GetCapacity() < pBox->GetDrive(found)->GetCapacity())
                found = slot;
        }
    }
    return found;
}

} // namespace PolicyHelpers
