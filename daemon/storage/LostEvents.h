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

// Forgets when a lost row was last reported (for tests).
void ResetLostEventReports();

#endif // LOSTEVENTS_H
