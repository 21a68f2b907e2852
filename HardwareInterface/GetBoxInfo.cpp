// The box inventory: everything the chip knows about its box, read into a new
// OxBox with its drives, partitions, volumes and hot spares.

#include "HardwareInterface.h"

#include "ByteOrder.h"
#include "CommandSector.h"
#include "DriveIdentityRecord.h"
#include "DriveInfoRecord.h"
#include "DriveStatusRecord.h"
#include "DriveStringRecord.h"
#include "HotSpareRecord.h"
#include "MapTable.h"
#include "Misc.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"

#include <QMutexLocker>

#include <cstring>
#include <memory>

namespace {

// Presence is read as four bytes, of which byte 1 holds the ready mask, bit n for slot n.
constexpr int PRESENCE_SIZE = 4;
constexpr int PRESENCE_MASK_BYTE = 1;
// Five calls reuse the last reading between queries; the identity block holds one 64-byte record
// per slot.
constexpr unsigned ENVIRONMENT_SKIPPED_CALLS = 5;
constexpr int IDENTITY_BLOCK_SIZE = DriveIdentityRecord::SIZE * MAX_NUM_DRIVES;

} // namespace

// Returns a new box that the caller owns, or null; on any early return the unique_ptr deletes the
// half-built box. Device status is checked again after each chip read, because a failed transfer
// marks the device failed instead of returning an error here.
OxBox *HardwareInterface::GetBoxInfo()
{
    if (GetDeviceStatus() != DEVICE_VALID)
        return nullptr;

    std::unique_ptr<OxBox> pBox(OxObjectFactory::Instance()->NewBox(nullptr));
    pBox->SetId(GetDriveNumber());

    pBox->SetICRevisionNum(GetChipRevision());
    if (GetDeviceStatus() == DEVICE_FAILED)
        return nullptr;
    pBox->SetMicrocodeVersion0(GetFirmwareVersion(0));
    pBox->SetMicrocodeVersion1(GetFirmwareVersion(1));

    // The chip is asked on the first call and then every sixth; in between
    // the box gets the chip's latest reading again (not what was last
    // broadcast, which can lag behind it).
    if (m_uiEnvironmentCountdown > 0) {
        // Trace: the first call finds 0, queries and sets 5; calls two to six count it from 5 down
        // to 0, and call seven queries again.
        --m_uiEnvironmentCountdown;
    } else {
        bool bSystemFanOK = true;
        bool bPowerSupplyFanOK = true;
        int iTemperature = 0;
        // A failed reading leaves the box its default values until the next.
        const bool bRead = GetEnvironmentStatus(bSystemFanOK, bPowerSupplyFanOK, iTemperature);
        m_bChipSystemFanOK = bSystemFanOK;
        m_bChipPowerSupplyFanOK = bPowerSupplyFanOK;
        // GetEnvironmentStatus reports both fans OK on failure, so the fans read as OK and only
        // the temperature is withheld, as NO_TEMPERATURE.
        m_iChipTemperature = bRead ? iTemperature : NO_TEMPERATURE;
        // m_iLastTemperature is seeded from the first good reading only; later readings leave it
        // alone here.
        if (bRead && m_iLastTemperature == NO_TEMPERATURE)
            m_iLastTemperature = iTemperature;
        m_uiEnvironmentCountdown = ENVIRONMENT_SKIPPED_CALLS;
    }
    pBox->SetSystemFanSpeedOK(m_bChipSystemFanOK);
    pBox->SetPowerSupplyFanSpeedOK(m_bChipPowerSupplyFanOK);
    if (m_iChipTemperature != NO_TEMPERATURE)
        pBox->SetTemperature(m_iChipTemperature);
    if (GetDeviceStatus() == DEVICE_FAILED)
        return nullptr;

    pBox->SetSerialNumber(GetBoxSerialNumber());
    if (GetDeviceStatus() == DEVICE_FAILED)
        return nullptr;

    // A failure in the drive, volume or hot-spare reads discards the whole box instead of
    // returning part of an inventory.
    if (!ReadLayout(pBox.get()))
        return nullptr;

    GetRebuildProgress(pBox.get());
    return pBox.release();
}

// A lighter inventory: id, serial number and layout, without revision, firmware versions,
// environment or rebuild progress.
OxBox *HardwareInterface::ReadLayout()
{
    if (GetDeviceStatus() != DEVICE_VALID)
        return nullptr;
    std::unique_ptr<OxBox> pBox(OxObjectFactory::Instance()->NewBox(nullptr));
    pBox->SetId(GetDriveNumber());
    pBox->SetSerialNumber(GetBoxSerialNumber());
    // The hot spares as the chip holds them now, not as last read.
    m_hotSpareEntries.clear();
    if (!ReadLayout(pBox.get()))
        return nullptr;
    return pBox.release();
}

// Order matters and stops at the first failure: bypass entries look up drives, and hot-spare
// entries count a drive's partitions, so drives come first and volumes before spares.
bool HardwareInterface::ReadLayout(OxBox *pBox)
{
    return ReadDrives(pBox) && ReadVolumes(pBox) && ReadHotSpareRecord(pBox);
}

bool HardwareInterface::ReadDriveInfo(uint uiSlot, DriveInfoRecord &record)
{
    if (uiSlot >= uint(MAX_NUM_DRIVES))
        return false;
    // The lock is held across RunCommand, which takes none itself, since the request and the reply
    // share m_pCommandSector.
    QMutexLocker locker(&m_lock);
    if (GetDeviceStatus() != DEVICE_VALID)
        return false;
    m_pCommandSector->Clear();
    // Each slot's record lies SLOT_STRIDE bytes after the previous one; the 88 bytes come back in
    // a single reply.
    m_pCommandSector->SetCommandAndAddress(CMD_READ_MEMORY, SPACE_DATA,
        ChipMap::DRIVE_INFO_RECORD + ChipMap::SLOT_STRIDE * uiSlot, DriveInfoRecord::SIZE);
    if (!RunCommand(true))
        return false;
    std::memcpy(record.Data(), m_pCommandSector->DataArea(), DriveInfoRecord::SIZE);
    return true;
}

// Used when a blank drive proves to have been pulled.
void HardwareInterface::MarkSlotEmpty(OxPhysDrive *pDrive)
{
    pDrive->SetPluggedIn(false);
    pDrive->SetReadyForAction(false);
    pDrive->SetCapacity(0);
    pDrive->SetActualCapacity(0);
    pDrive->SetSerialNumber(QString());
    pDrive->SetModelName(QString());
}

// The plugged-in flags are read before the ready mask: a drive inserted
// between the two reads then shows as ready, never as a drive that is
// plugged in but not ready (which would be taken for a replacement that
// cannot be used yet). One pulled between them shows plugged in without
// strings, which the blank-drive check settles.
bool HardwareInterface::ReadPresence(uchar &cPresenceMask, DriveStatusRecord &driveStatus)
{
    // Each read gets its own ReopenDevice/ReleaseDevice pair; the status record must arrive whole,
    // and the presence read must bring at least its four bytes.
    ReopenDevice();
    int iRead = ReadMemory(reinterpret_cast<char *>(driveStatus.Data()), DriveStatusRecord::SIZE,
        ChipMap::DRIVE_STATUS_RECORD, SPACE_DATA);
    ReleaseDevice();
    if (iRead != DriveStatusRecord::SIZE)
        return false;

    uchar presence[PRESENCE_SIZE] = {};
    ReopenDevice();
    iRead = ReadMemory(
        reinterpret_cast<char *>(presence), PRESENCE_SIZE, ChipMap::DRIVE_PRESENCE, SPACE_DATA);
    ReleaseDevice();
    if (iRead < PRESENCE_SIZE)
        return false;
    cPresenceMask = presence[PRESENCE_MASK_BYTE];
    return true;
}

// Builds the drives in three passes: presence, then capacities for plugged-in slots, then strings.
// Blank drives are then checked again, and expected serial numbers are filled in from the identity
// block.
bool HardwareInterface::ReadDrives(OxBox *pBox)
{
    if (GetDeviceStatus() != DEVICE_VALID)
        return false;

    uchar cPresenceMask = 0;
    DriveStatusRecord driveStatus;
    if (!ReadPresence(cPresenceMask, driveStatus))
        return false;

    // Five drives always, one per slot; a drive can be plugged in but not ready.
    for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
        std::unique_ptr<OxPhysDrive> pNewDrive(OxObjectFactory::Instance()->NewPhysDrive(nullptr));
        pNewDrive->SetId(iSlot);
        // Once AddDrive accepts the drive, the box holds it and the pointer is released; a refused
        // drive is deleted with the unique_ptr.
        if (!pBox->AddDrive(pNewDrive.get()))
            return false;
        OxPhysDrive *pDrive = pNewDrive.release();
        // A ready bit implies plugged in. For example, a mask of 0x05 makes slots 0 and 2 ready,
        // and the other slots count as plugged in only if their status flags say so.
        const bool bReady = (cPresenceMask >> iSlot) & 1;
        pDrive->SetReadyForAction(bReady);
        pDrive->SetPluggedIn(bReady || driveStatus.IsPluggedIn(uint(iSlot)));
    }

    for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
        OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        OX_ASSERT(pDrive != 0);
        if (!pDrive->IsPluggedIn())
            continue;
        DriveInfoRecord info;
        // A failed read leaves the record cleared, so the drive gets a capacity of 0.
        ReadDriveInfo(uint(iSlot), info);
        pDrive->SetActualCapacity(info.GetCapacity());
        // The actual capacity keeps the drive's own count; the capacity is passed through whole
        // chunks, the unit that volume entries use.
        pDrive->SetCapacity(ChunksToSectors(SectorsToChunks(info.GetCapacity())));
    }

    bool bAnyBlank = false;
    // One open serves all five string reads.
    ReopenDevice();
    for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
        OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        OX_ASSERT(pDrive != 0);
        DriveStringRecord strings;
        // Slots that are not plugged in keep the cleared record and get empty strings; they are
        // not blank, because HasBlankStrings needs a plugged-in drive.
        if (pDrive->IsPluggedIn()) {
            const int iRead
                = ReadMemory(reinterpret_cast<char *>(strings.Data()), DriveStringRecord::SIZE,
                    ChipMap::DRIVE_STRING_RECORD + ChipMap::SLOT_STRIDE * iSlot, SPACE_DATA);
            // A failed read skips the slot: its strings are not set and it is not counted as
            // blank.
            if (iRead < 1)
                continue;
            // The strings are stored 16-bit swapped; swapping the whole record puts both fields in
            // order before decoding.
            ByteSwapBuffer16(strings.Data(), DriveStringRecord::SIZE);
        }
        pDrive->SetSerialNumber(strings.GetSerialNumber());
        pDrive->SetModelName(strings.GetModelName());
        bAnyBlank = bAnyBlank || HasBlankStrings(pDrive);
    }
    ReleaseDevice();

    if (bAnyBlank && !SettleBlankDrives(pBox))
        return false;
    return ReadDriveIdentities(pBox);
}

// Blank only when plugged in and both strings are empty; one string alone is enough to count as
// identified.
bool HardwareInterface::HasBlankStrings(const OxPhysDrive *pDrive)
{
    return pDrive->IsPluggedIn() && pDrive->GetSerialNumber().isEmpty()
        && pDrive->GetModelName().isEmpty();
}

// A plugged-in drive without strings is either one the chip has not
// identified yet, or one pulled between the presence read and the string
// read. Only a second look at the presence tells them apart.
bool HardwareInterface::SettleBlankDrives(OxBox *pBox)
{
    uchar cPresenceMask = 0;
    DriveStatusRecord driveStatus;
    // If this second read fails, ReadDrives fails as a whole.
    if (!ReadPresence(cPresenceMask, driveStatus))
        return false;
    for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
        OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        if (!pDrive || !HasBlankStrings(pDrive))
            continue;
        const bool bStillThere
            = ((cPresenceMask >> iSlot) & 1) || driveStatus.IsPluggedIn(uint(iSlot));
        // Reported as a drive it would be taken for a new one; nothing can
        // be done with it until the chip knows it.
        if (bStillThere)
            pDrive->SetReadyForAction(false);
        else
            MarkSlotEmpty(pDrive);
    }
    return true;
}

bool HardwareInterface::ReadDriveIdentities(OxBox *pBox)
{
    uchar block[IDENTITY_BLOCK_SIZE] = {};
    ReopenDevice();
    const int iRead = ReadMemory(reinterpret_cast<char *>(block), IDENTITY_BLOCK_SIZE,
        ChipMap::DRIVE_IDENTITY_BLOCK, SPACE_EEPROM_BANK0);
    ReleaseDevice();
    // Anything short of the whole block fails, since every slot's record is read from it.
    if (iRead != IDENTITY_BLOCK_SIZE)
        return false;
    // Swapped once for all records, since each one is 16-bit swapped on the chip.
    ByteSwapBuffer16(block, IDENTITY_BLOCK_SIZE);

    // The block holds records for MAX_NUM_DRIVES slots only; more drives would read past it.
    if (pBox->GetNumDrives() > unsigned(MAX_NUM_DRIVES))
        return false;
    for (int iSlot = 0; iSlot < int(pBox->GetNumDrives()); ++iSlot) {
        OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        if (!pDrive)
            continue;
        DriveIdentityRecord identity;
        // Slot n's record starts at byte 64 × n; for example, slot 2 starts at byte 128.
        std::memcpy(
            identity.Data(), block + DriveIdentityRecord::SIZE * iSlot, DriveIdentityRecord::SIZE);
        // No expected drive recorded (or a bypass drive): the drive is its own.
        QString expected = identity.GetExpectedSerialNumber();
        if (expected.isEmpty())
            expected = pDrive->GetSerialNumber().left(DriveIdentityRecord::SERIAL_NUMBER_LENGTH);
        pDrive->SetExpectedSerialNumber(expected);
    }
    return true;
}

// Reports only whether the whole identity block can be read; the bytes are not kept.
bool HardwareInterface::ReadDriveIdentityBlock()
{
    uchar block[IDENTITY_BLOCK_SIZE];
    ReopenDevice();
    const int iRead = ReadMemory(reinterpret_cast<char *>(block), IDENTITY_BLOCK_SIZE,
        ChipMap::DRIVE_IDENTITY_BLOCK, SPACE_EEPROM_BANK0);
    ReleaseDevice();
    return iRead == IDENTITY_BLOCK_SIZE;
}

bool HardwareInterface::ReadVolumes(OxBox *pBox)
{
    if (GetDeviceStatus() != DEVICE_VALID)
        return false;
    MapTable table(this);
    if (!table.Read())
        return false;

    // Invalid entries are skipped, and an entry that cannot be applied does not stop the others.
    for (int i = 0; i < table.GetNumEntries(); ++i) {
        const MapEntry *pEntry = table.GetEntry(i);
        if (!pEntry->IsValid())
            continue;
        if (pEntry->IsBypassed())
            ApplyBypassEntry(pBox, pEntry);
        else
            ApplyPartialVolumeEntry(pBox, pEntry);
    }
    return true;
}

namespace {

// A new partial volume at the end of the volume's chain; null when refused.
OxPartialVolume *AppendPartialVolume(OxLogicalVolume *pVolume)
{
    std::unique_ptr<OxPartialVolume> pPartialVolume(
        OxObjectFactory::Instance()->NewPartialVolume(nullptr));
    // The id is the count before adding, so a volume's partial volumes are numbered 0, 1, 2 in
    // map-table order; once the volume accepts one, it holds it.
    pPartialVolume->SetId(int(pVolume->GetNumPartialVolumes()));
    if (!pVolume->AddPartialVolume(pPartialVolume.get()))
        return nullptr;
    return pPartialVolume.release();
}

} // namespace

void HardwareInterface::ApplyBypassEntry(OxBox *pBox, const MapEntry *pEntry)
{
    // For a bypassed entry the volume id names the drive slot, and the volume gets that same id.
    const int iDriveId = int(pEntry->GetVolumeID());
    OxPhysDrive *pDrive = iDriveId < MAX_NUM_DRIVES ? pBox->GetDrive(iDriveId) : nullptr;
    if (!pDrive)
        return;

    OxLogicalVolume *pVolume = FindOrCreateLogicalVolume(pBox, iDriveId);
    OxPartialVolume *pPartialVolume = AppendPartialVolume(pVolume);
    if (!pPartialVolume)
        return;
    pPartialVolume->SetMode(OxPartialVolume::MODE_BYPASS);

    // A bypass volume has one member, index 0, on the drive itself.
    OxPhysPartition *pPartition = FindOrCreateMemberPartition(pPartialVolume, iDriveId, 0);
    if (!pPartition)
        return;
    // The whole drive as it reports itself, not the rounded capacity.
    pPartition->SetStartLBA(0);
    // End LBAs name the first sector of the last chunk, hence one chunk less than the capacity.
    pPartition->SetEndLBA(pDrive->GetActualCapacity() - SECTORS_PER_CHUNK);
    pPartition->SetStatus(pEntry->GetPartitionStatus(0));
}

bool HardwareInterface::ApplyPartialVolumeEntry(OxBox *pBox, const MapEntry *pEntry)
{
    OxLogicalVolume *pVolume = FindOrCreateLogicalVolume(pBox, int(pEntry->GetVolumeID()));
    OxPartialVolume *pPartialVolume = AppendPartialVolume(pVolume);
    if (!pPartialVolume)
        return false;

    const quint64 uiStart = ChunksToSectors(pEntry->GetVolumeStart());
    const quint64 uiEnd = ChunksToSectors(pEntry->GetVolumeEnd());
    // Ends are inclusive chunk numbers: start chunk 10 and end chunk 19 give ten chunks' worth of
    // sectors.
    const quint64 uiSize = uiEnd - uiStart + SECTORS_PER_CHUNK;

    const uint uiMembers = pEntry->GetNumMembers();
    int iMode = OxPartialVolume::MODE_BYPASS;
    quint64 uiMemberSize = 0;
    // Member size per mode: normal and RAID 1 put the whole range on each member, RAID 0 splits it
    // over the members, and RAID 10 gives each member half. For example, 100 chunks on four
    // members is 25 chunks each for RAID 0 and 50 for RAID 10.
    switch (pEntry->GetRaidType()) {
    case MapEntry::RAID_NORMAL:
        iMode = OxPartialVolume::MODE_NORMAL;
        uiMemberSize = uiSize;
        break;
    case MapEntry::RAID_0:
        iMode = OxPartialVolume::MODE_RAID0;
        uiMemberSize = uiSize / uiMembers;
        break;
    case MapEntry::RAID_1:
        iMode = OxPartialVolume::MODE_RAID1;
        uiMemberSize = uiSize;
        break;
    case MapEntry::RAID_10:
        iMode = OxPartialVolume::MODE_RAID10;
        uiMemberSize = uiSize / 2;
        break;
    default:
        // Any other RAID type rejects the entry.
        return false;
    }
    pPartialVolume->SetMode(iMode);

    for (uint i = 0; i < uiMembers; ++i) {
        const int iDriveId = int(pEntry->GetDriveID(i));
        // A partition for member index i is looked up or made on the drive that the entry names
        // for that member.
        OxPhysPartition *pPartition = FindOrCreateMemberPartition(pPartialVolume, iDriveId, int(i));
        if (!pPartition)
            return false;
        const quint64 uiPartitionStart = ChunksToSectors(pEntry->GetPartitionStart(i));
        pPartition->SetStartLBA(uiPartitionStart);
        // A member size of 0 gives an end equal to the start, instead of one chunk before it.
        pPartition->SetEndLBA(uiMemberSize == 0
                ? uiPartitionStart
                : uiPartitionStart + uiMemberSize - SECTORS_PER_CHUNK);
        pPartition->SetStatus(pEntry->GetPartitionStatus(i));
        if (iMode == OxPartialVolume::MODE_RAID1)
            DebugTrace(QLatin1String("    Drive #") + QString::number(iDriveId)
                + QLatin1String(" partition status: ") + QString::number(pPartition->GetStatus())
                + QLatin1String("\n"));
    }
    return true;
}

bool HardwareInterface::ReadHotSpareEntries(QByteArray &entries)
{
    // The entries are cached after the first read that finds a written record; ReadLayout() clears
    // the cache to force a fresh read.
    if (!m_hotSpareEntries.isEmpty()) {
        entries = m_hotSpareEntries;
        return true;
    }
    HotSpareRecord record;
    ReopenDevice();
    const int iRead = ReadMemory(reinterpret_cast<char *>(record.Data()), HotSpareRecord::SIZE,
        ChipMap::HOT_SPARE_RECORD, SPACE_EEPROM_BANK0);
    ReleaseDevice();
    if (iRead != HotSpareRecord::SIZE)
        return false;
    entries.clear();
    // An unwritten record yields no entries and leaves the cache empty, so the next call reads the
    // chip again.
    if (record.IsWritten()) {
        m_hotSpareEntries = record.GetEntries();
        entries = m_hotSpareEntries;
    }
    return true;
}

bool HardwareInterface::ReadHotSpareRecord(OxBox *pBox)
{
    QByteArray entries;
    if (!ReadHotSpareEntries(entries))
        return false;

    bool bResult = true;
    for (const char cEntry : std::as_const(entries)) {
        // Each byte is one entry: the high nibble is the drive slot plus one (0 for none), and the
        // low nibble is the volume id. For example, 0x31 makes slot 2 a spare for volume 1.
        const int iDriveNibble = (uchar(cEntry) >> 4) & 0xF;
        const int iVolumeId = uchar(cEntry) & 0xF;
        if (iDriveNibble == 0 || iDriveNibble > MAX_NUM_DRIVES)
            continue;
        OxPhysDrive *pDrive = pBox->GetDrive(iDriveNibble - 1);
        // A hot-spare drive carries nothing but its hot-spare partition.
        if (!pDrive || pDrive->GetNumPartitions() >= 2)
            continue;
        OxLogicalVolume *pVolume = pBox->GetLogicalVolume(iVolumeId);
        if (!pVolume) {
            // A stale entry must not cost the whole inventory.
            DebugTrace(QLatin1String("Hot-spare entry 0x") + QString::number(uchar(cEntry), 16)
                + QLatin1String(" names no volume; skipped\n"));
            continue;
        }
        // A refused volume marks the result failed, but the remaining entries are still applied.
        if (!pDrive->AddProtectedVolume(pVolume))
            bResult = false;
    }
    return bResult;
}
