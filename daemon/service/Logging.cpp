#include "Logging.h"

#include "EventsDatabase.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxClock.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "SystemEventLog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSqlDatabase>

namespace {

// A database that cannot take rows would otherwise flood the system log.
constexpr qint64 LOST_ROW_REPORT_INTERVAL_S = 60;

QMutex s_lostRowsMutex;
QDateTime s_lastLostRowReport;
unsigned s_uiUnreportedLostRows = 0;

void ReportLostRow(QSqlDatabase *pDatabase, const QString &text)
{
    const QString cause = LastStatementError();
    const QDateTime now = OxClock::CurrentDateTime();
    QMutexLocker locker(&s_lostRowsMutex);
    if (s_lastLostRowReport.isValid()
        && qAbs(s_lastLostRowReport.secsTo(now)) < LOST_ROW_REPORT_INTERVAL_S) {
        ++s_uiUnreportedLostRows;
        return;
    }
    const unsigned uiEarlier = s_uiUnreportedLostRows;
    s_uiUnreportedLostRows = 0;
    s_lastLostRowReport = now;
    locker.unlock();

    const QString file = pDatabase ? pDatabase->databaseName() : QString();
    QString line = QObject::tr("Could not record an event in %1 (%2): %3")
                       .arg(file, cause, text.trimmed());
    if (uiEarlier > 0)
        line += QObject::tr(" (%1 more events were lost before this one)").arg(uiEarlier);
    SystemEventLog::Report(line, SystemEventLog::Error);
}

void Record(QSqlDatabase *pDatabase, const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &text)
{
    if (!InsertEvent(pDatabase, boxSerial, driveModel, driveSerial, text))
        ReportLostRow(pDatabase, text);
}

} // namespace

void ResetLostEventReports()
{
    QMutexLocker locker(&s_lostRowsMutex);
    s_lastLostRowReport = QDateTime();
    s_uiUnreportedLostRows = 0;
}

void ReportServiceError(const QString &text)
{
    SystemEventLog::Report(text, SystemEventLog::Success, 0, 0);
}

void LogMessage(QSqlDatabase *pDatabase, const QString &text)
{
    if (text.contains(QLatin1String("OxDaemon::"), Qt::CaseInsensitive))
        return;
    Record(pDatabase, QString(), QString(), QString(), text);
}

void LogBoxMessage(QSqlDatabase *pDatabase, const OxBox *pBox, const QString &text)
{
    OX_ASSERT(pBox != 0);
    Record(pDatabase, pBox->GetSerialNumber(), QString(), QString(), text);
}

void LogDriveMessage(QSqlDatabase *pDatabase, const OxPhysDrive *pDrive, const QString &text)
{
    OX_ASSERT(pDrive != 0);
    const OxBox *pBox = pDrive->GetBox();
    OX_ASSERT(pBox != 0);
    Record(pDatabase, pBox->GetSerialNumber(), pDrive->GetModelName(), pDrive->GetSerialNumber(),
        text);
}

void LogPartitionMessage(
    QSqlDatabase *pDatabase, const OxPhysPartition *pPartition, const QString &text)
{
    OX_ASSERT(pPartition != 0);
    const OxBox *pBox = pPartition->GetBox();
    OX_ASSERT(pBox != 0);
    const OxPhysDrive *pPD = pPartition->GetDrive();
    OX_ASSERT(pPD != 0);
    Record(pDatabase, pBox->GetSerialNumber(), pPD->GetModelName(), pPD->GetSerialNumber(), text);
}
