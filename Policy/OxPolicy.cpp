/*
 * Holds the mode rules that need no building: display names, hot-spare and equal-size eligibility,
 * the mode a built volume reads back as, bypass recognition and a capacity comparator. None of
 * them change the object model.
 */
#include "OxPolicy.h"
#include "PolicyHelpers.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

using namespace PolicyHelpers;

OxPolicy::~OxPolicy() = default;

QString OxPolicy::GetModeName(int mode) const
{
    switch (mode) {
    case MODE_JBOD:
        return tr("JBOD");
    case MODE_FAST:
        return tr("FAST");
    case MODE_SAFE:
        return tr("SAFE");
    case MODE_BIG:
        return tr("BIG");
    case MODE_SAFE_FAST:
        return tr("SAFE and FAST");
    case MODE_SAFE_BIG:
        return tr("SAFE and BIG");
    case MODE_NONE:
        return tr("NO Mode");
    default:
        return tr("Unknown mode");
    }
}

bool OxPolicy::AllowsHotSpare(int mode) const
{
    switch (mode) {
    case MODE_JBOD:
    case MODE_FAST:
    case MODE_BIG:
    case MODE_NONE:
    // Besides SAFE, SAFE_FAST and SAFE_BIG, any unnamed value also gets true through the default
    // case.
    case MODE_UNKNOWN:
        return false;
    default:
        return true;
    }
}

bool OxPolicy::RequiresEqualSizes(int mode) const
{
    // Also true for NONE and UNKNOWN, because only JBOD and BIG are excluded.
    return mode != MODE_JBOD && mode != MODE_BIG;
}

int OxPolicy::GetVolumeMode(const OxLogicalVolume *pVolume) const
{
    const unsigned uiNumPartials = pVolume->GetNumPartialVolumes();
    if (uiNumPartials == 0)
        return MODE_NONE;

    const OxPartialVolume *pFirst = pVolume->GetPartialVolume(0);
    if (!pFirst)
        return MODE_UNKNOWN;
    const int firstMode = pFirst->GetMode();

    if (uiNumPartials == 1)
        return firstMode >= MODE_JBOD && firstMode <= MODE_SAFE_FAST ? firstMode : MODE_UNKNOWN;

    if (uiNumPartials == 2) {
        const OxPartialVolume *pSecond = pVolume->GetPartialVolume(1);
        if (!pSecond)
            return MODE_UNKNOWN;
        // A pair is SAFE_BIG when both pieces are RAID1 and BIG when both are NORMAL. Any other
        // pair, or a null second piece, is unknown.
        if (firstMode == OxPartialVolume::MODE_RAID1 && pSecond->GetMode() == firstMode)
            return MODE_SAFE_BIG;
        if (firstMode == OxPartialVolume::MODE_NORMAL && pSecond->GetMode() == firstMode)
            return MODE_BIG;
        return MODE_UNKNOWN;
    }

    for (int id = 1; id < int(uiNumPartials); ++id) {
        const OxPartialVolume *pPartial = pVolume->GetPartialVolume(id);
        // A null piece after the first is passed over rather than making the volume unknown.
        if (pPartial && pPartial->GetMode() != firstMode)
            return MODE_UNKNOWN;
    }
    // Three or more NORMAL pieces read as BIG. Only exactly five RAID0 or RAID10 pieces return
    // that partial mode as it is.
    if (firstMode == OxPartialVolume::MODE_NORMAL)
        return MODE_BIG;
    // Five pieces of one mode are the five-drive stripe.
    if (uiNumPartials == 5
        && (firstMode == OxPartialVolume::MODE_RAID0 || firstMode == OxPartialVolume::MODE_RAID10))
        return firstMode;
    return MODE_UNKNOWN;
}

bool OxPolicy::IsBypassVolume(const OxLogicalVolume *pVolume) const
{
    // A bypass has at most one piece, in bypass mode, holding exactly one member.
    if (pVolume->GetNumPartialVolumes() >= 2)
        return false;
    const OxPartialVolume *pPartial = pVolume->GetPartialVolume(0);
    if (!pPartial || pPartial->GetMode() != OxPartialVolume::MODE_BYPASS
        || pPartial->GetNumMembers() != 1)
        return false;
    const OxPhysPartition *pMember = pPartial->GetMember(0);
    if (!pMember || !pMember->GetDrive())
        return false;
    const OxPhysDrive *pDrive = pMember->GetDrive();
    return pDrive->GetId() == pVolume->GetId()
        && pMember->GetCapacity() == pDrive->GetActualCapacity();
}

int OxPolicy::CompareDriveCapacity(
    const OxPhysDrive *const &pFirst, const OxPhysDrive *const &pSecond)
{
    // Compares the ordered Capacity, not the actual capacity, and returns -1, 0 or 1.
    if (!pFirst || !pSecond)
        return 0;
    if (pFirst->GetCapacity() < pSecond->GetCapacity())
        return -1;
    if (pFirst->GetCapacity() > pSecond->GetCapacity())
        return 1;
    return 0;
}
