// OxMonitor's rebuild decisions: the rebuild queue, the choice of target
// and the rebuild start.

#include "OxMonitor.h"

#include "BoxPicture.h"
#include "ChipRecheck.h"
#include "MonitorSupport.h"

#include "ConfigDatabase.h"
#include "EventsDatabase.h"
#include "HardwareInterface.h"
#include "Logging.h"
#include "NotifyCommandLine.h"
#include "NotifySchedule.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxBroadcastEvent.h"
#include "OxClock.h"
#include "OxCommand.h"
#include "OxConfigCmd.h"
#include "OxDaemon.h"
#include "OxEmailEvent.h"
#include "OxLogicalVolume.h"
#include "OxNotifyEvent.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxServer.h"
#include "OxSizes.h"
#include "OxSystem.h"
#include "ProductInfo.h"
#include "RebuildStatusRecord.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdlib>
#include <optional>
#include <vector>

using namespace MonitorSupport;

namespace {

// The drive's mirror members that a drive gone makes failed.
std::vector<OxPhysPartition *> PartitionsToMark(OxPhysDrive *pDrive)
{
    std::vector<OxPhysPartition *> apToMark;
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
        // A partition with no mirror partner is never marked, and neither is one whose partner
        // already failed. For example, a drive holding a mirror member (partner normal) and a
        // plain partition yields only the mirror member.
        const OxPhysPartition *pPartner = pPartition->GetMirrorPartner();
        // Without a good partner there is nothing to rebuild from.
        if (pPartner && pPartner->GetStatus() != STATUS_FAILED)
            apToMark.push_back(pPartition);
    }
    return apToMark;
}

} // namespace

// A null drive counts as unusable. Otherwise both conditions must hold: the drive is plugged in
// and reports itself ready.
bool OxMonitor::IsDriveUsable(OxPhysDrive *pDrive)
{
    return pDrive && pDrive->IsPluggedIn() && pDrive->IsReadyForAction();
}

bool OxMonitor::IsValidRebuildTarget(OxPhysDrive *pDrive)
{
    // A rebuild target must be usable and hold fewer than three partitions. With exactly two, it
    // qualifies only when one of them is a hot spare partition. Example: one partition gives true;
    // two partitions without a spare give false; three give false.
    if (!IsDriveUsable(pDrive))
        return false;
    const unsigned uiPartitions = pDrive->GetNumPartitions();
    if (uiPartitions >= 3)
        return false;
    return uiPartitions != 2 || pDrive->GetHotSparePartition(false) != nullptr;
}

bool OxMonitor::AddPartitionToRebuildQueue(OxPhysPartition *pPartition)
{
    OX_ASSERT(pDaemon != 0);
    OX_ASSERT(pDaemon->HoldsDeviceListLock());
    HardwareInterface::DebugTrace(
        QStringLiteral("  OxMonitor::AddPartitionToRebuildQueue() called...\n"));
    // Without a device serving the partition nothing is queued and false is returned. Otherwise
    // the device's own answer is passed on.
    HardwareInterface *pDevice = pDaemon->FindDeviceForPartition(pPartition);
    if (!pDevice)
        return false;
    const bool bResult = pDevice->AddToRebuildQueue(pPartition);
    HardwareInterface::DebugTrace(QStringLiteral("    After, #items in Rebuild queue = %1\n")
                                      .arg(pDevice->GetRebuildQueueCount()));
    return bResult;
}

bool OxMonitor::RemovePartitionFromRebuildQueue(OxPhysPartition *pPartition)
{
    OX_ASSERT(pDaemon != 0);
    // The lock is taken here, around both the device lookup and the removal, so a caller must not
    // already hold it.
    OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
    HardwareInterface *pDevice = pDaemon->FindDeviceForPartition(pPartition);
    return pDevice && pDevice->RemoveFromRebuildQueue(pPartition);
}

void OxMonitor::MarkPartitionsAsBusted(OxPhysDrive *pDrive)
{
    OX_ASSERT(pDaemon != 0);
    // A drive without a box, or with no mirror member that has a good partner, returns before any
    // lock is taken.
    OxBox *pBox = pDrive ? pDrive->GetBox() : nullptr;
    if (!pBox)
        return;
    const std::vector<OxPhysPartition *> apToMark = PartitionsToMark(pDrive);
    if (apToMark.empty())
        return;
    // Held to the end of the function, which covers the AddPartitionToRebuildQueue calls below
    // that assert it.
    OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
    // Marked on the snapshot and, judged again, on what the chip holds now,
    // which is what is written: a marking the chip cannot carry is none.
    ChipRecheck now(pDaemon->FindDeviceByBoxId(pBox->GetId()));
    if (!now.GetDevice())
        return;
    // The snapshot's view of the box, before any change. It lets now.Because report what the chip
    // holds differently.
    const BoxPicture seen(*pBox);
    std::vector<OxPhysPartition *> apMarked;
    bool bChanged = false;
    // Each candidate is first set failed in the chip's copy held by now. One whose partner differs
    // on the chip, or whose status the chip cannot take, is left out and counted as a change to
    // log.
    for (OxPhysPartition *pPartition : apToMark) {
        // A partner that failed since the snapshot has nothing to give.
        if (!now.IsSamePartition(pPartition->GetMirrorPartner())
            || !now.SetStatus(pPartition, STATUS_FAILED)) {
            bChanged = true;
            continue;
        }
        apMarked.push_back(pPartition);
    }
    const QString notMarked = QObject::tr("The partitions of drive ")
        + QString::number(pDrive->GetId()) + QObject::tr(" were not marked failed");
    // One log line covers all the partitions left out.
    if (bChanged)
        LogBoxMessage(pEventsDB.get(), pBox, notMarked + now.Because(seen));
    if (apMarked.empty())
        return;
    // Failed on the snapshot once the chip's map table carries it.
    if (!now.WriteStates()) {
        LogBoxMessage(pEventsDB.get(), pBox,
            notMarked + QObject::tr(": the map table could not be written.\n"));
        return;
    }
    for (OxPhysPartition *pPartition : apMarked) {
        pPartition->SetStatus(STATUS_FAILED);
        HardwareInterface::DebugTrace(QStringLiteral(
            "  OxMonitor::MarkPartitionsAsBusted() -- calling AddPartitionToRebuildQueue()...\n"));
        AddPartitionToRebuildQueue(pPartition);
    }
}

void OxMonitor::ConstructInitialRebuildQueue(OxSystem *pSystem)
{
    OX_ASSERT(pDaemon != 0);
    // Under the manual policy nothing is queued or mounted. A null system does nothing either.
    const int iPolicy = RebuildPolicy();
    if (!pSystem || iPolicy == OxCommand::REBUILD_MANUAL)
        return;
    bool bQueued = false;
    for (unsigned b = 0; b < pSystem->GetNumBoxes(); ++b) {
        OxBox *pBox = pSystem->GetBoxAt(int(b));
        for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
            OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
            if (!pDrive)
                continue;
            if (iPolicy == OxCommand::REBUILD_IMMEDIATE) {
                if (!pDrive->IsPluggedIn()) {
                    // This call takes the device-list lock itself, so it is made outside the
                    // scoped locks of this loop.
                    MarkPartitionsAsBusted(pDrive);
                } else if (!pDrive->GetSerialNumber().isEmpty()
                    && pDrive->GetSerialNumber() != pDrive->GetExpectedSerialNumber()) {
                    // Only a drive that is there, and that the chip has
                    // identified, can be accepted as the slot's drive.
                    bool bMounted = false;
                    {
                        // The lock covers only the mount and is released before the notification.
                        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
                        bMounted = pDaemon->MountDrive(pDrive, pEventsDB.get());
                    }
                    if (bMounted) {
                        SendEventNotification(
                            OxNotifyEvent::EVENT_NEW_DRIVE_MOUNTED, pBox, pDrive, nullptr);
                        // A mounted drive counts as queued, so PossiblyStartRebuild runs even when
                        // no failed member was found.
                        bQueued = true;
                    }
                }
            }
            // The lock is taken again for each drive, because QueueFailedMembers asserts it is
            // held.
            OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
            if (QueueFailedMembers(pDrive))
                bQueued = true;
        }
        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
        // The device is marked as filled once all its slots are queued. RequeueForNewDevices skips
        // such devices. A box without a device is left unmarked.
        if (HardwareInterface *pDevice = pDaemon->FindDeviceByBoxId(pBox->GetId()))
            pDevice->SetRebuildQueueFilled();
    }
    if (bQueued)
        PossiblyStartRebuild(pSystem);
}

bool OxMonitor::QueueFailedMembers(OxPhysDrive *pDrive)
{
    OX_ASSERT(pDaemon->HoldsDeviceListLock());
    bool bQueued = false;
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
        const OxPhysPartition *pPartner = pPartition->GetMirrorPartner();
        // A stalled member is one left rebuilding while its partner is normal. Example: the member
        // is rebuilding and its partner normal, so it is queued. The member is rebuilding and its
        // partner failed, so it is not. A failed member is queued whatever its partner is.
        const bool bStalled = pPartition->GetStatus() == STATUS_REBUILDING && pPartner
            && pPartner->GetStatus() == STATUS_NORMAL;
        if (!bStalled && pPartition->GetStatus() != STATUS_FAILED)
            continue;
        HardwareInterface::DebugTrace(QStringLiteral("  OxMonitor::"
                                                     "ConstructInitialRebuildQueue() -- "
                                                     "calling "
                                                     "AddPartitionToRebuildQueue()...\n"));
        AddPartitionToRebuildQueue(pPartition);
        bQueued = true;
    }
    return bQueued;
}

bool OxMonitor::RequeueForNewDevices(OxSystem *pSystem)
{
    OX_ASSERT(pDaemon != 0);
    if (!pSystem)
        return false;
    const bool bQueueing = RebuildPolicy() != OxCommand::REBUILD_MANUAL;
    bool bQueued = false;
    // The lock is held for the whole scan, since QueueFailedMembers asserts it.
    OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
    for (unsigned b = 0; b < pSystem->GetNumBoxes(); ++b) {
        OxBox *pBox = pSystem->GetBoxAt(int(b));
        HardwareInterface *pDevice = pDaemon->FindDeviceByBoxId(pBox->GetId());
        // A device listed since the refresh may serve another box.
        if (!pDevice || pDevice->IsRebuildQueueFilled()
            || pDevice->GetBoxSerialNumber() != pBox->GetSerialNumber())
            continue;
        // The device is marked filled even under the manual policy, so later cycles pass it by.
        // Only the queueing depends on the policy.
        pDevice->SetRebuildQueueFilled();
        for (int iSlot = 0; bQueueing && iSlot < MAX_NUM_DRIVES; ++iSlot) {
            OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
            if (pDrive && QueueFailedMembers(pDrive))
                bQueued = true;
        }
    }
    return bQueued;
}

bool OxMonitor::AcceptTargetDrive(
    OxPhysDrive *pTargetDrive, ChipRecheck &now, EventsConnection *pGivenEventsDB)
{
    OX_ASSERT(pDaemon->HoldsDeviceListLock());
    // Only the immediate policy mounts. A drive already carrying its slot's expected serial number
    // is not mounted again, and false is returned.
    if (RebuildPolicy() != OxCommand::REBUILD_IMMEDIATE
        || pTargetDrive->GetSerialNumber() == pTargetDrive->GetExpectedSerialNumber())
        return false;
    // Copied onto without being mounted, the drive would be taken for a new
    // one again at the next start, and the mirror rebuilt once more.
    pDaemon->MountDrive(pTargetDrive, now, EventsDB(pGivenEventsDB));
    // True only when the mount made the serial numbers match. A mount that did not take effect
    // returns false.
    return pTargetDrive->GetSerialNumber() == pTargetDrive->GetExpectedSerialNumber();
}

void OxMonitor::PossiblyStartRebuild(
    OxSystem *pSystem, EventsConnection *pGivenEventsDB, QSqlDatabase *pGivenConfigDB)
{
    OX_ASSERT(pDaemon != 0);
    HardwareInterface::DebugTrace(QStringLiteral("  PossiblyStartRebuild\n"));
    if (!pSystem)
        return;
    for (unsigned b = 0; b < pSystem->GetNumBoxes(); ++b) {
        OxBox *pBox = pSystem->GetBoxAt(int(b));
        // A box that is rebuilding is left alone until the rebuild ends.
        if (pBox->GetRebuildingPartition())
            continue;
        OxPhysPartition *pGood = nullptr;
        OxPhysPartition *pBad = nullptr;
        OxPhysDrive *pTargetDrive = nullptr;
        quint64 uiTargetStart = 0;
        bool bFound = false;
        // The box as the decision sees it, before the search changes it.
        std::optional<BoxPicture> seen;
        OxPhysDrive *pBadDrive = nullptr;
        OxPhysDrive *pSpare = nullptr;
        {
            OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
            HardwareInterface *pDevice = pDaemon->FindDeviceByBoxId(pBox->GetId());
            if (!pDevice)
                continue;
            const int iCount = pDevice->GetRebuildQueueCount();
            HardwareInterface::DebugTrace(
                QStringLiteral("  PossiblyStartRebuild() -- Count in RebuildQueue: %1\n")
                    .arg(iCount));
            // The picture is taken only when the queue has entries. bFound can only be true after
            // that, so *seen below is valid.
            if (iCount > 0)
                seen.emplace(*pBox);
            // The first entry with a usable source, a partner not already rebuilding and a target
            // ends the scan. pGood and pBad keep the last tried values, but they are used only
            // when bFound is set.
            for (int i = 0; i < iCount && !bFound; ++i) {
                pGood = pDevice->GetRebuildQueueEntry(pBox, i);
                // A member that failed is no source.
                if (!pGood || pGood->GetStatus() == STATUS_FAILED)
                    continue;
                HardwareInterface::DebugTrace(
                    QStringLiteral("    Good drive: %1\n").arg(pGood->GetDriveId()));
                pBad = pGood->GetMirrorPartner();
                if (!pBad || pBad->GetStatus() == STATUS_REBUILDING)
                    continue;
                HardwareInterface::DebugTrace(
                    QStringLiteral("    Bad drive: %1\n").arg(pBad->GetDriveId()));
                // Recorded before FindRebuildTarget, which may take pBad off its drive or clear
                // the volume's spare. UndoTargetSearch puts them back from these values.
                pBadDrive = pBad->GetDrive();
                const OxLogicalVolume *pVolume = pGood->GetLogicalVolume();
                pSpare = pVolume ? pVolume->GetHotSpareDrive() : nullptr;
                bFound = FindRebuildTarget(pGood, pBad, pTargetDrive, uiTargetStart, pBox);
            }
        }
        // StartPartitionRebuild takes the device-list lock itself, so it is called after this
        // scope ends. It returns false only when nothing was written. In that case the search's
        // changes to the snapshot are reverted.
        if (bFound
            && !StartPartitionRebuild(pGood, pBad, pTargetDrive, uiTargetStart, pBox, *seen,
                pGivenEventsDB, pGivenConfigDB))
            UndoTargetSearch(pBad, pBadDrive, pGood->GetLogicalVolume(), pSpare);
    }
}

void OxMonitor::UndoTargetSearch(
    OxPhysPartition *pBad, OxPhysDrive *pBadDrive, OxLogicalVolume *pVolume, OxPhysDrive *pSpare)
{
    // Each restore happens only when the search changed it. Nothing is added twice, and the spare
    // is reset only when it differs.
    if (pBadDrive && pBad->GetDrive() != pBadDrive)
        pBadDrive->AddPartition(pBad);
    if (pVolume && pVolume->GetHotSpareDrive() != pSpare)
        pVolume->SetHotSpareDrive(pSpare);
}

bool OxMonitor::FindRebuildTarget(OxPhysPartition *pGood, OxPhysPartition *pBad,
    OxPhysDrive *&pTargetDrive, quint64 &uiTargetStart, OxBox *pBox)
{
    // The source must sit on a usable drive and the partner must be failed. Anything else gives no
    // target.
    if (!pGood || !pBad || !IsDriveUsable(pGood->GetDrive()) || pBad->GetStatus() != STATUS_FAILED)
        return false;
    OxPhysDrive *pBadDrive = pBad->GetDrive();
    const quint64 uiSize = pGood->GetCapacity();
    // First choice is an in-place rebuild at bad's own start. This needs bad's drive to be a valid
    // target and bad to be as large as good. Example: both 100 sectors, bad's drive holding one
    // partition, so the target is bad's drive at bad's start LBA.
    if (pBadDrive && IsValidRebuildTarget(pBadDrive) && pBad->GetCapacity() == uiSize) {
        pTargetDrive = pBadDrive;
        uiTargetStart = pBad->GetStartLBA();
        return true;
    }

    HardwareInterface::DebugTrace(QStringLiteral("    Can't use bad drive to rebuild!\n"));
    // From here bad is off its drive. If the spare or a free slot is chosen it stays off, and the
    // caller's UndoTargetSearch restores it if the start is refused.
    if (pBadDrive)
        pBadDrive->RemovePartition(pBad);

    OxLogicalVolume *pVolume = pGood->GetLogicalVolume();
    OxPhysDrive *pSpare = pVolume ? pVolume->GetHotSpareDrive() : nullptr;
    if (pSpare && IsValidRebuildTarget(pSpare)) {
        HardwareInterface::DebugTrace(QStringLiteral("    Rebuild to the spare drive\n"));
        quint64 uiStart = 0;
        if (pSpare->FindSpace(uiSize, uiStart, true, false)) {
            pTargetDrive = pSpare;
            uiTargetStart = uiStart;
            // The spare becomes a member: it protects the volume no more.
            pVolume->SetHotSpareDrive(nullptr);
            return true;
        }
    }
    if (FindFreeSlot(pGood, uiSize, pTargetDrive, uiTargetStart, pBox))
        return true;

    // No target anywhere: bad goes back so the snapshot is as it was.
    if (pBadDrive)
        pBadDrive->AddPartition(pBad);
    return false;
}

bool OxMonitor::FindFreeSlot(OxPhysPartition *pGood, quint64 uiSize, OxPhysDrive *&pTargetDrive,
    quint64 &uiTargetStart, OxBox *pBox)
{
    HardwareInterface::DebugTrace(QStringLiteral("    Searching for a free slot...\n"));
    if (!pBox)
        return false;
    const OxLogicalVolume *pVolume = pGood->GetLogicalVolume();
    // The box's slots are tried in order, and the first that qualifies and has room wins.
    for (int iSlot = 0; iSlot < int(pBox->GetNumDrives()); ++iSlot) {
        OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        if (!pDrive)
            continue;
        HardwareInterface::DebugTrace(
            QStringLiteral("    Check rpDriveToUse: %1...\n").arg(pDrive->GetId()));
        // Two members of one volume never share a drive.
        bool bHoldsMember = false;
        // Without a logical volume no member check is made, and every valid drive may serve.
        const unsigned uiPartialVolumes = pVolume ? pVolume->GetNumPartialVolumes() : 0;
        HardwareInterface::DebugTrace(
            QStringLiteral("      Number of partial volumes: %1\n").arg(uiPartialVolumes));
        for (unsigned i = 0; i < uiPartialVolumes && !bHoldsMember; ++i) {
            const OxPartialVolume *pPartialVolume = pVolume->GetPartialVolumeAt(int(i));
            HardwareInterface::DebugTrace(
                QStringLiteral("        Number of partitions in partial volume: %1\n")
                    .arg(pPartialVolume->GetNumMembers()));
            // Every member position is tried, skipping empty ones. GetNumMembers is only traced
            // and does not bound the loop.
            for (unsigned j = 0; j < unsigned(OxPartialVolume::MAX_MEMBERS); ++j) {
                const OxPhysPartition *pMember = pPartialVolume->GetMember(j);
                if (!pMember)
                    continue;
                HardwareInterface::DebugTrace(
                    QStringLiteral("        PV #%1 Partition #%2  Drive # is: %3\n")
                        .arg(i)
                        .arg(j)
                        .arg(pMember->GetDriveId()));
                if (pMember->GetDrive() == pDrive) {
                    bHoldsMember = true;
                    break;
                }
            }
        }
        // Good's own drive always holds a member, so it is never chosen here.
        if (bHoldsMember || !IsValidRebuildTarget(pDrive))
            continue;
        quint64 uiStart = 0;
        if (pDrive->FindSpace(uiSize, uiStart, false, false)) {
            pTargetDrive = pDrive;
            uiTargetStart = uiStart;
            return true;
        }
    }
    return false;
}

bool OxMonitor::StartPartitionRebuild(OxPhysPartition *pGood, OxPhysPartition *pBad,
    OxPhysDrive *pTargetDrive, quint64 uiTargetStart, OxBox *pBox, const BoxPicture &seen,
    EventsConnection *pGivenEventsDB, QSqlDatabase *pGivenConfigDB)
{
    OX_ASSERT(pDaemon != 0);
    // A null connection from the caller means the monitor's own.
    EventsConnection *pEvents = EventsDB(pGivenEventsDB);
    OxLogicalVolume *pVolume = pGood->GetLogicalVolume();
    bool bStarted = false;
    bool bMounted = false;
    bool bPlaced = true;
    {
        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
        HardwareInterface *pDevice = pDaemon->FindDeviceByBoxId(pBox->GetId());
        // Each early return here writes nothing, so the false result makes the caller undo the
        // target search.
        if (!pDevice) {
            LogBoxMessage(pEvents, pBox,
                QObject::tr("Rebuild not started: the box could not be read again.\n"));
            return false;
        }
        // A rebuild request on the main thread and the monitor decide on
        // different snapshots: the chip's own state settles which one runs.
        if (IsCopyRunning(pDevice)) {
            LogBoxMessage(
                pEvents, pBox, QObject::tr("Rebuild not started: a copy is running on the box.\n"));
            return false;
        }
        // In place means the target is bad's own drive and start, the first choice of
        // FindRebuildTarget.
        const bool bInPlace
            = pBad->GetDrive() == pTargetDrive && pBad->GetStartLBA() == uiTargetStart;
        ChipRecheck now(pDevice);
        if (!IsStillToRebuild(now, seen, pGood, pBad, pTargetDrive, bInPlace)) {
            LogBoxMessage(pEvents, pBox, QObject::tr("Rebuild not started") + now.Because(seen));
            return false;
        }
        // Mounting happens before the write. Its notification is sent only after the lock is
        // released, below.
        bMounted = AcceptTargetDrive(pTargetDrive, now, pEvents);

        OxPhysPartition *pDestination = nullptr;
        // In place, only bad's state changes on the chip. Otherwise a new partition is written
        // into the whole configuration.
        if (bInPlace) {
            pDestination = MarkRebuilding(now, pBad, pBox, pEvents);
        } else {
            // The whole configuration is written from the snapshot: the
            // chip's members must still be in the states it shows.
            bPlaced = pDevice->HoldsMemberStates(pBox);
            if (bPlaced) {
                pDestination = PlaceNewPartition(pDevice, pGood, pBad, pTargetDrive, uiTargetStart,
                    pBox, seen, pEvents, bPlaced);
            } else {
                LogChangedSinceRead(pDevice, pBox, seen, pEvents);
            }
        }

        // Without a restart the chip resumes a stopped rebuild of the bad
        // partition; a new partition starts from its beginning.
        bStarted = pDestination && pDevice->CopyPartition(pGood, pDestination, !bInPlace);
        // The destination exists but the copy was refused. It is set failed on both snapshot and
        // chip so it is queued again rather than counting as rebuilding.
        if (pDestination && !bStarted) {
            // Left in status rebuilding the box would count as rebuilding for
            // ever; failed, it stays queued for the next try.
            pDestination->SetStatus(STATUS_FAILED);
            pDevice->WriteMemberStatus(pDestination, STATUS_FAILED);
            LogBoxMessage(pEvents, pBox,
                QObject::tr("Rebuild not started: the copy command was not accepted.\n"));
        }
    }
    // Notifications come after the device-list lock is released.
    if (bMounted) {
        SendEventNotification(OxNotifyEvent::EVENT_NEW_DRIVE_MOUNTED, pBox, pTargetDrive, nullptr,
            pGivenEventsDB, pGivenConfigDB);
    }
    if (bStarted) {
        SendEventNotification(OxNotifyEvent::EVENT_REBUILD_START, pBox, pTargetDrive, pVolume,
            pGivenEventsDB, pGivenConfigDB);
    }
    // bPlaced stays true once anything was written, even if no copy started. The caller must then
    // keep the snapshot as written rather than undo it.
    return bPlaced;
}

void OxMonitor::LogChangedSinceRead(
    HardwareInterface *pDevice, OxBox *pBox, const BoxPicture &seen, EventsConnection *pEvents)
{
    // The chip is read afresh to log what differs from the picture seen.
    const ChipRecheck again(pDevice);
    LogBoxMessage(pEvents, pBox, QObject::tr("Rebuild not started") + again.Because(seen));
}

OxPhysPartition *OxMonitor::MarkRebuilding(
    ChipRecheck &now, OxPhysPartition *pBad, OxBox *pBox, EventsConnection *pEvents)
{
    // The chip is changed first. On failure the snapshot is untouched and null is returned, so no
    // copy starts; the in-place case had nothing to undo.
    if (!now.SetStatus(pBad, STATUS_REBUILDING) || !now.WriteStates()) {
        LogBoxMessage(pEvents, pBox,
            QObject::tr("Rebuild not started: the map table could not be written.\n"));
        return nullptr;
    }
    pBad->SetStatus(STATUS_REBUILDING);
    HardwareInterface::DebugTrace(QStringLiteral("    Rebuild with the bad partition\n"));
    return pBad;
}

bool OxMonitor::IsStillToRebuild(const ChipRecheck &now, const BoxPicture &seen,
    OxPhysPartition *pGood, OxPhysPartition *pBad, OxPhysDrive *pTargetDrive, bool bInPlace)
{
    // The source still good on the drive seen, the target drive the one seen.
    if (!now.IsRead() || !now.IsSamePartition(pGood) || !now.IsSameDrive(pGood->GetDrive())
        || !now.IsSameDrive(pTargetDrive))
        return false;
    // What the write goes over as seen: the bad member's state in the map,
    // or every volume, written whole with the new member.
    if (bInPlace)
        return now.IsSamePartition(pBad);
    // A new member rewrites the whole configuration, so every volume on the chip must match the
    // picture taken before the search.
    return seen.HasSameVolumes(BoxPicture(*now.GetBox()));
}

OxPhysPartition *OxMonitor::PlaceNewPartition(HardwareInterface *pDevice, OxPhysPartition *pGood,
    OxPhysPartition *pBad, OxPhysDrive *pTargetDrive, quint64 uiTargetStart, OxBox *pBox,
    const BoxPicture &seen, EventsConnection *pEvents, bool &bPlaced)
{
    OX_ASSERT(pDaemon->HoldsDeviceListLock());

    // The new partition takes good's capacity at the chosen start. It starts as failed, so that if
    // the rebuilding status cannot be written below, it stays queued.
    OxPhysPartition *pNew = OxObjectFactory::Instance()->NewPhysPartition(nullptr);
    pNew->SetStartLBA(uiTargetStart);
    pNew->SetCapacity(pGood->GetCapacity());
    pNew->SetStatus(STATUS_FAILED);
    pTargetDrive->AddPartition(pNew);
    OxPartialVolume *pPV = pGood->GetPartialVolume();
    OX_ASSERT(pPV != 0);
    // The partial volume now names pNew where bad was. The live write below carries that change.
    pPV->ReplaceMember(pBad, pNew);

    // The other members keep the states the chip gives them at the write;
    // a source that failed since the check has nothing to copy.
    using LiveWrite = HardwareInterface::LiveWrite;
    const LiveWrite write = pDevice->WriteLiveConfiguration(pBox, { pGood });
    // Both results mean nothing reached the chip. The member swap is reversed and pNew deleted,
    // with bPlaced false so the caller also undoes the search.
    if (write == LiveWrite::ChangedSinceRead || write == LiveWrite::NotRead) {
        // Nothing was written: the snapshot shows the box as it was read.
        pPV->ReplaceMember(pNew, pBad);
        delete pNew;
        bPlaced = false;
        if (write == LiveWrite::NotRead) {
            LogBoxMessage(pEvents, pBox,
                QObject::tr("Rebuild not started: the map table could not be read, so nothing "
                            "was written.\n"));
        } else {
            LogChangedSinceRead(pDevice, pBox, seen, pEvents);
        }
        return nullptr;
    }
    // Past this point bad no longer exists. bPlaced stays true, so the caller does not pass the
    // deleted pointer to UndoTargetSearch.
    delete pBad;
    // A partly written configuration is read back by the next snapshot
    // either way.
    pDaemon->SetReconfiguredBoxSerial(pBox->GetSerialNumber());
    if (write != LiveWrite::Written) {
        LogBoxMessage(pEvents, pBox,
            QObject::tr("Rebuild not started: the new configuration could not be written.\n"));
        return nullptr;
    }
    // The chip must carry the rebuilding status before the snapshot shows it. On failure pNew
    // stays failed on the snapshot.
    if (!pDevice->WriteMemberStatus(pNew, STATUS_REBUILDING)) {
        LogBoxMessage(pEvents, pBox,
            QObject::tr("Rebuild not started: the map table could not be written.\n"));
        return nullptr;
    }
    pNew->SetStatus(STATUS_REBUILDING);
    // Start LBAs and capacities are logged in hex for both drives.
    LogMessage(pEvents,
        QStringLiteral("Copy partition:  Source drive = ") + QString::number(pGood->GetDriveId())
            + QStringLiteral(": partition start=") + Hex(pGood->GetStartLBA())
            + QStringLiteral(", capacity =") + Hex(pGood->GetCapacity())
            + QStringLiteral("\tDestination drive = ") + QString::number(pNew->GetDriveId())
            + QStringLiteral(": partition start=") + Hex(pNew->GetStartLBA())
            + QStringLiteral(", capacity =") + Hex(pNew->GetCapacity()) + QStringLiteral("\n"));
    HardwareInterface::DebugTrace(QStringLiteral("    Rebuild with the new partition\n"));
    return pNew;
}
