// OxMonitor's snapshot comparison: the events it raises and the status
// broadcast that follows a change.

#include "OxMonitor.h"

#include "BoxesBySerial.h"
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
#include "OxSendQueue.h"
#include "OxServer.h"
#include "OxSizes.h"
#include "OxSystem.h"
#include "ProductInfo.h"
#include "RebuildStatusRecord.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <cstdlib>
#include <vector>

using namespace MonitorSupport;

namespace {

void MarkPluggedInChange(OxBox *pBox, OxPhysDrive *pLatestDrive)
{
    const unsigned uiSlot = unsigned(pLatestDrive->GetId());
    pBox->SetStatusChanged();
    if (pLatestDrive->IsPluggedIn())
        pBox->SetDrivePluggedIn(uiSlot);
    else
        pBox->SetDriveUnplugged(uiSlot);
}

bool IsIdentifiedDrive(const OxPhysDrive *pDrive)
{
    return pDrive->IsPluggedIn() && !pDrive->GetSerialNumber().isEmpty();
}

// Whether a drive the chip identified took the slot from the one seen there.
// An empty slot seen held the drive the slot expects; a slot emptied, or a
// drive not identified yet, replaces nothing.
bool IsAnotherDrive(const OxPhysDrive *pPreviousDrive, const OxPhysDrive *pLatestDrive)
{
    if (!IsIdentifiedDrive(pLatestDrive))
        return false;
    const QString seen = IsIdentifiedDrive(pPreviousDrive)
        ? pPreviousDrive->GetSerialNumber()
        : pPreviousDrive->GetExpectedSerialNumber();
    return !seen.isEmpty() && seen != pLatestDrive->GetSerialNumber();
}

} // namespace

int OxMonitor::CompareSnapshots(OxSystem *pPrevious, OxSystem *pLatest)
{
    OX_ASSERT(pDaemon != 0);
    OX_ASSERT(pEventsDB != nullptr);
    OX_ASSERT(pConfigDB != nullptr);

    if (!pPrevious && !pLatest) {
        SendEventNotification(OxNotifyEvent::EVENT_NO_BOXES_FOUND, nullptr, nullptr, nullptr);
        return 0;
    }
    if (!pPrevious) {
        LogMessage(pEventsDB.get(),
            QStringLiteral(
                "Previous snapshot is invalid; can't determine if rebuilding is needed.\n"));
        return -1;
    }
    if (!pLatest) {
        PrintError(QStringLiteral("Latest snapshot is invalid; system has no boxes.\n"));
        SendEventNotification(OxNotifyEvent::EVENT_NO_BOXES_FOUND, nullptr, nullptr, nullptr);
        return 1;
    }

    bool bChanged = false;
    bool bError = false;
    bool bLookAtRebuilds = false;
    const BoxesBySerial previousBoxes(pPrevious);
    CompareBoxes(pPrevious, previousBoxes, pLatest, bChanged);
    for (unsigned i = 0; i < pLatest->GetNumBoxes(); ++i) {
        OxBox *pBox = pLatest->GetBoxAt(int(i));
        CompareDrives(previousBoxes, pLatest, pBox, bChanged, bError, bLookAtRebuilds);
        CompareEnvironment(pBox, bChanged);
    }
    if (bLookAtRebuilds)
        PossiblyStartRebuild(pLatest);
    if (bError)
        return -1;
    return bChanged ? 1 : 0;
}

void OxMonitor::CompareBoxes(
    OxSystem *pPrevious, const BoxesBySerial &previousBoxes, OxSystem *pLatest, bool &bChanged)
{
    for (unsigned i = 0; i < pLatest->GetNumBoxes(); ++i) {
        OxBox *pBox = pLatest->GetBoxAt(int(i));
        if (!previousBoxes.Find(pBox->GetSerialNumber())) {
            SendEventNotification(OxNotifyEvent::EVENT_BOX_ADDED, pBox, nullptr, nullptr);
            bChanged = true;
        }
        if (pBox->IsReconfigured())
            bChanged = true;
    }
    // Only the first missing box is reported in one comparison.
    const BoxesBySerial latestBoxes(pLatest);
    for (unsigned i = 0; i < pPrevious->GetNumBoxes(); ++i) {
        OxBox *pBox = pPrevious->GetBoxAt(int(i));
        if (!latestBoxes.Find(pBox->GetSerialNumber())) {
            SendEventNotification(OxNotifyEvent::EVENT_BOX_REMOVED, pBox, nullptr, nullptr);
            bChanged = true;
            break;
        }
    }
}

void OxMonitor::CompareDrives(const BoxesBySerial &previousBoxes, OxSystem *pLatest, OxBox *pBox,
    bool &bChanged, bool &bError, bool &bLookAtRebuilds)
{
    OxBox *pPreviousBox = previousBoxes.Find(pBox->GetSerialNumber());
    // A box back after an absence: what changed meanwhile is a change.
    if (!pPreviousBox)
        pPreviousBox = FindAbsentBox(pBox->GetSerialNumber());
    for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
        OxPhysDrive *pPreviousDrive = pPreviousBox ? pPreviousBox->GetDrive(iSlot) : nullptr;
        OxPhysDrive *pLatestDrive = pBox->GetDrive(iSlot);
        if (!pPreviousDrive || !pLatestDrive) {
            LogBoxMessage(pEventsDB.get(), pBox,
                (pPreviousDrive ? QStringLiteral("No information for latest drive ")
                                : QStringLiteral("No information for previous drive "))
                    + QString::number(iSlot) + QStringLiteral(" on box ")
                    + QString::number(pBox->GetId()) + QLatin1Char('/') + pBox->GetSerialNumber()
                    + QStringLiteral(" - cannot determine if rebuilding is needed."));
            bError = true;
            continue;
        }
        CompareSlot(pPreviousDrive, pLatestDrive, pLatest, pBox, bChanged, bLookAtRebuilds);
    }
}

void OxMonitor::CompareSlot(OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive,
    OxSystem *pLatest, OxBox *pBox, bool &bChanged, bool &bLookAtRebuilds)
{
    // Taken before the drive's change writes to the chip (a pull's marking).
    const std::vector<CopyOnto> copies = FindCopiesOnto(pPreviousDrive, pLatestDrive);
    const bool bSameDrive = !IsAnotherDrive(pPreviousDrive, pLatestDrive);
    // An old copy's end is no event of the drive that took the slot. What
    // waited for a copy that completed goes all the same, before the new
    // drive is mounted and its members are queued.
    if (!bSameDrive)
        ForgetCompletedCopies(copies);

    if (pPreviousDrive->IsReadyForAction() != pLatestDrive->IsReadyForAction()) {
        bChanged = true;
        HandleStatusChange(pPreviousDrive, pLatestDrive, pLatest, pBox);
        bLookAtRebuilds = true;
    } else {
        // A drive that is not ready came or went: no event, but the clients
        // show the slot differently.
        if (pPreviousDrive->IsPluggedIn() != pLatestDrive->IsPluggedIn()) {
            MarkPluggedInChange(pBox, pLatestDrive);
            bChanged = true;
        }
        if (pPreviousDrive->GetSerialNumber() == pLatestDrive->GetSerialNumber()) {
            if (pPreviousDrive->GetExpectedSerialNumber()
                != pLatestDrive->GetExpectedSerialNumber()) {
                pBox->SetStatusChanged();
                bChanged = true;
                bLookAtRebuilds = true;
            } else if (pPreviousDrive->GetNumPartitions() != pLatestDrive->GetNumPartitions()) {
                pBox->SetReconfigured();
                bChanged = true;
            } else {
                // The members' changes in their order, copies' ends among them.
                ComparePartitions(
                    pPreviousDrive, pLatestDrive, pLatest, pBox, bChanged, bLookAtRebuilds);
                return;
            }
        } else if (IsIdentifiedDrive(pLatestDrive)) {
            // Another drive in the slot, swapped between two looks: the
            // clients must see it now, or nobody is asked to mount it. An
            // empty slot, or a drive the chip has not identified, replaces
            // nothing.
            pBox->SetStatusChanged();
            bChanged = true;
            if (pLatestDrive->GetSerialNumber() != pLatestDrive->GetExpectedSerialNumber()) {
                HandleDriveReplacement(pPreviousDrive, pLatestDrive);
                bLookAtRebuilds = true;
            }
        }
    }
    // The drive's change first, then what became of the copies onto it.
    if (bSameDrive && ReportCopiesOnto(copies, pLatest)) {
        pBox->SetStatusChanged();
        bChanged = true;
        bLookAtRebuilds = true;
    }
}

void OxMonitor::ComparePartitions(OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive,
    OxSystem *pLatest, OxBox *pBox, bool &bChanged, bool &bLookAtRebuilds)
{
    // Past a member laid out anew or a running copy only the ends of copies
    // are looked for: each is told whatever else changed on the drive.
    bool bCompare = true;
    for (unsigned i = 0; i < pPreviousDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pPreviousPartition = pPreviousDrive->GetPartitionAt(int(i));
        OxPhysPartition *pLatestPartition
            = pLatestDrive->FindPartition(pPreviousPartition->GetStartLBA());
        if (!pLatestPartition)
            continue;
        if (!bCompare && !IsEndedCopy(pPreviousPartition, pLatestPartition))
            continue;
        if (pPreviousPartition->GetCapacity() != pLatestPartition->GetCapacity()) {
            pBox->SetReconfigured();
            bChanged = true;
            bCompare = false;
            continue;
        }
        // A running rebuild changes the box at every comparison, so that its
        // progress reaches the clients.
        if (pLatestPartition->GetStatus() == STATUS_REBUILDING) {
            pBox->SetStatusChanged();
            bChanged = true;
            bCompare = false;
            continue;
        }
        if (pPreviousPartition->GetStatus() != pLatestPartition->GetStatus()) {
            pBox->SetStatusChanged();
            bChanged = true;
            HandleStatusChange(pPreviousPartition, pLatestPartition, pLatest);
            bLookAtRebuilds = true;
        }
    }
}

bool OxMonitor::IsEndedCopy(const OxPhysPartition *pPrevious, const OxPhysPartition *pLatest)
{
    return pPrevious->GetStatus() == STATUS_REBUILDING && pLatest
        && pLatest->GetCapacity() == pPrevious->GetCapacity()
        && pLatest->GetStatus() != STATUS_REBUILDING;
}

std::vector<OxMonitor::CopyOnto> OxMonitor::FindCopiesOnto(
    OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive)
{
    std::vector<CopyOnto> copies;
    // A drive laid out anew holds other members.
    if (pPreviousDrive->GetNumPartitions() != pLatestDrive->GetNumPartitions())
        return copies;
    for (unsigned i = 0; i < pPreviousDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pSeen = pPreviousDrive->GetPartitionAt(int(i));
        OxPhysPartition *pMember = pLatestDrive->FindPartition(pSeen->GetStartLBA());
        if (pSeen->GetStatus() == STATUS_REBUILDING && pMember
            && pMember->GetCapacity() == pSeen->GetCapacity())
            copies.push_back({ pSeen, pMember, pMember->GetStatus() });
    }
    return copies;
}

bool OxMonitor::ReportCopiesOnto(const std::vector<CopyOnto> &copies, OxSystem *pLatest)
{
    bool bReported = false;
    for (const CopyOnto &copy : copies) {
        if (copy.iReadStatus != STATUS_REBUILDING) {
            ReportCopyEnd(copy, pLatest);
            bReported = true;
        } else if (copy.pMember->GetStatus() == STATUS_FAILED) {
            // Still running on the chip, onto a member that its drive's
            // change marked failed.
            HandleStatusChange(copy.pSeen, copy.pMember, pLatest);
            bReported = true;
        }
    }
    return bReported;
}

void OxMonitor::ReportCopyEnd(const CopyOnto &copy, OxSystem *pLatest)
{
    OxPhysPartition *pMember = copy.pMember;
    const int iMarked = pMember->GetStatus();
    // Told as the chip ended it, though its drive's change marked it since.
    pMember->SetStatus(copy.iReadStatus);
    HandleStatusChange(copy.pSeen, pMember, pLatest);
    pMember->SetStatus(iMarked);
    // Marked failed after it completed, it waits for its partner again.
    if (iMarked == STATUS_FAILED && copy.iReadStatus == STATUS_NORMAL) {
        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
        AddPartitionToRebuildQueue(pMember);
    }
}

void OxMonitor::ForgetCompletedCopies(const std::vector<CopyOnto> &copies)
{
    for (const CopyOnto &copy : copies) {
        if (copy.iReadStatus != STATUS_NORMAL)
            continue;
        if (OxPhysPartition *pPartner = copy.pMember->GetMirrorPartner())
            RemovePartitionFromRebuildQueue(pPartner);
    }
}

void OxMonitor::CompareEnvironment(OxBox *pBox, bool &bChanged)
{
    const int iTemperature = pBox->GetTemperature();
    const bool bSystemFanOK = pBox->GetSystemFanSpeedOK();
    const bool bPowerSupplyFanOK = pBox->GetPowerSupplyFanSpeedOK();
    // The values of the last broadcast, kept in the box's device.
    int iLastTemperature = iTemperature;
    bool bLastSystemFanOK = bSystemFanOK;
    bool bLastPowerSupplyFanOK = bPowerSupplyFanOK;
    {
        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
        if (HardwareInterface *pDevice = pDaemon->FindDeviceByBoxId(pBox->GetId())) {
            iLastTemperature = pDevice->GetTemperature();
            bLastSystemFanOK = pDevice->GetSystemFanSpeedOK();
            bLastPowerSupplyFanOK = pDevice->GetPowerSupplyFanSpeedOK();
        }
    }

    // The box carries the chip's latest reading: the event follows it, not
    // what the clients were last told.
    const bool bTooHot = iTemperature > MAX_TEMPERATURE;
    if (bTooHot)
        SendEventNotification(OxNotifyEvent::EVENT_TEMPERATURE_HIGH, pBox, nullptr, nullptr);

    // Small changes are not worth a broadcast, unless the clients would go
    // on showing a box too hot that is not, or the other way round.
    if (std::abs(qint64(iTemperature) - qint64(iLastTemperature)) >= TEMPERATURE_STEP
        || bTooHot != (iLastTemperature > MAX_TEMPERATURE)) {
        pBox->SetStatusChanged();
        bChanged = true;
    } else if (bSystemFanOK != bLastSystemFanOK) {
        pBox->SetStatusChanged();
        bChanged = true;
        if (!bSystemFanOK)
            SendEventNotification(OxNotifyEvent::EVENT_SYSTEM_FAN_SLOW, pBox, nullptr, nullptr);
    } else if (bPowerSupplyFanOK != bLastPowerSupplyFanOK) {
        pBox->SetStatusChanged();
        bChanged = true;
        if (!bPowerSupplyFanOK)
            SendEventNotification(OxNotifyEvent::EVENT_PSU_FAN_SLOW, pBox, nullptr, nullptr);
    }
}

bool OxMonitor::HandleDriveReplacement(OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive)
{
    if (!IsIdentifiedDrive(pLatestDrive))
        return true;
    OxBox *pBox = pLatestDrive->GetBox();
    if (RebuildPolicy() == OxCommand::REBUILD_IMMEDIATE) {
        bool bMounted = false;
        {
            OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
            bMounted = pDaemon->MountDrive(pLatestDrive, pEventsDB.get());
        }
        if (pBox && bMounted) {
            SendEventNotification(
                OxNotifyEvent::EVENT_NEW_DRIVE_MOUNTED, pBox, pLatestDrive, nullptr);
        }
    }
    if (pBox)
        SendEventNotification(OxNotifyEvent::EVENT_NEW_DRIVE_INSERTED, pBox, pLatestDrive, nullptr);
    RunProgramForDrive(pPreviousDrive, pLatestDrive);
    return true;
}

bool OxMonitor::HandleStatusChange(
    OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive, OxSystem *, OxBox *pBox)
{
    LogDriveMessage(
        pEventsDB.get(), pPreviousDrive, QStringLiteral("HandleStatusChange/drives called....\n"));
    LogDriveMessage(
        pEventsDB.get(), pLatestDrive, QStringLiteral("  ... here's the new drive info.\n"));

    const unsigned uiSlot = unsigned(pLatestDrive->GetId());
    if (!pLatestDrive->IsPluggedIn()) {
        pBox->SetDriveUnplugged(uiSlot);
        if (RebuildPolicy() == OxCommand::REBUILD_IMMEDIATE)
            MarkPartitionsAsBusted(pLatestDrive);
        SendEventNotification(OxNotifyEvent::EVENT_DRIVE_UNPLUGGED, pBox, pLatestDrive, nullptr);
    } else {
        pBox->SetDrivePluggedIn(uiSlot);
        SendEventNotification(OxNotifyEvent::EVENT_DRIVE_INSERTED, pBox, pLatestDrive, nullptr);
        if (pLatestDrive->GetSerialNumber() == pLatestDrive->GetExpectedSerialNumber()) {
            SendEventNotification(
                OxNotifyEvent::EVENT_DRIVE_REINSERTED, pBox, pLatestDrive, nullptr);
        }
    }
    RunProgramForDrive(pPreviousDrive, pLatestDrive);
    return true;
}

bool OxMonitor::HandleStatusChange(
    OxPhysPartition *pPreviousPartition, OxPhysPartition *pLatestPartition, OxSystem *)
{
    LogPartitionMessage(pEventsDB.get(), pPreviousPartition,
        QStringLiteral("HandleStatusChange/partitions called....\n"));
    LogPartitionMessage(pEventsDB.get(), pLatestPartition,
        QStringLiteral("  ... here's the new partition info.\n"));

    if (pLatestPartition->GetStatus() == STATUS_NORMAL) {
        // The partner no longer has to serve as a rebuild source.
        if (OxPhysPartition *pPartner = pLatestPartition->GetMirrorPartner())
            RemovePartitionFromRebuildQueue(pPartner);
        SendEventNotification(OxNotifyEvent::EVENT_REBUILD_COMPLETE, pLatestPartition->GetBox(),
            pLatestPartition->GetDrive(), pLatestPartition->GetLogicalVolume());
    } else if (pLatestPartition->GetStatus() == STATUS_FAILED) {
        if (pPreviousPartition->GetStatus() == STATUS_NORMAL) {
            if (RebuildPolicy() != OxCommand::REBUILD_MANUAL) {
                HardwareInterface::DebugTrace(
                    QStringLiteral("  OxMonitor::HandleStatusChange() -- calling "
                                   "AddPartitionToRebuildQueue()...\n"));
                OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
                AddPartitionToRebuildQueue(pLatestPartition);
            }
        } else if (pPreviousPartition->GetStatus() == STATUS_REBUILDING) {
            RaiseRebuildFailure(pLatestPartition);
        }
    }
    RunProgramForPartition(pPreviousPartition, pLatestPartition);
    return true;
}

void OxMonitor::RaiseRebuildFailure(OxPhysPartition *pPartition)
{
    int iState = -1;
    {
        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
        // The device can have been closed since the refresh (an install on
        // the main thread): then the outcome is unknown.
        if (HardwareInterface *pHI = pDaemon->FindDeviceForPartition(pPartition))
            iState = pHI->GetRebuildState();
    }
    OxBox *pBox = pPartition->GetBox();
    OxPhysDrive *pDrive = pPartition->GetDrive();
    OxLogicalVolume *pVolume = pPartition->GetLogicalVolume();
    switch (iState) {
    case HardwareInterface::REBUILD_EEPROM_ERROR:
        SendEventNotification(OxNotifyEvent::EVENT_REBUILD_FAILED_EPROM, pBox, pDrive, pVolume);
        break;
    case HardwareInterface::REBUILD_FAILED_PLUGGED_IN:
        HardwareInterface::DebugTrace(QStringLiteral("  DISK ERROR WHILE PLUGGED IN.  Mark DRIVE #")
            + QString::number(pPartition->GetDriveId()) + QStringLiteral(" AS FAILED!!!\n"));
        SendEventNotification(
            OxNotifyEvent::EVENT_REBUILD_FAILED_PLUGGED_IN, pBox, pDrive, pVolume);
        SendEventNotification(OxNotifyEvent::EVENT_DRIVE_HAS_ERROR, pBox, pDrive, pVolume);
        break;
    case HardwareInterface::REBUILD_FAILED_UNPLUGGED:
        SendEventNotification(
            OxNotifyEvent::EVENT_REBUILD_FAILED_PLUGGED_OUT, pBox, pDrive, pVolume);
        break;
    case HardwareInterface::REBUILD_STOPPED:
        SendEventNotification(OxNotifyEvent::EVENT_REBUILD_STOPPED, pBox, pDrive, pVolume);
        break;
    default:
        break;
    }
}

void OxMonitor::BroadcastSystemStatus(OxSystem *pSystem)
{
    OX_ASSERT(pDaemon != 0);
    OxConfigCmd command;
    if (pSystem) {
        command.SetObject(pSystem->Clone(), true);
        // What the clients now know is what the next comparison starts from.
        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
        for (unsigned i = 0; i < pSystem->GetNumBoxes(); ++i) {
            OxBox *pBox = pSystem->GetBoxAt(int(i));
            if (HardwareInterface *pDevice = pDaemon->FindDeviceByBoxId(pBox->GetId())) {
                pDevice->SetTemperature(pBox->GetTemperature());
                pDevice->SetSystemFanSpeedOK(pBox->GetSystemFanSpeedOK());
                pDevice->SetPowerSupplyFanSpeedOK(pBox->GetPowerSupplyFanSpeedOK());
            }
        }
    }
    command.SetRebuildPolicy(unsigned(RebuildPolicy()));
    // Written here once in its wire form, in a buffer of about the size of
    // the last one: the server sends these very bytes to every client.
    QByteArray bytes;
    bytes.reserve(iLastBroadcastBytes + iLastBroadcastBytes / 16);
    AppendWireXml(command, bytes);
    bytes.append('\n');
    iLastBroadcastBytes = bytes.size();
    // Sockets belong to the main thread: the server sends it there.
    if (pServer)
        QCoreApplication::postEvent(pServer, new OxBroadcastEvent(OxSendQueue::Fitted(bytes)));
}
