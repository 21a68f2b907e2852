/*
 * Builds one events row from a box serial, drive model, drive serial and text, then gives it to
 * the caller's events connection. Any of the identities may be left empty. Without a connection,
 * the row is reported lost at once. The public functions differ only in which identities they fill
 * in, taken from a box, a drive, or a partition's drive and box.
 */
#include "Logging.h"

#include "EventsConnection.h"
#include "EventsDatabase.h"
#include "LostEvents.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "SystemEventLog.h"

namespace {

void Record(EventsConnection *pEventsDB, const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &text)
{
    // The row is built before the connection is checked, so that without one it can still go to
    // ReportLostEvents as a one-row list.
    const EventRow row = NewEventRow(boxSerial, driveModel, driveSerial, text);
    if (!pEventsDB) {
        ReportLostEvents(QString(), QStringLiteral("no database"), { row });
        return;
    }
    pEventsDB->Record(row);
}

} // namespace

void ReportServiceError(const QString &text)
{
    SystemEventLog::Report(text, SystemEventLog::Success, 0, 0);
}

void LogMessage(EventsConnection *pEventsDB, const QString &text)
{
    if (text.contains(QLatin1String("OxDaemon::"), Qt::CaseInsensitive))
        return;
    Record(pEventsDB, QString(), QString(), QString(), text);
}

void LogBoxMessage(EventsConnection *pEventsDB, const OxBox *pBox, const QString &text)
{
    OX_ASSERT(pBox != 0);
    Record(pEventsDB, pBox->GetSerialNumber(), QString(), QString(), text);
}

void LogDriveMessage(EventsConnection *pEventsDB, const OxPhysDrive *pDrive, const QString &text)
{
    OX_ASSERT(pDrive != 0);
    const OxBox *pBox = pDrive->GetBox();
    OX_ASSERT(pBox != 0);
    Record(pEventsDB, pBox->GetSerialNumber(), pDrive->GetModelName(), pDrive->GetSerialNumber(),
        text);
}

void LogPartitionMessage(
    EventsConnection *pEventsDB, const OxPhysPartition *pPartition, const QString &text)
{
    OX_ASSERT(pPartition != 0);
    const OxBox *pBox = pPartition->GetBox();
    OX_ASSERT(pBox != 0);
    // The model name and serial come from the partition's drive, while the box serial comes from
    // the partition's own box.
    const OxPhysDrive *pPD = pPartition->GetDrive();
    OX_ASSERT(pPD != 0);
    Record(pEventsDB, pBox->GetSerialNumber(), pPD->GetModelName(), pPD->GetSerialNumber(), text);
}
