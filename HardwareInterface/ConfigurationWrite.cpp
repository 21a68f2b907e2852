// Writing a box's configuration to the chip: the map table built from its
// volumes, the hot-spare record and the drive identities, then activation.

#include "HardwareInterface.h"

#include "ByteOrder.h"
#include "CommandSector.h"
#include "DriveIdentityRecord.h"
#include "HotSpareRecord.h"
#include "MapTable.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"

#include <QMutexLocker>

#include <cstring>

namespace {

constexpr int IDENTITY_BLOCK_SIZE = DriveIdentityRecord::SIZE * MAX_NUM_DRIVES;

// Whether the map table holds the bypass entry of the drive in this slot.
bool IsBypassDrive(const MapTable &table, int iSlot)
{
    for (int i = 0; i < table.GetNumEntries(); ++i) {
        const MapEntry *pEntry = table.GetEntry(i);
        if (pEntry->IsValid() && pEntry->IsBypassed() && int(pEntry->GetVolumeID()) == iSlot)
            return true;
    }
    return false;
}

} // namespace

bool HardwareInterface::WriteConfiguration(OxBox *pBox, bool bLive)
{
    if (bLive)
        return WriteLiveConfiguration(pBox, {}) == LiveWrite::Written;
    MapTable table(this);
    return BuildCheckedMapTable(pBox, table) && WriteBuiltConfiguration(pBox, table, false);
}

HardwareInterface::LiveWrite HardwareInterface::WriteLiveConfiguration(
    OxBox *pBox, const std::vector<const OxPhysPartition *> &held)
{
    MapTable table(this);
    if (!BuildCheckedMapTable(pBox, table))
        return LiveWrite::NotWritten;
    // The box's states are those of its last reading: the chip's, read
    // just before the write, go over them, so that what changed meanwhile
    // (a member that failed) is not written back.
    bool bHeld = true;
    if (!TakeLiveMemberStates(pBox, table, held, bHeld))
        return bHeld ? LiveWrite::NotRead : LiveWrite::ChangedSinceRead;
    return WriteBuiltConfiguration(pBox, table, true) ? LiveWrite::Written
                                                      : LiveWrite::NotWritten;
}

bool HardwareInterface::BuildCheckedMapTable(OxBox *pBox, MapTable &table)
{
    if (GetDeviceStatus() != DEVICE_VALID)
        return false;
    QString reason;
    if (!CheckConfiguration(pBox, &reason)) {
        DebugTrace(QLatin1String("WriteConfiguration refused: ") + reason + QLatin1String("\n"));
        return false;
    }
    return BuildMapTable(pBox, table);
}

bool HardwareInterface::WriteBuiltConfiguration(OxBox *pBox, MapTable &table, bool bLive)
{
    table.Dump();
    if (!table.Write(bLive) || !WriteHotSpareRecord(pBox))
        return false;
    // Without its identities or its activation the chip does not run the new
    // table: neither is a success.
    // A live write is the daemon mending a running box (a rebuild onto the
    // spare); only a configuration installed by the user may drop the
    // expected drive of a slot whose drive is out.
    if (!WriteIdentityBlock(pBox, nullptr, &table, !bLive))
        return false;
    if (bLive)
        return ActivateMapTable();
    return RestartChip();
}

bool HardwareInterface::WriteConfigurationChecked(OxBox *pBox, bool bLive)
{
    if (!pBox)
        return false;
    return WriteConfiguration(pBox, bLive);
}

bool HardwareInterface::WriteMapTable(OxBox *pBox)
{
    if (!pBox)
        return false;
    MapTable table(this);
    return BuildMapTable(pBox, table) && table.Write(true);
}

bool HardwareInterface::BuildMapTable(OxBox *pBox, MapTable &table)
{
    table.Clear();
    int iNext = 0;
    for (int i = 0; i < int(pBox->GetNumLogicalVolumes()); ++i) {
        OxLogicalVolume *pVolume = pBox->GetLogicalVolumeAt(i);
        if (!pVolume)
            return false;
        for (int id = 0; id < int(pVolume->GetNumPartialVolumes()); ++id) {
            OxPartialVolume *pPartialVolume = pVolume->GetPartialVolume(id);
            MapEntry *pEntry = table.GetEntry(iNext);
            if (!pPartialVolume || !pEntry)
                return false;
            pEntry->SetValid();
            pEntry->SetVolumeID(uint(pVolume->GetId()));
            pEntry->SetVolumeStart(quint32(SectorsToChunks(pPartialVolume->GetStartLBA())));
            pEntry->SetVolumeEnd(quint32(SectorsToChunks(pPartialVolume->GetEndLBA())));
            for (uint m = 0; m < MapEntry::NUM_MEMBERS; ++m)
                pEntry->SetDriveID(m, MapEntry::NO_DRIVE);
            if (!FillMapEntry(pPartialVolume, pEntry))
                return false;
            ++iNext;
        }
    }
    if (iNext == 0)
        return false;
    for (int i = iNext; i < table.GetNumEntries(); ++i)
        table.GetEntry(i)->Reset();
    return true;
}

bool HardwareInterface::FillMapEntry(OxPartialVolume *pPartialVolume, MapEntry *pEntry)
{
    if (!pPartialVolume->GetLogicalVolume())
        return false;

    uint uiMembers = 0;
    switch (pPartialVolume->GetMode()) {
    case OxPartialVolume::MODE_NORMAL:
        pEntry->SetNormal();
        uiMembers = 1;
        break;
    case OxPartialVolume::MODE_RAID0:
        pEntry->SetRaid0();
        uiMembers = pPartialVolume->GetNumMembers();
        break;
    case OxPartialVolume::MODE_RAID1:
        pEntry->SetRaid1();
        uiMembers = pPartialVolume->GetNumMembers();
        break;
    case OxPartialVolume::MODE_RAID10:
        pEntry->SetRaid10();
        uiMembers = pPartialVolume->GetNumMembers();
        break;
    case OxPartialVolume::MODE_BYPASS: {
        OxPhysPartition *pMember = pPartialVolume->GetMember(0);
        OxPhysDrive *pDrive = pMember ? pMember->GetDrive() : nullptr;
        if (!pDrive)
            return false;
        pEntry->SetValidBypassed();
        pEntry->SetVolumeID(uint(pDrive->GetId()));
        pEntry->SetDriveID(0, uint(pDrive->GetId()));
        pEntry->SetPartitionStart(0, 0);
        pEntry->SetPartitionStatus(0, pMember->GetStatus());
        return true;
    }
    default:
        return false;
    }

    pEntry->SetDriveUtilization(uiMembers);
    for (uint i = 0; i < uiMembers; ++i) {
        OxPhysPartition *pMember = pPartialVolume->GetMember(i);
        OxPhysDrive *pDrive = pMember ? pMember->GetDrive() : nullptr;
        if (!pDrive)
            return false;
        pEntry->SetDriveID(i, uint(pDrive->GetId()));
        pEntry->SetPartitionStart(i, quint32(SectorsToChunks(pMember->GetStartLBA())));
        pEntry->SetPartitionStatus(i, pMember->GetStatus());
    }
    return true;
}

bool HardwareInterface::WriteHotSpareRecord(OxBox *pBox)
{
    HotSpareRecord record;
    record.SetWritten();
    int iNext = 0;
    for (int i = 0; i < int(pBox->GetNumLogicalVolumes()); ++i) {
        OxLogicalVolume *pVolume = pBox->GetLogicalVolumeAt(i);
        OxPhysDrive *pHotSpare = pVolume ? pVolume->GetHotSpareDrive() : nullptr;
        if (!pHotSpare || pHotSpare->GetId() < 0 || pHotSpare->GetId() >= MAX_NUM_DRIVES)
            continue;
        // The record has room for ten; nothing may be written past it.
        if (iNext >= HotSpareRecord::NUM_ENTRIES)
            break;
        record.SetEntry(iNext++, HotSpareRecord::MakeEntry(pHotSpare->GetId(), pVolume->GetId()));
    }

    ReopenDevice();
    const int iWritten = WriteMemory(reinterpret_cast<const char *>(record.Data()),
        HotSpareRecord::SIZE, ChipMap::HOT_SPARE_RECORD, SPACE_EEPROM_BANK0);
    ReleaseDevice();
    if (iWritten != HotSpareRecord::SIZE)
        return false;
    // The next inventory reads the record just written.
    m_hotSpareEntries.clear();
    return true;
}

bool HardwareInterface::WriteDriveIdentities(
    OxBox *pBox, OxPhysDrive *pAcceptedDrive, bool bMount, const MapTable *pTable)
{
    if (!pBox || !WriteIdentityBlock(pBox, pAcceptedDrive, pTable, false))
        return false;
    if (bMount && pAcceptedDrive)
        return MountDrive(pAcceptedDrive->GetId());
    return true;
}

// A slot whose drive is out keeps the record the chip holds: a pulled drive
// is still the slot's own, and a foreign one put in its place must not be
// taken for it. So does a drive the chip has not identified yet. With
// bMayDropUnplugged such a slot that no longer holds any partition is
// dropped.
bool HardwareInterface::WriteIdentityBlock(
    OxBox *pBox, OxPhysDrive *pAcceptedDrive, const MapTable *pTable, bool bMayDropUnplugged)
{
    uchar onChip[IDENTITY_BLOCK_SIZE] = {};
    ReopenDevice();
    const int iRead = ReadMemory(reinterpret_cast<char *>(onChip), IDENTITY_BLOCK_SIZE,
        ChipMap::DRIVE_IDENTITY_BLOCK, SPACE_EEPROM_BANK0);
    ReleaseDevice();
    // Written blind, the records of pulled drives would be lost.
    if (iRead != IDENTITY_BLOCK_SIZE)
        return false;

    uchar block[IDENTITY_BLOCK_SIZE] = {};
    for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
        OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        uchar *pRecord = block + DriveIdentityRecord::SIZE * iSlot;
        if (pDrive && (!pDrive->IsPluggedIn() || pDrive->GetSerialNumber().isEmpty())
            && !(bMayDropUnplugged && pDrive->GetNumPartitions() == 0)) {
            // Both blocks are in the chip's byte order: the record goes back as it was.
            std::memcpy(
                pRecord, onChip + DriveIdentityRecord::SIZE * iSlot, DriveIdentityRecord::SIZE);
            continue;
        }
        if (!pDrive || !pDrive->IsPluggedIn() || pDrive->GetNumPartitions() == 0)
            continue;
        // A replaced drive's new serial is recorded only for the accepted one.
        QString serialNumber = pDrive->GetSerialNumber();
        if (serialNumber != pDrive->GetExpectedSerialNumber() && pAcceptedDrive
            && pAcceptedDrive != pDrive)
            serialNumber = pDrive->GetExpectedSerialNumber();
        const bool bBypass = pTable && IsBypassDrive(*pTable, iSlot);

        DriveIdentityRecord identity;
        identity.SetExpectedSerialNumber(serialNumber, bBypass);
        identity.SetModelName(pDrive->GetModelName());
        identity.UpdateChecksum();
        std::memcpy(pRecord, identity.Data(), DriveIdentityRecord::SIZE);
        ByteSwapBuffer16(pRecord, DriveIdentityRecord::SIZE);
    }

    ReopenDevice();
    const int iWritten = WriteMemory(reinterpret_cast<const char *>(block), IDENTITY_BLOCK_SIZE,
        ChipMap::DRIVE_IDENTITY_BLOCK, SPACE_EEPROM_BANK0);
    ReleaseDevice();
    return iWritten == IDENTITY_BLOCK_SIZE;
}

bool HardwareInterface::WriteDriveIdentitiesChecked(
    OxBox *pBox, OxPhysDrive *pAcceptedDrive, bool bMount, const MapTable *pTable)
{
    if (!pBox)
        return false;
    return WriteDriveIdentities(pBox, pAcceptedDrive, bMount, pTable);
}
