/*
 * Builds a system of emulated boxes and turns it into the XML text a configuration command writes.
 * NewSystem gives each box a drive model and a storage mode in rotation, lets the volume policy
 * lay the box out, and marks a rebuild in some boxes. SnapshotSentence wraps that system in a
 * command and writes it as text. WireBytes frames the text for sending.
 */
#include "BenchSnapshot.h"

#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxObjectFactory.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxPolicy.h"
#include "OxSizes.h"
#include "OxSystem.h"

#include <QTextStream>

namespace {

// One drive type: its name, the prefix of every serial made from it, and its capacity in sectors.
struct DriveModel
{
    const char *pName;
    const char *pSerialPrefix;
    quint64 uiSectors;
};

const DriveModel aModels[] = {
    { "WDC WD5000AAKS-00A7B0", "WD-WCASY", 976773168ULL },
    { "ST31000528AS", "9VP", 1953525168ULL },
    { "Hitachi HDS722020ALA330", "JK1101B9", 3907029168ULL },
};

// Mostly modes with a hot spare, as sites that buy five-slot boxes run them.
const int aModes[] = {
    OxPolicy::MODE_SAFE,
    OxPolicy::MODE_SAFE_FAST,
    OxPolicy::MODE_SAFE_BIG,
    OxPolicy::MODE_SAFE,
    OxPolicy::MODE_FAST,
    OxPolicy::MODE_JBOD,
};

void AddDrives(OxBox *pBox, int iBox)
{
    // Boxes cycle through the three models, so box 4 gets aModels[1].
    const DriveModel &model = aModels[iBox % 3];
    for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        OxPhysDrive *pDrive = OxObjectFactory::Instance()->NewPhysDrive(pBox);
        // A serial is the prefix followed by the drive's number counted over all boxes, padded to
        // eight digits; with five slots, box 2 slot 1 is number 11, written 00000011.
        const QString serial = QLatin1String(model.pSerialPrefix)
            + QString::number(iBox * MAX_NUM_DRIVES + slot).rightJustified(8, QLatin1Char('0'));
        pDrive->SetSerialNumber(serial);
        pDrive->SetExpectedSerialNumber(serial);
        pDrive->SetModelName(QLatin1String(model.pName));
        pDrive->SetPluggedIn(true);
        pDrive->SetReadyForAction(true);
        pDrive->SetActualCapacity(model.uiSectors);
        // The usable capacity is the sector count taken through chunks and back, so it agrees with
        // chunk counts, while the actual capacity keeps the raw count.
        pDrive->SetCapacity(ChunksToSectors(SectorsToChunks(model.uiSectors)));
    }
}

// One mirror member of the box catching up with its partner.
void MarkRebuilding(OxBox *pBox, int iBox)
{
    for (unsigned d = 0; d < pBox->GetNumDrives(); ++d) {
        OxPhysDrive *pDrive = pBox->GetDrive(int(d));
        for (unsigned p = 0; p < pDrive->GetNumPartitions(); ++p) {
            OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(p));
            // Only plain physical partitions with a mirror partner qualify; the first one found is
            // marked and the search ends there.
            if (pPartition->GetType() == OxObject::TYPE_PHYS_PARTITION
                && pPartition->GetMirrorPartner()) {
                pPartition->SetStatus(OxPhysPartition::STATUS_REBUILDING);
                // Box 3 gets 15.5 and box 13 gets 25.5.
                pPartition->SetRebuildProgress(12.5 + iBox % 80);
                return;
            }
        }
    }
}

} // namespace

namespace BenchSnapshot {

OxSystem *NewSystem(int iNumBoxes, int iVariant)
{
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    OxSystem *pSystem = pFactory->NewSystem(nullptr);
    pSystem->SetName(QStringLiteral("storage-host-01"));
    OxPolicy policy;
    for (int i = 0; i < iNumBoxes; ++i) {
        OxBox *pBox = pFactory->NewBox(pSystem);
        pBox->SetSerialNumber(
            QStringLiteral("OX") + QString::number(i).rightJustified(6, QLatin1Char('0')));
        pBox->SetMicrocodeVersion0(QStringLiteral("1.1a"));
        pBox->SetMicrocodeVersion1(QStringLiteral("1.19"));
        pBox->SetICRevisionNum(QStringLiteral("Tarsel rev 1.0 (8810)"));
        // Readings run from 31 to 42, and iVariant shifts them: box 0 with variant 5 reads 36.
        pBox->SetTemperature(31 + (i + iVariant) % 12);
        AddDrives(pBox, i);
        QString errorText;
        // Modes rotate over the six entries; a refusal ends the whole process through qFatal
        // rather than returning a smaller snapshot.
        if (!policy.ApplyMode(pBox, aModes[i % 6], errorText))
            qFatal("The volume policy refused a benchmark box");
        if (i % 10 == 3)
            MarkRebuilding(pBox, i);
    }
    return pSystem;
}

QString SnapshotSentence(int iNumBoxes, int iVariant)
{
    OxConfigCmd command;
    command.SetObject(NewSystem(iNumBoxes, iVariant), true);
    command.SetRebuildPolicy(OxCommand::REBUILD_IF_NEEDED);
    QString text;
    QTextStream stream(&text);
    command.WriteXml(stream);
    // QTextStream buffers its output, so without the flush the returned text could be missing its
    // end.
    stream.flush();
    return text;
}

QByteArray WireBytes(const QString &sentence)
{
    return (sentence + QLatin1Char('\n')).toUtf8();
}

} // namespace BenchSnapshot
