#ifndef EVENTSDATABASE_H
#define EVENTSDATABASE_H

#include "DatabaseConnection.h"

#include <QByteArray>

#include <memory>

class OxEventLog;

// The daemon's record of what happened to the boxes: one table, Events, whose
// text columns hold character-code lists. Rows are never changed or deleted.
inline const QString EVENTS_DATABASE_FILE = QStringLiteral("Ox_Events.db");
// The form of the Date column; ordering the texts orders the times.
inline const QString EVENT_DATE_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// The most events a client is sent, the newest first.
constexpr int MAX_EVENT_LOG_ROWS = 501;

// Opens "Ox_Events.db" in the directory (the working directory when empty)
// under the connection name and creates the table when missing; null when
// that fails, pProblem then saying why. pJournalProblem: as OpenDatabaseFile.
DatabaseConnection OpenEventsDatabase(const QString &connectionName,
    const QString &directory = QString(), QString *pProblem = nullptr,
    QString *pJournalProblem = nullptr);

// Adds one row dated now (local time, from OxClock).
bool InsertEvent(QSqlDatabase *pDatabase, const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &message);

// The newest MAX_EVENT_LOG_ROWS rows, newest first (equal dates: the later
// insert first); null when there is no row or the query fails. A log cut
// short of the table carries the table's row count.
std::unique_ptr<OxEventLog> ReadEventLog(QSqlDatabase *pDatabase);

// Appends the same rows as the event log's element in its wire form,
// exactly as the log ReadEventLog gives writes it: the stored code lists
// are passed through as they are whenever that gives the same text. False,
// and nothing appended, when there is no row or the query fails.
bool WriteEventLogXml(QSqlDatabase *pDatabase, QByteArray &xml);

// How many rows the table holds; 0 when it cannot be read.
quint64 CountEvents(QSqlDatabase *pDatabase);

// The Date of the newest row with exactly this message; a null string when
// there is none or the query fails.
QString ReadLastEventDate(QSqlDatabase *pDatabase, const QString &message);

#endif // EVENTSDATABASE_H
