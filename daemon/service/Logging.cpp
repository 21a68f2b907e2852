#include "Logging.h"

#include "EventsDatabase.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxClock.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "SystemEventLog.h"
#include "WaitingEvents.h"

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

// Tells the system event log of a row that could not be written, at most once
// a minute unless bAlways; the rows lost in between are counted. uiLost: the
// rows lost with this report (0: the row waits to be written).
void ReportUnwrittenRow(QSqlDatabase *pDatabase, const QString &cause, const QString &text,
    unsigned uiLost, bool bAlways = false)
{
    const QDateTime now = OxClock::CurrentDateTime();
    QMutexLocker locker(&s_lostRowsMutex);
    if (!bAlways && s_lastLostRowReport.isValid()
        && qAbs(s_lastLostRowReport.secsTo(now)) < LOST_ROW_REPORT_INTERVAL_S) {
        s_uiUnreportedLostRows += uiLost;
        return;
    }
    const unsigned uiEarlier = s_uiUnreportedLostRows;
    s_uiUnreportedLostRows = 0;
    s_lastLostRowReport = now;
    locker.unlock();

    const QString file = pDatabase ? pDatabase->databaseName() : QString();
    QString line
        = QObject::tr("Could not record an event in %1 (%2): %3").arg(file, cause, text.trimmed());
    if (uiLost == 0)
        line += QObject::tr(" (it waits to be written)");
    else if (uiLost > 1)
        line += QObject::tr(" (%1 more events were lost with it)").arg(uiLost - 1);
    if (uiEarlier > 0)
        line += QObject::tr(" (%1 more events were lost before this one)").arg(uiEarlier);
    SystemEventLog::Report(line, SystemEventLog::Error);
}

// Writes the waiting rows, which are forgotten once written; a busy file is
// not waited for when bWait is false. No error when nothing waits.
QSqlError WriteWaiting(QSqlDatabase *pDatabase, WaitingEvents &waiting, bool bWait)
{
    const QList<EventRow> rows = waiting.Rows();
    const QSqlError error = rows.isEmpty() ? QSqlError() : InsertEvents(pDatabase, rows, bWait);
    if (!error.isValid())
        waiting.Clear();
    return error;
}

// As WriteWaiting without waiting for the file; a failure other than a busy
// file is told at once, though the rows wait.
void TryWaiting(QSqlDatabase *pDatabase, WaitingEvents &waiting)
{
    // A failure leaves the rows waiting, so there are some to name.
    const QSqlError error = WriteWaiting(pDatabase, waiting, false);
    if (error.isValid() && !IsBusyError(error))
        ReportUnwrittenRow(pDatabase, error.text(), waiting.Rows().constLast().message, 0);
}

void Record(QSqlDatabase *pDatabase, const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &text)
{
    if (!pDatabase) {
        ReportUnwrittenRow(nullptr, QStringLiteral("no database"), text, 1);
        return;
    }
    const EventRow row = NewEventRow(boxSerial, driveModel, driveSerial, text);
    WaitingEvents waiting(pDatabase);
    if (!waiting.IsEmpty()) {
        // Rows that wait mean a file held by another program: the row joins
        // them, and the attempt to write them all does not wait for the file.
        // A row that cannot join waits for what is written first.
        const bool bJoined = waiting.Add(row);
        TryWaiting(pDatabase, waiting);
        if (bJoined)
            return;
        if (!waiting.IsEmpty()) {
            ReportUnwrittenRow(pDatabase,
                QObject::tr("%1 events wait to be written already").arg(waiting.Count()), text, 1);
            return;
        }
    }
    const QSqlError error = InsertEvents(pDatabase, { row });
    if (!error.isValid())
        return;
    if (!waiting.Add(row))
        ReportUnwrittenRow(pDatabase, error.text(), text, 1);
    else if (!IsBusyError(error))
        ReportUnwrittenRow(pDatabase, error.text(), text, 0);
}

} // namespace

void ResetLostEventReports()
{
    QMutexLocker locker(&s_lostRowsMutex);
    s_lastLostRowReport = QDateTime();
    s_uiUnreportedLostRows = 0;
}

void WriteWaitingEvents(QSqlDatabase *pDatabase)
{
    if (!pDatabase)
        return;
    WaitingEvents waiting(pDatabase);
    TryWaiting(pDatabase, waiting);
}

void CloseEventsDatabase(DatabaseConnection &pDatabase)
{
    if (pDatabase) {
        WaitingEvents waiting(pDatabase.get());
        const QSqlError error = WriteWaiting(pDatabase.get(), waiting, true);
        if (error.isValid()) {
            const QList<EventRow> rows = waiting.Rows();
            ReportUnwrittenRow(pDatabase.get(), error.text(), rows.constFirst().message,
                unsigned(rows.size()), true);
            waiting.Clear();
        }
    }
    pDatabase.reset();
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
