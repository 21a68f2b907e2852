// OxMonitor's notification program: the command line built for each event
// and its launch.

#include "OxMonitor.h"

#include "AlertHandOff.h"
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
#include "SystemEventLog.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdlib>

using namespace MonitorSupport;

// Does nothing when no program is configured. Otherwise it fills the drive codes into the command,
// strips leftover codes, and hands the launch over once earlier rows are committed;
// RunProgramForPartition follows the same three steps.
void OxMonitor::RunProgramForDrive(OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive)
{
    QString command = pDaemon->GetNotifyProgram();
    if (command.isEmpty())
        return;
    BuildReplaceDriveCommand(command, pPreviousDrive, pLatestDrive);
    // Removal comes after the builder so codes of the other event kind vanish. For example,
    // /usr/bin/n %e %ppid becomes /usr/bin/n ReplaceDrive plus a trailing space, which splitting
    // later drops.
    RemoveUnusedParameters(command);
    RunProgram(command);
}

void OxMonitor::RunProgramForPartition(
    OxPhysPartition *pPreviousPartition, OxPhysPartition *pLatestPartition)
{
    QString command = pDaemon->GetNotifyProgram();
    if (command.isEmpty())
        return;
    BuildPartitionStatusChangeCommand(command, pPreviousPartition, pLatestPartition);
    RemoveUnusedParameters(command);
    RunProgram(command);
}

// The launch and its log rows happen inside HandOver, after the rows recorded so far were
// committed or given up on. The lambda only borrows command, which outlives this synchronous call.
void OxMonitor::RunProgram(const QString &command)
{
    // Not before the rows of its event are committed: a crash must not
    // leave a program told of an event the log lacks.
    AlertHandOff::HandOver(
        pEventsDB.get(), [&] { LogProgramRun(LaunchNotificationProgram(command), command); });
}

void OxMonitor::LogProgramRun(bool bLaunched, const QString &command)
{
    // Adds one events row per run saying whether a start was reported. LaunchNotificationProgram
    // has already written its own row about the same launch.
    LogMessage(pEventsDB.get(),
        (bLaunched ? QStringLiteral("Successfully executed notification program: ")
                   : QStringLiteral("Failed to execute notification program: "))
            + QLatin1Char('"') + command + QLatin1Char('\n'));
}

void OxMonitor::BuildReplaceDriveCommand(
    QString &command, OxPhysDrive *pOldDrive, OxPhysDrive *pCurrentDrive)
{
    // Either drive may be null, and the box comes from the current drive only. Any value that
    // cannot be read becomes an empty string, so its code disappears instead of staying in the
    // command.
    const OxBox *pBox = pCurrentDrive ? pCurrentDrive->GetBox() : nullptr;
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
    // Unlike the drive command, this one needs a non-null current partition that has a drive. Only
    // the old partition may be null, which leaves %opps empty.
    OxPhysDrive *pDrive = pCurrentPartition->GetDrive();
    OX_ASSERT(pDrive != 0);
    const OxBox *pBox = pCurrentPartition->GetBox();
    command.replace(QLatin1String("%e"), QLatin1String("PartitionStatusChange"));
    command.replace(QLatin1String("%bsn"), pBox ? pBox->GetSerialNumber() : QString());
    command.replace(QLatin1String("%slot"), QString::number(pDrive->GetId()));
    command.replace(QLatin1String("%cdm"), pDrive->GetModelName());
    command.replace(QLatin1String("%cdsn"), pDrive->GetSerialNumber());
    command.replace(QLatin1String("%cdc"), GBText(pDrive->GetCapacity()));
    command.replace(
        QLatin1String("%ppid"), QString::number(pDrive->GetPartitionIndex(pCurrentPartition)));
    command.replace(QLatin1String("%ppsa"), QString::number(pCurrentPartition->GetStartLBA()));
    command.replace(QLatin1String("%ppc"), GBText(pCurrentPartition->GetCapacity()));
    command.replace(QLatin1String("%opps"),
        pOldPartition ? GetPartitionStatusText(pOldPartition->GetStatus()) : QString());
    command.replace(QLatin1String("%cpps"), GetPartitionStatusText(pCurrentPartition->GetStatus()));
}

void OxMonitor::RemoveUnusedParameters(QString &command)
{
    // The pattern is static so it is compiled once. It also removes any other percent sequence the
    // user wrote, such as %20.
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
    // An empty word list leaves reason empty, which is reported as "no program named". A relative
    // first word gets Check's message, and a failed start gets QProcess's error text.
    if (!words.isEmpty() && NotifyCommandLine::Check(command, reason)) {
        QProcess process;
        process.setProgram(words.first());
        process.setArguments(words.mid(1));
        process.setStandardInputFile(QProcess::nullDevice());
        // startDetached does not wait for the program, so success here means only that it started.
        bStarted = process.startDetached();
        if (!bStarted)
            reason = process.errorString();
    }
    if (!bStarted) {
        SystemEventLog::Report(
            QStringLiteral("The notification program could not be started (\"%1\"): %2")
                .arg(command, reason.isEmpty() ? QStringLiteral("no program named") : reason),
            SystemEventLog::Error);
    }
    LogMessage(pEventsDB.get(),
        (bStarted ? QStringLiteral("Successfully launched notification program ")
                  : QStringLiteral("Failed to launch notification program "))
            + QLatin1Char('"') + command + QLatin1Char('"'));
    return bStarted;
}
