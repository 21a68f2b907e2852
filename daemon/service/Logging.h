#ifndef LOGGING_H
#define LOGGING_H

#include <QString>

class EventsConnection;
class OxBox;
class OxPhysDrive;
class OxPhysPartition;

// Where the daemon records what it wants kept. Every function but the first
// adds a row to the events database through the connection given, which
// must be the calling thread's own. A row the file cannot take yet (another
// program holds it locked, the disk is full, the file is being switched
// after a move) waits in memory, dated when it was recorded, and is written
// with the next row or at the connection's next polling interval
// (EventsConnection); the next ones then do not wait for the file. A row
// that cannot wait (no connection, too many rows waiting) goes to the
// system event log instead, and so does, at once, a failure other than a
// busy file: at most one such report a minute, counting the rows lost in
// between.

// A fatal service error, for the system event log (as a success-type entry,
// id 0, category 0).
void ReportServiceError(const QString &text);

// Stores the text alone, unless it contains "OxDaemon::" in any case: those
// are the daemon's trace texts, not events.
void LogMessage(EventsConnection *pEventsDB, const QString &text);
// With the box's serial number.
void LogBoxMessage(EventsConnection *pEventsDB, const OxBox *pBox, const QString &text);
// With the serial number of the drive's box and the drive's model name and
// serial number. The drive must belong to a box.
void LogDriveMessage(EventsConnection *pEventsDB, const OxPhysDrive *pDrive, const QString &text);
// The same for the partition's drive, which must belong to a box.
void LogPartitionMessage(
    EventsConnection *pEventsDB, const OxPhysPartition *pPartition, const QString &text);

#endif // LOGGING_H
