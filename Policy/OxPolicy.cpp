#include "OxPolicy.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QList>

#include <algorithm>
#include <memory>

namespace {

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

} // namespace

OxPolicy::~OxPolicy() = default;

// ---- storage modes --------------------------------------------------------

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
    case MODE_UNKNOWN:
        return false;
    default:
        return true;
    }
}

bool OxPolicy::RequiresEqualSizes(int mode) const
{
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
        if (firstMode == OxPartialVolume::MODE_RAID1 && pSecond->GetMode() == firstMode)
            return MODE_SAFE_BIG;
        if (firstMode == OxPartialVolume::MODE_NORMAL && pSecond->GetMode() == firstMode)
            return MODE_BIG;
        return MODE_UNKNOWN;
    }

    for (int id = 1; id < int(uiNumPartials); ++id) {
        const OxPartialVolume *pPartial = pVolume->GetPartialVolume(id);
        if (pPartial && pPartial->GetMode() != firstMode)
            return MODE_UNKNOWN;
    }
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
    if (!pFirst || !pSecond)
        return 0;
    if (pFirst->GetCapacity() < pSecond->GetCapacity())
        return -1;
    if (pFirst->GetCapacity() > pSecond->GetCapacity())
        return 1;
    return 0;
}

// ---- building blocks ------------------------------------------------------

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

// ---- whole-box recipes ----------------------------------------------------

bool OxPolicy::ApplyMode(OxBox *pBox, int mode, QString &errorText)
{
    pBox->DeleteAllLogicalVolumes();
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

bool OxPolicy::CreateJbodConfiguration(OxBox *pBox, QString &errorText)
{
    unsigned uiNumMade = 0;
    for (int slot = 0; slot < int(pBox->GetNumDrives()); ++slot) {
        OxPhysDrive *pDrive = pBox->GetDrive(slot);
        OX_ASSERT(pDrive != 0);

        OxPhysPartition *pPartition = nullptr;
        if (pDrive->IsPluggedIn()) {
            pPartition = CreatePartition(pDrive, pDrive->GetActualCapacity(), true);
            if (!pPartition) {
                errorText = tr("Could not create a partition in JBOD mode \nbecause insufficient "
                               "drive capacity.");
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
        ++uiNumMade;
    }

    if (uiNumMade > 0)
        return true;
    errorText = tr("Could not create JBOD partitions because the first\ndrive is unplugged.");
    return false;
}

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
        uiDrivesLeft -= 2;
        if (!pFirst || !pSecond)
            break;
        const quint64 size = qMin(pFirst->GetCapacity(), pSecond->GetCapacity());

        OxLogicalVolume *pVolume = NewMirrorVolume(pBox, errorText, pFirst, pSecond, size, -1);
        if (!pVolume)
            continue;
        if (uiNumVolumes < 2)
            apVolume[uiNumVolumes++] = pVolume;
    }

    if (uiDrivesLeft == 1 && apVolume[0]) {
        OxPhysDrive *pSpare = nullptr;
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
    return true;
}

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
        AppendBigMember(pVolume, pDrive, pDrive->GetCapacity(), errorText);
    }

    // A volume without a single member would reach the chip as an empty volume.
    if (pVolume->GetNumPartialVolumes() == 0) {
        DeleteBuiltVolume(pBox, pVolume);
        if (!bAnyPluggedIn)
            errorText = tr("There were no working drives specified to create a BIG volume.");
        return false;
    }
    return true;
}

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
    if (!AddMembersOfSize(pPartial, apStripe, uiFound, SmallestCapacity(apStripe, uiFound)))
        errorText = tr("Could not create a partition in FAST mode \nbecause insufficient "
                       "drive capacity.");

    if (uiNumDrives == 3) {
        OxPhysDrive *pLastDriveUsed = apStripe[uiFound - 1];
        OX_ASSERT(pLastDriveUsed != 0);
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
        const quint64 size = drive(2 * pair)->GetCapacity();
        for (int position = 0; position < 2; ++position) {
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

// ---- deleting and inserting -----------------------------------------------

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

// ---- volume builders ------------------------------------------------------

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
    for (unsigned i = 0; i < uiNumDrives; ++i) {
        if (!pBox->GetDrive(aiSlot[i])) {
            errorText = tr("There was a problem retrieving a drive from the\nbox.  Unable to "
                           "create FAST volume");
            return false;
        }
    }
    return true;
}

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
        QString scratchText = errorText;
        if (!build(pScratch.get(), scratchText)) {
            errorText = scratchText;
            return nullptr;
        }
    }
    return build(pBox, errorText);
}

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
    if (sizes[slot] == 0) {
        errorText = tr("Using each drive separately requires that the drive \nfor the volume "
                       "being created be used.  Unable\nto create new volume(s)");
        return nullptr;
    }

    unsigned uiNumMade = 0;
    OxLogicalVolume *pLastVolume = nullptr;
    while (slot < MAX_NUM_DRIVES && sizes[slot] != 0) {
        OxPhysDrive *pDrive = pBox->GetDrive(slot++);
        if (!pDrive)
            continue;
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

    if (slot < MAX_NUM_DRIVES) {
        errorText = tr("Created ") + QString::number(uiNumMade)
            + tr(" volumes, but did not create volumes for all \ndrives specified because bypass "
                 "mode requires successive\ndrives.");
    }
    return pLastVolume;
}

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
    if (!AssignHotSpareOrDiscard(pBox, pVolume, hotSpareDrive)) {
        errorText = tr("Unable to create a hot spare for Volume #0 because\nthe extra drive does "
                       "not have enough capacity.");
        return nullptr;
    }
    return pVolume;
}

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

    if (!AssignHotSpareOrDiscard(pBox, pVolume, hotSpareDrive)) {
        errorText = bBig ? tr("Unable to create a hot spare for SAFE and BIG volume because\nthe "
                              "extra drive does not have enough capacity.")
                         : tr("Unable to create a hot spare for SAFE and FAST volume because\nthe "
                              "extra drive does not have enough capacity.");
        return nullptr;
    }
    return pVolume;
}

// ---- copying --------------------------------------------------------------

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

    pTarget->DeleteAllLogicalVolumes();

    // Every source volume in id order, so the copies are numbered 0, 1, ...
    // even where the source has gaps.
    for (const OxLogicalVolume *pVolume : VolumesById(pSource)) {
        const OxPhysDrive *pHotSpare = pVolume->GetHotSpareDrive();
        const int hotSpareDrive = pHotSpare ? pHotSpare->GetId() : -1;

        quint64 sizes[MAX_NUM_DRIVES] = {};
        int mode = MODE_NONE;
        bool bFirst = true;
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
        if (mode == MODE_NONE)
            continue;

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
        if (!CopyBoxConfiguration(pSourceBox, pTargetBox, errorText, confirm))
            return false;
    }
    return true;
}
