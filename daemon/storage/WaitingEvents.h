#ifndef WAITINGEVENTS_H
#define WAITINGEVENTS_H

#include "EventRow.h"

#include <QList>
#include <QString>

// The rows recorded through one events connection that the file could not
// take yet (it was busy, failed, or is being switched), oldest first. Not
// locked: the connection that owns it guards it with its file's lock.
//
// Bounded, since a file locked for hours must not take the daemon's memory:
// the rows of a few minutes of a busy system fit, and a row past either
// bound is refused.
class WaitingEvents
{
public:
    static constexpr int MAX_ROWS = 1000;
    static constexpr qsizetype MAX_TEXT_BYTES = 1024 * 1024;

    bool IsEmpty() const { return rows.isEmpty(); }
    int Count() const { return int(rows.size()); }
    // Appends the row; false, and nothing kept, when it would pass a bound.
    bool Add(const EventRow &row);
    // The rows, oldest first.
    const QList<EventRow> &Rows() const { return rows; }
    // Forgets every row (written, given up or handed on).
    void Clear();
    // Forgets the oldest row.
    void RemoveFirst();

    // The newest Date of a row with exactly this message; a null string when
    // none waits.
    QString LastDate(const QString &message) const;

private:
    QList<EventRow> rows;
    qsizetype iTextBytes = 0;
};

#endif // WAITINGEVENTS_H
