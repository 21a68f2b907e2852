#ifndef NOTIFYSCHEDULE_H
#define NOTIFYSCHEDULE_H

#include <QDateTime>
#include <QString>

// How often one notification may be mailed: the schedule of its event type
// against the date of the events row that recorded the last mail of it.
class NotifySchedule
{
public:
    // The shortest time between two mails of one notification, in seconds:
    // -1 for never, 0 for every time (and for codes without an interval).
    static qint64 GetInterval(unsigned uiSchedule);

    // Whole seconds from a date of the events table to now, counted on the
    // calendar (month ends, leap days and new year included); -1 when the
    // date cannot be read, below 0 too when the row is dated after now.
    static qint64 ElapsedSeconds(const QString &rowDate, const QDateTime &now);

    // Whether the notification may be mailed now. lastDate is the Date of the
    // newest row recording a mail of it, null when there is none. A row dated
    // after now (the clock was set back) or unreadable does not hold a mail
    // back.
    static bool AllowsMail(unsigned uiSchedule, const QString &lastDate, const QDateTime &now);
};

#endif // NOTIFYSCHEDULE_H
