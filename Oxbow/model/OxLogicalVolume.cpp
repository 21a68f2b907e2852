/*
 * A logical volume owns its partial volumes, may sit in one box and may be protected by one
 * hot-spare drive. Membership is kept on both sides. AddPartialVolume and RemovePartialVolume set
 * and clear each partial volume's back pointer, and SetHotSpareDrive registers the volume with the
 * drive. SetModified passes a set flag up to the box and a cleared flag down to the partial
 * volumes. Teardown order matters, because partitions on the box's drives may still point at a
 * partial volume that is going away.
 */
#include "OxLogicalVolume.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxLogicalVolume::OxLogicalVolume() = default;

// Only the flag and the id are copied. Clone adds copies of the partial volumes, and the box and
// the hot-spare drive stay unset.
OxLogicalVolume::OxLogicalVolume(const OxLogicalVolume &other)
    : OxObject(other)
    , id(other.id)
{
}

OxLogicalVolume::~OxLogicalVolume()
{
    // The hot spare lets go first. Each partial volume is then unlinked from stray partitions
    // while pBox is still set, and the box is left last.
    if (pHotSpareDrive)
        pHotSpareDrive->RemoveProtectedVolume(this);
    pHotSpareDrive = nullptr;
    while (!apPartialVolumes.isEmpty()) {
        OxPartialVolume *pPartialVolume = apPartialVolumes.takeFirst();
        ForgetStrayMemberships(pPartialVolume);
        pPartialVolume->pLogicalVolume = nullptr;
        delete pPartialVolume;
    }
    if (pBox)
        pBox->RemoveLogicalVolume(this);
}

int OxLogicalVolume::GetType() const
{
    return TYPE_LOGICAL_VOLUME;
}

QString OxLogicalVolume::GetClassName() const
{
    return QStringLiteral("OxLogicalVolume");
}

QTextStream &OxLogicalVolume::WriteXml(QTextStream &stream)
{
    stream << "\t\t<OxLogicalVolume" << OxXml::Attr("id", OxXml::UInt(quint32(id)));
    // The hotspare attribute carries the drive's id, which is its slot, and is written only when a
    // hot-spare drive is set.
    if (pHotSpareDrive)
        stream << OxXml::Attr("hotspare", OxXml::UInt(quint32(pHotSpareDrive->GetId())));
    stream << OxXml::Attr("Modified", OxXml::Flag(Modified)) << ">\n";
    for (int i = 0; i < apPartialVolumes.size(); ++i)
        apPartialVolumes.at(i)->WriteXml(stream);
    stream << "\t\t</OxLogicalVolume>\n\n";
    return stream;
}

bool OxLogicalVolume::SetModified(bool bModified)
{
    if (!OxObject::SetModified(bModified))
        return false;
    // Set flags travel up to the box and cleared flags down to the partial volumes; an early false
    // from the base stops both.
    if (bModified) {
        if (pBox)
            pBox->SetModified(true);
    } else {
        for (int i = 0; i < apPartialVolumes.size(); ++i)
            apPartialVolumes.at(i)->SetModified(false);
    }
    return true;
}

bool OxLogicalVolume::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        if (OxXml::Is(attribute, "id")) {
            // A refused id leaves the current id in place.
            SetId(int(OxXml::ToUInt(value)));
        } else if (OxXml::Is(attribute, "hotspare")) {
            // Registers with the drive's hot-spare partition, creating it
            // when the drive element carried none.
            if (pBox) {
                if (OxPhysDrive *pDrive = pBox->GetDrive(int(OxXml::ToUInt(value))))
                    SetHotSpareDrive(pDrive);
            }
        } else if (OxXml::Is(attribute, "Modified")) {
            // The flag is written straight to the field, so reading does not mark the box
            // modified.
            Modified = OxXml::ToFlag(value);
        }
    }
    return true;
}

OxLogicalVolume *OxLogicalVolume::Clone() const
{
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    OxLogicalVolume *pClone = pFactory->CopyLogicalVolume(*this);
    for (int i = 0; i < apPartialVolumes.size(); ++i) {
        const OxPartialVolume *pPV = apPartialVolumes.at(i);
        OX_ASSERT(pPV != 0);
        pClone->AddPartialVolume(pFactory->CopyPartialVolume(*pPV));
    }
    return pClone;
}

bool OxLogicalVolume::SetBox(OxBox *pNewBox)
{
    // A new box decides through AddLogicalVolume; null only leaves the current box.
    if (pNewBox)
        return pNewBox->AddLogicalVolume(this);
    if (pBox)
        pBox->RemoveLogicalVolume(this);
    OX_ASSERT(pBox == 0);
    return true;
}

bool OxLogicalVolume::SetId(int newId)
{
    // While the volume is in a box, any id that a volume of the box holds is refused, this
    // volume's own current id included.
    if (pBox && pBox->GetLogicalVolume(newId))
        return false;
    id = newId;
    return true;
}

void OxLogicalVolume::SetHotSpareDrive(OxPhysDrive *pDrive)
{
    if (pDrive == pHotSpareDrive)
        return;
    if (OxPhysDrive *pOld = pHotSpareDrive)
        pOld->RemoveProtectedVolume(this);
    pHotSpareDrive = pDrive;
    // The drive calls back with the same drive, which then does nothing.
    if (pDrive)
        pDrive->AddProtectedVolume(this);
}

unsigned OxLogicalVolume::GetNumPartialVolumes() const
{
    return unsigned(apPartialVolumes.size());
}

OxPartialVolume *OxLogicalVolume::GetPartialVolume(int partialId) const
{
    for (OxPartialVolume *pPartialVolume : apPartialVolumes) {
        if (pPartialVolume->GetId() == partialId)
            return pPartialVolume;
    }
    return nullptr;
}

OxPartialVolume *OxLogicalVolume::GetPartialVolumeAt(int index) const
{
    return index >= 0 && index < apPartialVolumes.size() ? apPartialVolumes.at(index) : nullptr;
}

bool OxLogicalVolume::AddPartialVolume(OxPartialVolume *pPartialVolume)
{
    if (!pPartialVolume)
        return false;
    // A partial volume with the same id answers true only when it is this very object; a different
    // one with that id is refused.
    if (OxPartialVolume *pSameId = GetPartialVolume(pPartialVolume->GetId()))
        return pSameId == pPartialVolume;
    // It is first taken from its previous logical volume, which marks that volume modified and
    // re-places that volume's hot spare, if it has one.
    if (pPartialVolume->pLogicalVolume)
        pPartialVolume->pLogicalVolume->RemovePartialVolume(pPartialVolume);
    apPartialVolumes.append(pPartialVolume);
    pPartialVolume->pLogicalVolume = this;
    if (pPartialVolume->IsModified())
        SetModified(true);
    return true;
}

OxPartialVolume *OxLogicalVolume::RemovePartialVolume(OxPartialVolume *pPartialVolume)
{
    if (!pPartialVolume || apPartialVolumes.isEmpty())
        return nullptr;
    const qsizetype index = apPartialVolumes.indexOf(pPartialVolume);
    if (index < 0)
        return nullptr;
    // Stray partitions are cleared before the partial volume leaves the list.
    ForgetStrayMemberships(pPartialVolume);
    apPartialVolumes.removeAt(index);
    // The back pointer is cleared only when it names this volume.
    if (pPartialVolume->pLogicalVolume == this)
        pPartialVolume->pLogicalVolume = nullptr;
    if (pHotSpareDrive) {
        // Its capacity, and with it its place, may have changed.
        OxHotSparePartition *pHSPP = pHotSpareDrive->GetHotSparePartition(false);
        OX_ASSERT(pHSPP != 0);
        pHSPP->PlaceAtEndOfDrive();
    }
    // Removal always marks the volume modified, and with it the box when there is one. The partial
    // volume is handed back undeleted.
    SetModified(true);
    return pPartialVolume;
}

OxPartialVolume *OxLogicalVolume::RemovePartialVolume(int partialId)
{
    return RemovePartialVolume(GetPartialVolume(partialId));
}

quint64 OxLogicalVolume::GetCapacity() const
{
    quint64 sum = 0;
    for (const OxPartialVolume *pPartialVolume : apPartialVolumes)
        sum += pPartialVolume->GetCapacity();
    return sum;
}

quint64 OxLogicalVolume::GetCapacityOnDrive(const OxPhysDrive *pDrive) const
{
    return pDrive ? pDrive->GetCapacityForVolume(this) : 0;
}

quint64 OxLogicalVolume::GetHotSpareDriveCapacity(const OxPhysDrive *pDrive, bool bInChunks) const
{
    if (!pDrive || pDrive != pHotSpareDrive)
        return 0;
    // Shifting right by 20 divides by 1,048,576 and rounds down: a capacity of 5,000,000 gives 4.
    return bInChunks ? pDrive->GetCapacity() >> 20 : pDrive->GetCapacity();
}

void OxLogicalVolume::ForgetStrayMemberships(OxPartialVolume *pPartialVolume) const
{
    // A partition read from XML can name a partial volume that does not hold
    // it; clear such references before the partial volume can go away.
    if (!pBox)
        return;
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        const OxPhysDrive *pDrive = pBox->GetDrive(slot);
        if (!pDrive)
            continue;
        for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
            OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
            if (pPartition->pPartialVolume != pPartialVolume)
                continue;
            // A partition that points at this partial volume keeps the pointer only when it fills
            // one of the MAX_MEMBERS positions; otherwise the pointer is cleared.
            bool bMember = false;
            for (unsigned position = 0; position < OxPartialVolume::MAX_MEMBERS; ++position)
                bMember = bMember || pPartialVolume->GetMember(position) == pPartition;
            if (!bMember)
                pPartition->pPartialVolume = nullptr;
        }
    }
}
