// ChipRecheck: a box's chip read again just before the daemon writes to it.

#include "ChipRecheck.h"

#include "BoxPicture.h"
#include "HardwareInterface.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxDaemon.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

#include <QObject>

ChipRecheck::ChipRecheck(HardwareInterface *pDevice)
    : pDevice(pDevice)
{
    // The constructor reads the chip, so the caller must already hold the device-list lock; the
    // check is skipped while no daemon exists.
    OX_ASSERT(pDaemon == 0 || pDaemon->HoldsDeviceListLock());
    // With a null device pNow stays empty, so IsRead is false and every lookup returns null.
    if (pDevice)
        pNow.reset(pDevice->ReadLayout());
}

ChipRecheck::~ChipRecheck() = default;

OxPhysDrive *ChipRecheck::Find(const OxPhysDrive *pSeen) const
{
    // Drives are matched by id alone, so a different drive now in that slot is still returned;
    // IsSameDrive tells them apart.
    return pNow && pSeen ? pNow->GetDrive(pSeen->GetId()) : nullptr;
}

OxPhysPartition *ChipRecheck::Find(const OxPhysPartition *pSeen) const
{
    OxPhysDrive *pDrive = pSeen ? Find(pSeen->GetDrive()) : nullptr;
    return pDrive ? pDrive->FindPartition(pSeen->GetStartLBA()) : nullptr;
}

bool ChipRecheck::IsSameDrive(const OxPhysDrive *pSeen) const
{
    const OxPhysDrive *pDrive = Find(pSeen);
    return pDrive && pDrive->IsPluggedIn() == pSeen->IsPluggedIn()
        && pDrive->IsReadyForAction() == pSeen->IsReadyForAction()
        && pDrive->GetSerialNumber() == pSeen->GetSerialNumber();
}

bool ChipRecheck::IsSamePartition(const OxPhysPartition *pSeen) const
{
    const OxPhysPartition *pPartition = Find(pSeen);
    return pPartition && pPartition->GetCapacity() == pSeen->GetCapacity()
        && pPartition->GetStatus() == pSeen->GetStatus();
}

QString ChipRecheck::Because(const BoxPicture &seen) const
{
    if (!pNow)
        return QObject::tr(": the box could not be read again.\n");
    const QStringList changes = seen.ChangesTo(BoxPicture(*pNow));
    // Reached when ChangesTo names no difference, so only the general text is given.
    if (changes.isEmpty())
        return QObject::tr(": the box changed since it was read.\n");
    return QObject::tr(": the box changed since it was read (") + changes.join(QStringLiteral("; "))
        + QStringLiteral(").\n");
}

bool ChipRecheck::SetStatus(const OxPhysPartition *pSeen, int iStatus)
{
    OxPhysPartition *pOnChip = Find(pSeen);
    if (!pOnChip)
        return false;
    pOnChip->SetStatus(iStatus);
    changes.push_back({ pOnChip->GetDriveId(), pOnChip->GetStartLBA(), iStatus });
    return true;
}

bool ChipRecheck::WriteStates()
{
    // The pending list is moved out and cleared before writing, so it is empty afterwards whether
    // or not the write succeeds.
    const std::vector<HardwareInterface::MemberStatus> written = std::move(changes);
    changes.clear();
    // False, with nothing written, when the chip was never read or no state was set since the last
    // call.
    return pNow && !written.empty() && pDevice->WriteMemberStatus(written);
}
