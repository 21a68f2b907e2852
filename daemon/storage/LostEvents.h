#ifndef LOSTEVENTS_H
#define LOSTEVENTS_H

#include <QString>

// Tells the system event log of an events row that could not be written to
// the file (fileName; empty when there was no connection), at most once a
// minute unless bAlways, since a database that cannot take rows would
// otherwise flood it; the rows lost in between are counted and told with
// the next report. uiLost: the rows lost with this report, text the first
// of them; 0 when the row still waits to be written.
void ReportUnwrittenEvent(const QString &fileName, const QString &cause, const QString &text,
    unsigned uiLost, bool bAlways = false);

// Tells the rows lost since the last report that the once-a-minute limit
// held back, if any: when the file takes rows again, and as the daemon
// stops, so that no loss goes untold.
void ReportHeldBackLostEvents(const QString &fileName);

// Tells that another program's write lock has kept iWaiting events from
// the file for over iHeldMs, and, once they are written, that they are.
void ReportHeldFile(const QString &fileName, qsizetype iWaiting, qint64 iHeldMs);
void ReportHeldFileWritten(const QString &fileName, qsizetype iWritten);

// Forgets when a lost row was last reported (for tests).
void ResetLostEventReports();

#endif // LOSTEVENTS_H
