/*
 * Sizes and places the hot-spare stretch of a drive from the volumes it protects. AddVolume and
 * RemoveVolume keep the list of protected volumes and each volume's hot-spare drive in step.
 * GetCapacity sums the member capacities of those volumes per drive slot and takes the largest
 * sum. PlaceAtEndOfDrive turns that capacity into a start measured back from the drive's end, and
 * GetStartLBA recomputes it on every call.
 */
#include "OxHotSparePartition.h"

#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxSizes.h"
#include "OxXmlFormat.h"

#include <QTextStream>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Adds each member's capacity to the sum of the drive slot it lies on.
void AddVolumeShares(const OxLogicalVolume *pVolume, std::array<quint64, MAX_NUM_DRIVES> &sums)
{
    for (unsigned i = 0; i < pVolume->GetNumPartialVolumes(); ++i) {
        const OxPartialVolume *pPartial = pVolume->GetPartialVolumeAt(int(i));
        if (!pPartial)
            continue;
        for (unsigned position = 0; position < OxPartialVolume::MAX_MEMBERS; ++position) {
            const OxPhysPartition *pMember = pPartial->GetMember(position);
            // Empty member positions, members on no drive (id -1) and members on a slot at or
            // beyond MAX_NUM_DRIVES add nothing.
            const int slot = pMember ? pMember->GetDriveId() : -1;
            if (slot >= 0 && slot < MAX_NUM_DRIVES)
                sums[size_t(slot)] += pMember->GetCapacity();
        }
    }
}

} // namespace

OxHotSparePartition::OxHotSparePartition() = default;

OxHotSparePartition::OxHotSparePartition(const OxHotSparePartition &other)
    : OxPhysPartition(other)
{
}

OxHotSparePartition::~OxHotSparePartition()
{
    // The drive no longer lists this partition, so clearing the volumes'
    // hot-spare drive finds nothing more to remove there.
    const QList<OxLogicalVolume *> apProtected = std::exchange(apVolumes, {});
    for (OxLogicalVolume *pVolume : apProtected)
        pVolume->SetHotSpareDrive(nullptr);
}

int OxHotSparePartition::GetType() const
{
    return TYPE_HOT_SPARE_PARTITION;
}

QString OxHotSparePartition::GetClassName() const
{
    return QStringLiteral("OxHotSparePartition");
}

QTextStream &OxHotSparePartition::WriteXml(QTextStream &stream)
{
    // Each protected volume is written as a Volumes child that carries only its id. Reading
    // ignores these children, and the link is rebuilt from each volume's hotspare attribute.
    stream << "\t\t\t<OxHotSparePartition" << OxXml::Attr("StartLBA", OxXml::UInt64(GetStartLBA()))
           << OxXml::Attr("EndLBA", OxXml::UInt64(GetEndLBA()))
           << OxXml::Attr("Status", OxXml::Int(GetStatus()))
           << OxXml::Attr("RebuildProgress", OxXml::Double(GetRebuildProgress()))
           << OxXml::Attr("Modified", OxXml::Flag(Modified)) << ">\n";
    for (const OxLogicalVolume *pVolume : std::as_const(apVolumes))
        stream << "\t\t\t\t<Volumes id='" << OxXml::UInt(quint32(pVolume->GetId())) << "' />\n";
    stream << "\t\t\t</OxHotSparePartition>\n";
    return stream;
}

bool OxHotSparePartition::HandleUnknownElement(const QString &, const QXmlStreamAttributes &)
{
    return true;
}

OxPhysPartition *OxHotSparePartition::Clone() const
{
    return OxObjectFactory::Instance()->CopyHotSparePartition(*this);
}

quint64 OxHotSparePartition::GetStartLBA() const
{
    // Placement is derived state: the partition is never const itself.
    const_cast<OxHotSparePartition *>(this)->PlaceAtEndOfDrive();
    return StartLBA;
}

quint64 OxHotSparePartition::GetCapacity() const
{
    return GetCapacityWithVolume(nullptr);
}

bool OxHotSparePartition::BindToVolume(int, int)
{
    return false;
}

quint64 OxHotSparePartition::GetCapacityWithVolume(const OxLogicalVolume *pVolume) const
{
    // Example: volume A with members of 100 on slots 0 and 1, and volume B with 50 on slot 0, give
    // sums of 150 and 100, so the capacity is 150. A volume passed in adds its shares without
    // being added, which tells what the capacity would be with it.
    std::array<quint64, MAX_NUM_DRIVES> sums {};
    for (const OxLogicalVolume *pProtected : apVolumes)
        AddVolumeShares(pProtected, sums);
    if (pVolume)
        AddVolumeShares(pVolume, sums);
    return *std::max_element(sums.begin(), sums.end());
}

unsigned OxHotSparePartition::GetNumVolumes() const
{
    return unsigned(apVolumes.size());
}

OxLogicalVolume *OxHotSparePartition::GetVolumeAt(int index) const
{
    return index >= 0 && index < apVolumes.size() ? apVolumes.at(index) : nullptr;
}

bool OxHotSparePartition::ContainsVolume(const OxLogicalVolume *pVolume) const
{
    return pVolume && apVolumes.contains(const_cast<OxLogicalVolume *>(pVolume));
}

bool OxHotSparePartition::AddVolume(OxLogicalVolume *pVolume)
{
    // Null and an already protected volume change nothing and still answer true. Appending before
    // SetHotSpareDrive means any re-entry for this volume stops at this check.
    if (!pVolume || ContainsVolume(pVolume))
        return true;
    apVolumes.append(pVolume);
    pVolume->SetHotSpareDrive(GetDrive());
    if (pVolume->IsModified())
        SetModified(true);
    return true;
}

void OxHotSparePartition::RemoveVolume(OxLogicalVolume *pVolume)
{
    if (!ContainsVolume(pVolume))
        return;
    // The volume leaves the list before its hot-spare drive is cleared, so a call back for it
    // finds nothing to remove.
    apVolumes.removeAll(pVolume);
    if (pVolume->IsModified())
        SetModified(true);
    pVolume->SetHotSpareDrive(nullptr);
}

void OxHotSparePartition::PlaceAtEndOfDrive()
{
    const OxPhysDrive *pOwner = GetDrive();
    // Without a drive, the stored extent is left as it was.
    if (!pOwner)
        return;
    // A drive too small for what the spare protects (an unplugged drive has
    // capacity 0) gets a clamped extent rather than a wrapped one.
    const quint64 driveCapacity = pOwner->GetCapacity();
    const quint64 capacity = GetCapacity();
    // The end depends only on the drive: for a drive of capacity C it is C minus
    // SECTORS_PER_CHUNK, or 0 when C is smaller. With a drive of 1000 and a capacity of 300 the
    // start is 700; a capacity of 1200 clamps it to 0.
    EndLBA = driveCapacity >= SECTORS_PER_CHUNK ? driveCapacity - SECTORS_PER_CHUNK : 0;
    StartLBA = driveCapacity >= capacity ? driveCapacity - capacity : 0;
}
