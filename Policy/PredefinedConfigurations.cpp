/*
 * Builds a whole-box layout for each preset mode. ApplyMode first runs the chosen recipe on a
 * scratch clone and refuses the layout if that leaves a member of size 0; only then does it clear
 * every logical volume of the real box and run the same recipe on it. RunRecipe dispatches on the
 * mode to one Create...Configuration method per mode. Each recipe picks from the plugged-in
 * drives, cuts partitions with the PolicyHelpers functions, and wraps them in logical and partial
 * volumes. Most recipes report capacity shortfalls through errorText yet still return true, so a
 * true result can come with a message.
 */
#include "OxPolicy.h"
#include "PolicyHelpers.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

#include <algorithm>
#include <memory>

using namespace PolicyHelpers;

bool OxPolicy::ApplyMode(OxBox *pBox, int mode, QString &errorText)
{
    // A drive that reports no capacity, or too little for the recipe, would
    // get a member of size 0, which holds nothing and which the chip cannot
    // record. The recipe runs on a scratch copy first so that such a layout
    // is refused with the box left as it was.
    {
        std::unique_ptr<OxBox> pScratch(pBox->Clone());
        pScratch->DeleteAllLogicalVolumes();
        // These are the partitions the scratch box still holds once its volumes are gone, handed
        // to FindEmptyMember as the ones that existed before the recipe.
        const QSet<const OxPhysPartition *> earlier = PartitionsOf(pScratch.get());
        QString scratchText;
        // The recipe's own result and text on the scratch copy are ignored here: only the size-0
        // check decides whether the real run goes ahead, and the real run reports its own failure.
        RunRecipe(pScratch.get(), mode, scratchText);
        const int emptySlot = FindEmptyMember(pScratch.get(), earlier);
        if (emptySlot >= 0) {
            errorText = EmptyMemberText(emptySlot);
            return false;
        }
    }
    // The real box is cleared exactly as the scratch copy was, so the real recipe meets the same
    // drives and partitions that passed the check.
    pBox->DeleteAllLogicalVolumes();
    return RunRecipe(pBox, mode, errorText);
}

QString OxPolicy::EmptyMemberText(int slot)
{
    return tr("Drive #") + QString::number(slot)
        + tr(" has too little capacity for this layout: a volume member\non it would have a "
             "size of 0.  Unable to create the volume.");
}

// An unknown mode returns false and leaves errorText unchanged.
bool OxPolicy::RunRecipe(OxBox *pBox, int mode, QString &errorText)
{
    switch (mode) {
    case MODE_JBOD:
        return CreateJbodConfiguration(pBox, errorText);
    case MODE_FAST:
        return CreateFastConfiguration(pBox, errorText);
    case MODE_SAFE:
        return CreateSafeConfiguration(pBox, errorText);
    case MODE_BIG:
        return CreateBigConfiguration(pBox, errorText);
    case MODE_SAFE_FAST:
        return CreateSafeFastConfiguration(pBox, errorText);
    case MODE_SAFE_BIG:
        return CreateSafeBigConfiguration(pBox, errorText);
    default:
        return false;
    }
}

// Gives every slot from 0 to GetNumDrives()-1 one bypass volume, so volume numbers follow slot
// numbers.
bool OxPolicy::CreateJbodConfiguration(OxBox *pBox, QString &errorText)
{
    unsigned uiNumMade = 0;
    for (int slot = 0; slot < int(pBox->GetNumDrives()); ++slot) {
        OxPhysDrive *pDrive = pBox->GetDrive(slot);
        OX_ASSERT(pDrive != 0);

        OxPhysPartition *pPartition = nullptr;
        if (pDrive->IsPluggedIn()) {
            // A plugged-in drive is used whole, at its actual capacity.
            pPartition = CreatePartition(pDrive, pDrive->GetActualCapacity(), true);
            if (!pPartition) {
                errorText = tr("Could not create a partition in JBOD mode \nbecause insufficient "
                               "drive capacity.");
                // Stops at the first drive without room; the volumes already made stay, and the
                // result is still true if at least one was made.
                break;
            }
        } else {
            // An empty slot still gets its volume so that volume k stays on drive k.
            pPartition = OxObjectFactory::Instance()->NewPhysPartition(pDrive);
            pPartition->SetStartLBA(0);
            pPartition->SetCapacity(0);
            pPartition->SetModified(true);
        }

        OxLogicalVolume *pVolume = NewVolume(pBox, -1);
        NewPartialVolume(pVolume, OxPartialVolume::MODE_BYPASS)->SetMember(pPartition, -1);
        // Unplugged slots are counted too, so the loop ends with no volume only when the box has
        // no drives or the partition on slot 0 fails.
        ++uiNumMade;
    }

    if (uiNumMade > 0)
        return true;
    errorText = tr("Could not create JBOD partitions because the first\ndrive is unplugged.");
    return false;
}

// Pairs plugged-in drives into mirrors in slot order and, when one drive is left over, makes it
// the hot spare of the first two mirrors. With five plugged drives, pairs (0,1) and (2,3) are
// made, uiDrivesLeft goes 5, 3, 1, and drive 4 becomes the spare of both.
bool OxPolicy::CreateSafeConfiguration(OxBox *pBox, QString &errorText)
{
    const unsigned uiNumDrives = pBox->GetNumPluggedInDrives();
    if (uiNumDrives < 2) {
        errorText = tr("Unable to create a SAFE configuration because \nthere are not enough "
                       "drives (2 or more required)");
        return false;
    }
    OX_ASSERT(uiNumDrives <= MAX_NUM_DRIVES);

    OxLogicalVolume *apVolume[2] = { nullptr, nullptr };
    unsigned uiNumVolumes = 0;
    unsigned uiDrivesLeft = uiNumDrives;
    int cursor = 0;
    while (uiDrivesLeft >= 2) {
        OxPhysDrive *pFirst = NextPluggedInDrive(pBox, cursor);
        OxPhysDrive *pSecond = NextPluggedInDrive(pBox, cursor);
        // This is counted down before the null check, so the loop ends even when the cursor runs
        // out of drives.
        uiDrivesLeft -= 2;
        if (!pFirst || !pSecond)
            break;
        // A mirror is as large as its smaller drive: 1000 and 800 give 800.
        const quint64 size = qMin(pFirst->GetCapacity(), pSecond->GetCapacity());

        OxLogicalVolume *pVolume = NewMirrorVolume(pBox, errorText, pFirst, pSecond, size, -1);
        // A failed mirror is skipped with the text NewMirrorVolume left, and the remaining pairs
        // are still tried.
        if (!pVolume)
            continue;
        // Only the first two mirrors are kept, because only they are offered the spare.
        if (uiNumVolumes < 2)
            apVolume[uiNumVolumes++] = pVolume;
    }

    if (uiDrivesLeft == 1 && apVolume[0]) {
        OxPhysDrive *pSpare = nullptr;
        // The search resumes after the last paired drive and stops at the first slot the box does
        // not have.
        for (; cursor < MAX_NUM_DRIVES; ++cursor) {
            OxPhysDrive *pDrive = pBox->GetDrive(cursor);
            if (!pDrive)
                break;
            if (pDrive->IsPluggedIn()) {
                pSpare = pDrive;
                break;
            }
        }
        if (!pSpare) {
            errorText = tr("Unable to find a drive to use as the hot spare.");
        } else {
            // The same drive is offered to both mirrors; the text ends up naming whichever volumes
            // it could not serve.
            const bool bFirstAssigned = AssignHotSpare(pSpare, apVolume[0]);
            if (!bFirstAssigned)
                errorText = tr("Unable to create a hot spare for Volume #0 because\nthe extra "
                               "drive does not have enough capacity.");
            if (apVolume[1] && !AssignHotSpare(pSpare, apVolume[1])) {
                if (!bFirstAssigned)
                    errorText = tr("Unable to create a hot spare for either volume because\nthe "
                                   "extra drive does not have enough capacity.");
                else
                    errorText = tr("Unable to create a hot spare for Volume #1because\nthe extra "
                                   "drive does not have enough capacity.");
            }
        }
    }
    // Once two drives are present, shortfalls are reported only through errorText.
    return true;
}

// Chains the full GetCapacity of every plugged-in drive into one volume.
bool OxPolicy::CreateBigConfiguration(OxBox *pBox, QString &errorText)
{
    OxLogicalVolume *pVolume = NewVolume(pBox, -1);
    bool bAnyPluggedIn = false;
    for (int slot = 0; slot < int(pBox->GetNumDrives()); ++slot) {
        OxPhysDrive *pDrive = pBox->GetDrive(slot);
        OX_ASSERT(pDrive != 0);
        if (!pDrive->IsPluggedIn())
            continue;
        bAnyPluggedIn = true;
        // A drive that does not fit is passed to AppendBigMember along with errorText, and the
        // loop goes on to the next drive.
        AppendBigMember(pVolume, pDrive, pDrive->GetCapacity(), errorText);
    }

    // A volume without a single member would reach the chip as an empty volume.
    if (pVolume->GetNumPartialVolumes() == 0) {
        DeleteBuiltVolume(pBox, pVolume);
        // When drives were plugged in but none could be added, the text AppendBigMember left is
        // kept.
        if (!bAnyPluggedIn)
            errorText = tr("There were no working drives specified to create a BIG volume.");
        return false;
    }
    return true;
}

// With 5 drives, uses the five-drive stripe layout; with 4, stripes over all four; with 2 or 3,
// stripes over the first two. With 3, the leftover drive becomes its own single-member volume. For
// example, drives of 1000, 800 and 900 stripe slots 0 and 1 at 800 each, and slot 2 gets a volume
// of 900.
bool OxPolicy::CreateFastConfiguration(OxBox *pBox, QString &errorText)
{
    const unsigned uiNumDrives = pBox->GetNumPluggedInDrives();
    if (uiNumDrives < 2) {
        errorText = tr("Unable to create a FAST configuration because \nthere are not enough "
                       "drives (2 or 4 required)");
        return false;
    }

    OxLogicalVolume *pVolume = NewVolume(pBox, -1);

    if (uiNumDrives == 5) {
        // With five plugged drives, the drives of slots 0 to MAX_NUM_DRIVES-1 are read directly,
        // and every member takes the smallest capacity among them.
        OxPhysDrive *apDrive[MAX_NUM_DRIVES];
        for (int i = 0; i < MAX_NUM_DRIVES; ++i) {
            apDrive[i] = pBox->GetDrive(i);
            OX_ASSERT(apDrive[i] != 0);
        }
        if (!LayOutFiveDriveStripe(pVolume, apDrive, SmallestCapacity(apDrive, MAX_NUM_DRIVES))) {
            errorText = tr("Could not create a partition in FAST mode \nbecause insufficient "
                           "drive capacity.");
            return false;
        }
        return true;
    }

    // Stripe over the first four drives, or the first two.
    OxPhysDrive *apStripe[4] = {};
    const unsigned uiFound = FirstPluggedInDrives(pBox, uiNumDrives == 4 ? 4 : 2, apStripe);
    OxPartialVolume *pPartial = NewPartialVolume(pVolume, OxPartialVolume::MODE_RAID0);
    // A partition shortfall is reported, but the function still returns true with the stripe as
    // far as it was built.
    if (!AddMembersOfSize(pPartial, apStripe, uiFound, SmallestCapacity(apStripe, uiFound)))
        errorText = tr("Could not create a partition in FAST mode \nbecause insufficient "
                       "drive capacity.");

    if (uiNumDrives == 3) {
        OxPhysDrive *pLastDriveUsed = apStripe[uiFound - 1];
        OX_ASSERT(pLastDriveUsed != 0);
        // The search starts at the slot after the last striped drive, using that drive's id as its
        // slot.
        int cursor = pLastDriveUsed->GetId() + 1;
        if (OxPhysDrive *pDrive = NextPluggedInDrive(pBox, cursor)) {
            // The partition first: a volume without its member would be an
            // empty volume.
            OxPhysPartition *pPartition = CreatePartition(pDrive, pDrive->GetCapacity(), false);
            if (!pPartition) {
                errorText = tr("Could not create a partition in BIG mode \nbecause insufficient "
                               "drive capacity.");
            } else {
                OxLogicalVolume *pBigVolume = NewVolume(pBox, -1);
                NewPartialVolume(pBigVolume, OxPartialVolume::MODE_NORMAL)
                    ->SetMember(pPartition, -1);
            }
        }
    }
    return true;
}

// Builds one RAID10 partial volume over the first four plugged drives at their smallest capacity.
// A fifth plugged drive makes the drive read from slot 4 the hot spare.
bool OxPolicy::CreateSafeFastConfiguration(OxBox *pBox, QString &errorText)
{
    const unsigned uiNumDrives = pBox->GetNumPluggedInDrives();
    if (uiNumDrives < 4) {
        errorText = tr("Unable to create a SAFE and FAST configuration because \nthere are not "
                       "enough drives (4 or more required)");
        return false;
    }

    OxLogicalVolume *pVolume = NewVolume(pBox, -1);
    OxPartialVolume *pPartial = NewPartialVolume(pVolume, OxPartialVolume::MODE_RAID10);

    OxPhysDrive *apMember[4] = {};
    const unsigned uiFound = FirstPluggedInDrives(pBox, 4, apMember);
    if (!AddMembersOfSize(pPartial, apMember, uiFound, SmallestCapacity(apMember, uiFound)))
        errorText = tr("Could not create a partition in SAFE and FAST mode \nbecause "
                       "insufficient drive capacity.");

    if (uiNumDrives == 5) {
        OxPhysDrive *pSpare = pBox->GetDrive(4);
        OX_ASSERT(pSpare != 0);
        if (!AssignHotSpare(pSpare, pVolume))
            errorText = tr("Unable to create a hot spare for Volume #0 because\nthe extra drive "
                           "does not have enough capacity.");
    }
    return true;
}

// Builds two chained RAID1 pairs from the plugged drives sorted by capacity; with a fifth drive,
// the one sorted last becomes the hot spare. For example, 500, 1000, 800 and 600 sort to 500, 600,
// 800, 1000, giving a mirror of 500 and 600 at 500 and a mirror of 800 and 1000 at 800.
bool OxPolicy::CreateSafeBigConfiguration(OxBox *pBox, QString &errorText)
{
    const unsigned uiNumDrives = pBox->GetNumPluggedInDrives();
    if (uiNumDrives < 4) {
        errorText = tr("Unable to create a SAFE and BIG configuration because \nthere are not "
                       "enough drives (4 or more required)");
        return false;
    }

    QList<OxPhysDrive *> apDrive;
    for (int uiDriveNum = 0; uiDriveNum < int(pBox->GetNumDrives()); ++uiDriveNum) {
        OxPhysDrive *pDrive = pBox->GetDrive(uiDriveNum);
        OX_ASSERT(pDrive != 0);
        if (pDrive->IsPluggedIn())
            apDrive.append(pDrive);
    }
    OX_ASSERT(apDrive.size() == int(uiNumDrives));
    // Smaller drives pair with smaller ones, so each mirror loses the least.
    std::stable_sort(apDrive.begin(), apDrive.end(),
        [](OxPhysDrive *pA, OxPhysDrive *pB) { return CompareDriveCapacity(pA, pB) < 0; });
    auto drive = [&](int i) { return apDrive.at(i); };

    OxLogicalVolume *pVolume = NewVolume(pBox, -1);
    for (int pair = 0; pair < 2; ++pair) {
        OxPartialVolume *pPartial = NewPartialVolume(pVolume, OxPartialVolume::MODE_RAID1);
        // After the sort, the even-indexed drive is the smaller of its pair, so its capacity sets
        // the mirror size.
        const quint64 size = drive(2 * pair)->GetCapacity();
        for (int position = 0; position < 2; ++position) {
            // A partition that does not fit leaves its mirror position empty, with no message.
            if (OxPhysPartition *pPartition
                = CreatePartition(drive(2 * pair + position), size, false))
                pPartial->SetMember(pPartition, position);
        }
    }

    if (uiNumDrives == 5 && !AssignHotSpare(drive(4), pVolume))
        errorText = tr("Unable to create a hot spare for Volume #0 because\nthe extra drive "
                       "does not have enough capacity.");
    return true;
}
