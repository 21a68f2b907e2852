// Checking a box configuration from outside before any of it reaches the
// chip: it must be a layout the map table can record as it stands, on the
// drives the box really has.

#include "HardwareInterface.h"

#include "MapTable.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr int MAX_VOLUME_ID = 15; // a nibble in the map table and hot-spare record
constexpr quint64 MAX_CHUNK = (quint64(1) << 28) - 1; // map-table fields hold 28 bits

struct Extent
{
    quint64 uiStart;
    quint64 uiEnd; // first sector past the extent
};

QString Tr(const char *text)
{
    return QCoreApplication::translate("HardwareInterface", text);
}

bool Refuse(QString *pError, const QString &reason)
{
    if (pError)
        *pError = reason;
    return false;
}

bool Refuse(QString *pError, const char *reason)
{
    return Refuse(pError, Tr(reason));
}

QString Number(qint64 value)
{
    return QString::number(value);
}

// What the checks take as true of the drive in a slot: the daemon's own
// reading of the box when there is one, else the box's own claims.
struct SlotFacts
{
    const OxPhysDrive *pKnownDrive = nullptr;
    bool bPresent = false;
    quint64 uiCapacity = 0;
};

SlotFacts FactsOf(const OxPhysDrive *pDrive, const OxBox *pKnown)
{
    SlotFacts facts;
    const OxPhysDrive *pSource = pKnown ? pKnown->GetDrive(pDrive->GetId()) : pDrive;
    facts.pKnownDrive = pKnown ? pSource : nullptr;
    facts.bPresent = pSource && pSource->IsPluggedIn();
    facts.uiCapacity = facts.bPresent ? pSource->GetActualCapacity() : 0;
    return facts;
}

// A drive that is not there keeps the members it had for when it returns,
// but takes no new ones.
bool IsKnownMember(const OxPhysDrive *pKnownDrive, quint64 uiStart, quint64 uiEnd)
{
    if (!pKnownDrive)
        return false;
    for (unsigned i = 0; i < pKnownDrive->GetNumPartitions(); ++i) {
        const OxPhysPartition *pPartition = pKnownDrive->GetPartitionAt(int(i));
        if (pPartition && pPartition->GetType() != OxObject::TYPE_HOT_SPARE_PARTITION
            && pPartition->GetStartLBA() == uiStart && pPartition->GetEndLBA() == uiEnd)
            return true;
    }
    return false;
}

// The extent of one member on its drive, after the checks that make the map
// table carry it faithfully.
bool CheckMember(OxBox *pBox, const OxBox *pKnown, OxPartialVolume *pPartialVolume,
    OxPhysPartition *pPartition, std::vector<Extent> aExtents[MAX_NUM_DRIVES], QString *pError)
{
    if (pPartition->GetType() == OxObject::TYPE_HOT_SPARE_PARTITION)
        return Refuse(pError, "a hot-spare partition is named as a volume member");
    OxPhysDrive *pDrive = pPartition->GetDrive();
    if (!pDrive || pDrive->GetBox() != pBox)
        return Refuse(pError, "a volume member lies on no drive of the box");
    const int iDriveId = pDrive->GetId();
    if (iDriveId < 0 || iDriveId >= MAX_NUM_DRIVES)
        return Refuse(pError, "a drive id is outside 0 to 4");
    const int iStatus = pPartition->GetStatus();
    if (iStatus < OxPhysPartition::STATUS_NORMAL || iStatus > OxPhysPartition::STATUS_FAILED)
        return Refuse(pError,
            Tr("a volume member on drive %1 has the status %2, not 0 to 2")
                .arg(Number(iDriveId), Number(iStatus)));

    // A bypass member is the whole drive, whatever the drive reports; an
    // empty slot keeps its bypass volume so that volume k stays on drive k.
    if (pPartialVolume->GetMode() == OxPartialVolume::MODE_BYPASS) {
        aExtents[iDriveId].push_back({ 0, std::numeric_limits<quint64>::max() });
        return true;
    }

    const quint64 uiStart = pPartition->GetStartLBA();
    const quint64 uiEnd = pPartition->GetEndLBA();
    if (uiStart % SECTORS_PER_CHUNK != 0 || uiEnd % SECTORS_PER_CHUNK != 0)
        return Refuse(pError, "a volume member is not made of whole chunks");
    if (uiEnd < uiStart)
        return Refuse(pError, "a volume member ends before it starts");
    if (SectorsToChunks(uiEnd) > MAX_CHUNK)
        return Refuse(pError, "a volume member lies beyond what the map table can address");
    const SlotFacts facts = FactsOf(pDrive, pKnown);
    if (facts.bPresent) {
        if (uiEnd >= facts.uiCapacity || facts.uiCapacity - uiEnd < SECTORS_PER_CHUNK)
            return Refuse(pError,
                Tr("a volume member extends past the end of drive %1").arg(Number(iDriveId)));
    } else if (!pKnown || !IsKnownMember(facts.pKnownDrive, uiStart, uiEnd)) {
        // Without the daemon's reading the box's own claims stand.
        if (pKnown)
            return Refuse(pError,
                Tr("a volume member lies on slot %1, where no drive is present")
                    .arg(Number(iDriveId)));
    }
    aExtents[iDriveId].push_back({ uiStart, uiEnd + SECTORS_PER_CHUNK });
    return true;
}

// Members as the map table stores them: at positions 0 to count - 1, in a
// number the entry's drive utilisation can say (1, 2 or 4) and the RAID type
// needs, and of one size where the chip splits the volume evenly.
bool CheckMembers(const OxLogicalVolume *pVolume, const OxPartialVolume *pPartialVolume,
    QString *pError)
{
    const QString volume = Number(pVolume->GetId());
    const int iMode = pPartialVolume->GetMode();
    unsigned uiCount = 0;
    for (unsigned uiPosition = 0; uiPosition < OxPartialVolume::MAX_MEMBERS; ++uiPosition) {
        if (!pPartialVolume->GetMember(uiPosition))
            continue;
        if (uiPosition != uiCount)
            return Refuse(pError,
                Tr("volume %1 has a member at position %2 after an empty position")
                    .arg(volume, Number(uiPosition)));
        ++uiCount;
    }

    bool bCountFits = false;
    switch (iMode) {
    case OxPartialVolume::MODE_BYPASS:
    case OxPartialVolume::MODE_NORMAL:
        bCountFits = uiCount == 1;
        break;
    // A stripe or mirror left with one member (its other drive lost) reads
    // back as it was written.
    case OxPartialVolume::MODE_RAID0:
        bCountFits = uiCount == 1 || uiCount == 2 || uiCount == 4;
        break;
    case OxPartialVolume::MODE_RAID1:
        bCountFits = uiCount == 1 || uiCount == 2;
        break;
    case OxPartialVolume::MODE_RAID10:
        bCountFits = uiCount == 4;
        break;
    default:
        return Refuse(pError,
            Tr("volume %1 has a partial volume of the unknown mode %2").arg(volume, Number(iMode)));
    }
    if (!bCountFits)
        return Refuse(pError,
            Tr("volume %1 has a partial volume of mode %2 with %3 members, which the map table "
               "cannot hold (1 for a bypass or concatenated piece, 1, 2 or 4 for a stripe, "
               "1 or 2 for a mirror, 4 for a mirrored stripe)")
                .arg(volume, Number(iMode), Number(uiCount)));

    if (uiCount > 1) {
        const quint64 uiSize = pPartialVolume->GetMember(0)->GetCapacity();
        for (unsigned uiPosition = 1; uiPosition < uiCount; ++uiPosition) {
            if (pPartialVolume->GetMember(uiPosition)->GetCapacity() != uiSize)
                return Refuse(pError, Tr("the members of a partial volume of volume %1 differ in size")
                                          .arg(volume));
        }
    }

    if (iMode == OxPartialVolume::MODE_BYPASS) {
        // The chip files a bypass entry under its drive's id.
        const OxPhysDrive *pDrive = pPartialVolume->GetMember(0)->GetDrive();
        if (pVolume->GetNumPartialVolumes() != 1 || !pDrive || pDrive->GetId() != pVolume->GetId())
            return Refuse(pError,
                Tr("bypass volume %1 must be the only piece of the volume whose id is its "
                   "drive's slot")
                    .arg(volume));
    }
    if (SectorsToChunks(pPartialVolume->GetEndLBA()) > MAX_CHUNK)
        return Refuse(pError,
            Tr("volume %1 is larger than the map table can address").arg(volume));
    return true;
}

// A hot spare stands in for a member that fails: it must hold none of the
// volume's own members, and, judged by the daemon's reading, be a drive
// that is there (or the volume's hot spare before, gone for now).
bool CheckHotSpare(const OxLogicalVolume *pVolume, const OxPhysDrive *pHotSpare,
    const OxBox *pKnown, QString *pError)
{
    const QString volume = Number(pVolume->GetId());
    const int iSlot = pHotSpare->GetId();
    for (int id = 0; id < int(pVolume->GetNumPartialVolumes()); ++id) {
        const OxPartialVolume *pPartialVolume = pVolume->GetPartialVolume(id);
        for (unsigned uiPosition = 0; pPartialVolume && uiPosition < OxPartialVolume::MAX_MEMBERS;
             ++uiPosition) {
            const OxPhysPartition *pMember = pPartialVolume->GetMember(uiPosition);
            if (pMember && pMember->GetDrive() == pHotSpare)
                return Refuse(pError,
                    Tr("volume %1 has its hot spare on drive %2, which holds a member of the "
                       "volume")
                        .arg(volume, Number(iSlot)));
        }
    }
    if (!pKnown || FactsOf(pHotSpare, pKnown).bPresent)
        return true;
    const OxLogicalVolume *pKnownVolume = pKnown->GetLogicalVolume(pVolume->GetId());
    const OxPhysDrive *pKnownSpare = pKnownVolume ? pKnownVolume->GetHotSpareDrive() : nullptr;
    if (pKnownSpare && pKnownSpare->GetId() == iSlot)
        return true;
    return Refuse(pError,
        Tr("volume %1 has its hot spare on slot %2, where no drive is present")
            .arg(volume, Number(iSlot)));
}

bool HasOverlap(std::vector<Extent> &extents)
{
    std::sort(extents.begin(), extents.end(),
        [](const Extent &a, const Extent &b) { return a.uiStart < b.uiStart; });
    for (size_t i = 1; i < extents.size(); ++i) {
        if (extents[i].uiStart < extents[i - 1].uiEnd)
            return true;
    }
    return false;
}

bool CheckDrives(OxBox *pBox, QString *pError)
{
    if (pBox->GetNumDrives() > unsigned(MAX_NUM_DRIVES))
        return Refuse(pError, "the box holds more than 5 drives");
    for (OxPhysDrive *pDrive = pBox->FirstDrive(); pDrive; pDrive = pBox->NextDrive()) {
        if (pDrive->GetId() < 0 || pDrive->GetId() >= MAX_NUM_DRIVES)
            return Refuse(pError, "a drive id is outside 0 to 4");
    }
    return true;
}

} // namespace

bool HardwareInterface::CheckConfiguration(OxBox *pBox, QString *pError, const OxBox *pKnown)
{
    if (!pBox)
        return Refuse(pError, "no box");
    if (!CheckDrives(pBox, pError))
        return false;
    if (pBox->GetNumLogicalVolumes() > unsigned(MAX_VOLUMES))
        return Refuse(pError, "the box holds more than 14 volumes");
    if (pBox->GetNumLogicalVolumes() == 0)
        return Refuse(pError, "the box has no volume, and the map table cannot record an empty box");

    std::vector<Extent> aExtents[MAX_NUM_DRIVES];
    QSet<int> volumeIds;
    int iEntries = 0;
    int iHotSpares = 0;
    for (int i = 0; i < int(pBox->GetNumLogicalVolumes()); ++i) {
        OxLogicalVolume *pVolume = pBox->GetLogicalVolumeAt(i);
        if (!pVolume)
            return Refuse(pError, "a volume is missing");
        if (pVolume->GetId() < 0 || pVolume->GetId() > MAX_VOLUME_ID)
            return Refuse(pError, "a volume id is outside 0 to 15");
        // The chip keeps entries by volume id: two volumes of one id merge.
        if (volumeIds.contains(pVolume->GetId()))
            return Refuse(pError, Tr("two volumes have the id %1").arg(Number(pVolume->GetId())));
        volumeIds.insert(pVolume->GetId());
        if (pVolume->GetNumPartialVolumes() == 0)
            return Refuse(pError,
                Tr("volume %1 has no partial volume").arg(Number(pVolume->GetId())));
        if (OxPhysDrive *pHotSpare = pVolume->GetHotSpareDrive()) {
            if (pHotSpare->GetBox() != pBox || pHotSpare->GetId() < 0
                || pHotSpare->GetId() >= MAX_NUM_DRIVES)
                return Refuse(pError, "a hot-spare drive is not a drive of the box");
            if (!CheckHotSpare(pVolume, pHotSpare, pKnown, pError))
                return false;
            ++iHotSpares;
        }
        for (int id = 0; id < int(pVolume->GetNumPartialVolumes()); ++id) {
            OxPartialVolume *pPartialVolume = pVolume->GetPartialVolume(id);
            if (!pPartialVolume)
                return Refuse(pError, "a partial volume is missing");
            ++iEntries;
            if (!CheckMembers(pVolume, pPartialVolume, pError))
                return false;
            for (unsigned uiPosition = 0; uiPosition < OxPartialVolume::MAX_MEMBERS; ++uiPosition) {
                OxPhysPartition *pMember = pPartialVolume->GetMember(uiPosition);
                if (pMember
                    && !CheckMember(pBox, pKnown, pPartialVolume, pMember, aExtents, pError))
                    return false;
            }
        }
    }
    if (iEntries > MapTable::NUM_ENTRIES)
        return Refuse(pError, "the volumes need more than 32 map entries");
    if (iHotSpares > MAX_HOT_SPARE_ENTRIES)
        return Refuse(pError, "more than 10 volumes have a hot spare");
    for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
        if (HasOverlap(aExtents[iSlot]))
            return Refuse(pError, Tr("volume members overlap on drive %1").arg(Number(iSlot)));
    }
    // Whatever else the table build would refuse, it refuses here, before a
    // rebuild is cancelled or a chip touched.
    MapTable trial(nullptr);
    if (!BuildMapTable(pBox, trial))
        return Refuse(pError, "the map table cannot record this layout");
    return true;
}
