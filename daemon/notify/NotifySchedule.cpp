/*
 * Decides whether a notification may be mailed again. AllowsMail gets an interval from GetInterval
 * and refuses on -1. It allows on 0 or when there is no earlier mail, and otherwise compares the
 * interval with the seconds since the last mail's row.
 */
#include "NotifySchedule.h"

#include "EventsDatabase.h"
#include "OxNotifyEvent.h"

#include <QLocale>

qint64 NotifySchedule::GetInterval(unsigned uiSchedule)
{
    switch (uiSchedule) {
    case OxNotifyEvent::SCHEDULE_NEVER:
        return -1;
    case OxNotifyEvent::SCHEDULE_MINUTE:
        return 60;
    case OxNotifyEvent::SCHEDULE_HOUR:
        return 3600;
    case OxNotifyEvent::SCHEDULE_DAY:
        return 86400;
    default:
        return 0;
    }
}

qint64 NotifySchedule::ElapsedSeconds(const QString &rowDate, const QDateTime &now)
{
    // Rows are dated in local time, as the daemon's clock gives it.
    const QDateTime then = QLocale::c().toDateTime(rowDate, EVENT_DATE_FORMAT);
    if (!then.isValid() || !now.isValid())
        return -1;
    return then.secsTo(now);
}

bool NotifySchedule::AllowsMail(unsigned uiSchedule, const QString &lastDate, const QDateTime &now)
{
    const qint64 iInterval = GetInterval(uiSchedule);
    if (iInterval < 0)
        return false;
    if (iInterval == 0 || lastDate.isNull())
        return true;
    const qint64 iElapsed = ElapsedSeconds(lastDate, now);
    // A negative elapsed time lets the mail go. With SCHEDULE_DAY, 86399 seconds holds the mail
    // back and 86400 lets it go.
    return iElapsed < 0 || iElapsed >= iInterval;
}
