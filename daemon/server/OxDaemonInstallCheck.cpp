// OxDaemon: a configuration from a client is judged by what the daemon itself
// knows of the boxes before anything is cancelled or written.

#include "OxDaemon.h"

#include "HardwareInterface.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxPhysDrive.h"
#include "OxSystem.h"

namespace {

// The checks and the drive identities written with the map table go by
// these; a client's view of them may be old or wrong.
void AdoptKnownDrives(OxBox *pBox, const OxBox *pKnown)
{
    for (OxPhysDrive *pDrive = pBox->FirstDrive(); pDrive; pDrive = pBox->NextDrive()) {
        const OxPhysDrive *pKnownDrive = pKnown->GetDrive(pDrive->GetId());
        pDrive->SetPluggedIn(pKnownDrive && pKnownDrive->IsPluggedIn());
        pDrive->SetCapacity(pKnownDrive ? pKnownDrive->GetCapacity() : 0);
        pDrive->SetActualCapacity(pKnownDrive ? pKnownDrive->GetActualCapacity() : 0);
        pDrive->SetSerialNumber(pKnownDrive ? pKnownDrive->GetSerialNumber() : QString());
        pDrive->SetExpectedSerialNumber(
            pKnownDrive ? pKnownDrive->GetExpectedSerialNumber() : QString());
        pDrive->SetModelName(pKnownDrive ? pKnownDrive->GetModelName() : QString());
    }
}

} // namespace

bool OxDaemon::PrepareBoxInstallation(OxBox *pBox, QString &reason) const
{
    OX_ASSERT(HoldsSnapshotLock());
    // A box the daemon has not read is checked by its own claims; the
    // installs write no such box.
    const OxBox *pKnown = pBox && pSnapshot
        ? pSnapshot->FindBoxBySerialNumber(pBox->GetSerialNumber())
        : nullptr;
    if (pKnown)
        AdoptKnownDrives(pBox, pKnown);
    return HardwareInterface::CheckConfiguration(pBox, &reason, pKnown);
}

bool OxDaemon::IsKnownBox(const QString &boxSerial) const
{
    OX_ASSERT(HoldsSnapshotLock());
    return pSnapshot && pSnapshot->FindBoxBySerialNumber(boxSerial);
}

bool OxDaemon::PrepareInstallation(OxObject *pObject, QString &reason)
{
    OxDaemonLocks lock(this, OxDaemonLocks::SNAPSHOT);
    if (auto *pBox = dynamic_cast<OxBox *>(pObject))
        return PrepareBoxInstallation(pBox, reason);
    auto *pSystem = dynamic_cast<OxSystem *>(pObject);
    if (!pSystem) {
        reason = QObject::tr("neither a box nor a system");
        return false;
    }
    for (unsigned i = 0; i < pSystem->GetNumBoxes(); ++i) {
        OxBox *pBox = pSystem->GetBoxAt(int(i));
        if (!PrepareBoxInstallation(pBox, reason)) {
            if (pBox)
                reason = QObject::tr("box %1: ").arg(pBox->GetSerialNumber()) + reason;
            return false;
        }
    }
    return true;
}
