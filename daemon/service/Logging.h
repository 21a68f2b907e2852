#ifndef LOGGING_H
#define LOGGING_H

#include "DatabaseConnection.h"

#include <QString>

class OxBox;
class OxPhysDrive;
class OxPhysPartition;
class QSqlDatabase;

// Where the daemon records what it wants kept. Every function but the first
// adds a row to the events database through the connection given, which
// must be the calling thread's own. A row the file cannot take yet (another
// program holds it locked, the disk is full...) waits in memory, dated when
// it was recorded, and is written with the next row (WaitingEvents); the
// next ones then do not wait for the file. A row that cannot wait (no
// connection, too many rows waiting) goes to the system event log instead,
// and so does, at once, a failure other than a busy file: at most one such
// report a minute, counting the rows lost in between.

// A fatal service error, for the system event log (as a success-type entry,
// id 0, category 0).
void ReportServiceError(const QString &text);

// Stores the text alone, unless it contains "OxDaemon::" in any case: those
// are the daemon's trace texts, not events.
void LogMessage(QSqlDatabase *pDatabase, const QString &text);
// With the box's serial number.
void LogBoxMessage(QSqlDatabase *pDatabase, const OxBox *pBox, const QString &text);
// With the serial number of the drive's box and the drive's model name and
// serial number. The drive must belong to a box.
void LogDriveMessage(QSqlDatabase *pDatabase, const OxPhysDrive *pDrive, const QString &text);
// The same for the partition's drive, which must belong to a box.
void LogPartitionMessage(
    QSqlDatabase *pDatabase, const OxPhysPartition *pPartition, const QString &text);

// Writes the rows waiting on the connection, not waiting for a busy file;
// nothing to do when none waits.
void WriteWaitingEvents(QSqlDatabase *pDatabase);
// Writes the rows waiting on the connection (waiting for a busy file as a
// first attempt does) and closes it; rows that still cannot be written are
// lost, and told at once.
void CloseEventsDatabase(DatabaseConnection &pDatabase);

// Forgets when a lost row was last reported (for tests).
void ResetLostEventReports();

#endif // LOGGING_H
