/*
 * Creates one logical volume at a time from a per-slot size array, where a nonzero sizes[k] puts
 * drive k in the volume with that size. CreateVolumeChecked and CreateVolume guard the box and the
 * volume limit, then dispatch on the mode. Each Create...Volume method checks the count and
 * equality of the sizes, collects the chosen slots, and hands a lambda over a Build...Volume
 * method to BuildUnharmed. That lambda runs on a scratch clone first and then on the real box, so
 * each Build method must give the same result on equal boxes. JBOD builds directly, without the
 * scratch run.
 */
#include "OxPolicy.h"
#include "PolicyHelpers.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

#include <algorithm>
#include <memory>

using namespace PolicyHelpers;

// Passes when no spare is named (hotSpareDrive is not a slot) or when the named slot has size 0
// and so is not a member.
bool OxPolicy::CheckHotSpareApart(
    const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, QString &errorText)
{
    if (!IsSlot(hotSpareDrive) || sizes[hotSpareDrive] == 0)
        return true;
    errorText = tr("The hot spare drive is required to be a different drive than\nthose drives "
                   "used in the volume.");
    return false;
}

// The same words for every striped mode.
bool OxPolicy::CheckDrivesPresent(
    const OxBox *pBox, const int aiSlot[], unsigned uiNumDrives, QString &errorText)
{
    // Only checks that each slot exists in the box, not that its drive is plugged in; the first
    // missing slot ends the check.
    for (unsigned i = 0; i < uiNumDrives; ++i) {
        if (!pBox->GetDrive(aiSlot[i])) {
            errorText = tr("There was a problem retrieving a drive from the\nbox.  Unable to "
                           "create FAST volume");
            return false;
        }
    }
    return true;
}

// Adds a null-box check in front of CreateVolume, which only asserts on it.
OxLogicalVolume *OxPolicy::CreateVolumeChecked(OxBox *pBox, QString &errorText, int mode,
    const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber)
{
    if (!pBox) {
        errorText = tr("No box provided to create a volume.");
        return nullptr;
    }
    return CreateVolume(pBox, errorText, mode, sizes, hotSpareDrive, volumeNumber);
}

OxLogicalVolume *OxPolicy::CreateVolume(OxBox *pBox, QString &errorText, int mode,
    const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber)
{
    OX_ASSERT(pBox != 0);
    // Refuses once the box already holds GetMaxNumVolumes() volumes, before any size is looked at.
    if (int(pBox->GetNumLogicalVolumes()) >= GetMaxNumVolumes()) {
        errorText = tr("The box #") + QString::number(uint(pBox->GetId()))
            + tr(" already has the maximum number of volumes.");
        return nullptr;
    }
    if (CountSizes(sizes) == 0) {
        errorText = tr("None of the drives have a size specified.  Unable to create\na new "
                       "volume.");
        return nullptr;
    }

    switch (mode) {
    case MODE_JBOD:
        return CreateJbodVolume(pBox, errorText, sizes, volumeNumber);
    case MODE_FAST:
        return CreateFastVolume(pBox, errorText, sizes, volumeNumber);
    case MODE_SAFE:
        return CreateSafeVolume(pBox, errorText, sizes, hotSpareDrive, volumeNumber);
    case MODE_BIG:
        return CreateBigVolume(pBox, errorText, sizes, volumeNumber);
    case MODE_SAFE_FAST:
        return CreateSafeFastVolume(pBox, errorText, sizes, hotSpareDrive, volumeNumber);
    case MODE_SAFE_BIG:
        return CreateSafeBigVolume(pBox, errorText, sizes, hotSpareDrive, volumeNumber);
    default:
        errorText = tr("Unknown volume type");
        return nullptr;
    }
}

// A refused volume must leave the box as it was: partitions made and deleted
// again would still have marked their drives modified, and the insertion
// would have moved the numbers of other volumes. So the build runs on a
// scratch copy first and touches the box only once it is known to succeed.
OxLogicalVolume *OxPolicy::BuildUnharmed(OxBox *pBox, QString &errorText, const VolumeBuild &build)
{
    {
        std::unique_ptr<OxBox> pScratch(pBox->Clone());
        const QSet<const OxPhysPartition *> earlier = PartitionsOf(pScratch.get());
        // The scratch text starts as a copy, so a failing build's message, including anything
        // appended to the caller's text, reaches the caller, while a successful scratch run leaves
        // the caller's text for the real run.
        QString scratchText = errorText;
        if (!build(pScratch.get(), scratchText)) {
            errorText = scratchText;
            return nullptr;
        }
        // A member of size 0 holds nothing and cannot be recorded by the chip.
        const int emptySlot = FindEmptyMember(pScratch.get(), earlier);
        if (emptySlot >= 0) {
            errorText = EmptyMemberText(emptySlot);
            return nullptr;
        }
    }
    // The real run's volume and text are what the caller gets.
    return build(pBox, errorText);
}

// Adds bypass volumes on consecutive slots, starting at the slot after the existing volumes and
// going on while sizes stays nonzero; at most four volumes may exist, all in bypass mode. For
// example, with two bypass volumes and sizes nonzero at slots 2 and 3, drives 2 and 3 get volumes
// and the one on drive 3 is returned.
OxLogicalVolume *OxPolicy::CreateJbodVolume(
    OxBox *pBox, QString &errorText, const quint64 sizes[MAX_NUM_DRIVES], int volumeNumber)
{
    const QList<OxLogicalVolume *> apVolumes = VolumesById(pBox);
    bool bAllBypass = apVolumes.size() <= 4;
    for (const OxLogicalVolume *pVolume : apVolumes)
        bAllBypass = bAllBypass && IsBypassVolume(pVolume);
    if (!bAllBypass) {
        errorText = tr("Using each drive separately requires that logical volumes\nof the Box "
                       "also be in Bypass mode, but that is not .\nthe case.  Unable to create "
                       "new volume(s).");
        return nullptr;
    }

    // Bypass volume k lives on drive k.
    int slot = int(apVolumes.size());
    // The drive next in line must be among the chosen ones, so a request that starts at a later
    // slot is refused.
    if (sizes[slot] == 0) {
        errorText = tr("Using each drive separately requires that the drive \nfor the volume "
                       "being created be used.  Unable\nto create new volume(s)");
        return nullptr;
    }
    // A bypass member is the whole drive: one that reports no capacity
    // would be a member of size 0.
    for (int next = slot; next < MAX_NUM_DRIVES && sizes[next] != 0; ++next) {
        const OxPhysDrive *pDrive = pBox->GetDrive(next);
        if (pDrive && pDrive->IsPluggedIn() && pDrive->GetActualCapacity() == 0) {
            errorText = EmptyMemberText(next);
            return nullptr;
        }
    }

    unsigned uiNumMade = 0;
    OxLogicalVolume *pLastVolume = nullptr;
    while (slot < MAX_NUM_DRIVES && sizes[slot] != 0) {
        OxPhysDrive *pDrive = pBox->GetDrive(slot++);
        // A slot the box lacks is passed over, but slot has already moved past it.
        if (!pDrive)
            continue;
        // A drive that already carries partitions ends the run; the volumes made so far stay.
        if (pDrive->GetNumPartitions() > 0) {
            errorText = tr("Cannot create a Bypass volume for a drive that already \nhas other "
                           "volumes.");
            break;
        }
        OxPhysPartition *pPartition = CreatePartition(pDrive, pDrive->GetActualCapacity(), true);
        if (!pPartition) {
            errorText = tr("Could not create a partition in JBOD mode \nbecause insufficient "
                           "drive capacity.");
            break;
        }
        pLastVolume = NewVolume(pBox, volumeNumber);
        NewPartialVolume(pLastVolume, OxPartialVolume::MODE_BYPASS)->SetMember(pPartition, -1);
        ++uiNumMade;
        // With -1 every volume takes the first free id, which is its drive's
        // slot; counting up from -1 would insert the second one under id 0.
        if (volumeNumber != -1)
            ++volumeNumber;
    }

    // A slot below MAX_NUM_DRIVES means the loop stopped at a zero size or a break, and this text
    // replaces any text set inside the loop.
    if (slot < MAX_NUM_DRIVES) {
        errorText = tr("Created ") + QString::number(uiNumMade)
            + tr(" volumes, but did not create volumes for all \ndrives specified because bypass "
                 "mode requires successive\ndrives.");
    }
    // Returns nullptr when nothing was made; otherwise it returns only the last volume made.
    return pLastVolume;
}

// Two equal sizes make a mirror; four are handed to the SAFE and BIG builder, so SAFE over four
// drives gives two chained mirrors.
OxLogicalVolume *OxPolicy::CreateSafeVolume(OxBox *pBox, QString &errorText,
    const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber)
{
    const unsigned uiCount = CountSizes(sizes);
    if (uiCount == 4)
        return CreateSafeBigVolume(pBox, errorText, sizes, hotSpareDrive, volumeNumber);
    if (uiCount != 2) {
        errorText = tr("SAFE mode requires 2 drives, but ") + QString::number(uiCount)
            + tr(" drives were specified.");
        return nullptr;
    }
    quint64 size = 0;
    // HaveEqualSizes passes back the common size, which every member then takes.
    if (!HaveEqualSizes(sizes, size)) {
        errorText = tr("SAFE mode requires that the drives have the same volume size.");
        return nullptr;
    }
    if (!CheckHotSpareApart(sizes, hotSpareDrive, errorText))
        return nullptr;
    int aiSlot[MAX_NUM_DRIVES];
    CollectSlots(sizes, aiSlot);
    if (!pBox->GetDrive(aiSlot[0]) || !pBox->GetDrive(aiSlot[1])) {
        errorText = tr("There was trouble retrieving the drives from the box.\nUnable to create a "
                       "volume in SAFE mode.");
        return nullptr;
    }

    // The lambda captures aiSlot, size and the other values by reference, and BuildUnharmed runs
    // both builds before this function returns.
    return BuildUnharmed(pBox, errorText, [&](OxBox *pTarget, QString &text) {
        return BuildSafeVolume(pTarget, text, aiSlot, size, hotSpareDrive, volumeNumber);
    });
}

OxLogicalVolume *OxPolicy::BuildSafeVolume(OxBox *pBox, QString &errorText, const int aiSlot[2],
    quint64 size, int hotSpareDrive, int volumeNumber)
{
    OxLogicalVolume *pVolume = NewMirrorVolume(
        pBox, errorText, pBox->GetDrive(aiSlot[0]), pBox->GetDrive(aiSlot[1]), size, volumeNumber);
    if (!pVolume)
        return nullptr;
    // A spare that cannot be assigned fails the whole build, so BuildUnharmed already refuses it
    // on the scratch run.
    if (!AssignHotSpareOrDiscard(pBox, pVolume, hotSpareDrive)) {
        errorText = tr("Unable to create a hot spare for Volume #0 because\nthe extra drive does "
                       "not have enough capacity.");
        return nullptr;
    }
    return pVolume;
}

// Accepts exactly 2, 4 or 5 chosen drives, all with the same size.
OxLogicalVolume *OxPolicy::CreateFastVolume(
    OxBox *pBox, QString &errorText, const quint64 sizes[MAX_NUM_DRIVES], int volumeNumber)
{
    const unsigned uiCount = CountSizes(sizes);
    if (uiCount != 2 && uiCount != 4 && uiCount != 5) {
        errorText = tr("FAST mode requires 2 or 4 or 5 drives; you specified ")
            + QString::number(uiCount) + tr(".                              ");
        return nullptr;
    }
    quint64 size = 0;
    if (!HaveEqualSizes(sizes, size)) {
        errorText = tr("FAST mode requires that the drives have the same volume size.");
        return nullptr;
    }
    int aiSlot[MAX_NUM_DRIVES];
    CollectSlots(sizes, aiSlot);
    if (!CheckDrivesPresent(pBox, aiSlot, uiCount, errorText))
        return nullptr;

    return BuildUnharmed(pBox, errorText, [&](OxBox *pTarget, QString &text) {
        return BuildFastVolume(pTarget, text, aiSlot, uiCount, size, volumeNumber);
    });
}

// Five drives use LayOutFiveDriveStripe at the common size; fewer form one RAID0 partial volume
// with members appended in aiSlot order.
OxLogicalVolume *OxPolicy::BuildFastVolume(OxBox *pBox, QString &errorText, const int aiSlot[],
    unsigned uiNumDrives, quint64 size, int volumeNumber)
{
    OxLogicalVolume *pVolume = NewVolume(pBox, volumeNumber);

    if (uiNumDrives == 5) {
        OxPhysDrive *apDrive[MAX_NUM_DRIVES];
        for (int j = 0; j < MAX_NUM_DRIVES; ++j)
            apDrive[j] = pBox->GetDrive(aiSlot[j]);
        if (!LayOutFiveDriveStripe(pVolume, apDrive, size)) {
            errorText = tr("Could not create a partition in FAST mode\nbecause insufficient drive "
                           "capacity.");
            // The partly built volume is deleted so that neither the clone nor the box keeps a
            // volume without its members.
            DeleteBuiltVolume(pBox, pVolume);
            return nullptr;
        }
        return pVolume;
    }

    OxPartialVolume *pPartial = NewPartialVolume(pVolume, OxPartialVolume::MODE_RAID0);
    for (unsigned i = 0; i < uiNumDrives; ++i) {
        OxPhysPartition *pPartition = CreatePartition(pBox->GetDrive(aiSlot[i]), size, false);
        if (!pPartition) {
            errorText = tr("Could not create a partition in FAST mode \nbecause insufficient "
                           "drive capacity.");
            DeleteBuiltVolume(pBox, pVolume);
            return nullptr;
        }
        pPartial->SetMember(pPartition, -1);
    }
    return pVolume;
}

// Unlike the other modes, the sizes may differ here: each chosen slot contributes its own size. A
// missing drive replaces the text and is skipped, and the kept slots fill aiSlot from index 0.
OxLogicalVolume *OxPolicy::CreateBigVolume(
    OxBox *pBox, QString &errorText, const quint64 sizes[MAX_NUM_DRIVES], int volumeNumber)
{
    int aiSlot[MAX_NUM_DRIVES];
    unsigned uiKept = 0;
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        if (sizes[slot] == 0)
            continue;
        if (!pBox->GetDrive(slot)) {
            errorText = tr("There was a problem retrieving drive #") + QString::number(slot)
                + QStringLiteral(". ");
            continue;
        }
        aiSlot[uiKept++] = slot;
    }
    if (uiKept == 0) {
        // The text is appended, so when the only chosen drive is missing at slot 3 the caller
        // reads the retrieval message for drive #3 followed by this one.
        errorText += tr("There were no working drives specified to create a BIG volume.");
        return nullptr;
    }

    return BuildUnharmed(pBox, errorText, [&](OxBox *pTarget, QString &text) {
        return BuildBigVolume(pTarget, text, aiSlot, uiKept, sizes, volumeNumber);
    });
}

OxLogicalVolume *OxPolicy::BuildBigVolume(OxBox *pBox, QString &errorText, const int aiSlot[],
    unsigned uiNumDrives, const quint64 sizes[MAX_NUM_DRIVES], int volumeNumber)
{
    OxLogicalVolume *pVolume = NewVolume(pBox, volumeNumber);
    for (unsigned i = 0; i < uiNumDrives; ++i) {
        const int slot = aiSlot[i];
        // AppendBigMember is handed errorText for a member it cannot add, and the loop goes on to
        // the next slot.
        AppendBigMember(pVolume, pBox->GetDrive(slot), sizes[slot], errorText);
    }

    // Some members may be missing, but a volume without any is a failure.
    if (pVolume->GetNumPartialVolumes() == 0) {
        DeleteBuiltVolume(pBox, pVolume);
        return nullptr;
    }
    return pVolume;
}

OxLogicalVolume *OxPolicy::CreateSafeFastVolume(OxBox *pBox, QString &errorText,
    const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber)
{
    return CreateMirroredStripeVolume(pBox, errorText, false, sizes, hotSpareDrive, volumeNumber);
}

OxLogicalVolume *OxPolicy::CreateSafeBigVolume(OxBox *pBox, QString &errorText,
    const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber)
{
    return CreateMirroredStripeVolume(pBox, errorText, true, sizes, hotSpareDrive, volumeNumber);
}

// Shared by SAFE and FAST and by SAFE and BIG. It requires exactly four equal sizes, a hot spare
// outside them, and every chosen slot present in the box; bBig selects both the layout and the
// wording.
OxLogicalVolume *OxPolicy::CreateMirroredStripeVolume(OxBox *pBox, QString &errorText, bool bBig,
    const quint64 sizes[MAX_NUM_DRIVES], int hotSpareDrive, int volumeNumber)
{
    const unsigned uiCount = CountSizes(sizes);
    if (uiCount != 4) {
        errorText = (bBig ? tr("SAFE and BIG mode requires 4 drives, but ")
                          : tr("SAFE and FAST mode requires 4 drives, but "))
            + QString::number(uiCount) + tr(" drives were specified.");
        return nullptr;
    }
    quint64 size = 0;
    if (!HaveEqualSizes(sizes, size)) {
        errorText = bBig
            ? tr("SAFE and BIG mode requires that the drives have the same volume size.")
            : tr("SAFE and FAST mode requires that the drives have the same volume size.");
        return nullptr;
    }
    if (!CheckHotSpareApart(sizes, hotSpareDrive, errorText))
        return nullptr;
    int aiSlot[MAX_NUM_DRIVES];
    CollectSlots(sizes, aiSlot);
    if (!CheckDrivesPresent(pBox, aiSlot, 4, errorText))
        return nullptr;

    return BuildUnharmed(pBox, errorText, [&](OxBox *pTarget, QString &text) {
        return BuildMirroredStripeVolume(
            pTarget, text, bBig, aiSlot, size, hotSpareDrive, volumeNumber);
    });
}

OxLogicalVolume *OxPolicy::BuildMirroredStripeVolume(OxBox *pBox, QString &errorText, bool bBig,
    const int aiSlot[4], quint64 size, int hotSpareDrive, int volumeNumber)
{
    OxLogicalVolume *pVolume = NewVolume(pBox, volumeNumber);
    // SAFE and FAST: one partial volume mirroring positions 0/1 and 2/3.
    // SAFE and BIG: two mirrored pairs chained one after the other.
    OxPartialVolume *apPartial[2];
    apPartial[0] = NewPartialVolume(
        pVolume, bBig ? OxPartialVolume::MODE_RAID1 : OxPartialVolume::MODE_RAID10);
    apPartial[1] = bBig ? NewPartialVolume(pVolume, OxPartialVolume::MODE_RAID1) : apPartial[0];

    // For BIG, drive i goes to partial i/2 at position i%2, so aiSlot[0] mirrors aiSlot[1] and
    // aiSlot[2] mirrors aiSlot[3]; for FAST, drive i takes position i of the single RAID10
    // partial.
    for (int i = 0; i < 4; ++i) {
        OxPhysPartition *pPartition = CreatePartition(pBox->GetDrive(aiSlot[i]), size, false);
        if (!pPartition) {
            errorText = bBig ? tr("Could not create a partition in SAFE and BIG mode \nbecause "
                                  "insufficient drive capacity.")
                             : tr("Could not create a partition in FAST mode \nbecause "
                                  "insufficient drive capacity.");
            DeleteBuiltVolume(pBox, pVolume);
            return nullptr;
        }
        if (bBig)
            apPartial[i / 2]->SetMember(pPartition, i % 2);
        else
            apPartial[0]->SetMember(pPartition, i);
    }

    // A spare that cannot be assigned refuses the volume, and with it the whole request through
    // BuildUnharmed.
    if (!AssignHotSpareOrDiscard(pBox, pVolume, hotSpareDrive)) {
        errorText = bBig ? tr("Unable to create a hot spare for SAFE and BIG volume because\nthe "
                              "extra drive does not have enough capacity.")
                         : tr("Unable to create a hot spare for SAFE and FAST volume because\nthe "
                              "extra drive does not have enough capacity.");
        return nullptr;
    }
    return pVolume;
}
