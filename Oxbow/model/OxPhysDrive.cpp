/*
 * Models one drive slot of a box and the partitions on it. The drive owns its partitions in a list
 * kept sorted by start sector: AddPartition and InsertSorted keep the order on insert, and
 * SortPartitions restores it when the hot spare changes. FindSpace, GetFreeCapacity and
 * GetCapacityAfterLastPartition use that order and the partitions' extents to answer sizing
 * questions. At most one partition is the hot spare, which holds the protected logical volumes and
 * is deleted when the last one leaves. Setting Modified passes up to the box, clearing it passes
 * down to the partitions, and a shared cursor serves FirstPartition/NextPartition.
 */
#include "OxPhysDrive.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

#include <algorithm>
#include <limits>

namespace {

bool IsHotSpare(const OxPhysPartition *pPartition)
{
    return pPartition->GetType() == OxObject::TYPE_HOT_SPARE_PARTITION;
}

// First sector behind a partition. An extent that would wrap past the top of
// the sector space counts as reaching to its end.
quint64 EndOf(const OxPhysPartition *pPartition)
{
    const quint64 start = pPartition->GetStartLBA();
    // EndLBA is the first sector of the last chunk, so one chunk is added: start 0 and EndLBA
    // 0x100000 give 0x200000, two chunks.
    const quint64 end = pPartition->GetEndLBA() + SECTORS_PER_CHUNK;
    return end < start ? std::numeric_limits<quint64>::max() : end;
}

} // namespace

OxPhysDrive::OxPhysDrive() = default;

OxPhysDrive::OxPhysDrive(const OxPhysDrive &other)
    : OxObject(other)
    , SerialNumber(other.SerialNumber)
    , ExpectedSerialNumber(other.ExpectedSerialNumber)
    , ModelName(other.ModelName)
    , PluggedIn(other.PluggedIn)
    , ReadyForAction(other.ReadyForAction)
    , Capacity(other.Capacity)
    , ActualCapacity(other.ActualCapacity)
{
}

OxPhysDrive::~OxPhysDrive()
{
    // Each partition's drive link is cleared before it is deleted, so its destructor does not call
    // RemovePartition on this list while the loop is emptying it.
    while (!apPartitions.isEmpty()) {
        OxPhysPartition *pPartition = apPartitions.takeFirst();
        pPartition->pDrive = nullptr;
        delete pPartition;
    }
    if (pBox)
        pBox->RemoveDrive(this);
}

int OxPhysDrive::GetType() const
{
    return TYPE_PHYS_DRIVE;
}

QString OxPhysDrive::GetClassName() const
{
    return QStringLiteral("OxPhysDrive");
}

QTextStream &OxPhysDrive::WriteXml(QTextStream &stream)
{
    // Partitions are written nested inside the drive element, in their sorted order.
    stream << "\t\t<OxPhysDrive" << OxXml::Attr("id", OxXml::UInt(quint32(id)))
           << OxXml::Attr("SerialNumber", OxXml::Text(SerialNumber))
           << OxXml::Attr("ExpectedSerialNumber", OxXml::Text(ExpectedSerialNumber))
           << OxXml::Attr("ModelName", OxXml::Text(ModelName))
           << OxXml::Attr("PluggedIn", OxXml::Flag(PluggedIn))
           << OxXml::Attr("ReadyForAction", OxXml::Flag(ReadyForAction))
           << OxXml::Attr("Capacity", OxXml::UInt64(Capacity))
           << OxXml::Attr("ActualCapacity", OxXml::UInt64(ActualCapacity))
           << OxXml::Attr("Capacity_GB", OxXml::GB(Capacity))
           << OxXml::Attr("ActualCapacity_GB", OxXml::GB(ActualCapacity))
           << OxXml::Attr("Modified", OxXml::Flag(Modified)) << ">\n\n";
    for (int i = 0; i < apPartitions.size(); ++i)
        apPartitions.at(i)->WriteXml(stream);
    stream << "\t\t</OxPhysDrive>\n\n";
    return stream;
}

bool OxPhysDrive::SetModified(bool bModified)
{
    // Stops when the base call returns false. Setting true goes up to the box, clearing goes down
    // to every partition, so the flags of a whole subtree can be reset from one call.
    if (!OxObject::SetModified(bModified))
        return false;
    if (bModified) {
        if (pBox)
            pBox->SetModified(true);
    } else {
        for (int i = 0; i < apPartitions.size(); ++i)
            apPartitions.at(i)->SetModified(false);
    }
    return true;
}

bool OxPhysDrive::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    bool bResult = true;
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        if (OxXml::Is(attribute, "SerialNumber")) {
            SerialNumber = OxXml::ToText(value);
        } else if (OxXml::Is(attribute, "ExpectedSerialNumber")) {
            ExpectedSerialNumber = OxXml::ToText(value);
        } else if (OxXml::Is(attribute, "ModelName")) {
            ModelName = OxXml::ToText(value);
        } else if (OxXml::Is(attribute, "id")) {
            const int newId = int(OxXml::ToUInt(value));
            // Drives arrive in slot order, each already counted in its box:
            // an id at or above the count would leave a gap.
            const bool bContiguous
                = !pBox || (newId >= 0 && unsigned(newId) < pBox->GetNumDrives());
            if (!bContiguous || !SetId(newId))
                bResult = false;
        } else if (OxXml::Is(attribute, "PluggedIn")) {
            PluggedIn = OxXml::ToFlag(value);
        } else if (OxXml::Is(attribute, "ReadyForAction")) {
            ReadyForAction = OxXml::ToFlag(value);
        } else if (OxXml::Is(attribute, "Modified")) {
            Modified = OxXml::ToFlag(value);
        } else if (OxXml::Is(attribute, "Capacity")) {
            Capacity = OxXml::ToUInt64(value);
        } else if (OxXml::Is(attribute, "ActualCapacity")) {
            ActualCapacity = OxXml::ToUInt64(value);
        }
    }
    // A drive in a box must end up in a slot.
    if (pBox && (id < 0 || id >= MAX_NUM_DRIVES))
        bResult = false;
    return bResult;
}

OxPhysDrive *OxPhysDrive::Clone() const
{
    // The copy comes with no partitions; the partition clones are added one by one, so
    // AddPartition sorts them again.
    OxPhysDrive *pClone = OxObjectFactory::Instance()->CopyPhysDrive(*this);
    for (int i = 0; i < apPartitions.size(); ++i)
        pClone->AddPartition(apPartitions.at(i)->Clone());
    return pClone;
}

bool OxPhysDrive::SetId(int newId)
{
    if (newId == id)
        return true;
    if (newId < 0 || newId >= MAX_NUM_DRIVES)
        return false;
    if (pBox && pBox->GetDrive(newId))
        return false;
    id = newId;
    return true;
}

bool OxPhysDrive::SetBox(OxBox *pNewBox)
{
    // Joining goes through the box's AddDrive, which decides whether the drive is accepted.
    // Passing null leaves the current box, after which the assert expects the box to have cleared
    // pBox.
    if (pNewBox)
        return pNewBox->AddDrive(this);
    if (pBox)
        pBox->RemoveDrive(this);
    OX_ASSERT(pBox == 0);
    return true;
}

unsigned OxPhysDrive::GetNumPartitions() const
{
    return unsigned(apPartitions.size());
}

OxPhysPartition *OxPhysDrive::GetPartitionAt(int index) const
{
    return index >= 0 && index < apPartitions.size() ? apPartitions.at(index) : nullptr;
}

OxPhysPartition *OxPhysDrive::FindPartition(quint64 startLBA) const
{
    for (OxPhysPartition *pPartition : apPartitions) {
        if (pPartition->GetStartLBA() == startLBA)
            return pPartition;
    }
    return nullptr;
}

OxPhysPartition *OxPhysDrive::FirstPartition()
{
    iPartitionCursor = 0;
    return GetPartitionAt(iPartitionCursor);
}

// The cursor stops at size(), so calls past the end keep returning null instead of running on. The
// cursor belongs to the drive, so two walks over the same drive at once disturb each other.
OxPhysPartition *OxPhysDrive::NextPartition()
{
    if (iPartitionCursor < apPartitions.size())
        ++iPartitionCursor;
    return GetPartitionAt(iPartitionCursor);
}

int OxPhysDrive::GetPartitionIndex(const OxPhysPartition *pPartition) const
{
    if (!pPartition)
        return -1;
    return int(apPartitions.indexOf(const_cast<OxPhysPartition *>(pPartition)));
}

void OxPhysDrive::InsertSorted(OxPhysPartition *pPartition)
{
    // Behind every partition that starts at or before the new one, so equal
    // starts keep the order in which they were added.
    const quint64 start = pPartition->GetStartLBA();
    int index = 0;
    // Example: starts 0, 4, 4, 9 and a new start 4 give index 3, between the second 4 and the 9.
    while (index < apPartitions.size() && apPartitions.at(index)->GetStartLBA() <= start)
        ++index;
    apPartitions.insert(index, pPartition);
}

void OxPhysDrive::SortPartitions()
{
    // A stable sort, so partitions with equal starts keep the order InsertSorted gave them.
    std::stable_sort(apPartitions.begin(), apPartitions.end(),
        [](const OxPhysPartition *pLeft, const OxPhysPartition *pRight) {
            return pLeft->GetStartLBA() < pRight->GetStartLBA();
        });
}

bool OxPhysDrive::AddPartition(OxPhysPartition *pPartition)
{
    if (!pPartition)
        return false;
    // A second hot spare is refused, but passing the drive's own hot spare again is allowed, so
    // SetStartLBA can re-insert it.
    if (IsHotSpare(pPartition)) {
        const OxHotSparePartition *pHotSpare = GetHotSparePartition(false);
        if (pHotSpare && pHotSpare != pPartition)
            return false;
    }
    // Also covers a partition already on this drive, as SetStartLBA does it: it is taken out and
    // put back at its new sorted place.
    if (pPartition->pDrive)
        pPartition->pDrive->RemovePartition(pPartition);
    // Linked first: a hot spare places itself at the end of its drive when
    // its start is asked for.
    pPartition->pDrive = this;
    InsertSorted(pPartition);
    if (pPartition->IsModified())
        SetModified(true);
    return true;
}

OxPhysPartition *OxPhysDrive::RemovePartition(OxPhysPartition *pPartition)
{
    // Returns null for a partition of another drive or none. Only the list entry and the back link
    // are undone; the caller owns the returned partition.
    if (!pPartition || pPartition->pDrive != this || apPartitions.isEmpty())
        return nullptr;
    const qsizetype index = apPartitions.indexOf(pPartition);
    if (index < 0)
        return nullptr;
    apPartitions.removeAt(index);
    pPartition->pDrive = nullptr;
    return pPartition;
}

quint64 OxPhysDrive::GetFreeCapacity(bool bActual) const
{
    quint64 used = 0;
    for (const OxPhysPartition *pPartition : apPartitions) {
        const quint64 capacity = pPartition->GetCapacity();
        // The sum saturates at the largest quint64 instead of wrapping, so a huge partition extent
        // cannot make the drive look empty.
        used = capacity > std::numeric_limits<quint64>::max() - used
            ? std::numeric_limits<quint64>::max()
            : used + capacity;
    }
    const quint64 total = bActual ? ActualCapacity : Capacity;
    // Clamped at 0: partitions using 10 chunks on an 8-chunk drive report no free space instead of
    // a wrapped value.
    return used > total ? 0 : total - used;
}

quint64 OxPhysDrive::GetHotSpareCapacity() const
{
    for (const OxPhysPartition *pPartition : apPartitions) {
        if (IsHotSpare(pPartition))
            return pPartition->GetCapacity();
    }
    return 0;
}

quint64 OxPhysDrive::GetCapacityAfterLastPartition() const
{
    quint64 lastEnd = 0;
    for (const OxPhysPartition *pPartition : apPartitions) {
        // The hot spare is left out, so only the space after the last ordinary partition is
        // counted. Example: Capacity 10 chunks and ordinary partitions ending at 6 chunks give 4
        // chunks.
        if (!IsHotSpare(pPartition))
            lastEnd = std::max(lastEnd, EndOf(pPartition));
    }
    return lastEnd >= Capacity ? 0 : Capacity - lastEnd;
}

bool OxPhysDrive::FindSpace(quint64 size, quint64 &start, bool bAllowDropHotSpare, bool bUseActual)
{
    quint64 candidate = 0;
    OxPhysPartition *pHotSpare = nullptr;
    for (int i = 0; i < apPartitions.size(); ++i) {
        OxPhysPartition *pPartition = apPartitions.at(i);
        if (IsHotSpare(pPartition)) {
            // The hot spare is taken as the upper limit only when its capacity is no larger than
            // the drive's Capacity; otherwise the search runs up to the drive's capacity.
            if (GetHotSpareCapacity() <= Capacity)
                pHotSpare = pPartition;
            continue;
        }
        const quint64 partitionStart = pPartition->GetStartLBA();
        // Gaps are checked in start order, and candidate is moved past each partition. Example
        // with chunks: partitions at [0,2) and [5,6), size 3. The first gives a 0 gap and
        // candidate 2, and the second gives a gap of 3, so start is 2.
        if (partitionStart >= candidate && partitionStart - candidate >= size) {
            start = candidate;
            return true;
        }
        candidate = std::max(candidate, EndOf(pPartition));
    }

    const quint64 limit
        = pHotSpare ? pHotSpare->GetStartLBA() : (bUseActual ? ActualCapacity : Capacity);
    // Guards the unsigned subtraction below when partitions already reach past the limit.
    if (candidate > limit)
        return false;
    if (limit - candidate >= size) {
        start = candidate;
        return true;
    }
    if (!bAllowDropHotSpare || !pHotSpare)
        return false;
    // Dropping the hot spare is only allowed when the request fits below the nominal Capacity,
    // whatever bUseActual says; the hot spare is then deleted.
    if (candidate > Capacity || Capacity - candidate < size)
        return false;
    start = candidate;
    delete RemovePartition(pHotSpare);
    return true;
}

OxHotSparePartition *OxPhysDrive::GetHotSparePartition(bool bCreate)
{
    // Read through a const view so the loop in this non-const method does not make the QList
    // detach.
    for (OxPhysPartition *pPartition : std::as_const(apPartitions)) {
        if (IsHotSpare(pPartition))
            return static_cast<OxHotSparePartition *>(pPartition);
    }
    if (!bCreate)
        return nullptr;
    // The new hot spare is made with no owner and joins this drive through AddPartition, which
    // also places it in the sorted list.
    OxHotSparePartition *pHotSpare = OxObjectFactory::Instance()->NewHotSparePartition(nullptr);
    AddPartition(pHotSpare);
    return pHotSpare;
}

bool OxPhysDrive::AddProtectedVolume(OxLogicalVolume *pVolume)
{
    if (!pVolume)
        return false;
    OxHotSparePartition *pHotSpare = GetHotSparePartition(true);
    OX_ASSERT(pHotSpare != 0);
    pHotSpare->AddVolume(pVolume);
    // The list is sorted again after the hot spare's contents change, because the hot spare works
    // out its own start.
    SortPartitions();
    if (pHotSpare->IsModified())
        SetModified(true);
    return true;
}

void OxPhysDrive::RemoveProtectedVolume(OxLogicalVolume *pVolume)
{
    if (!pVolume)
        return;
    OxHotSparePartition *pHotSpare = GetHotSparePartition(false);
    if (!pHotSpare || !pHotSpare->ContainsVolume(pVolume))
        return;
    pHotSpare->RemoveVolume(pVolume);
    // The hot spare lives only while it protects a volume. The drive is marked modified even when
    // the hot spare stays.
    if (pHotSpare->GetNumVolumes() == 0)
        delete RemovePartition(pHotSpare);
    SetModified(true);
}

quint64 OxPhysDrive::GetCapacityForVolume(const OxLogicalVolume *pVolume) const
{
    quint64 sum = 0;
    for (const OxPhysPartition *pPartition : apPartitions) {
        // A null volume counts nothing, so partitions that belong to no volume never add to the
        // sum.
        if (pVolume && pPartition->GetLogicalVolume() == pVolume)
            sum += pPartition->GetCapacity();
    }
    return sum;
}

unsigned OxPhysDrive::GetNumLogicalVolumes() const
{
    QList<const OxLogicalVolume *> apSeen;
    for (const OxPhysPartition *pPartition : apPartitions) {
        const OxLogicalVolume *pVolume = pPartition->GetLogicalVolume();
        // Collects distinct volumes in a list; each partition adds a volume at most once.
        if (pVolume && !apSeen.contains(pVolume))
            apSeen.append(pVolume);
    }
    return unsigned(apSeen.size());
}

OxPhysPartition *OxPhysDrive::GetRebuildingPartition() const
{
    for (OxPhysPartition *pPartition : apPartitions) {
        if (pPartition->GetStatus() == OxPhysPartition::STATUS_REBUILDING)
            return pPartition;
    }
    return nullptr;
}

double OxPhysDrive::GetRebuildProgress() const
{
    const OxPhysPartition *pPartition = GetRebuildingPartition();
    // Reports only the first rebuilding partition in start order. A drive with nothing rebuilding
    // reports 100, as if complete.
    return pPartition ? pPartition->GetRebuildProgress() : 100.0;
}
