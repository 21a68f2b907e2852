/*
 * Models one partition: an extent on a drive and its membership in a partial volume. The drive
 * keeps its partitions sorted, so SetStartLBA takes the partition out and puts it back around the
 * change. Membership goes through OxPartialVolume::SetMember and RemoveMember, and both links are
 * undone on destruction. Setting Modified passes up to the drive and the partial volume. When read
 * from XML, the partition finds its partial volume by ids through drive, box and logical volume.
 */
#include "OxPhysPartition.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxSizes.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxPhysPartition::OxPhysPartition() = default;

OxPhysPartition::OxPhysPartition(const OxPhysPartition &other)
    : OxObject(other)
    , StartLBA(other.StartLBA)
    , EndLBA(other.EndLBA)
    , Status(other.Status)
    , RebuildProgress(other.RebuildProgress)
{
}

OxPhysPartition::~OxPhysPartition()
{
    // The partition leaves both owners, so neither keeps a pointer to a deleted partition.
    if (pDrive)
        pDrive->RemovePartition(this);
    if (pPartialVolume)
        pPartialVolume->RemoveMember(this);
}

int OxPhysPartition::GetType() const
{
    return TYPE_PHYS_PARTITION;
}

QString OxPhysPartition::GetClassName() const
{
    return QStringLiteral("OxPhysPartition");
}

QTextStream &OxPhysPartition::WriteXml(QTextStream &stream)
{
    const OxLogicalVolume *pVolume = GetLogicalVolume();
    // Unbound partitions write -1 for both ids.
    const int logicalVolumeId = pVolume ? pVolume->GetId() : -1;
    const int partialVolumeId = pPartialVolume ? pPartialVolume->GetId() : -1;
    stream << "\t\t\t<OxPhysPartition" << OxXml::Attr("StartLBA", OxXml::UInt64(StartLBA))
           << OxXml::Attr("EndLBA", OxXml::UInt64(EndLBA))
           << OxXml::Attr("StartLBA_GB", OxXml::GB(StartLBA))
           << OxXml::Attr("EndLBA_GB", OxXml::GB(EndLBA))
           << OxXml::Attr("Capacity_GB", OxXml::GB(GetCapacity()))
           << OxXml::Attr("Status", OxXml::Int(Status))
           << OxXml::Attr("RebuildProgress", OxXml::Double(RebuildProgress))
           << OxXml::Attr("Modified", OxXml::Flag(Modified))
           << OxXml::Attr("LogicalVolumeID", OxXml::Int(logicalVolumeId))
           << OxXml::Attr("PartialVolumeID", OxXml::Int(partialVolumeId)) << "/>\n";
    return stream;
}

bool OxPhysPartition::SetModified(bool bModified)
{
    if (!OxObject::SetModified(bModified))
        return false;
    if (bModified) {
        if (pDrive)
            pDrive->SetModified(true);
        if (pPartialVolume)
            pPartialVolume->SetModified(true);
    }
    return true;
}

bool OxPhysPartition::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    int partialVolumeId = -1;
    int logicalVolumeId = -1;
    // The result is ignored: inside a box the volumes come after the drives,
    // and the member children make the binding.
    const auto bindWhenComplete = [&]() {
        // Called after either id is read, so binding happens once both are known, whatever their
        // order in the element.
        if (partialVolumeId != -1 && logicalVolumeId != -1)
            BindToVolume(partialVolumeId, logicalVolumeId);
    };
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        if (OxXml::Is(attribute, "StartLBA")) {
            // If the partition is already on a drive, this re-inserts it at its sorted place.
            SetStartLBA(OxXml::ToUInt64(value));
        } else if (OxXml::Is(attribute, "EndLBA")) {
            SetEndLBA(OxXml::ToUInt64(value));
        } else if (OxXml::Is(attribute, "Status")) {
            SetStatus(OxXml::ToInt(value));
        } else if (OxXml::Is(attribute, "RebuildProgress")) {
            SetRebuildProgress(OxXml::ToDouble(value));
        } else if (OxXml::Is(attribute, "PartialVolumeID")) {
            partialVolumeId = OxXml::ToInt(value);
            bindWhenComplete();
        } else if (OxXml::Is(attribute, "LogicalVolumeID")) {
            logicalVolumeId = OxXml::ToInt(value);
            bindWhenComplete();
        } else if (OxXml::Is(attribute, "Modified")) {
            Modified = OxXml::ToFlag(value);
        }
    }
    return true;
}

OxPhysPartition *OxPhysPartition::Clone() const
{
    return OxObjectFactory::Instance()->CopyPhysPartition(*this);
}

quint64 OxPhysPartition::GetStartLBA() const
{
    return StartLBA;
}

void OxPhysPartition::SetStartLBA(quint64 start)
{
    // The partition is taken out before StartLBA changes and added back after, so InsertSorted
    // compares the new value. AddPartition can also mark the drive modified.
    if (OxPhysDrive *pOwner = pDrive) {
        pOwner->RemovePartition(this);
        StartLBA = start;
        pOwner->AddPartition(this);
    } else {
        StartLBA = start;
    }
}

quint64 OxPhysPartition::GetEndLBA() const
{
    return EndLBA;
}

void OxPhysPartition::SetEndLBA(quint64 end)
{
    EndLBA = end;
}

quint64 OxPhysPartition::GetCapacity() const
{
    // Inclusive of the last chunk: EndLBA equal to StartLBA gives one chunk, 0x100000 sectors;
    // start 0 and EndLBA 0x200000 give three chunks.
    return EndLBA - StartLBA + SECTORS_PER_CHUNK;
}

void OxPhysPartition::SetCapacity(quint64 size)
{
    // Only EndLBA moves, so the drive's sort order by start stays valid without re-inserting.
    EndLBA = StartLBA + size - SECTORS_PER_CHUNK;
}

bool OxPhysPartition::IsAvailable() const
{
    // False without a drive, for an unplugged drive, and for a failed partition; a rebuilding
    // partition counts as available.
    return Status != STATUS_FAILED && pDrive && pDrive->IsPluggedIn();
}

bool OxPhysPartition::BindToVolume(int partialVolumeId, int logicalVolumeId)
{
    const OxBox *pBox = GetBox();
    const OxLogicalVolume *pVolume = pBox ? pBox->GetLogicalVolume(logicalVolumeId) : nullptr;
    OxPartialVolume *pPartial = pVolume ? pVolume->GetPartialVolume(partialVolumeId) : nullptr;
    if (!pPartial)
        return false;
    pPartialVolume = pPartial;
    return true;
}

bool OxPhysPartition::SetDrive(OxPhysDrive *pNewDrive)
{
    if (pNewDrive == pDrive)
        return true;
    // AddPartition first takes the partition off its old drive, so moving between drives is this
    // one call.
    if (pNewDrive)
        return pNewDrive->AddPartition(this);
    pDrive->RemovePartition(this);
    OX_ASSERT(pDrive == 0);
    return true;
}

int OxPhysPartition::GetDriveId() const
{
    return pDrive ? pDrive->GetId() : -1;
}

OxBox *OxPhysPartition::GetBox() const
{
    return pDrive ? pDrive->GetBox() : nullptr;
}

bool OxPhysPartition::SetPartialVolume(OxPartialVolume *pVolume, int position)
{
    // Position rules and the refusal of hot spares are those of SetMember.
    if (pVolume)
        return pVolume->SetMember(this, position);
    if (pPartialVolume)
        pPartialVolume->RemoveMember(this);
    return true;
}

OxLogicalVolume *OxPhysPartition::GetLogicalVolume() const
{
    return pPartialVolume ? pPartialVolume->GetLogicalVolume() : nullptr;
}

OxPhysPartition *OxPhysPartition::GetMirrorPartner() const
{
    if (!pPartialVolume)
        return nullptr;
    const int mode = pPartialVolume->GetMode();
    if (mode != OxPartialVolume::MODE_RAID1 && mode != OxPartialVolume::MODE_RAID10)
        return nullptr;
    for (unsigned position = 0; position < OxPartialVolume::MAX_MEMBERS; ++position) {
        if (pPartialVolume->GetMember(position) == this)
            return pPartialVolume->GetMember(position ^ 1u);
    }
    return nullptr;
}
