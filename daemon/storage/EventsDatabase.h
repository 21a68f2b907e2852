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
// How long a write or checkpoint through an events connection waits for a
// busy file when it is asked to: only as the daemon stops. Otherwise an
// events connection never waits on another program's lock: the file's lock
// (EventsFile) is held meanwhile, and a file held by another program makes
// the rows wait in memory (WaitingEvents), not the daemon's threads.
constexpr int EVENTS_BUSY_TIMEOUT_MS = 1000;
// How long a read of the event log waits: with the write-ahead log a reader
// meets only the moment another program takes up the file (its first
// opening of the -shm, a recovery), which must not cost a manager his log.
constexpr int EVENTS_READ_BUSY_TIMEOUT_MS = 250;
// How long another program's write lock keeps events waiting before the
// system event log is told of that hold (once for it, and again as it ends):
// an ordinary reader or writer holds the file far shorter.
constexpr qint64 EVENTS_HOLD_TELL_MS = 5000;
// The size the -wal is kept under once no reader holds it (SQLite's
// journal_size_limit, and EventsConnection::Maintain's checkpoints).
constexpr qint64 EVENTS_WAL_LIMIT_BYTES = 4 * 1024 * 1024;

// Opens "Ox_Events.db" in the directory (the working directory when empty)
// under the connection name and creates the table when missing; null when
// that fails, the opening then saying why (as OpenDatabaseFile). No statement
// of the connection waits for another connection's lock.
DatabaseConnection OpenEventsDatabase(const QString &connectionName,
    const QString &directory = QString(), DatabaseOpening *pOpening = nullptr);
// The same for a file of another name in the directory (one being made).
DatabaseConnection OpenEventsDatabaseFile(const QString &connectionName, const QString &fileName,
    const QString &directory, DatabaseOpening *pOpening = nullptr);

// A row dated now (local time, from OxClock).
EventRow NewEventRow(const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &message);

// Adds one row dated now, within whatever transaction the caller runs.
bool InsertEvent(QSqlDatabase *pDatabase, const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &message);

// Adds the rows in their order in one transaction: all of them or, when any
// fails, none. A busy file fails at once, or with bWait after
// EVENTS_BUSY_TIMEOUT_MS. The failure, with SQLite's code (see IsBusyError);
// no error when the rows were written.
QSqlError InsertEvents(QSqlDatabase *pDatabase, const QList<EventRow> &rows, bool bWait = false);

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
// copied by a later call. True when SQLite says it copied everything: no
// connection held it back and the file itself holds every frame of the -wal
// (or there is no -wal: rows then go to the file at once).
bool CopyEventsLogIntoFile(QSqlDatabase *pDatabase);

// What SQLite finds when it reads the file's first page and the first pages
// of the table and of its index afresh from the file (or the -wal): empty
// when they read as a database's; otherwise why not ("not a database",
// "malformed"). A file emptied while the -wal was copied into it gets back
// only the pages the copy wrote, the rest being zeros; these are the pages
// such a copy never writes once the table has grown past one page.
QString FindFileDamage(QSqlDatabase *pDatabase);

// Copies the -wal into the file and empties it (a TRUNCATE checkpoint).
// With bWait false busy readers and writers are not waited for. True when
// the -wal was emptied.
bool CheckpointEventsLog(QSqlDatabase *pDatabase, bool bWait);

#endif // EVENTSDATABASE_H
