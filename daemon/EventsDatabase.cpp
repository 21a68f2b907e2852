/*
 * Keeps the daemon's event history in one SQLite table. It opens the file with its table and date
 * index, appends rows stamped with the daemon's clock, and reads back either the newest rows as an
 * event log or the newest date of one message. Every text column except Date is character-code
 * encoded on the way in and decoded on the way out, so a lookup must encode its message the same
 * way.
 */
#include "EventsDatabase.h"

#include "OxCharCodes.h"
#include "OxClock.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxObjectFactory.h"

#include <QLocale>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Stored texts are character-code lists; that is the file's format.
QString Codes(const QString &text)
{
    return StoredText(EncodeCharCodes(text));
}

QString Decoded(const QVariant &value)
{
    return DecodeCharCodes(value.toString());
}

} // namespace

DatabaseConnection OpenEventsDatabase(
    const QString &connectionName, const QString &directory, QString *pProblem)
{
    return OpenDatabaseFile(connectionName, EVENTS_DATABASE_FILE, directory,
        { QStringLiteral("CREATE TABLE IF NOT EXISTS Events "
                         "(Date, BoxSN, DriveManufacturer, DriveSN, Message)"),
          // The event log and the mail schedule read the newest rows; without
          // the index every request sorts the whole table.
          QStringLiteral("CREATE INDEX IF NOT EXISTS EventsByDate ON Events (Date)") },
        pProblem);
}

bool InsertEvent(QSqlDatabase *pDatabase, const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &message)
{
    // The date comes from the daemon's clock rather than SQLite's, so that
    // the mail schedule, which compares it with that clock, sees one time.
    const QString date = QLocale::c().toString(OxClock::CurrentDateTime(), EVENT_DATE_FORMAT);
    return ExecuteStatement(pDatabase,
        QStringLiteral("INSERT INTO Events (Date, BoxSN, DriveManufacturer, DriveSN, Message) "
                       "VALUES (?, ?, ?, ?, ?)"),
        { date, Codes(boxSerial), Codes(driveModel), Codes(driveSerial), Codes(message) });
}

std::unique_ptr<OxEventLog> ReadEventLog(QSqlDatabase *pDatabase)
{
    if (!pDatabase)
        return nullptr;
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT Date, BoxSN, DriveManufacturer, DriveSN, Message "
                                      "FROM Events ORDER BY Date DESC, rowid DESC LIMIT ?")))
        return nullptr;
    // Only the newest MAX_EVENT_LOG_ROWS rows are read.
    query.addBindValue(MAX_EVENT_LOG_ROWS);
    if (!query.exec() || !query.isActive())
        return nullptr;

    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    // The log is created at the first row, so an empty table gives null, as a failed query does.
    std::unique_ptr<OxEventLog> pLog;
    while (query.next()) {
        if (!pLog)
            pLog.reset(pFactory->NewEventLog());
        OxEvent *pEvent = pFactory->NewEvent();
        pEvent->SetDate(query.value(0).toString());
        pEvent->SetBoxSN(Decoded(query.value(1)));
        pEvent->SetManufacturer(Decoded(query.value(2)));
        pEvent->SetDriveSN(Decoded(query.value(3)));
        pEvent->SetMessage(Decoded(query.value(4)));
        pLog->AddEvent(pEvent);
    }
    return pLog;
}

QString ReadLastEventDate(QSqlDatabase *pDatabase, const QString &message)
{
    if (!pDatabase)
        return QString();
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral(
            "SELECT Date FROM Events WHERE Message = ? ORDER BY Date DESC, rowid DESC LIMIT 1")))
        return QString();
    // Encoded exactly as InsertEvent stores it; a plain text would match no row.
    query.addBindValue(Codes(message));
    // No matching row, or any query failure, gives a null QString.
    if (!query.exec() || !query.isActive() || !query.next())
        return QString();
    return query.value(0).toString();
}
