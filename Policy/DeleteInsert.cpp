#include "OxPolicy.h"
#include "PolicyHelpers.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "ProductInfo.h"

using namespace PolicyHelpers;

bool OxPolicy::DeleteVolume(
    OxBox *pBox, OxLogicalVolume *pVolume, QString &errorText, bool bRenumber)
{
    if (!pBox || !pVolume) {
        errorText = tr("No box or volume provided\n");
        return false;
    }

    if (GetVolumeMode(pVolume) == MODE_JBOD) {
        const OxLogicalVolume *pNext = pBox->GetLogicalVolume(pVolume->GetId() + 1);
        if (pNext && GetVolumeMode(pNext) == MODE_JBOD) {
            errorText = tr("Only the highest-numbered bypassed volume can be deleted.\nTherefore, "
                           "this volume can not be deleted.");
            return false;
        }
    }

    // A volume of another box (or of none) is refused too: renumbering and
    // compacting this box on its account would move volumes that stay.
    const int removedId = pVolume->GetId();
    int error = 0;
    if (!pBox->RemoveLogicalVolume(pVolume, &error)) {
        errorText = tr("Logical volume was not a part of the ") + ProductInfo::GetProductName()
            + tr(", so could not delete");
        return false;
    }

    if (bRenumber) {
        for (OxLogicalVolume *pOther : VolumesById(pBox)) {
            if (pOther->GetId() > removedId)
                pOther->SetId(pOther->GetId() - 1);
        }
    }

    for (int slot = 0; slot < int(pBox->GetNumDrives()); ++slot) {
        if (OxPhysDrive *pDrive = pBox->GetDrive(slot))
            CompactPartitions(pDrive);
    }
    return true;
}

// Partitions made during this editing (still modified) slide down behind
// those already on the hardware; data that exists never moves.
void OxPolicy::CompactPartitions(OxPhysDrive *pDrive)
{
    quint64 cursor = 0;
    const int numPartitions = int(pDrive->GetNumPartitions());
    for (int i = 0; i < numPartitions; ++i) {
        OxPhysPartition *pPartition = pDrive->GetPartitionAt(i);
        if (!pPartition)
            break;
        // The hot spare places itself at the end of the drive.
        if (pPartition->GetType() == OxObject::TYPE_HOT_SPARE_PARTITION)
            continue;
        const quint64 start = pPartition->GetStartLBA();
        if (pPartition->IsModified() && start > cursor) {
            const quint64 gap = start - cursor;
            pPartition->SetEndLBA(pPartition->GetEndLBA() - gap);
            pPartition->SetStartLBA(start - gap);
        }
        cursor = pPartition->GetEndLBA() + SECTORS_PER_CHUNK;
    }
}

void OxPolicy::InsertVolume(OxBox *pBox, OxLogicalVolume *pVolume)
{
    if (!pBox || !pVolume)
        return;

    if (pVolume->GetId() == -1) {
        int id = 0;
        while (pBox->GetLogicalVolume(id))
            ++id;
        pVolume->SetId(id);
        pBox->AddLogicalVolume(pVolume);
        return;
    }

    const int id = pVolume->GetId();
    if (pBox->GetLogicalVolume(id)) {
        // Highest first, so no volume is refused an id its neighbour still holds.
        const QList<OxLogicalVolume *> apVolumes = VolumesById(pBox);
        for (auto it = apVolumes.crbegin(); it != apVolumes.crend(); ++it) {
            if ((*it)->GetId() >= id)
                (*it)->SetId((*it)->GetId() + 1);
        }
    }
    pBox->AddLogicalVolume(pVolume);
}
