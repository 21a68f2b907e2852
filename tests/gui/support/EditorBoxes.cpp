/*
 * Builds boxes and systems in memory through OxObjectFactory for the editor's tests. It clears
 * their modified flags as if the daemon had sent them, and lists the mode names of a box's logical
 * volumes.
 */
#include "EditorBoxes.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPhysDrive.h"
#include "OxPolicy.h"
#include "OxSystem.h"

OxBox *MakeEditorBox(OxSystem *pSystem, std::initializer_list<quint64> chunks,
                     const QString &serial)
{
    OxBox *pBox = OxObjectFactory::Instance()->NewBox(pSystem);
    pBox->SetSerialNumber(serial);
    // Each entry adds one drive, in order. A size of 0 leaves the drive unplugged, not ready and
    // with zero capacity, so it stands for an empty slot.
    for (quint64 size : chunks) {
        OxPhysDrive *pDrive = OxObjectFactory::Instance()->NewPhysDrive(pBox);
        pDrive->SetSerialNumber(QStringLiteral("SN-%1").arg(pDrive->GetId()));
        pDrive->SetPluggedIn(size != 0);
        pDrive->SetReadyForAction(size != 0);
        pDrive->SetCapacity(ChunksToSectors(size));
        pDrive->SetActualCapacity(ChunksToSectors(size));
    }
    return pBox;
}

std::unique_ptr<OxSystem> MakeEditorSystem()
{
    // The system is made with no parent, so the returned pointer is its only owner.
    return std::unique_ptr<OxSystem>(OxObjectFactory::Instance()->NewSystem(nullptr));
}

void CommitEditorBox(OxBox *pBox)
{
    pBox->SetModified(true); // so that clearing reaches every child
    pBox->SetModified(false);
    if (pBox->GetSystem())
        pBox->GetSystem()->SetModified(false);
}

QStringList VolumeModes(const OxBox *pBox)
{
    OxPolicy policy;
    QStringList modes;
    // A null box gives an empty list, because the loop condition fails at once.
    for (unsigned i = 0; pBox && i < pBox->GetNumLogicalVolumes(); ++i)
        modes << policy.GetModeName(policy.GetVolumeMode(pBox->GetLogicalVolumeAt(int(i))));
    return modes;
}
