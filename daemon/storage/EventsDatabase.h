#ifndef EVENTSDATABASE_H
#define EVENTSDATABASE_H

#include "DatabaseConnection.h"
#include "EventRow.h"

#include <QByteArray>
#include <QList>
#include <QSqlError>

#include <memory>

class OxEventLog;

// The daemon's record of what happened to the boxes: one table, Events, whose
// text columns hold character-code lists. Rows are never changed or deleted.
inline const QString EVENTS_DATABASE_FILE = QStringLiteral("Ox_Events.db");
// The form of the Date column; ordering the texts orders the times.
inline const QString EVENT_DATE_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// The most events a client is sent, the newest first.
constexpr int MAX_EVENT_LOG_ROWS = 501;
// How long a write through an events connection waits for a busy file. The
// daemon's other connection writes a row in milliseconds; a file held longer
// (by another program) makes the row wait in memory (WaitingEvents), not the
// thread that records it.
constexpr int EVENTS_BUSY_TIMEOUT_MS = 1000;
// The size the -wal is kept under once no reader holds it (SQLite's
// journal_size_limit, and EventsConnection::Maintain's checkpoints).
constexpr qint64 EVENTS_WAL_LIMIT_BYTES = 4 * 1024 * 1024;

// Opens "Ox_Events.db" in the directory (the working directory when empty)
// under the connection name and creates the table when missing; null when
// that fails, pProblem then saying why. pJournalProblem and
// isTheFileLookedAt: as OpenDatabaseFile.
DatabaseConnection OpenEventsDatabase(const QString &connectionName,
    const QString &directory = QString(), QString *pProblem = nullptr,
    QString *pJournalProblem = nullptr, const std::function<bool()> &isTheFileLookedAt = {});

// A row dated now (local time, from OxClock).
EventRow NewEventRow(const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &message);

// Adds one row dated now, within whatever transaction the caller runs.
bool InsertEvent(QSqlDatabase *pDatabase, const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &message);

// Adds the rows in their order in one transaction: all of them or, when any
// fails, none. With bWait false a busy file fails at once instead of after
// EVENTS_BUSY_TIMEOUT_MS. The failure, with SQLite's code (see IsBusyError);
// no error when the rows were written.
QSqlError InsertEvents(QSqlDatabase *pDatabase, const QList<EventRow> &rows, bool bWait = true);

// The newest MAX_EVENT_LOG_ROWS rows, newest first (equal dates: the later
// insert first); null when there is no row or the query fails. A log cut
// short of the table carries the table's row count. Rows still waiting to
// be written (oldest first, as EventsFile gives them) are merged in where
// they will go once inserted: before the stored rows of their date, the
// later first; they count in the total. A null database gives them alone.
std::unique_ptr<OxEventLog> ReadEventLog(
    QSqlDatabase *pDatabase, const QList<EventRow> &waiting = QList<EventRow>());

// Appends the same rows as the event log's element in its wire form,
// exactly as the log ReadEventLog gives writes it: the stored code lists
// are passed through as they are whenever that gives the same text. False,
// and nothing appended, when there is no row or the query fails.
bool WriteEventLogXml(
    QSqlDatabase *pDatabase, QByteArray &xml, const QList<EventRow> &waiting = QList<EventRow>());

// How many rows the table holds; 0 when it cannot be read.
quint64 CountEvents(QSqlDatabase *pDatabase);

// The Date of the newest stored row with exactly this message; a null
// string when there is none. EventsConnection's counts waiting rows too.
QString ReadLastEventDate(QSqlDatabase *pDatabase, const QString &message);

// Copies what the -wal holds into the file itself (a PASSIVE checkpoint),
// waiting for no reader or writer: what a reader's snapshot still needs is
// copied by a later call.
void CopyEventsLogIntoFile(QSqlDatabase *pDatabase);

// Copies the -wal into the file and empties it (a TRUNCATE checkpoint).
// With bWait false busy readers and writers are not waited for. True when
// the -wal was emptied.
bool CheckpointEventsLog(QSqlDatabase *pDatabase, bool bWait);

#endif // EVENTSDATABASE_H
