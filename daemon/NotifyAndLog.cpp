// OxMonitor's decisions: the snapshot comparison and the status broadcast,
// the rebuild queue and rebuild starts, e-mail notifications and the
// notification program.

#include "OxMonitor.h"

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

namespace {

constexpr int STATUS_NORMAL = OxPhysPartition::STATUS_NORMAL;
constexpr int STATUS_REBUILDING = OxPhysPartition::STATUS_REBUILDING;
constexpr int STATUS_FAILED = OxPhysPartition::STATUS_FAILED;

// Any status other than normal or rebuilding, failed included, reaches the notification program as
// busted.
QString GetPartitionStatusText(int iStatus)
{
    switch (iStatus) {
    case STATUS_NORMAL:
        return QStringLiteral("normal");
    case STATUS_REBUILDING:
        return QStringLiteral("rebuilding");
    default:
        return QStringLiteral("busted");
    }
}

// At most six significant digits, the shorter of fixed or exponent form.
QString GBText(quint64 uiSectors)
{
    // Examples: 931.5136 GB prints as 931.514, and 1234567.8 GB prints as 1.23457e+06.
    return QString::number(SectorsToGB(uiSectors), 'g', 6);
}

QString Hex(quint64 uiValue)
{
    // Lowercase hex with no prefix: 2048 gives 800.
    return QString::number(uiValue, 16);
}

void PrintError(const QString &text)
{
    QTextStream(stderr) << text << Qt::flush;
}

int RebuildPolicy()
{
    return pDaemon->GetRebuildPolicy();
}

// Expects the device-list lock.
bool IsCopyRunning(HardwareInterface *pDevice)
{
    RebuildStatusRecord record;
    // A status that cannot be read counts as no copy running.
    return pDevice->ReadRebuildStatus(record)
        && HardwareInterface::MapRebuildStatus(record.GetStatusByte())
        == HardwareInterface::REBUILD_RUNNING;
}

} // namespace

// ===========================================================================
// Snapshot comparison
// ===========================================================================

int OxMonitor::CompareSnapshots(OxSystem *pPrevious, OxSystem *pLatest)
{
    OX_ASSERT(pDaemon != 0);
    OX_ASSERT(pEventsDB != nullptr);
    OX_ASSERT(pConfigDB != nullptr);

    // Neither snapshot has boxes: this is reported and counted as no change.
    if (!pPrevious && !pLatest) {
        SendEventNotification(OxNotifyEvent::EVENT_NO_BOXES_FOUND, nullptr, nullptr, nullptr);
        return 0;
    }
    // Without a previous snapshot nothing can be compared; -1 marks the error and no mail is sent.
    if (!pPrevious) {
        LogMessage(pEventsDB.get(),
            QStringLiteral(
                "Previous snapshot is invalid; can't determine if rebuilding is needed.\n"));
        return -1;
    }
    // The boxes have vanished: 1 makes the caller treat it as a change.
    if (!pLatest) {
        PrintError(QStringLiteral("Latest snapshot is invalid; system has no boxes.\n"));
        SendEventNotification(OxNotifyEvent::EVENT_NO_BOXES_FOUND, nullptr, nullptr, nullptr);
        return 1;
    }

    bool bChanged = false;
    bool bError = false;
    bool bLookAtRebuilds = false;
    // Boxes added or removed are looked at first; then each box of the latest snapshot is compared
    // drive by drive and by its environment.
    CompareBoxes(pPrevious, pLatest, bChanged);
    for (unsigned i = 0; i < pLatest->GetNumBoxes(); ++i) {
        OxBox *pBox = pLatest->GetBoxAt(int(i));
        CompareDrives(pPrevious, pLatest, pBox, bChanged, bError, bLookAtRebuilds);
        CompareEnvironment(pBox, bChanged);
    }
    // Rebuilds are looked at once, after every box has been compared.
    if (bLookAtRebuilds)
        PossiblyStartRebuild(pLatest);
    // The error outranks a change: a slot lacking drive information gives -1 even when something
    // else changed.
    if (bError)
        return -1;
    return bChanged ? 1 : 0;
}

void OxMonitor::CompareBoxes(OxSystem *pPrevious, OxSystem *pLatest, bool &bChanged)
{
    for (unsigned i = 0; i < pLatest->GetNumBoxes(); ++i) {
        OxBox *pBox = pLatest->GetBoxAt(int(i));
        // Boxes are matched by serial number, not by position, so a change of order alone reports
        // nothing.
        if (!pPrevious->FindBoxBySerialNumber(pBox->GetSerialNumber())) {
            SendEventNotification(OxNotifyEvent::EVENT_BOX_ADDED, pBox, nullptr, nullptr);
            bChanged = true;
        }
        // A box already flagged reconfigured counts as a change even when it was there before.
        if (pBox->IsReconfigured())
            bChanged = true;
    }
    // Only the first missing box is reported in one comparison.
    for (unsigned i = 0; i < pPrevious->GetNumBoxes(); ++i) {
        OxBox *pBox = pPrevious->GetBoxAt(int(i));
        if (!pLatest->FindBoxBySerialNumber(pBox->GetSerialNumber())) {
            SendEventNotification(OxNotifyEvent::EVENT_BOX_REMOVED, pBox, nullptr, nullptr);
            bChanged = true;
            break;
        }
    }
}

void OxMonitor::CompareDrives(OxSystem *pPrevious, OxSystem *pLatest, OxBox *pBox, bool &bChanged,
    bool &bError, bool &bLookAtRebuilds)
{
    OxBox *pPreviousBox = pPrevious ? pPrevious->FindBoxBySerialNumber(pBox->GetSerialNumber())
                                    : nullptr;
    for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
        // Every slot up to MAX_NUM_DRIVES is examined; a slot without a drive on either side is
        // logged, sets the error flag and is skipped.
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

        // The branches are tried in order: a change of readiness, then the same serial (expected
        // serial, partition count, partitions), then a serial the slot does not expect. A
        // different serial that the slot does expect changes nothing here.
        if (pPreviousDrive->IsReadyForAction() != pLatestDrive->IsReadyForAction()) {
            bChanged = true;
            HandleStatusChange(pPreviousDrive, pLatestDrive, pLatest, pBox);
            bLookAtRebuilds = true;
        } else if (pPreviousDrive->GetSerialNumber() == pLatestDrive->GetSerialNumber()) {
            // The same drive, but the slot now expects another serial: the box status changes and
            // rebuilds are looked at.
            if (pPreviousDrive->GetExpectedSerialNumber()
                != pLatestDrive->GetExpectedSerialNumber()) {
                pBox->SetStatusChanged();
                bChanged = true;
                bLookAtRebuilds = true;
            } else if (pPreviousDrive->GetNumPartitions() != pLatestDrive->GetNumPartitions()) {
                pBox->SetReconfigured();
                bChanged = true;
            } else {
                ComparePartitions(
                    pPreviousDrive, pLatestDrive, pLatest, pBox, bChanged, bLookAtRebuilds);
            }
        } else if (pLatestDrive->GetSerialNumber() != pLatestDrive->GetExpectedSerialNumber()) {
            // Another drive than the one the slot is configured for; the
            // events say so, the broadcast waits for the mount.
            HandleDriveReplacement(pPreviousDrive, pLatestDrive);
            bLookAtRebuilds = true;
        }
    }
}

void OxMonitor::ComparePartitions(OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive,
    OxSystem *pLatest, OxBox *pBox, bool &bChanged, bool &bLookAtRebuilds)
{
    // Partitions are matched by start LBA; a previous partition with no latest one at that LBA is
    // skipped.
    for (unsigned i = 0; i < pPreviousDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pPreviousPartition = pPreviousDrive->GetPartitionAt(int(i));
        OxPhysPartition *pLatestPartition
            = pLatestDrive->FindPartition(pPreviousPartition->GetStartLBA());
        if (!pLatestPartition)
            continue;
        // The first change of capacity ends the comparison of this drive, as a running rebuild
        // does below, so the status changes of later partitions wait for a later comparison.
        if (pPreviousPartition->GetCapacity() != pLatestPartition->GetCapacity()) {
            pBox->SetReconfigured();
            bChanged = true;
            return;
        }
        // A running rebuild changes the box at every comparison, so that its
        // progress reaches the clients.
        if (pLatestPartition->GetStatus() == STATUS_REBUILDING) {
            pBox->SetStatusChanged();
            bChanged = true;
            return;
        }
        // Any other status change goes to the handler and lets rebuilds be looked at.
        if (pPreviousPartition->GetStatus() != pLatestPartition->GetStatus()) {
            pBox->SetStatusChanged();
            bChanged = true;
            HandleStatusChange(pPreviousPartition, pLatestPartition, pLatest);
            bLookAtRebuilds = true;
        }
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
        // When the box has no device, the last values stay equal to the current ones and nothing
        // counts as changed.
        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
        if (HardwareInterface *pDevice = pDaemon->FindDeviceByBoxId(pBox->GetId())) {
            iLastTemperature = pDevice->GetTemperature();
            bLastSystemFanOK = pDevice->GetSystemFanSpeedOK();
            bLastPowerSupplyFanOK = pDevice->GetPowerSupplyFanSpeedOK();
        }
    }

    // Sent at every comparison above the limit; the event's schedule in SendEventNotification
    // decides whether a mail goes out.
    if (iTemperature > MAX_TEMPERATURE)
        SendEventNotification(OxNotifyEvent::EVENT_TEMPERATURE_HIGH, pBox, nullptr, nullptr);

    // Widened to 64 bits before subtracting. If the last broadcast held 40 and the box now reads
    // 43, a step of 3 or less counts as a change. A temperature change takes precedence, and the
    // fan branches are then not looked at.
    if (std::abs(qint64(iTemperature) - qint64(iLastTemperature)) >= TEMPERATURE_STEP) {
        pBox->SetStatusChanged();
        bChanged = true;
    } else if (bSystemFanOK != bLastSystemFanOK) {
        pBox->SetStatusChanged();
        bChanged = true;
        // A mail goes out only when a fan turns slow; a recovery is only broadcast.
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
    OxBox *pBox = pLatestDrive->GetBox();
    // Under the immediate policy the new drive is accepted for its slot at once, and the mount
    // mail goes before the insertion mail.
    if (RebuildPolicy() == OxCommand::REBUILD_IMMEDIATE) {
        {
            OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
            pDaemon->MountDrive(pLatestDrive);
        }
        if (pBox) {
            SendEventNotification(
                OxNotifyEvent::EVENT_NEW_DRIVE_MOUNTED, pBox, pLatestDrive, nullptr);
        }
    }
    if (pBox)
        SendEventNotification(OxNotifyEvent::EVENT_NEW_DRIVE_INSERTED, pBox, pLatestDrive, nullptr);
    // The notification program runs whatever the policy is.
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

    // The drive's id is used as its slot in the box.
    const unsigned uiSlot = unsigned(pLatestDrive->GetId());
    // An unplugged drive marks its slot and, under the immediate policy, fails its partitions so
    // that they are queued for rebuild.
    if (!pLatestDrive->IsPluggedIn()) {
        pBox->SetDriveUnplugged(uiSlot);
        if (RebuildPolicy() == OxCommand::REBUILD_IMMEDIATE)
            MarkPartitionsAsBusted(pLatestDrive);
        SendEventNotification(OxNotifyEvent::EVENT_DRIVE_UNPLUGGED, pBox, pLatestDrive, nullptr);
    } else {
        pBox->SetDrivePluggedIn(uiSlot);
        SendEventNotification(OxNotifyEvent::EVENT_DRIVE_INSERTED, pBox, pLatestDrive, nullptr);
        // A plugged-in drive with the slot's expected serial is the same drive back, and it gets a
        // reinserted mail after the inserted one.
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
        // Failed after normal: queued for rebuild unless the policy is manual.
        if (pPreviousPartition->GetStatus() == STATUS_NORMAL) {
            if (RebuildPolicy() != OxCommand::REBUILD_MANUAL) {
                HardwareInterface::DebugTrace(
                    QStringLiteral("  OxMonitor::HandleStatusChange() -- calling "
                                   "AddPartitionToRebuildQueue()...\n"));
                // AddPartitionToRebuildQueue asserts that the device-list lock is held.
                OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
                AddPartitionToRebuildQueue(pLatestPartition);
            }
        } else if (pPreviousPartition->GetStatus() == STATUS_REBUILDING) {
            // Failed while rebuilding: the chip's rebuild state says why.
            RaiseRebuildFailure(pLatestPartition);
        }
    }
    // Every partition status change runs the program, whatever branch was taken above.
    RunProgramForPartition(pPreviousPartition, pLatestPartition);
    return true;
}

void OxMonitor::RaiseRebuildFailure(OxPhysPartition *pPartition)
{
    // Stays -1 when no device is found for the partition.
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
        // A failure while plugged in sends two mails: the rebuild failure and the drive error.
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
    // A null system still broadcasts, carrying only the rebuild policy.
    OxConfigCmd command;
    if (pSystem) {
        command.SetObject(pSystem->Clone(), true);
        // What the clients now know is what the next comparison starts from.
        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
        // The lock is held for the whole loop, so every device is updated from one snapshot.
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
    QString text;
    {
        // The stream is scoped so that it flushes into text before the text is posted.
        QTextStream stream(&text);
        command.WriteXml(stream);
    }
    // Sockets belong to the main thread: the server sends it there.
    if (pServer)
        QCoreApplication::postEvent(pServer, new OxBroadcastEvent(text));
}

// ===========================================================================
// Notification program
// ===========================================================================

void OxMonitor::RunProgramForDrive(OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive)
{
    // An empty program setting disables the program. Otherwise the template's fields are filled,
    // any left over are stripped, and the command is launched and logged.
    QString command = pDaemon->GetNotifyProgram();
    if (command.isEmpty())
        return;
    // Example: the template 'notify %e %slot %cdsn' for drive 2 with serial ABC becomes 'notify
    // ReplaceDrive 2 ABC'.
    BuildReplaceDriveCommand(command, pPreviousDrive, pLatestDrive);
    RemoveUnusedParameters(command);
    LogProgramRun(LaunchNotificationProgram(command), command);
}

void OxMonitor::RunProgramForPartition(
    OxPhysPartition *pPreviousPartition, OxPhysPartition *pLatestPartition)
{
    QString command = pDaemon->GetNotifyProgram();
    if (command.isEmpty())
        return;
    BuildPartitionStatusChangeCommand(command, pPreviousPartition, pLatestPartition);
    RemoveUnusedParameters(command);
    LogProgramRun(LaunchNotificationProgram(command), command);
}

void OxMonitor::LogProgramRun(bool bLaunched, const QString &command)
{
    LogMessage(pEventsDB.get(),
        (bLaunched ? QStringLiteral("Successfully executed notification program: ")
                   : QStringLiteral("Failed to execute notification program: "))
            + QLatin1Char('"') + command + QLatin1Char('\n'));
}

void OxMonitor::BuildReplaceDriveCommand(
    QString &command, OxPhysDrive *pOldDrive, OxPhysDrive *pCurrentDrive)
{
    const OxBox *pBox = pCurrentDrive ? pCurrentDrive->GetBox() : nullptr;
    // A missing drive or box replaces its fields with empty text. The partition fields are not
    // replaced here and are stripped afterwards.
    command.replace(QLatin1String("%e"), QLatin1String("ReplaceDrive"));
    command.replace(QLatin1String("%bsn"), pBox ? pBox->GetSerialNumber() : QString());
    command.replace(QLatin1String("%slot"),
        pCurrentDrive ? QString::number(pCurrentDrive->GetId()) : QString());
    command.replace(QLatin1String("%odm"), pOldDrive ? pOldDrive->GetModelName() : QString());
    command.replace(QLatin1String("%odsn"), pOldDrive ? pOldDrive->GetSerialNumber() : QString());
    command.replace(
        QLatin1String("%odc"), pOldDrive ? GBText(pOldDrive->GetCapacity()) : QString());
    command.replace(
        QLatin1String("%cdm"), pCurrentDrive ? pCurrentDrive->GetModelName() : QString());
    command.replace(
        QLatin1String("%cdsn"), pCurrentDrive ? pCurrentDrive->GetSerialNumber() : QString());
    command.replace(
        QLatin1String("%cdc"), pCurrentDrive ? GBText(pCurrentDrive->GetCapacity()) : QString());
}

void OxMonitor::BuildPartitionStatusChangeCommand(
    QString &command, OxPhysPartition *pOldPartition, OxPhysPartition *pCurrentPartition)
{
    // Unlike the drive builder, this one needs a partition that has a drive. The old-drive fields
    // are stripped afterwards.
    OxPhysDrive *pDrive = pCurrentPartition->GetDrive();
    OX_ASSERT(pDrive != 0);
    const OxBox *pBox = pCurrentPartition->GetBox();
    command.replace(QLatin1String("%e"), QLatin1String("PartitionStatusChange"));
    command.replace(QLatin1String("%bsn"), pBox ? pBox->GetSerialNumber() : QString());
    command.replace(QLatin1String("%slot"), QString::number(pDrive->GetId()));
    command.replace(QLatin1String("%cdm"), pDrive->GetModelName());
    command.replace(QLatin1String("%cdsn"), pDrive->GetSerialNumber());
    command.replace(QLatin1String("%cdc"), GBText(pDrive->GetCapacity()));
    // %ppid is the partition's index on its drive.
    command.replace(
        QLatin1String("%ppid"), QString::number(pDrive->GetPartitionIndex(pCurrentPartition)));
    command.replace(QLatin1String("%ppsa"), QString::number(pCurrentPartition->GetStartLBA()));
    command.replace(QLatin1String("%ppc"), GBText(pCurrentPartition->GetCapacity()));
    // %opps is empty when there is no old partition.
    command.replace(QLatin1String("%opps"),
        pOldPartition ? GetPartitionStatusText(pOldPartition->GetStatus()) : QString());
    command.replace(QLatin1String("%cpps"), GetPartitionStatusText(pCurrentPartition->GetStatus()));
}

void OxMonitor::RemoveUnusedParameters(QString &command)
{
    // Static, so the pattern is compiled once. Any % followed by letters, digits or underscores is
    // removed: 'run %ppid x %foo' becomes 'run  x '. This also strips such a sequence out of a
    // substituted value.
    static const QRegularExpression field(QStringLiteral("%[a-zA-Z0-9_]+"));
    command.remove(field);
}

bool OxMonitor::LaunchNotificationProgram(const QString &command)
{
    // Started directly with an argument list: no shell sees the values that
    // came from the drives.
    const QStringList words = NotifyCommandLine::SplitWords(command);
    QString reason;
    bool bStarted = false;
    // The program runs only when the command gives at least one word and NotifyCommandLine::Check
    // accepts it; the reason Check gives is not used here.
    if (!words.isEmpty() && NotifyCommandLine::Check(command, reason)) {
        QProcess process;
        process.setProgram(words.first());
        process.setArguments(words.mid(1));
        // With standard input from the null device, the program cannot wait on the daemon's input.
        process.setStandardInputFile(QProcess::nullDevice());
        // startDetached lets the program outlive this QProcess object; the result says only that
        // it started, not how it ended.
        bStarted = process.startDetached();
    }
    LogMessage(pEventsDB.get(),
        (bStarted ? QStringLiteral("Successfully launched notification program ")
                  : QStringLiteral("Failed to launch notification program "))
            + QLatin1Char('"') + command + QLatin1Char('"'));
    return bStarted;
}

// ===========================================================================
// E-mail notifications
// ===========================================================================

bool OxMonitor::SendEventNotification(unsigned uiEventType, OxBox *pBox, OxPhysDrive *pDrive,
    OxLogicalVolume *pVolume, QSqlDatabase *pGivenEventsDB, QSqlDatabase *pGivenConfigDB)
{
    QSqlDatabase *pEvents = EventsDB(pGivenEventsDB);
    QSqlDatabase *pConfig = ConfigDB(pGivenConfigDB);
    // Without an events or a config connection nothing is sent.
    if (!pEvents || !pConfig)
        return false;
    QString text;
    unsigned uiSchedule = OxNotifyEvent::SCHEDULE_NEVER;
    // An event type without settings in the config database, or one scheduled never, sends
    // nothing.
    if (!ReadNotifyEventInfo(pConfig, uiEventType, text, uiSchedule)
        || uiSchedule == OxNotifyEvent::SCHEDULE_NEVER)
        return false;

    // The record of the last mail of this very notification is what the
    // schedule looks at.
    const QString sent = GetSentEmailText(uiEventType, pBox, pDrive, pVolume);
    // SCHEDULE_ALWAYS skips the lookup; any other schedule compares the date of the newest
    // matching sent-mail row with the current time.
    if (uiSchedule != OxNotifyEvent::SCHEDULE_ALWAYS
        && !NotifySchedule::AllowsMail(
            uiSchedule, ReadLastEventDate(pEvents, sent), OxClock::CurrentDateTime()))
        return false;

    // The mail is handed on before its record is logged, and that record is what the next call's
    // schedule check finds. The record is written even when SendEmail drops the mail.
    SendEmail(ExpandMessageCodes(uiEventType, text, pBox, pDrive, pVolume), pConfig);
    LogMessage(pEvents, sent);
    return true;
}

void OxMonitor::SendEmail(const QString &message, QSqlDatabase *pGivenConfigDB)
{
    QString server;
    // Starts at 25, the standard SMTP port.
    unsigned uiPort = 25;
    QString from;
    QString to;
    QString cc;
    ReadSmtpSettings(ConfigDB(pGivenConfigDB), server, uiPort, from, to, cc);
    // Without a sender, a recipient or a server object the mail is dropped; CC may be empty.
    if (from.isEmpty() || to.isEmpty() || !pServer)
        return;
    // Sent on the main thread, whose server reports the outcome to the clients.
    QCoreApplication::postEvent(pServer,
        new OxEmailEvent(server, int(uiPort), from, to, cc,
            ProductInfo::GetProductName() + QStringLiteral(" Event Message"), message));
}

QString OxMonitor::GetSentEmailText(
    unsigned uiEventType, OxBox *pBox, OxPhysDrive *pDrive, OxLogicalVolume *pVolume)
{
    // Example: box SN1, a drive in slot 3 with an empty serial, and volume 2 give Sent Email for
    // '<type name>': SN1:3:2, so each object keeps its own schedule.
    QString text = QStringLiteral("Sent Email for '") + OxNotifyEvent::TypeName(uiEventType)
        + QStringLiteral("': ");
    if (pBox)
        text += pBox->GetSerialNumber();
    if (pDrive) {
        text += QLatin1Char(':');
        text += pDrive->GetSerialNumber().isEmpty() ? QString::number(pDrive->GetId())
                                                    : pDrive->GetSerialNumber();
    }
    if (pVolume)
        text += QLatin1Char(':') + QString::number(pVolume->GetId());
    return text;
}

QString OxMonitor::ExpandMessageCodes(
    unsigned, const QString &text, OxBox *pBox, OxPhysDrive *pDrive, OxLogicalVolume *pVolume)
{
    QString message = text;
    // Without a box no code is expanded, not even the drive or volume codes.
    if (!pBox)
        return message;
    const auto speed = [](bool bOK) {
        return bOK ? QStringLiteral("Good Speed") : QStringLiteral("Speed Too Slow");
    };
    message.replace(QLatin1String("$B"), pBox->GetSerialNumber());
    message.replace(QLatin1String("$T"),
        QString::number(pBox->GetTemperature()) + QStringLiteral(" degrees C"));
    message.replace(QLatin1String("$SF"), speed(pBox->GetSystemFanSpeedOK()));
    message.replace(QLatin1String("$PSF"), speed(pBox->GetPowerSupplyFanSpeedOK()));
    // Volume and drive codes stay in the text as written when there is no volume or drive.
    if (pVolume)
        message.replace(QLatin1String("$V"), QString::number(pVolume->GetId()));
    if (pDrive) {
        // An empty drive serial is replaced by the serial the slot expects.
        message.replace(QLatin1String("$DS"),
            pDrive->GetSerialNumber().isEmpty() ? pDrive->GetExpectedSerialNumber()
                                                : pDrive->GetSerialNumber());
        message.replace(QLatin1String("$DN"), QString::number(pDrive->GetId()));
    }
    return message;
}

// ===========================================================================
// Rebuild queue and rebuild starts
// ===========================================================================

bool OxMonitor::IsDriveUsable(OxPhysDrive *pDrive)
{
    return pDrive && pDrive->IsPluggedIn() && pDrive->IsReadyForAction();
}

bool OxMonitor::IsValidRebuildTarget(OxPhysDrive *pDrive)
{
    if (!IsDriveUsable(pDrive))
        return false;
    const unsigned uiPartitions = pDrive->GetNumPartitions();
    // A drive with 0 or 1 partitions qualifies; one with 2 only when a hot-spare partition is
    // found; one with 3 or more never does.
    if (uiPartitions >= 3)
        return false;
    return uiPartitions != 2 || pDrive->GetHotSparePartition(false) != nullptr;
}

bool OxMonitor::AddPartitionToRebuildQueue(OxPhysPartition *pPartition)
{
    OX_ASSERT(pDaemon != 0);
    // The caller must hold the device-list lock.
    OX_ASSERT(pDaemon->HoldsDeviceListLock());
    HardwareInterface::DebugTrace(
        QStringLiteral("  OxMonitor::AddPartitionToRebuildQueue() called...\n"));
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
    // Takes the lock itself, whereas AddPartitionToRebuildQueue expects it held.
    OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
    HardwareInterface *pDevice = pDaemon->FindDeviceForPartition(pPartition);
    return pDevice && pDevice->RemoveFromRebuildQueue(pPartition);
}

void OxMonitor::MarkPartitionsAsBusted(OxPhysDrive *pDrive)
{
    OX_ASSERT(pDaemon != 0);
    if (!pDrive)
        return;
    // The lock is held for the whole loop, which AddPartitionToRebuildQueue requires.
    OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
    bool bMarked = false;
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
        OxPhysPartition *pPartner = pPartition->GetMirrorPartner();
        // Without a good partner there is nothing to rebuild from.
        if (!pPartner || pPartner->GetStatus() == STATUS_FAILED)
            continue;
        // The status is set in the snapshot's partition object, and the map table written below
        // carries it to the chip.
        pPartition->SetStatus(STATUS_FAILED);
        HardwareInterface::DebugTrace(QStringLiteral(
            "  OxMonitor::MarkPartitionsAsBusted() -- calling AddPartitionToRebuildQueue()...\n"));
        AddPartitionToRebuildQueue(pPartition);
        bMarked = true;
    }
    // The chip's map table must carry the failed members.
    if (bMarked)
        pDaemon->WriteMapTable(pDrive);
}

void OxMonitor::ConstructInitialRebuildQueue(OxSystem *pSystem)
{
    OX_ASSERT(pDaemon != 0);
    const int iPolicy = RebuildPolicy();
    // Under the manual policy nothing is queued at start-up.
    if (!pSystem || iPolicy == OxCommand::REBUILD_MANUAL)
        return;
    bool bQueued = false;
    for (unsigned b = 0; b < pSystem->GetNumBoxes(); ++b) {
        OxBox *pBox = pSystem->GetBoxAt(int(b));
        for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
            OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
            if (!pDrive)
                continue;
            // Under the immediate policy an unplugged drive's partitions are failed and queued,
            // and a present drive with an unexpected serial is mounted and mailed.
            if (iPolicy == OxCommand::REBUILD_IMMEDIATE) {
                if (!pDrive->IsPluggedIn()) {
                    MarkPartitionsAsBusted(pDrive);
                } else if (pDrive->GetSerialNumber() != pDrive->GetExpectedSerialNumber()) {
                    // Only a drive that is there can be accepted as the
                    // slot's drive: an empty slot keeps its expected drive.
                    {
                        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
                        pDaemon->MountDrive(pDrive);
                    }
                    SendEventNotification(
                        OxNotifyEvent::EVENT_NEW_DRIVE_MOUNTED, pBox, pDrive, nullptr);
                    // A mount also triggers the rebuild attempt at the end.
                    bQueued = true;
                }
            }
            // The lock is taken per drive and released before the next drive, whose mount or
            // marking takes it again.
            OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
            for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
                OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
                const OxPhysPartition *pPartner = pPartition->GetMirrorPartner();
                // A partition that is rebuilding while its partner is normal is queued like a
                // failed one; if both are rebuilding, it is skipped.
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
        }
    }
    // A start is tried only when something was queued or mounted.
    if (bQueued)
        PossiblyStartRebuild(pSystem);
}

void OxMonitor::PossiblyStartRebuild(
    OxSystem *pSystem, QSqlDatabase *pGivenEventsDB, QSqlDatabase *pGivenConfigDB)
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
        // The first queue entry whose partner is not already rebuilding and for which a target is
        // found is chosen.
        OxPhysPartition *pGood = nullptr;
        OxPhysPartition *pBad = nullptr;
        OxPhysDrive *pTargetDrive = nullptr;
        quint64 uiTargetStart = 0;
        bool bFound = false;
        {
            OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
            HardwareInterface *pDevice = pDaemon->FindDeviceByBoxId(pBox->GetId());
            // The continue leaves the lock's scope, which releases the lock.
            if (!pDevice)
                continue;
            const int iCount = pDevice->GetRebuildQueueCount();
            HardwareInterface::DebugTrace(
                QStringLiteral("  PossiblyStartRebuild() -- Count in RebuildQueue: %1\n")
                    .arg(iCount));
            for (int i = 0; i < iCount && !bFound; ++i) {
                // The entry returned is used as the source, and its mirror partner as the
                // partition to rebuild.
                pGood = pDevice->GetRebuildQueueEntry(pBox, i);
                if (!pGood)
                    continue;
                HardwareInterface::DebugTrace(
                    QStringLiteral("    Good drive: %1\n").arg(pGood->GetDriveId()));
                pBad = pGood->GetMirrorPartner();
                if (!pBad || pBad->GetStatus() == STATUS_REBUILDING)
                    continue;
                HardwareInterface::DebugTrace(
                    QStringLiteral("    Bad drive: %1\n").arg(pBad->GetDriveId()));
                // The target search runs under the lock because it can move partitions between
                // drives.
                bFound = FindRebuildTarget(pGood, pBad, pTargetDrive, uiTargetStart, pBox);
            }
        }
        // The start runs after the lock is released; StartPartitionRebuild takes it again and
        // checks the chip first.
        if (bFound) {
            StartPartitionRebuild(
                pGood, pBad, pTargetDrive, uiTargetStart, pBox, pGivenEventsDB, pGivenConfigDB);
        }
    }
}

bool OxMonitor::FindRebuildTarget(OxPhysPartition *pGood, OxPhysPartition *pBad,
    OxPhysDrive *&pTargetDrive, quint64 &uiTargetStart, OxBox *pBox)
{
    // Nothing is tried unless the source's drive is usable and the partner is failed.
    if (!pGood || !pBad || !IsDriveUsable(pGood->GetDrive()) || pBad->GetStatus() != STATUS_FAILED)
        return false;
    OxPhysDrive *pBadDrive = pBad->GetDrive();
    const quint64 uiSize = pGood->GetCapacity();
    // First choice: the bad partition's own place, when its drive is a valid target and its
    // capacity equals the source's.
    if (pBadDrive && IsValidRebuildTarget(pBadDrive) && pBad->GetCapacity() == uiSize) {
        pTargetDrive = pBadDrive;
        uiTargetStart = pBad->GetStartLBA();
        return true;
    }

    HardwareInterface::DebugTrace(QStringLiteral("    Can't use bad drive to rebuild!\n"));
    // The bad partition is taken off its drive while the spare and the free slots are searched. It
    // is put back only when both fail; otherwise PlaceNewPartition later replaces it and deletes
    // it.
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
    // Last choice: another drive of the box with enough free space.
    if (FindFreeSlot(pGood, uiSize, pTargetDrive, uiTargetStart, pBox))
        return true;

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
    // Slots are scanned in order up to the box's drive count, and the first drive with room wins.
    for (int iSlot = 0; iSlot < int(pBox->GetNumDrives()); ++iSlot) {
        OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        if (!pDrive)
            continue;
        HardwareInterface::DebugTrace(
            QStringLiteral("    Check rpDriveToUse: %1...\n").arg(pDrive->GetId()));
        // Two members of one volume never share a drive.
        bool bHoldsMember = false;
        const unsigned uiPartialVolumes = pVolume ? pVolume->GetNumPartialVolumes() : 0;
        HardwareInterface::DebugTrace(
            QStringLiteral("      Number of partial volumes: %1\n").arg(uiPartialVolumes));
        // The search stops at the first member found on this drive.
        for (unsigned i = 0; i < uiPartialVolumes && !bHoldsMember; ++i) {
            const OxPartialVolume *pPartialVolume = pVolume->GetPartialVolumeAt(int(i));
            HardwareInterface::DebugTrace(
                QStringLiteral("        Number of partitions in partial volume: %1\n")
                    .arg(pPartialVolume->GetNumMembers()));
            // Every member index up to MAX_MEMBERS is checked, and empty ones are skipped.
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
        // A drive must also pass the same checks as any rebuild target.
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

void OxMonitor::StartPartitionRebuild(OxPhysPartition *pGood, OxPhysPartition *pBad,
    OxPhysDrive *pTargetDrive, quint64 uiTargetStart, OxBox *pBox, QSqlDatabase *pGivenEventsDB,
    QSqlDatabase *pGivenConfigDB)
{
    OX_ASSERT(pDaemon != 0);
    QSqlDatabase *pEvents = EventsDB(pGivenEventsDB);
    OxLogicalVolume *pVolume = pGood->GetLogicalVolume();
    bool bStarted = false;
    {
        OxDaemonLocks lock(pDaemon, OxDaemonLocks::DEVICE_LIST);
        HardwareInterface *pDevice = pDaemon->FindDeviceByBoxId(pBox->GetId());
        // Returning here leaves the lock's scope, and no mail is sent.
        if (!pDevice)
            return;
        // A rebuild request on the main thread and the monitor decide on
        // different snapshots: the chip's own state settles which one runs.
        if (IsCopyRunning(pDevice))
            return;

        OxPhysPartition *pDestination = nullptr;
        bool bRestart = false;
        // The target is the bad partition's own place: it is rebuilt in place with no new
        // configuration, and the restart flag stays false.
        if (pBad->GetDrive() == pTargetDrive && pBad->GetStartLBA() == uiTargetStart) {
            // The status is set before the map table is written so that the table carries it; if
            // writing fails, it goes back to failed.
            pBad->SetStatus(STATUS_REBUILDING);
            if (!pDaemon->WriteMapTable(pTargetDrive)) {
                pBad->SetStatus(STATUS_FAILED);
                LogBoxMessage(pEvents, pBox,
                    QObject::tr("Rebuild not started: the map table could not be written.\n"));
                return;
            }
            HardwareInterface::DebugTrace(QStringLiteral("    Rebuild with the bad partition\n"));
            // Without a restart the chip resumes a stopped rebuild of it.
            pDestination = pBad;
        } else {
            // Otherwise a new partition replaces the bad one, and the copy starts from the
            // beginning.
            pDestination = PlaceNewPartition(
                pDevice, pGood, pBad, pTargetDrive, uiTargetStart, pBox, pEvents);
            if (!pDestination)
                return;
            bRestart = true;
        }

        bStarted = pDevice->CopyPartition(pGood, pDestination, bRestart);
        if (!bStarted) {
            // Left in status rebuilding the box would count as rebuilding for
            // ever; failed, it stays queued for the next try.
            pDestination->SetStatus(STATUS_FAILED);
            pDaemon->WriteMapTable(pTargetDrive);
            LogBoxMessage(pEvents, pBox,
                QObject::tr("Rebuild not started: the copy command was not accepted.\n"));
        }
    }
    // The mail goes out after the lock is released.
    if (bStarted) {
        SendEventNotification(OxNotifyEvent::EVENT_REBUILD_START, pBox, pTargetDrive, pVolume,
            pGivenEventsDB, pGivenConfigDB);
    }
}

OxPhysPartition *OxMonitor::PlaceNewPartition(HardwareInterface *pDevice, OxPhysPartition *pGood,
    OxPhysPartition *pBad, OxPhysDrive *pTargetDrive, quint64 uiTargetStart, OxBox *pBox,
    QSqlDatabase *pEvents)
{
    OX_ASSERT(pDaemon->HoldsDeviceListLock());

    // The new partition is failed until the configuration holding it has been written.
    OxPhysPartition *pNew = OxObjectFactory::Instance()->NewPhysPartition(nullptr);
    pNew->SetStartLBA(uiTargetStart);
    pNew->SetCapacity(pGood->GetCapacity());
    pNew->SetStatus(STATUS_FAILED);
    pTargetDrive->AddPartition(pNew);
    OxPartialVolume *pPV = pGood->GetPartialVolume();
    OX_ASSERT(pPV != 0);
    pPV->ReplaceMember(pBad, pNew);
    // On this path FindRebuildTarget has already taken pBad off its drive, so deleting it leaves
    // no drive referring to it.
    delete pBad;

    // A partly written configuration is read back by the next snapshot
    // either way.
    const bool bWritten = pDevice->WriteConfiguration(pBox, true);
    // The box is recorded as reconfigured whether or not the write succeeded.
    pDaemon->SetReconfiguredBoxSerial(pBox->GetSerialNumber());
    if (!bWritten) {
        LogBoxMessage(pEvents, pBox,
            QObject::tr("Rebuild not started: the new configuration could not be written.\n"));
        return nullptr;
    }
    // Rebuilding only once the configuration is written, and set before the map table so that the
    // table carries it.
    pNew->SetStatus(STATUS_REBUILDING);
    if (!pDaemon->WriteMapTable(pTargetDrive)) {
        pNew->SetStatus(STATUS_FAILED);
        LogBoxMessage(pEvents, pBox,
            QObject::tr("Rebuild not started: the map table could not be written.\n"));
        return nullptr;
    }
    // Start LBAs and capacities are logged in hex.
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
