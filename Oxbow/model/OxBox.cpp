/*
 * Keeps one box: up to MAX_NUM_DRIVES drives, found by their slot id, and its logical volumes,
 * along with change bits, XML output and deep copying. Adding or removing a drive or volume keeps
 * the pBox back pointer and the modified mark in step. Removal first calls ForgetDrive or
 * ForgetLogicalVolume to cut the links between volumes, hot spares and partitions. Clone copies
 * drives and volumes through their own Clone, then maps each member and hot-spare link onto the
 * copies by slot and by ordinary partition position. Drive and volume walks use cursors stored in
 * the box, so only one walk per list can be in progress.
 */
#include "OxBox.h"

#include "OxAssert.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "OxSystem.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

namespace {

// (1u << MAX_NUM_DRIVES) - 1 gives one low bit per slot, and the shift moves that block to the
// unplugged field; for example, 3 slots at shift 4 give 0x70.
constexpr unsigned UNPLUGGED_MASK = ((1u << MAX_NUM_DRIVES) - 1) << OxBox::CHANGED_UNPLUGGED_SHIFT;
// The same per-slot block sits at CHANGED_PLUGGED_IN_SHIFT. The two fields must not overlap, or
// one slot's unplug would read as another slot's plug-in.
constexpr unsigned PLUGGED_IN_MASK = ((1u << MAX_NUM_DRIVES) - 1)
    << OxBox::CHANGED_PLUGGED_IN_SHIFT;

// Position of a partition among the drive's ordinary partitions. The hot
// spare is left out because its place depends on what it protects, which a
// fresh copy does not know yet.
int OrdinaryIndex(const OxPhysDrive *pDrive, const OxPhysPartition *pPartition)
{
    // Counts only the non-hot-spare partitions seen before the target, and returns -1 when the
    // partition is not on the drive. Example: for partitions [A, spare, B], A gets 0 and B gets 1.
    int index = 0;
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        const OxPhysPartition *pCandidate = pDrive->GetPartitionAt(int(i));
        if (pCandidate == pPartition)
            return index;
        if (pCandidate->GetType() != OxObject::TYPE_HOT_SPARE_PARTITION)
            ++index;
    }
    return -1;
}

OxPhysPartition *OrdinaryAt(const OxPhysDrive *pDrive, int ordinaryIndex)
{
    // The reverse of OrdinaryIndex: it skips hot spares and returns the partition at the given
    // count. A negative or too-large index gives null, so a -1 from OrdinaryIndex maps to no
    // partition.
    int index = 0;
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pCandidate = pDrive->GetPartitionAt(int(i));
        if (pCandidate->GetType() == OxObject::TYPE_HOT_SPARE_PARTITION)
            continue;
        if (index++ == ordinaryIndex)
            return pCandidate;
    }
    return nullptr;
}

} // namespace

OxBox::OxBox()
    : MicrocodeVersion0(QStringLiteral("Unknown"))
    , MicrocodeVersion1(QStringLiteral("Unknown"))
{
}

// Copies only the box's own fields. Drives, volumes, the system link and the cursors stay at their
// defaults, and Clone adds drives and volumes afterwards.
OxBox::OxBox(const OxBox &other)
    : OxObject(other)
    , id(other.id)
    , SerialNumber(other.SerialNumber)
    , HowChanged(other.HowChanged)
    , cCommandID(other.cCommandID)
    , MicrocodeVersion0(other.MicrocodeVersion0)
    , MicrocodeVersion1(other.MicrocodeVersion1)
    , ICRevisionNum(other.ICRevisionNum)
    , Temperature(other.Temperature)
    , SystemFanSpeedOK(other.SystemFanSpeedOK)
    , PowerSupplyFanSpeedOK(other.PowerSupplyFanSpeedOK)
{
}

OxBox::~OxBox()
{
    // The box leaves its system before teardown starts.
    if (pSystem)
        pSystem->RemoveBox(this);
    // Drives first: their partitions leave the partial volumes, so the
    // volumes find no member on a deleted drive afterwards.
    DeleteAllDrives();
    DeleteAllLogicalVolumes();
}

int OxBox::GetType() const
{
    return TYPE_BOX;
}

QString OxBox::GetClassName() const
{
    return QStringLiteral("OxBox");
}

QTextStream &OxBox::WriteXml(QTextStream &stream)
{
    // id is written as unsigned, and ReadAttributes casts it back to int, so -1 goes out as
    // 4294967295 and comes back as -1.
    stream << "\t<OxBox" << OxXml::Attr("id", OxXml::UInt(quint32(id)))
           << OxXml::Attr("SerialNumber", OxXml::Text(SerialNumber))
           << OxXml::Attr("HowChanged", OxXml::UInt(HowChanged))
           << OxXml::Attr("cCommandID", OxXml::UInt(cCommandID))
           << OxXml::Attr("MicrocodeVersion0", OxXml::Text(MicrocodeVersion0))
           << OxXml::Attr("MicrocodeVersion1", OxXml::Text(MicrocodeVersion1))
           << OxXml::Attr("ICRevisionNum", OxXml::Text(ICRevisionNum))
           << OxXml::Attr("Temperature", OxXml::Int(Temperature))
           << OxXml::Attr("SystemFanSpeedOK", OxXml::Flag(SystemFanSpeedOK))
           << OxXml::Attr("PowerSupplyFanSpeedOK", OxXml::Flag(PowerSupplyFanSpeedOK))
           << OxXml::Attr("Modified", OxXml::Flag(Modified)) << ">\n";
    // Drives always precede volumes: the member reader relies on it.
    for (int slot = 0; slot < apDrives.size(); ++slot) {
        // Drives are written in slot order, looked up by id rather than by their position in the
        // list.
        if (OxPhysDrive *pDrive = GetDrive(slot))
            pDrive->WriteXml(stream);
    }
    for (int i = 0; i < apLogicalVolumes.size(); ++i)
        apLogicalVolumes.at(i)->WriteXml(stream);
    stream << "\t</OxBox>\n";
    return stream;
}

bool OxBox::SetModified(bool bModified)
{
    // The change is passed on to other objects only when the base call returns true.
    if (!OxObject::SetModified(bModified))
        return false;
    // Setting the mark climbs to the system, while clearing it goes down to every volume and
    // drive, so a cleared box has no marked children.
    if (bModified) {
        if (pSystem)
            pSystem->SetModified(true);
    } else {
        for (int i = 0; i < apLogicalVolumes.size(); ++i)
            apLogicalVolumes.at(i)->SetModified(false);
        for (int slot = 0; slot < apDrives.size(); ++slot) {
            if (OxPhysDrive *pDrive = GetDrive(slot))
                pDrive->SetModified(false);
        }
    }
    return true;
}

bool OxBox::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    // cCommandID is not read: a box from XML has command id 0.
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        // SetId refuses an id that another box in the same system already has; the old id then
        // stays and no error is reported.
        if (OxXml::Is(attribute, "id"))
            SetId(int(OxXml::ToUInt(value)));
        else if (OxXml::Is(attribute, "SerialNumber"))
            SerialNumber = OxXml::ToText(value);
        else if (OxXml::Is(attribute, "HowChanged"))
            HowChanged = OxXml::ToUInt(value);
        else if (OxXml::Is(attribute, "MicrocodeVersion0"))
            MicrocodeVersion0 = OxXml::ToText(value);
        else if (OxXml::Is(attribute, "MicrocodeVersion1"))
            MicrocodeVersion1 = OxXml::ToText(value);
        else if (OxXml::Is(attribute, "ICRevisionNum"))
            ICRevisionNum = OxXml::ToText(value);
        else if (OxXml::Is(attribute, "Temperature"))
            Temperature = OxXml::ToInt(value);
        else if (OxXml::Is(attribute, "SystemFanSpeedOK"))
            SystemFanSpeedOK = OxXml::ToFlag(value);
        else if (OxXml::Is(attribute, "PowerSupplyFanSpeedOK"))
            PowerSupplyFanSpeedOK = OxXml::ToFlag(value);
        else if (OxXml::Is(attribute, "Modified"))
            Modified = OxXml::ToFlag(value);
    }
    // Returns true whatever the attributes held.
    return true;
}

OxBox *OxBox::Clone() const
{
    OxBox *pClone = OxObjectFactory::Instance()->CopyBox(*this);

    for (int slot = 0; slot < apDrives.size(); ++slot) {
        OxPhysDrive *pDrive = GetDrive(slot);
        // Every slot from 0 to the drive count minus one must hold a drive, and the later asserts
        // check that AddDrive set the back pointer.
        OX_ASSERT(pDrive != 0);
        OxPhysDrive *pClonedDrive = pDrive->Clone();
        // Gives the copy its source's slot id, which the member mapping below relies on when it
        // calls pClone->GetDrive with the source id.
        pClonedDrive->SetId(slot);
        OX_ASSERT(pClonedDrive->GetBox() == 0);
        pClone->AddDrive(pClonedDrive);
        OX_ASSERT(pClonedDrive->GetBox() == pClone);
    }

    for (int i = 0; i < apLogicalVolumes.size(); ++i) {
        OxLogicalVolume *pLV = apLogicalVolumes.at(i);
        OX_ASSERT(pLV != 0);
        // Volumes keep their list order, so index i of the copy matches index i of the source in
        // the loops below.
        pClone->AddLogicalVolume(pLV->Clone());
    }

    // Members keep their positions (holes included) and map to the copied
    // partition at the same place on the copied drive of the same slot.
    for (int i = 0; i < pClone->apLogicalVolumes.size(); ++i) {
        const OxLogicalVolume *pSourceLV = apLogicalVolumes.at(i);
        const OxLogicalVolume *pClonedLV = pClone->apLogicalVolumes.at(i);
        for (unsigned j = 0; j < pClonedLV->GetNumPartialVolumes(); ++j) {
            const OxPartialVolume *pSourcePV = pSourceLV->GetPartialVolumeAt(int(j));
            OxPartialVolume *pClonedPV = pClonedLV->GetPartialVolumeAt(int(j));
            if (!pSourcePV || !pClonedPV)
                continue;
            for (int position = 0; position < OxPartialVolume::MAX_MEMBERS; ++position) {
                const OxPhysPartition *pMember = pSourcePV->GetMember(unsigned(position));
                const OxPhysDrive *pSourceDrive = pMember ? pMember->GetDrive() : nullptr;
                // Members on drives of another box are not mapped and stay unset in the copy.
                if (!pSourceDrive || pSourceDrive->GetBox() != this)
                    continue;
                const OxPhysDrive *pClonedDrive = pClone->GetDrive(pSourceDrive->GetId());
                if (!pClonedDrive)
                    continue;
                // Example: a member that is the second ordinary partition of the drive in slot 2
                // maps to the second ordinary partition of the copied slot 2, whatever hot spares
                // sit between them.
                OxPhysPartition *pCopy
                    = OrdinaryAt(pClonedDrive, OrdinaryIndex(pSourceDrive, pMember));
                if (pCopy)
                    pClonedPV->SetMember(pCopy, position);
            }
        }
    }
    for (int i = 0; i < pClone->apLogicalVolumes.size(); ++i) {
        // Hot-spare drive links are mapped by slot id to the copied drive, and a slot the copy
        // lacks gives null.
        if (const OxPhysDrive *pSpare = apLogicalVolumes.at(i)->GetHotSpareDrive())
            pClone->apLogicalVolumes.at(i)->SetHotSpareDrive(pClone->GetDrive(pSpare->GetId()));
    }

    pClone->cCommandID = cCommandID;
    return pClone;
}

void OxBox::ForgetDrive(OxPhysDrive *pDrive)
{
    // Clears this drive from every volume that uses it as hot-spare drive, and empties the volume
    // list of its hot-spare partition. The drive's partitions stay on it.
    if (!pDrive)
        return;
    for (OxLogicalVolume *pVolume : std::as_const(apLogicalVolumes)) {
        if (pVolume->pHotSpareDrive == pDrive)
            pVolume->pHotSpareDrive = nullptr;
    }
    if (OxHotSparePartition *pHotSpare = pDrive->GetHotSparePartition(false))
        pHotSpare->apVolumes.clear();
}

void OxBox::ForgetLogicalVolume(OxLogicalVolume *pVolume)
{
    if (!pVolume)
        return;
    // Takes each member partition off its drive when that drive is in this box, then calls
    // ForgetStrayMemberships for the partial volume. Finally it unregisters the volume from its
    // hot-spare drive. Members on other boxes' drives are left in place.
    for (int i = 0; i < pVolume->apPartialVolumes.size(); ++i) {
        OxPartialVolume *pPartialVolume = pVolume->apPartialVolumes.at(i);
        for (unsigned position = 0; position < OxPartialVolume::MAX_MEMBERS; ++position) {
            OxPhysPartition *pMember = pPartialVolume->GetMember(position);
            OxPhysDrive *pDrive = pMember ? pMember->GetDrive() : nullptr;
            if (pDrive && pDrive->GetBox() == this)
                pDrive->RemovePartition(pMember);
        }
        pVolume->ForgetStrayMemberships(pPartialVolume);
    }
    if (OxPhysDrive *pSpare = pVolume->pHotSpareDrive) {
        pSpare->RemoveProtectedVolume(pVolume);
        pVolume->pHotSpareDrive = nullptr;
    }
}

bool OxBox::SetId(int newId)
{
    // Keeping the current id always succeeds. A new id fails only when the system already has a
    // box with it, and a box outside any system takes any id.
    if (newId == id)
        return true;
    if (pSystem && pSystem->GetBox(newId))
        return false;
    id = newId;
    return true;
}

// HowChanged is a bit set holding the status and reconfigured flags plus one unplugged bit and one
// plugged-in bit per slot. These setters only add bits; nothing here clears them.
bool OxBox::IsStatusChanged() const
{
    return HowChanged & CHANGED_STATUS;
}

void OxBox::SetStatusChanged()
{
    HowChanged |= CHANGED_STATUS;
}

bool OxBox::IsReconfigured() const
{
    return HowChanged & CHANGED_RECONFIGURED;
}

void OxBox::SetReconfigured()
{
    HowChanged |= CHANGED_RECONFIGURED;
}

bool OxBox::IsAnyDriveUnplugged() const
{
    return HowChanged & UNPLUGGED_MASK;
}

bool OxBox::IsDriveUnplugged(unsigned slot) const
{
    // An out-of-range slot reads as false and is ignored by the setter, so the shift never reaches
    // past its per-slot field.
    return slot < unsigned(MAX_NUM_DRIVES)
        && (HowChanged & (1u << (CHANGED_UNPLUGGED_SHIFT + slot)));
}

void OxBox::SetDriveUnplugged(unsigned slot)
{
    if (slot < unsigned(MAX_NUM_DRIVES))
        HowChanged |= 1u << (CHANGED_UNPLUGGED_SHIFT + slot);
}

bool OxBox::IsAnyDrivePluggedIn() const
{
    return HowChanged & PLUGGED_IN_MASK;
}

bool OxBox::IsDrivePluggedIn(unsigned slot) const
{
    return slot < unsigned(MAX_NUM_DRIVES)
        && (HowChanged & (1u << (CHANGED_PLUGGED_IN_SHIFT + slot)));
}

void OxBox::SetDrivePluggedIn(unsigned slot)
{
    if (slot < unsigned(MAX_NUM_DRIVES))
        HowChanged |= 1u << (CHANGED_PLUGGED_IN_SHIFT + slot);
}

unsigned OxBox::GetNumDrives() const
{
    return unsigned(apDrives.size());
}

unsigned OxBox::GetNumPluggedInDrives() const
{
    unsigned count = 0;
    // Counts over the list rather than over slots, and relies on AddDrive having refused null
    // entries.
    for (const OxPhysDrive *pDrive : apDrives) {
        if (pDrive->IsPluggedIn())
            ++count;
    }
    return count;
}

OxPhysDrive *OxBox::GetDrive(int slot) const
{
    // Slot here means the drive's id, not its list position: drives are appended in the order they
    // are added, so the two can differ.
    for (OxPhysDrive *pDrive : apDrives) {
        if (pDrive->GetId() == slot)
            return pDrive;
    }
    return nullptr;
}

OxPhysDrive *OxBox::FirstDrive()
{
    iDriveCursor = 0;
    return iDriveCursor < apDrives.size() ? apDrives.at(iDriveCursor) : nullptr;
}

OxPhysDrive *OxBox::NextDrive()
{
    // NextDrive stops at the end, so further calls keep returning null.
    if (iDriveCursor < apDrives.size())
        ++iDriveCursor;
    return iDriveCursor < apDrives.size() ? apDrives.at(iDriveCursor) : nullptr;
}

bool OxBox::AddDrive(OxPhysDrive *pDrive)
{
    if (!pDrive)
        return false;
    // A drive with this id is already here: the call succeeds only if it is the very same drive,
    // so re-adding does no harm and a different drive for an occupied slot is refused.
    if (OxPhysDrive *pSameId = GetDrive(pDrive->GetId()))
        return pSameId == pDrive;
    // A full box refuses a drive even when its id is new.
    if (apDrives.size() >= MAX_NUM_DRIVES)
        return false;
    // Leaving the previous box runs that box's ForgetDrive, so links from its volumes are cut
    // before the drive moves.
    if (pDrive->pBox)
        pDrive->pBox->RemoveDrive(pDrive);
    apDrives.append(pDrive);
    pDrive->pBox = this;
    // Only a modified drive marks the box; an unmodified one joins without changing the mark.
    if (pDrive->IsModified())
        SetModified(true);
    return true;
}

OxPhysDrive *OxBox::RemoveDrive(OxPhysDrive *pDrive)
{
    // A null drive, a drive of another box or one missing from the list gives null and changes
    // nothing. On success the caller holds the drive, which is no longer deleted with the box.
    if (!pDrive || pDrive->pBox != this || apDrives.isEmpty())
        return nullptr;
    const qsizetype index = apDrives.indexOf(pDrive);
    if (index < 0)
        return nullptr;
    ForgetDrive(pDrive);
    apDrives.removeAt(index);
    pDrive->pBox = nullptr;
    SetModified(true);
    return pDrive;
}

void OxBox::DeleteAllDrives()
{
    // Each drive is unlinked and loses its back pointer before delete, so it no longer names this
    // box while it is destroyed.
    while (!apDrives.isEmpty()) {
        OxPhysDrive *pDrive = apDrives.takeFirst();
        ForgetDrive(pDrive);
        pDrive->pBox = nullptr;
        delete pDrive;
    }
    // Marks the box modified even when it had no drives.
    SetModified(true);
}

unsigned OxBox::GetNumLogicalVolumes() const
{
    return unsigned(apLogicalVolumes.size());
}

OxLogicalVolume *OxBox::GetLogicalVolumeAt(int index) const
{
    // A negative or too-large index gives null, which ends a volume walk.
    return index >= 0 && index < apLogicalVolumes.size() ? apLogicalVolumes.at(index) : nullptr;
}

OxLogicalVolume *OxBox::GetLogicalVolume(int volumeId) const
{
    for (OxLogicalVolume *pVolume : apLogicalVolumes) {
        if (pVolume->GetId() == volumeId)
            return pVolume;
    }
    return nullptr;
}

OxLogicalVolume *OxBox::FirstLogicalVolume()
{
    iVolumeCursor = 0;
    return GetLogicalVolumeAt(iVolumeCursor);
}

OxLogicalVolume *OxBox::NextLogicalVolume()
{
    if (iVolumeCursor < apLogicalVolumes.size())
        ++iVolumeCursor;
    return GetLogicalVolumeAt(iVolumeCursor);
}

bool OxBox::AddLogicalVolume(OxLogicalVolume *pVolume)
{
    if (!pVolume)
        return false;
    // Same rule as for drives, except that volumes have no count limit.
    if (OxLogicalVolume *pSameId = GetLogicalVolume(pVolume->GetId()))
        return pSameId == pVolume;
    if (pVolume->pBox)
        pVolume->pBox->RemoveLogicalVolume(pVolume);
    apLogicalVolumes.append(pVolume);
    pVolume->pBox = this;
    if (pVolume->IsModified())
        SetModified(true);
    return true;
}

OxLogicalVolume *OxBox::RemoveLogicalVolume(OxLogicalVolume *pVolume, int *pError)
{
    // Error codes: 0 success, 1 null volume, 2 volume of another box, 3 box without volumes, 4
    // volume not in the list. pError may be null.
    int error = 0;
    qsizetype index = -1;
    if (!pVolume)
        error = 1;
    else if (pVolume->pBox != this)
        error = 2;
    else if (apLogicalVolumes.isEmpty())
        error = 3;
    else if ((index = apLogicalVolumes.indexOf(pVolume)) < 0)
        error = 4;
    if (pError)
        *pError = error;
    if (error != 0)
        return nullptr;

    // Members leave their drives and the hot-spare link is cut before the volume leaves the list.
    ForgetLogicalVolume(pVolume);
    apLogicalVolumes.removeAt(index);
    pVolume->pBox = nullptr;
    SetModified(true);
    return pVolume;
}

void OxBox::DeleteAllLogicalVolumes()
{
    // Each volume is unlinked and loses its back pointer before delete; the box is marked modified
    // even when the list was empty.
    while (!apLogicalVolumes.isEmpty()) {
        OxLogicalVolume *pVolume = apLogicalVolumes.takeFirst();
        ForgetLogicalVolume(pVolume);
        pVolume->pBox = nullptr;
        delete pVolume;
    }
    SetModified(true);
}

OxPhysPartition *OxBox::GetRebuildingPartition() const
{
    // Returns the rebuilding partition of the first such drive in list order, so only one is
    // reported even if several drives rebuild.
    for (const OxPhysDrive *pDrive : apDrives) {
        if (OxPhysPartition *pPartition = pDrive->GetRebuildingPartition())
            return pPartition;
    }
    return nullptr;
}
