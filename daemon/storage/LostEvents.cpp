/*
 * Turns failures to write event rows into system event log messages, at most one report a minute
 * through a mutex-guarded timestamp. Rows lost while that limit holds are kept in a static list
 * capped at LOST_EVENTS_NAMED_AT_ONCE, with a count for the rest. They go out with the next report
 * allowed, with ReportHeldBackLostEvents, or are dropped by ResetLostEventReports. The mutex
 * guards only that state: each path lets go of it before calling SystemEventLog::Report. The
 * held-file messages bypass the limit.
 */
#include "LostEvents.h"

#include "OxClock.h"
#include "SystemEventLog.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>

#include <utility>

namespace {

// Seconds between reports; MayReport compares them with qAbs, so a clock set back also waits the
// interval.
constexpr qint64 LOST_ROW_REPORT_INTERVAL_S = 60;

// A lost row with where it was to go and why it did not.
struct LostRow
{
    QString fileName;
    QString cause;
    EventRow row;
};

QMutex s_lostRowsMutex;
QDateTime s_lastLostRowReport;
// The rows lost while the limit held reports back, as many as a report
// names; the rest only counted.
QList<LostRow> s_heldBack;
// Rows past the named cap, plus uiUnnamed counts, kept while reports are held back.
unsigned s_uiHeldBackUnnamed = 0;

// Whether a report may go now; expects the mutex.
bool MayReport(bool bAlways)
{
    const QDateTime now = OxClock::CurrentDateTime();
    // An invalid last time (first report, or after a reset) always lets the report go; bAlways
    // skips the check but still restarts the interval.
    if (!bAlways && s_lastLostRowReport.isValid()
        && qAbs(s_lastLostRowReport.secsTo(now)) < LOST_ROW_REPORT_INTERVAL_S)
        return false;
    s_lastLostRowReport = now;
    return true;
}

QString FileText(const QString &fileName)
{
    return fileName.isEmpty() ? QObject::tr("the events database") : fileName;
}

// The row as the administrator finds it in the event log: its time, box,
// drive and text.
QString RowText(const EventRow &row)
{
    QString text = row.date;
    if (!row.boxSerial.isEmpty())
        text += QObject::tr(", box %1").arg(row.boxSerial);
    // Joining the trimmed model and serial, then trimming again, drops the separator when one is
    // empty: model "X" and serial "" give "X".
    const QString drive = QStringList({ row.driveModel.trimmed(), row.driveSerial.trimmed() })
                              .join(QLatin1Char(' '))
                              .trimmed();
    if (!drive.isEmpty())
        text += QObject::tr(", drive %1").arg(drive);
    return text + QLatin1String(": ") + row.message.trimmed();
}

void TellLost(const LostRow &lost)
{
    SystemEventLog::Report(QObject::tr("Could not record an event in %1 (%2): %3 (it is lost)")
                               .arg(FileText(lost.fileName), lost.cause, RowText(lost.row)),
        SystemEventLog::Error);
}

void TellUnnamed(
    const QString &fileName, const QString &cause, unsigned uiCount, const QString &why)
{
    // TellLostRows passes an empty cause, since its count may mix rows of several causes.
    const QString where = cause.isEmpty()
        ? FileText(fileName)
        : FileText(fileName) + QLatin1String(" (") + cause + QLatin1Char(')');
    SystemEventLog::Report(uiCount == 1
            ? QObject::tr(
                "Could not record 1 more event in %1: it is lost, and not named here (%2).")
                  .arg(where, why)
            : QObject::tr("Could not record %1 more events in %2: they are lost, and not named "
                          "here (%3).")
                  .arg(uiCount)
                  .arg(where, why),
        SystemEventLog::Error);
}

QString PastTheBound()
{
    return QObject::tr("the system log names at most %1 lost events at a time")
        .arg(LOST_EVENTS_NAMED_AT_ONCE);
}

// Keeps the rows for the next report; expects the mutex.
void HoldBack(
    const QString &fileName, const QString &cause, const QList<EventRow> &rows, unsigned uiUnnamed)
{
    for (const EventRow &row : rows) {
        // The held rows fill up to the cap: with 48 held, 5 new rows add 2 named and 3 to the
        // count.
        if (s_heldBack.size() < LOST_EVENTS_NAMED_AT_ONCE)
            s_heldBack.append({ fileName, cause, row.Detached() });
        else
            ++s_uiHeldBackUnnamed;
    }
    s_uiHeldBackUnnamed += uiUnnamed;
}

// Tells the rows held back, then these, naming as many as a report names.
// Expects the mutex, which it lets go of.
void TellLostRows(QMutexLocker<QMutex> &locker, const QString &fileName, const QString &cause,
    const QList<EventRow> &rows)
{
    // The held rows are taken and cleared under the lock, so a concurrent report cannot tell them
    // twice, and the Report calls run unlocked.
    QList<LostRow> named = std::exchange(s_heldBack, {});
    unsigned uiPast = std::exchange(s_uiHeldBackUnnamed, 0);
    locker.unlock();
    for (const EventRow &row : rows) {
        // New rows join after the held ones under the same cap, so older losses are named first.
        if (named.size() < LOST_EVENTS_NAMED_AT_ONCE)
            named.append({ fileName, cause, row });
        else
            ++uiPast;
    }
    for (const LostRow &lost : std::as_const(named))
        TellLost(lost);
    if (uiPast > 0)
        TellUnnamed(fileName, QString(), uiPast, PastTheBound());
}

} // namespace

void ReportWaitingEvent(const QString &fileName, const QString &cause, const EventRow &row)
{
    QMutexLocker locker(&s_lostRowsMutex);
    // The waiting row shares the minute limit with lost rows; when limited, nothing is told or
    // held back.
    if (!MayReport(false))
        return;
    locker.unlock();
    SystemEventLog::Report(
        QObject::tr("Could not record an event in %1 (%2): %3 (it waits to be written)")
            .arg(FileText(fileName), cause, RowText(row)),
        SystemEventLog::Error);
    // Relocked because TellLostRows expects the mutex held and lets go of it itself.
    locker.relock();
    TellLostRows(locker, fileName, cause, {});
}

void ReportLostEvents(const QString &fileName, const QString &cause, const QList<EventRow> &rows,
    bool bAlways, unsigned uiUnnamed, const QString &unnamedWhy)
{
    // Nothing lost: no report, and the minute limit is left untouched.
    if (rows.isEmpty() && uiUnnamed == 0)
        return;
    QMutexLocker locker(&s_lostRowsMutex);
    if (!MayReport(bAlways)) {
        // Held back, uiUnnamed joins the count without its unnamedWhy.
        HoldBack(fileName, cause, rows, uiUnnamed);
        return;
    }
    TellLostRows(locker, fileName, cause, rows);
    if (uiUnnamed > 0)
        TellUnnamed(fileName, cause, uiUnnamed, unnamedWhy);
}

void ReportHeldBackLostEvents(const QString &fileName)
{
    QMutexLocker locker(&s_lostRowsMutex);
    if (s_heldBack.isEmpty() && s_uiHeldBackUnnamed == 0)
        return;
    // Restarts the interval, since this counts as a report, though MayReport is not asked: held
    // rows go out at once.
    s_lastLostRowReport = OxClock::CurrentDateTime();
    TellLostRows(locker, fileName, QString(), {});
}

void ReportHeldFile(const QString &fileName, qsizetype iWaiting, qint64 iHeldMs)
{
    // iHeldMs / 1000 truncates to whole seconds: 2999 ms reads as 2.
    SystemEventLog::Report(
        QObject::tr("Another program holds the events database (%1) for writing: %2 events "
                    "have waited over %3 seconds to be written. The daemon keeps them and writes "
                    "them as soon as that program lets go of the file.")
            .arg(fileName)
            .arg(iWaiting)
            .arg(iHeldMs / 1000),
        SystemEventLog::Warning);
}

void ReportHeldFileWritten(const QString &fileName, qsizetype iWritten)
{
    SystemEventLog::Report(
        QObject::tr("The events that waited for another program's hold on the events database "
                    "(%1) are written (%2 events).")
            .arg(fileName)
            .arg(iWritten),
        SystemEventLog::Information);
}

void ResetLostEventReports()
{
    QMutexLocker locker(&s_lostRowsMutex);
    // An invalid time lets the next report go at once, as on start.
    s_lastLostRowReport = QDateTime();
    s_heldBack.clear();
    s_uiHeldBackUnnamed = 0;
}
