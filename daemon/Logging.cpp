/*
 * Turns daemon messages into event rows and fills the box serial, drive model and drive serial
 * columns from the object the message concerns. Texts naming daemon internals are dropped.
 */
#include "Logging.h"

#include "EventsDatabase.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "SystemEventLog.h"

void ReportServiceError(const QString &text)
{
    SystemEventLog::Report(text, SystemEventLog::Success, 0, 0);
}

void LogMessage(QSqlDatabase *pDatabase, const QString &text)
{
    // Any text holding this marker, in any case, is never stored.
    if (text.contains(QLatin1String("OxDaemon::"), Qt::CaseInsensitive))
        return;
    InsertEvent(pDatabase, QString(), QString(), QString(), text);
}

void LogBoxMessage(QSqlDatabase *pDatabase, const OxBox *pBox, const QString &text)
{
    OX_ASSERT(pBox != 0);
    // Box messages leave both drive columns empty.
    InsertEvent(pDatabase, pBox->GetSerialNumber(), QString(), QString(), text);
}

void LogDriveMessage(QSqlDatabase *pDatabase, const OxPhysDrive *pDrive, const QString &text)
{
    OX_ASSERT(pDrive != 0);
    const OxBox *pBox = pDrive->GetBox();
    OX_ASSERT(pBox != 0);
    InsertEvent(pDatabase, pBox->GetSerialNumber(), pDrive->GetModelName(),
        pDrive->GetSerialNumber(), text);
}

void LogPartitionMessage(
    QSqlDatabase *pDatabase, const OxPhysPartition *pPartition, const QString &text)
{
    OX_ASSERT(pPartition != 0);
    const OxBox *pBox = pPartition->GetBox();
    OX_ASSERT(pBox != 0);
    // Partition messages take the box and the drive from the partition itself.
    const OxPhysDrive *pPD = pPartition->GetDrive();
    OX_ASSERT(pPD != 0);
    InsertEvent(
        pDatabase, pBox->GetSerialNumber(), pPD->GetModelName(), pPD->GetSerialNumber(), text);
}
