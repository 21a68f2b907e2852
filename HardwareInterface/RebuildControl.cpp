// Rebuilds: the queue of partitions waiting to be copied from, the chip's
// copy and cancel commands and its rebuild status, and the small commands
// that mount a drive or activate a new map table.

#include "HardwareInterface.h"

#include "CommandSector.h"
#include "DriveStatusRecord.h"
#include "MapTable.h"
#include "OxBox.h"
#include "OxClock.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "RebuildQueueEntry.h"
#include "RebuildStatusRecord.h"

#include <QMutexLocker>

#include <cstring>

namespace {

// Sent in both command id fields of a copy command to cancel the running copy.
constexpr uchar CANCEL_COMMAND_ID = 0x0C;
// The copy command carries at most four destinations, held in sector values 4 to 7.
constexpr int NUM_DESTINATIONS = 4;

QString Hex(quint64 uiValue)
{
    return QString::number(uiValue, 16);
}

QString Dec(qint64 iValue)
{
    return QString::number(iValue);
}

} // namespace

// ---- queue -------------------------------------------------------------------

int HardwareInterface::GetRebuildQueueCount() const
{
    return int(m_rebuildQueue.size());
}

bool HardwareInterface::AddToRebuildQueue(OxPhysPartition *pPartition)
{
    // What gets queued is the given partition's mirror partner, the one that will be copied from;
    // a partition without a partner is refused.
    OxPhysPartition *pPartner = pPartition ? pPartition->GetMirrorPartner() : nullptr;
    if (!pPartner)
        return false;
    // A partner already queued is not added twice, and that still counts as success.
    for (const auto &pEntry : m_rebuildQueue) {
        if (pEntry->Matches(pPartner))
            return true;
    }
    // Entries keep only the drive id and start, which GetRebuildQueueEntry later resolves against
    // a box.
    m_rebuildQueue.push_back(
        std::make_unique<RebuildQueueEntry>(pPartner->GetDriveId(), pPartner->GetStartLBA()));
    return true;
}

bool HardwareInterface::RemoveFromRebuildQueue(OxPhysPartition *pSource)
{
    if (!pSource || m_rebuildQueue.empty())
        return false;
    // Only the first match is removed, and true is returned whether or not anything matched.
    for (auto it = m_rebuildQueue.begin(); it != m_rebuildQueue.end(); ++it) {
        if ((*it)->Matches(pSource)) {
            m_rebuildQueue.erase(it);
            break;
        }
    }
    return true;
}

void HardwareInterface::ClearRebuildQueue()
{
    m_rebuildQueue.clear();
}

OxPhysPartition *HardwareInterface::GetRebuildQueueEntry(OxBox *pBox, int iIndex) const
{
    if (!pBox || iIndex < 0 || iIndex >= GetRebuildQueueCount())
        return nullptr;
    const RebuildQueueEntry &entry = *m_rebuildQueue[size_t(iIndex)];
    // An entry with a negative drive id resolves to nothing.
    if (entry.GetDriveId() < 0)
        return nullptr;
    OxPhysDrive *pDrive = pBox->GetDrive(entry.GetDriveId());
    // Resolved against the given box on each call; a drive or partition no longer there gives
    // null.
    return pDrive ? pDrive->FindPartition(entry.GetStart()) : nullptr;
}

// ---- status --------------------------------------------------------------------

quint8 HardwareInterface::MakeRebuildCommandID(int iDriveId, int iPartialVolumeId)
{
    // The drive id goes in the bits from 5 up and the partial volume in the low five, e.g. drive 2
    // and partial volume 3 give 0x43; anything larger is cut to eight bits.
    return quint8((iDriveId << 5) + iPartialVolumeId);
}

int HardwareInterface::MapRebuildStatus(uchar cStatusByte)
{
    // Unknown status bytes count as a failed copy with the drive still present; GetRebuildProgress
    // then checks presence itself.
    switch (cStatusByte) {
    case 0:
        return REBUILD_IDLE;
    case 1:
        return REBUILD_RUNNING;
    case 5:
        return REBUILD_STOPPED;
    case 12:
        return REBUILD_ENDED_UNSUCCESSFULLY;
    case 13:
        return REBUILD_COMPLETE;
    case 14:
        return REBUILD_EEPROM_ERROR;
    default:
        return REBUILD_FAILED_PLUGGED_IN;
    }
}

bool HardwareInterface::ReadRebuildStatus(RebuildStatusRecord &record)
{
    // The lock is held for the whole command, so the shared command sector is not reused
    // meanwhile.
    QMutexLocker locker(&m_lock);
    if (GetDeviceStatus() != DEVICE_VALID)
        return false;
    m_pCommandSector->Clear();
    m_pCommandSector->SetCommandAndAddress(
        CMD_READ_REBUILD_STATUS, 0, 0, RebuildStatusRecord::SIZE);
    if (!RunCommand(true))
        return false;
    std::memcpy(record.Data(), m_pCommandSector->DataArea(), RebuildStatusRecord::SIZE);
    return true;
}

void HardwareInterface::GetRebuildProgress(OxBox *pBox)
{
    DebugTrace(QStringLiteral("\nHardwareInterface::GetRebuildProgress() called...\n"));
    // Only the box's rebuilding partition is followed; with none there is nothing to read.
    OxPhysPartition *pPartition = pBox ? pBox->GetRebuildingPartition() : nullptr;
    if (!pPartition)
        return;
    RebuildStatusRecord record;
    if (!ReadRebuildStatus(record))
        return;

    int iState = MapRebuildStatus(record.GetStatusByte());
    DebugTrace(QLatin1String("    Rebuild Status: 0x") + Hex(record.GetStatusByte())
        + QLatin1String("\n    uiAmountRequested: ") + Dec(qint64(record.GetAmountRequested()))
        + QLatin1String("\n    uiAmountRemaining: ") + Dec(qint64(record.GetAmountRemaining()))
        + QLatin1String("\n"));

    // Idle leaves the partition alone, a stopped or failed end records it as failed and a
    // completed one as normal; all of these return before progress is set.
    switch (iState) {
    case REBUILD_IDLE:
        m_iRebuildState = REBUILD_IDLE;
        return;
    case REBUILD_STOPPED:
    case REBUILD_ENDED_UNSUCCESSFULLY:
    case REBUILD_EEPROM_ERROR:
        m_iRebuildState = iState;
        RecordCopyEnd(pBox, pPartition, OxPhysPartition::STATUS_FAILED);
        return;
    case REBUILD_COMPLETE:
        m_iRebuildState = REBUILD_COMPLETE;
        RecordCopyEnd(pBox, pPartition, OxPhysPartition::STATUS_NORMAL);
        return;
    // Only running and unknown status bytes fall through to the progress update below.
    case REBUILD_RUNNING:
        m_iRebuildState = REBUILD_RUNNING;
        break;
    default: {
        OxPhysDrive *pDrive = pPartition->GetDrive();
        // A drive gone since the box's drives were read is shown gone, as
        // the next inventory would show it.
        if (pDrive && pDrive->IsPluggedIn() && !IsPluggedInNow(pDrive))
            MarkSlotEmpty(pDrive);
        // A drive found gone, whether just now or before, gives FAILED_UNPLUGGED; otherwise
        // FAILED_PLUGGED_IN.
        iState = (pDrive && !pDrive->IsPluggedIn()) ? REBUILD_FAILED_UNPLUGGED
                                                    : REBUILD_FAILED_PLUGGED_IN;
        RecordCopyEnd(pBox, pPartition, OxPhysPartition::STATUS_FAILED);
        m_iRebuildState = iState;
        break;
    }
    }

    // Progress is set from the record even after an unknown status has ended the copy.
    pPartition->SetRebuildProgress(record.GetPercentage());
    DebugTrace(QLatin1String("    dPercentage: ") + QString::number(record.GetPercentage(), 'f', 6)
        + QLatin1String("\n"));
}

// How the copy ended goes into the map table as the chip holds it now, and
// the box takes every member's state from there: what ended the copy (its
// source failing, say) comes after the box's volumes were read, and is
// neither written over nor missed. Until the table carries the end, the box
// shows the member rebuilding and the next reading tries again.
void HardwareInterface::RecordCopyEnd(OxBox *pBox, OxPhysPartition *pPartition, int iStatus)
{
    // Handed to the write, so that the table just written is the one the box takes its states
    // from.
    MapTable now(this);
    if (WriteMemberStatus(pPartition, iStatus, &now))
        TakeMemberStates(pBox, now);
}

bool HardwareInterface::IsPluggedInNow(const OxPhysDrive *pDrive)
{
    // A pull, what most often ends a copy, may have come after the box's
    // drives were read: the chip is asked again when a copy failed.
    uchar cPresenceMask = 0;
    DriveStatusRecord driveStatus;
    // An id outside the drive range or a failed presence read falls back to what the box last
    // knew.
    if (pDrive->GetId() < 0 || pDrive->GetId() >= MAX_NUM_DRIVES
        || !ReadPresence(cPresenceMask, driveStatus))
        return pDrive->IsPluggedIn();
    // Either the presence mask bit or the drive status record is enough to count the drive as
    // present.
    return ((cPresenceMask >> pDrive->GetId()) & 1)
        || driveStatus.IsPluggedIn(uint(pDrive->GetId()));
}

// ---- copy and cancel -----------------------------------------------------------

bool HardwareInterface::FindRebuildDestination(
    OxBox *pBox, OxPhysPartition *pDestination, int &iPartialVolumeId, bool &bWasRebuilding)
{
    // Looks for the member on the destination's drive at its start; the first match gives the
    // partial volume id for the command id, and whether the box already shows it rebuilding, which
    // a resume requires.
    const int iDriveId = pDestination->GetDriveId();
    const quint64 uiStart = pDestination->GetStartLBA();
    for (int i = 0; i < int(pBox->GetNumLogicalVolumes()); ++i) {
        OxLogicalVolume *pVolume = pBox->GetLogicalVolumeAt(i);
        if (!pVolume)
            continue;
        // Partial volumes are fetched by id from 0 up to the count, not by position.
        for (int id = 0; id < int(pVolume->GetNumPartialVolumes()); ++id) {
            OxPartialVolume *pPartialVolume = pVolume->GetPartialVolume(id);
            if (!pPartialVolume)
                continue;
            for (unsigned uiPosition = 0; uiPosition < OxPartialVolume::MAX_MEMBERS; ++uiPosition) {
                OxPhysPartition *pMember = pPartialVolume->GetMember(uiPosition);
                if (!pMember || !pMember->GetDrive() || pMember->GetDriveId() != iDriveId
                    || pMember->GetStartLBA() != uiStart)
                    continue;
                Print(QLatin1String("    pPartition->GetStatus(): ") + Dec(pMember->GetStatus())
                    + QLatin1String("\n"));
                iPartialVolumeId = pPartialVolume->GetId();
                bWasRebuilding = pMember->GetStatus() == OxPhysPartition::STATUS_REBUILDING;
                return true;
            }
        }
    }
    return false;
}

bool HardwareInterface::CopyPartition(OxPhysPartition *pSource, OxPhysPartition *pDestination0,
    bool bRestart, OxPhysPartition *pDestination1, OxPhysPartition *pDestination2,
    OxPhysPartition *pDestination3)
{
    DebugTrace(QStringLiteral("\nHardwareInterface::CopyPartition() called...\n"));
    if (!pSource || !pDestination0)
        return false;
    OxPhysPartition *const apDestination[NUM_DESTINATIONS]
        = { pDestination0, pDestination1, pDestination2, pDestination3 };
    // Every given partition must be available before anything is sent to the chip.
    if (!pSource->IsAvailable())
        return false;
    for (OxPhysPartition *pDestination : apDestination) {
        if (pDestination && !pDestination->IsAvailable())
            return false;
    }

    const quint64 uiSourceCapacity = pSource->GetCapacity();
    OxBox *pBox = pSource->GetBox();
    if (!pBox)
        return false;

    int iPartialVolumeId = 0;
    bool bWasRebuilding = false;
    if (!FindRebuildDestination(pBox, pDestination0, iPartialVolumeId, bWasRebuilding))
        return false;
    // The same id is stored on the box and, further down, in the command sector.
    const quint8 cCommandID = MakeRebuildCommandID(pDestination0->GetDriveId(), iPartialVolumeId);
    pBox->SetCommandID(cCommandID);

    // The chip's status is read first to choose between resuming and starting anew.
    RebuildStatusRecord record;
    if (!ReadRebuildStatus(record))
        return false;
    DebugTrace(QLatin1String("    FW Rebuild Status: 0x") + Hex(record.GetStatusByte())
        + QLatin1String("\n    FW Rebuild cCommandID: 0x") + Hex(record.GetCommandID())
        + QLatin1String("\n    Rebuild cRebuildCommandID: 0x") + Hex(cCommandID)
        + QLatin1String("\n"));

    quint64 uiTotal = uiSourceCapacity;
    quint64 uiRemaining = uiSourceCapacity;
    quint64 uiDone = 0;
    // A reply whose remaining exceeds its requested amount cannot be resumed
    // from: the copy would start outside the partitions.
    const bool bResume = MapRebuildStatus(record.GetStatusByte()) == REBUILD_STOPPED
        && record.GetCommandID() == cCommandID && bWasRebuilding && !bRestart
        && record.GetAmountRequested() == uiTotal
        && record.GetAmountRemaining() <= record.GetAmountRequested();
    // For example, total 1000 and remaining 400 give 600 done, so the source and every destination
    // start 600 past their partition starts.
    if (bResume) {
        DebugTrace(QStringLiteral("  Resume rebuilding\n"));
        uiTotal = record.GetAmountRequested();
        uiRemaining = record.GetAmountRemaining();
        uiDone = uiTotal - uiRemaining;
    } else {
        DebugTrace(QStringLiteral("  Start new rebuilding\n"));
    }
    DebugTrace(QLatin1String("    PartitionSize: ") + Dec(qint64(uiTotal))
        + QLatin1String("\n    uiSourceCapacity: ") + Dec(qint64(uiSourceCapacity))
        + QLatin1String("\n    uiRemaining: ") + Dec(qint64(uiRemaining)) + QLatin1String("\n"));

    // Each destination must hold the whole total; the check comes after the total is settled by
    // the resume decision.
    for (OxPhysPartition *pDestination : apDestination) {
        if (pDestination && pDestination->GetCapacity() < uiTotal)
            return false;
    }
    const auto describe = [](const char *label, OxPhysPartition *pPartition) {
        return QLatin1String(label) + Dec(pPartition->GetDriveId())
            + QLatin1String(": partition start=") + Dec(qint64(pPartition->GetStartLBA()))
            + QLatin1String(", capacity =") + Dec(qint64(pPartition->GetCapacity()))
            + QLatin1String(", status = ") + Dec(pPartition->GetStatus()) + QLatin1String("\n");
    };
    DebugTrace(describe("  Source drive = ", pSource));
    DebugTrace(describe("  Dest#0 drive = ", pDestination0));

    CommandSector &sector = *m_pCommandSector;
    sector.Clear();
    sector.SetCommandAndAddress(CMD_COPY_PARTITION, 0, 0, CommandSector::SIZE);
    // Value 1 is the total, 2 the remaining amount, 3 the source start and 4 to 7 the destination
    // starts, each start moved on by what is already done.
    sector.StampSignature();
    sector.SetValue(1, uiTotal);
    sector.SetValue(2, uiRemaining);
    sector.SetSourceDrive(pSource->GetDriveId());
    sector.SetValue(3, pSource->GetStartLBA() + uiDone);
    // Missing destinations leave their slots as Clear left them.
    for (int i = 0; i < NUM_DESTINATIONS; ++i) {
        if (!apDestination[i])
            continue;
        sector.SetDestinationDrive(i, apDestination[i]->GetDriveId());
        sector.SetValue(4 + i, apDestination[i]->GetStartLBA() + uiDone);
    }
    sector.SetCommandID(cCommandID);
    return RunCommand(false);
}

bool HardwareInterface::CancelCopy()
{
    Print(QStringLiteral("\nHardwareInterface::CancelCopy() called...\n"));
    RebuildStatusRecord record;
    if (!ReadRebuildStatus(record))
        return false;
    // A copy that is not running counts as already cancelled.
    if (MapRebuildStatus(record.GetStatusByte()) != REBUILD_RUNNING)
        return true;

    m_pCommandSector->Clear();
    m_pCommandSector->SetCommandAndAddress(CMD_COPY_PARTITION, 0, 0, CommandSector::SIZE);
    m_pCommandSector->SetCommandIDBoth(CANCEL_COMMAND_ID);
    if (!RunCommand(false))
        return false;

    // A chip that never stops must not hold the daemon's locks for ever.
    const qint64 iDeadline = OxClock::CurrentDateTime().toMSecsSinceEpoch() + CANCEL_TIME_LIMIT_MS;
    // Polls with no pause until the status leaves running, a read fails or the time limit passes;
    // on timeout it returns false while the chip may still be copying.
    for (;;) {
        if (!ReadRebuildStatus(record))
            return false;
        if (MapRebuildStatus(record.GetStatusByte()) != REBUILD_RUNNING)
            return true;
        if (OxClock::CurrentDateTime().toMSecsSinceEpoch() >= iDeadline) {
            DebugTrace(QStringLiteral("CancelCopy: the rebuild did not stop in time\n"));
            return false;
        }
    }
}

bool HardwareInterface::CancelCopyOnto(int iDriveId)
{
    RebuildStatusRecord record;
    if (!ReadRebuildStatus(record))
        return false;
    // The command id is (destination drive << 5) + partial volume.
    if (MapRebuildStatus(record.GetStatusByte()) != REBUILD_RUNNING
        || record.GetCommandID() >> 5 != iDriveId)
        return true;
    // Only a running copy onto that drive is cancelled; in every other case there is nothing to do
    // and true is returned.
    return CancelCopy();
}

// ---- mount and activate --------------------------------------------------------

bool HardwareInterface::MountDrive(int iDriveId)
{
    // The drive id becomes part of the command code: nothing else may pass.
    if (iDriveId < 0 || iDriveId >= MAX_NUM_DRIVES)
        return false;
    QMutexLocker locker(&m_lock);
    if (GetDeviceStatus() != DEVICE_VALID)
        return false;
    m_pCommandSector->Clear();
    // For example, drive 3 sends CMD_MOUNT_DRIVE + 3 as the command code.
    m_pCommandSector->SetCommandAndAddress(
        uchar(CMD_MOUNT_DRIVE + iDriveId), 0, 0, CommandSector::SIZE);
    return RunCommand(false);
}

bool HardwareInterface::ActivateMapTable()
{
    QMutexLocker locker(&m_lock);
    if (GetDeviceStatus() != DEVICE_VALID)
        return false;
    m_pCommandSector->Clear();
    m_pCommandSector->SetCommandAndAddress(CMD_ACTIVATE_MAP_TABLE, 0, 0, CommandSector::SIZE);
    // Sends the command alone, with no table data in the sector.
    return RunCommand(false);
}
