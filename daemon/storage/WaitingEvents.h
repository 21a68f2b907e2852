#ifndef WAITINGEVENTS_H
#define WAITINGEVENTS_H

#include "EventRow.h"

#include <QList>
#include <QString>

class QSqlDatabase;

// The rows recorded through one events connection that could not be written
// yet (the file was busy, or failed), oldest first; they are written with the
// next row, in one transaction. A connection's rows are found by its name and
// file, so that connections of one name to other files never mix. Only the
// thread that owns the connection adds and takes rows; any thread may ask for
// the newest date of a message.
//
// Bounded, since a file locked for hours must not take the daemon's memory:
// the rows of a few minutes of a busy system fit, and a row past either
// bound is refused.
class WaitingEvents
{
public:
    static constexpr int MAX_ROWS = 1000;
    static constexpr qsizetype MAX_TEXT_BYTES = 1024 * 1024;

    // The rows waiting on the connection.
    explicit WaitingEvents(QSqlDatabase *pDatabase);

    bool IsEmpty() const;
    int Count() const;
    // Appends the row; false, and nothing kept, when it would pass a bound.
    bool Add(const EventRow &row);
    // The rows, oldest first.
    QList<EventRow> Rows() const;
    // Forgets every row (written, or given up).
    void Clear();

    // The newest Date of a row with exactly this message that waits on any
    // connection to the file; a null string when none does.
    static QString LastDate(const QString &databaseName, const QString &message);

private:
    QString strConnection;
    QString strDatabase;
};

#endif // WAITINGEVENTS_H
