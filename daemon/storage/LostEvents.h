#ifndef LOSTEVENTS_H
#define LOSTEVENTS_H

#include "EventRow.h"

#include <QList>
#include <QString>

// What the system event log is told of events rows that could not be written
// to the file (fileName; empty when there was no connection). A lost row is
// named by its time, box, drive and text, one line each, up to
// LOST_EVENTS_NAMED_AT_ONCE a report; the rest are counted. Reports come at
// most once a minute unless bAlways, since a database that cannot take rows
// would otherwise flood the log: the rows lost in between are kept (as many
// as one report names, the rest counted) and told with the next report.
constexpr int LOST_EVENTS_NAMED_AT_ONCE = 50;

// Tells that the row could not be written yet, though it waits to be.
void ReportWaitingEvent(const QString &fileName, const QString &cause, const EventRow &row);
// Tells the rows lost, and uiUnnamed more whose texts the daemon does not
// have (unnamedWhy says why, as "the daemon kept no copy of them").
void ReportLostEvents(const QString &fileName, const QString &cause, const QList<EventRow> &rows,
    bool bAlways = false, unsigned uiUnnamed = 0, const QString &unnamedWhy = QString());

// Tells the rows lost since the last report that the once-a-minute limit
// held back, if any: when the file takes rows again, and as the daemon
// stops, so that no loss goes untold.
void ReportHeldBackLostEvents(const QString &fileName);

// Tells that another program's write lock has kept iWaiting events from
// the file for over iHeldMs, and, once they are written, that they are.
void ReportHeldFile(const QString &fileName, qsizetype iWaiting, qint64 iHeldMs);
void ReportHeldFileWritten(const QString &fileName, qsizetype iWritten);

// Forgets when a lost row was last reported, and the rows held back (for
// tests).
void ResetLostEventReports();

#endif // LOSTEVENTS_H
