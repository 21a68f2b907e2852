#include "LostEvents.h"

#include "OxClock.h"
#include "SystemEventLog.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>

#include <utility>

namespace {

constexpr qint64 LOST_ROW_REPORT_INTERVAL_S = 60;

QMutex s_lostRowsMutex;
QDateTime s_lastLostRowReport;
unsigned s_uiUnreportedLostRows = 0;

} // namespace

void ReportUnwrittenEvent(const QString &fileName, const QString &cause, const QString &text,
    unsigned uiLost, bool bAlways)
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

    QString line = QObject::tr("Could not record an event in %1 (%2): %3")
                       .arg(fileName, cause, text.trimmed());
    if (uiLost == 0)
        line += QObject::tr(" (it waits to be written)");
    else if (uiLost > 1)
        line += QObject::tr(" (%1 more events were lost with it)").arg(uiLost - 1);
    if (uiEarlier > 0)
        line += QObject::tr(" (%1 more events were lost before this one)").arg(uiEarlier);
    SystemEventLog::Report(line, SystemEventLog::Error);
}

void ReportHeldBackLostEvents(const QString &fileName)
{
    QMutexLocker locker(&s_lostRowsMutex);
    const unsigned uiHeldBack = std::exchange(s_uiUnreportedLostRows, 0);
    if (uiHeldBack == 0)
        return;
    s_lastLostRowReport = OxClock::CurrentDateTime();
    locker.unlock();
    SystemEventLog::Report(uiHeldBack == 1
            ? QObject::tr("Could not record an event in %1: 1 more event was lost.").arg(fileName)
            : QObject::tr("Could not record an event in %1: %2 more events were lost.")
                  .arg(fileName)
                  .arg(uiHeldBack),
        SystemEventLog::Error);
}

void ReportHeldFile(const QString &fileName, qsizetype iWaiting, qint64 iHeldMs)
{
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
    s_lastLostRowReport = QDateTime();
    s_uiUnreportedLostRows = 0;
}
