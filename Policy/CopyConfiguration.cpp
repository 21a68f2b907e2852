/*
 * Recreates the volume layout of one box, or of every box of a system, on another. For each source
 * volume it measures the per-slot sizes and the mode and hands them to CreateVolume. A box copy
 * checks the drive count and asks confirm when serial numbers differ. It then clears the target
 * before rebuilding. The system copy pairs boxes by index and stops at the first box that fails,
 * so earlier target boxes stay rewritten.
 */
#include "OxPolicy.h"
#include "PolicyHelpers.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSystem.h"

using namespace PolicyHelpers;

bool OxPolicy::CopyBoxConfiguration(
    const OxBox *pSource, OxBox *pTarget, QString &errorText, const ConfirmFunction &confirm)
{
    const int numDrives = int(pSource->GetNumDrives());
    if (numDrives != int(pTarget->GetNumDrives())) {
        errorText = tr("Cannot copy a configuration that does not have the\nsame number of "
                       "physical disk drives.");
        return false;
    }

    bool bSerialsDiffer = false;
    for (int slot = 0; slot < numDrives; ++slot) {
        const OxPhysDrive *pSourceDrive = pSource->GetDrive(slot);
        const OxPhysDrive *pTargetDrive = pTarget->GetDrive(slot);
        // An empty slot counts as a mismatch only when the other side holds a drive; two empty
        // slots agree.
        if (!pSourceDrive || !pTargetDrive)
            bSerialsDiffer = bSerialsDiffer || pSourceDrive != pTargetDrive;
        else if (pSourceDrive->GetSerialNumber() != pTargetDrive->GetSerialNumber())
            bSerialsDiffer = true;
    }
    if (bSerialsDiffer) {
        const QString question = tr("One or more drives' serial number from the file do not match")
            + tr(" drives' serial number in the box, do you wish to continue?");
        if (!confirm || !confirm(question)) {
            errorText = tr("Serial Number of drives do not match.");
            return false;
        }
    }

    // From here a failure leaves the target partly rebuilt, since its old volumes are already
    // gone.
    pTarget->DeleteAllLogicalVolumes();

    // Every source volume in id order, so the copies are numbered 0, 1, ...
    // even where the source has gaps.
    for (const OxLogicalVolume *pVolume : VolumesById(pSource)) {
        const OxPhysDrive *pHotSpare = pVolume->GetHotSpareDrive();
        const int hotSpareDrive = pHotSpare ? pHotSpare->GetId() : -1;

        // Sizes add up per slot, so two members on one drive become one size equal to their sum.
        quint64 sizes[MAX_NUM_DRIVES] = {};
        int mode = MODE_NONE;
        bool bFirst = true;
        // Null ids are skipped without clearing bFirst. Modes A, B, B end on B: the mismatch at
        // the second resets to none, and the third is taken up again.
        for (int id = 0; id < int(pVolume->GetNumPartialVolumes()); ++id) {
            const OxPartialVolume *pPartial = pVolume->GetPartialVolume(id);
            if (!pPartial)
                continue;
            // Positions can have holes where a member was lost.
            for (unsigned position = 0; position < OxPartialVolume::MAX_MEMBERS; ++position) {
                const OxPhysPartition *pMember = pPartial->GetMember(position);
                if (pMember && IsSlot(pMember->GetDriveId()))
                    sizes[pMember->GetDriveId()] += pMember->GetCapacity();
            }
            // Mixed modes end on none, unless a later run agrees again.
            if (bFirst || mode == MODE_NONE)
                mode = pPartial->GetMode();
            else if (pPartial->GetMode() != mode)
                mode = MODE_NONE;
            bFirst = false;
        }
        // Volumes with no partial volumes keep mode none and are not copied. The -1 id below then
        // closes their gap in the new numbering.
        if (mode == MODE_NONE)
            continue;

        // The first volume that cannot be rebuilt ends the copy with CreateVolume's message in
        // errorText.
        if (!CreateVolume(pTarget, errorText, mode, sizes, hotSpareDrive, -1))
            return false;
    }

    pTarget->SetModified(true);
    return true;
}

bool OxPolicy::CopySystemConfiguration(
    const OxSystem *pSource, OxSystem *pTarget, QString &errorText, const ConfirmFunction &confirm)
{
    const int numBoxes = int(pSource->GetNumBoxes());
    if (numBoxes != int(pTarget->GetNumBoxes())) {
        errorText = tr("Unable to copy configuration because the systems have\na different "
                       "number of boxes.");
        return false;
    }
    for (int i = 0; i < numBoxes; ++i) {
        const OxBox *pSourceBox = pSource->GetBoxAt(i);
        OxBox *pTargetBox = pTarget->GetBoxAt(i);
        if (!pSourceBox || !pTargetBox) {
            errorText = tr("There was a problem retrieving the boxes from a system.\nUnable to "
                           "copy.");
            return false;
        }
        // Each box is checked on its own, so confirm may be asked once per mismatched box.
        if (!CopyBoxConfiguration(pSourceBox, pTargetBox, errorText, confirm))
            return false;
    }
    return true;
}
