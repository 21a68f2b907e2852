/*
 * Models one stretch of a logical volume built from up to MAX_MEMBERS physical partitions, each
 * held at a fixed position in apMembers. Membership is a two-way link: the slot points at the
 * partition and the partition's pPartialVolume points back, and SetMember, RemoveMember,
 * ReplaceMember and the destructor keep both sides in step. The extent is not stored but derived
 * from the chain: a partial volume starts one chunk past the end of the previous one in its
 * logical volume, and its end comes from its members' capacity. Setting the modified flag marks
 * the owning logical volume, while clearing it clears the members. XML carries each member as a PP
 * child that is resolved back to a partition on one of the box's drives.
 */
#include "OxPartialVolume.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

#include <utility>

namespace {

constexpr quint32 NOT_GIVEN = 4294967295u;

} // namespace

OxPartialVolume::OxPartialVolume() = default;

OxPartialVolume::OxPartialVolume(const OxPartialVolume &other)
    : OxObject(other)
    , id(other.id)
    , mode(other.mode)
{
}

// Leaves the logical volume first so its list no longer points here; each slot is nulled before
// its partition is deleted, and the back link is cleared so the partition is destroyed as
// belonging to no partial volume.
OxPartialVolume::~OxPartialVolume()
{
    if (pLogicalVolume)
        pLogicalVolume->RemovePartialVolume(this);
    for (OxPhysPartition *&pMember : apMembers) {
        OxPhysPartition *pPartition = std::exchange(pMember, nullptr);
        if (!pPartition)
            continue;
        if (pPartition->pPartialVolume == this)
            pPartition->pPartialVolume = nullptr;
        delete pPartition; // leaves its drive
    }
}

int OxPartialVolume::GetType() const
{
    return TYPE_PARTIAL_VOLUME;
}

QString OxPartialVolume::GetClassName() const
{
    return QStringLiteral("OxPartialVolume");
}

// Any mode outside the five known ones, including a negative value, reads as "Unknown".
QString OxPartialVolume::GetModeName(int volumeMode)
{
    switch (volumeMode) {
    case MODE_BYPASS:
        return QStringLiteral("Bypass");
    case MODE_RAID0:
        return QStringLiteral("RAID0/Fast/Striping");
    case MODE_RAID1:
        return QStringLiteral("RAID1/Safe/Mirror");
    case MODE_NORMAL:
        return QStringLiteral("Normal/Big/Concat");
    case MODE_RAID10:
        return QStringLiteral("RAID10/SafeAndFast/MirrorPlusStriping");
    default:
        return QStringLiteral("Unknown");
    }
}

// Start and end are recomputed from the chain at write time and written in both decimal and hex.
// Empty positions are skipped, so the PVPosn values can have gaps, e.g. members at 0 and 2 only.
QTextStream &OxPartialVolume::WriteXml(QTextStream &stream)
{
    const quint64 start = GetStartLBA();
    const quint64 end = GetEndLBA();
    stream << "\t\t\t<OxPartialVolume" << OxXml::Attr("id", OxXml::UInt(quint32(id)))
           << OxXml::Attr("mode", OxXml::Int(mode)) << OxXml::Attr("StartLBA", OxXml::UInt64(start))
           << OxXml::Attr("EndLBA", OxXml::UInt64(end))
           << OxXml::Attr("StartLBA_hex", OxXml::Hex(start))
           << OxXml::Attr("EndLBA_hex", OxXml::Hex(end)) << ">\n";
    for (unsigned position = 0; position < MAX_MEMBERS; ++position) {
        const OxPhysPartition *pMember = apMembers[position];
        if (!pMember)
            continue;
        const quint64 memberStart = pMember->GetStartLBA();
        stream << "\t\t\t\t<PP " << OxXml::Attr("PVPosn", OxXml::UInt(position))
               << OxXml::Attr("DriveId", OxXml::UInt(quint32(pMember->GetDriveId())))
               << OxXml::Attr("StartLBA", OxXml::UInt64(memberStart))
               << OxXml::Attr("StartLBA_hex", OxXml::Hex(memberStart)) << "/>\n";
    }
    stream << "\t\t\t</OxPartialVolume>\n\n";
    return stream;
}

bool OxPartialVolume::SetModified(bool bModified)
{
    // An unchanged flag returns false here, which also ends the propagation up or down.
    if (!OxObject::SetModified(bModified))
        return false;
    if (bModified) {
        if (pLogicalVolume)
            pLogicalVolume->SetModified(true);
    } else {
        for (OxPhysPartition *pMember : apMembers) {
            if (pMember)
                pMember->SetModified(false);
        }
    }
    return true;
}

// The id goes through SetId, so an id already used in the same logical volume is ignored and the
// old one stays; the mode is taken as given, and unknown attributes are skipped.
bool OxPartialVolume::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        if (OxXml::Is(attribute, "id"))
            SetId(int(OxXml::ToUInt(value)));
        else if (OxXml::Is(attribute, "mode"))
            mode = int(OxXml::ToUInt(value));
        else if (OxXml::Is(attribute, "Modified"))
            Modified = OxXml::ToFlag(value);
    }
    return true;
}

// A PP element is linked only if this partial volume already sits in a logical volume inside a
// box, and that box already has the drive with the partition; otherwise the element is dropped.
// The call always returns true.
bool OxPartialVolume::HandleUnknownElement(
    const QString &name, const QXmlStreamAttributes &attributes)
{
    if (name != QLatin1String("PP"))
        return true;

    quint32 driveId = NOT_GIVEN;
    quint32 position = NOT_GIVEN;
    quint64 start = NOT_GIVEN; // 2^32 - 1, as the member writer never gives
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (OxXml::Is(attribute, "DriveId"))
            driveId = OxXml::ToUInt(attribute.value());
        else if (OxXml::Is(attribute, "PVPosn"))
            position = OxXml::ToUInt(attribute.value());
        else if (OxXml::Is(attribute, "StartLBA"))
            start = OxXml::ToUInt64(attribute.value());
    }
    // DriveId and StartLBA are required; a missing PVPosn is allowed.
    if (driveId == NOT_GIVEN || start == NOT_GIVEN)
        return true;

    const OxBox *pBox = GetBox();
    const OxPhysDrive *pDrive = pBox ? pBox->GetDrive(int(driveId)) : nullptr;
    if (!pDrive)
        return true;
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
        // A hot spare is never a member.
        if (pPartition->GetType() == TYPE_HOT_SPARE_PARTITION || pPartition->GetStartLBA() != start)
            continue;
        // The first non-hot-spare partition at that start decides: if it already belongs to a
        // partial volume it is left where it is, and the search stops anyway.
        if (!pPartition->GetPartialVolume())
            SetMember(pPartition, int(position)); // NOT_GIVEN reads as -1: first free
        break;
    }
    return true;
}

OxPartialVolume *OxPartialVolume::Clone() const
{
    // Going through the factory lets an installed subclass supply the copy.
    return OxObjectFactory::Instance()->CopyPartialVolume(*this);
}

bool OxPartialVolume::SetLogicalVolume(OxLogicalVolume *pVolume)
{
    if (pVolume == pLogicalVolume)
        return true;
    // Attaching is done by the logical volume's AddPartialVolume, and detaching by
    // RemovePartialVolume.
    if (pVolume)
        return pVolume->AddPartialVolume(this);
    pLogicalVolume->RemovePartialVolume(this);
    return true;
}

OxBox *OxPartialVolume::GetBox() const
{
    return pLogicalVolume ? pLogicalVolume->GetBox() : nullptr;
}

bool OxPartialVolume::SetId(int newId)
{
    // The lookup includes this partial volume, so setting the id it already has is refused;
    // outside a logical volume any id is accepted.
    if (pLogicalVolume && pLogicalVolume->GetPartialVolume(newId))
        return false;
    id = newId;
    return true;
}

unsigned OxPartialVolume::GetNumMembers() const
{
    // Counts filled slots only, e.g. members at positions 0 and 2 give 2.
    unsigned count = 0;
    for (const OxPhysPartition *pMember : apMembers) {
        if (pMember)
            ++count;
    }
    return count;
}

OxPhysPartition *OxPartialVolume::GetMember(unsigned position) const
{
    return position < MAX_MEMBERS ? apMembers[position] : nullptr;
}

bool OxPartialVolume::SetMember(OxPhysPartition *pPartition, int position)
{
    // A hot spare can never become a member.
    if (pPartition && pPartition->GetType() == TYPE_HOT_SPARE_PARTITION)
        return false;
    if (position == -1) {
        // The first free position; a full set refuses rather than evicts.
        position = 0;
        while (position < MAX_MEMBERS && apMembers[position])
            ++position;
        if (position == MAX_MEMBERS)
            return false;
    }
    // The unsigned comparison also refuses negatives other than -1, e.g. -2 becomes a huge value.
    if (unsigned(position) >= unsigned(MAX_MEMBERS))
        return false;

    // The displaced partition is only unlinked, not deleted.
    if (OxPhysPartition *pOld = std::exchange(apMembers[position], nullptr)) {
        if (pOld->pPartialVolume == this)
            pOld->pPartialVolume = nullptr;
    }
    if (!pPartition)
        return true;
    // A partition moving from another position in this same volume is removed from its old slot
    // here, so it is never held twice.
    if (pPartition->pPartialVolume)
        pPartition->pPartialVolume->RemoveMember(pPartition);
    apMembers[position] = pPartition;
    pPartition->pPartialVolume = this;
    // Only a modified partition marks this volume; linking an unmodified one leaves the flag
    // alone.
    if (pPartition->IsModified())
        SetModified(true);
    return true;
}

void OxPartialVolume::RemoveMember(OxPhysPartition *pPartition)
{
    if (!pPartition)
        return;
    // Only the first matching slot is cleared, and the volume is marked modified even when the
    // partition wasn't found.
    for (OxPhysPartition *&pMember : apMembers) {
        if (pMember == pPartition) {
            pMember = nullptr;
            break;
        }
    }
    if (pPartition->pPartialVolume == this)
        pPartition->pPartialVolume = nullptr;
    SetModified(true);
}

void OxPartialVolume::ReplaceMember(OxPhysPartition *pOld, OxPhysPartition *pNew)
{
    if (!pOld || (pNew && pNew->GetType() == TYPE_HOT_SPARE_PARTITION))
        return;
    // The new partition takes the old one's position; unlike SetMember, it isn't removed from a
    // partial volume it already belongs to, and only its back link is redirected here.
    for (OxPhysPartition *&pMember : apMembers) {
        if (pMember != pOld)
            continue;
        pMember = pNew;
        if (pOld && pOld->pPartialVolume == this)
            pOld->pPartialVolume = nullptr;
        if (pNew)
            pNew->pPartialVolume = this;
        SetModified(true);
        return;
    }
}

OxPartialVolume *OxPartialVolume::GetPreviousPartialVolume() const
{
    if (!pLogicalVolume)
        return nullptr;
    OxPartialVolume *pPrevious = nullptr;
    // Partial volumes are looked up by id 0 to count-1, not by list position, skipping missing
    // ids; with ids 0, 1 and 3 the count is 3, id 3 is never reached, and the result is null.
    for (unsigned i = 0; i < pLogicalVolume->GetNumPartialVolumes(); ++i) {
        OxPartialVolume *pCandidate = pLogicalVolume->GetPartialVolume(int(i));
        if (pCandidate == this)
            return pPrevious;
        if (pCandidate)
            pPrevious = pCandidate;
    }
    return nullptr;
}

quint64 OxPartialVolume::GetStartLBA() const
{
    // An empty partial volume starts at 0 whatever precedes it.
    if (GetNumMembers() == 0)
        return 0;
    const OxPartialVolume *pPrevious = GetPreviousPartialVolume();
    // Each start depends on the previous end, so the computation walks back along the chain to the
    // first partial volume.
    return pPrevious ? pPrevious->GetEndLBA() + SECTORS_PER_CHUNK : 0;
}

quint64 OxPartialVolume::GetCapacity() const
{
    quint64 sum = 0;
    for (const OxPhysPartition *pMember : apMembers) {
        if (pMember)
            sum += pMember->GetCapacity();
    }
    // A mirrored set counts half its members' total, rounded down: two members of 1000 sectors
    // give 1000.
    return IsMirrored() ? sum >> 1 : sum;
}

quint64 OxPartialVolume::GetEndLBA() const
{
    const unsigned numMembers = GetNumMembers();
    if (numMembers == 0)
        return 0;
    quint64 capacity = 0;
    if (numMembers == 1) {
        // A single member counts in full, in every mode.
        if (!apMembers[0])
            return 0;
        capacity = apMembers[0]->GetCapacity();
    } else {
        capacity = GetCapacity();
    }
    // An empty extent ends where it starts instead of one chunk before.
    const quint64 start = GetStartLBA();
    // With chunk size C, start S and capacity 10C, the end is S+9C: the first sector of the last
    // chunk, so the next partial volume starts exactly at S+10C.
    return capacity < SECTORS_PER_CHUNK ? start : start + capacity - SECTORS_PER_CHUNK;
}
