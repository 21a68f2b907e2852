/*
 * Turns a box's volume layout into text lines for guiBoxLayout::Same to compare. Describe walks
 * the drive slots, skips empty ones, and writes one line per partition through HotSpareLine or
 * MemberLine; both begin with the Extent text of drive id and start-end LBA. A partition missing
 * either its partial volume or its logical volume is written as free.
 */
#include "guiBoxLayout.h"

#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"

namespace {

QString Extent(const OxPhysDrive &drive, const OxPhysPartition &partition)
{
    return QStringLiteral("drive %1 %2-%3")
        .arg(drive.GetId())
        .arg(partition.GetStartLBA())
        .arg(partition.GetEndLBA());
}

QString HotSpareLine(const OxPhysDrive &drive, const OxHotSparePartition &spare)
{
    QStringList volumes;
    for (unsigned i = 0; i < spare.GetNumVolumes(); ++i) {
        // Null volume entries are left out of the list rather than printed.
        if (const OxLogicalVolume *pVolume = spare.GetVolumeAt(int(i)))
            volumes << QString::number(pVolume->GetId());
    }
    // Ids sort as strings, so volumes 2 and 10 give "10,2"; the order the spare holds them in does
    // not change the line.
    volumes.sort();
    return Extent(drive, spare) + QStringLiteral(" hot spare for ")
        + volumes.join(QLatin1Char(','));
}

QString MemberLine(const OxPhysDrive &drive, const OxPhysPartition &partition)
{
    const OxPartialVolume *pPart = partition.GetPartialVolume();
    const OxLogicalVolume *pVolume = partition.GetLogicalVolume();
    if (!pPart || !pVolume)
        return Extent(drive, partition) + QStringLiteral(" free");
    return Extent(drive, partition)
        + QStringLiteral(" volume %1 part %2 mode %3")
              .arg(pVolume->GetId())
              .arg(pPart->GetId())
              .arg(pPart->GetMode());
}

} // namespace

QStringList guiBoxLayout::Describe(const OxBox &box)
{
    QStringList lines;
    lines << QStringLiteral("volumes %1").arg(box.GetNumLogicalVolumes());
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        const OxPhysDrive *pDrive = box.GetDrive(slot);
        if (!pDrive)
            continue;
        for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
            const OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
            // The type tag alone chooses the line, and the static cast relies on that tag matching
            // the object.
            if (pPartition->GetType() == OxObject::TYPE_HOT_SPARE_PARTITION)
                lines << HotSpareLine(
                    *pDrive, *static_cast<const OxHotSparePartition *>(pPartition));
            else
                lines << MemberLine(*pDrive, *pPartition);
        }
    }
    return lines;
}
