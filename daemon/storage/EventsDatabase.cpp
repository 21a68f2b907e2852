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

#include <atomic>

namespace {

const QString INSERT_EVENT
    = QStringLiteral("INSERT INTO Events (Date, BoxSN, DriveManufacturer, DriveSN, Message) "
                     "VALUES (?, ?, ?, ?, ?)");

// Stored texts are character-code lists; that is the file's format.
QString Codes(const QString &text)
{
    return StoredText(EncodeCharCodes(text));
}

QString Decoded(const QVariant &value)
{
    return DecodeCharCodes(value.toString());
}

// Through a query rather than QSqlDatabase's transaction calls, whose
// errors lose SQLite's code.
QSqlError Run(QSqlDatabase *pDatabase, const QString &statement)
{
    QSqlQuery query(*pDatabase);
    return query.exec(statement) ? QSqlError() : query.lastError();
}

// While it lives, statements of the connection wait up to the time given
// for another connection's lock; otherwise (and with 0) they wait for none.
class WaitingForLocks
{
public:
    WaitingForLocks(QSqlDatabase *pDatabase, int iWaitMs)
        : pDatabase(iWaitMs > 0 ? pDatabase : nullptr)
    {
        if (this->pDatabase)
            SetBusyTimeout(iWaitMs);
    }
    ~WaitingForLocks()
    {
        if (pDatabase)
            SetBusyTimeout(0);
    }
    WaitingForLocks(const WaitingForLocks &) = delete;
    WaitingForLocks &operator=(const WaitingForLocks &) = delete;

private:
    void SetBusyTimeout(int iMs) const
    {
        Run(pDatabase, QStringLiteral("PRAGMA busy_timeout = %1").arg(iMs));
    }

    QSqlDatabase *pDatabase;
};

// The newest rows, newest first (equal dates: the later insert first), and
// one more when there is one, which tells that the log is cut; false when
// the query fails.
bool SelectEventLogRows(QSqlDatabase *pDatabase, QSqlQuery &query)
{
    if (!pDatabase)
        return false;
    query = QSqlQuery(*pDatabase);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT Date, BoxSN, DriveManufacturer, DriveSN, Message "
                                      "FROM Events ORDER BY Date DESC, rowid DESC LIMIT ?")))
        return false;
    query.addBindValue(MAX_EVENT_LOG_ROWS + 1);
    return query.exec() && query.isActive();
}

// The stored rows of SelectEventLogRows (null: none) and the rows waiting
// to be written (oldest first) as one list, newest first: a waiting row
// comes before the stored rows of its date, as it will once inserted, and
// before the waiting rows recorded earlier.
class NewestFirst
{
public:
    NewestFirst(QSqlQuery *pQuery, const QList<EventRow> &waiting)
        : pStored(pQuery)
        , rWaiting(waiting)
        , iWaiting(waiting.size())
    {
    }

    // Moves to the next row; false when there is none.
    bool Next()
    {
        if (!bStarted) {
            bStarted = true;
            bStored = pStored && pStored->next();
        } else if (bOnWaiting) {
            --iWaiting;
        } else {
            bStored = pStored->next();
        }
        bOnWaiting = iWaiting > 0
            && (!bStored || rWaiting.at(iWaiting - 1).date >= pStored->value(0).toString());
        return bOnWaiting || bStored;
    }

    // The current row when it waits; null when it is the query's.
    const EventRow *WaitingRow() const { return bOnWaiting ? &rWaiting.at(iWaiting - 1) : nullptr; }

private:
    QSqlQuery *pStored;
    const QList<EventRow> &rWaiting;
    qsizetype iWaiting;
    bool bStarted = false;
    bool bStored = false; // the query is on a row not yet taken
    bool bOnWaiting = false;
};

// Whether decoding the list and encoding it again gives the same text: the
// numbers up to 65535 without leading zeros, joined by ", ".
bool IsEncodedAsWritten(QByteArrayView codes)
{
    const qsizetype iSize = codes.size();
    qsizetype i = 0;
    while (i < iSize) {
        const qsizetype iStart = i;
        uint uiCode = 0;
        while (i < iSize && i - iStart < 6 && codes[i] >= '0' && codes[i] <= '9')
            uiCode = uiCode * 10 + uint(codes[i++] - '0');
        const qsizetype iDigits = i - iStart;
        if (iDigits == 0 || iDigits > 5 || uiCode > 0xFFFF || (iDigits > 1 && codes[iStart] == '0'))
            return false;
        if (i == iSize)
            return true;
        if (iSize - i < 3 || codes[i] != ',' || codes[i + 1] != ' ')
            return false;
        i += 2;
    }
    return true;
}

// A text's code list as EncodeCharCodes writes it, straight into bytes.
QByteArray CodesOf(QStringView text)
{
    QByteArray codes;
    codes.reserve(text.size() * 5);
    char digits[8];
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0)
            codes += ", ";
        char *pEnd = digits + sizeof digits;
        char *pDigit = pEnd;
        uint uiCode = text[i].unicode();
        do {
            *--pDigit = char('0' + uiCode % 10);
            uiCode /= 10;
        } while (uiCode > 0);
        codes.append(pDigit, pEnd - pDigit);
    }
    return codes;
}

// A stored list as the reply carries it: what the event's writer makes of
// the decoded text.
QByteArray WireCodes(const QVariant &value)
{
    const QString stored = value.toString();
    QByteArray codes = stored.toLatin1();
    if (IsEncodedAsWritten(codes))
        return codes;
    return CodesOf(DecodeCharCodes(stored));
}

QVariantList StoredValues(const EventRow &row)
{
    return { row.date, Codes(row.boxSerial), Codes(row.driveModel), Codes(row.driveSerial),
        Codes(row.message) };
}

QSqlError InsertRows(QSqlDatabase *pDatabase, const QList<EventRow> &rows)
{
    QSqlQuery query(*pDatabase);
    if (!query.prepare(INSERT_EVENT))
        return query.lastError();
    for (const EventRow &row : rows) {
        const QVariantList values = StoredValues(row);
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        if (!query.exec())
            return query.lastError();
    }
    return QSqlError();
}

} // namespace

DatabaseConnection OpenEventsDatabase(
    const QString &connectionName, const QString &directory, DatabaseOpening *pOpening)
{
    return OpenEventsDatabaseFile(connectionName, EVENTS_DATABASE_FILE, directory, pOpening);
}

DatabaseConnection OpenEventsDatabaseFile(const QString &connectionName, const QString &fileName,
    const QString &directory, DatabaseOpening *pOpening)
{
    DatabaseOpening ignored;
    DatabaseOpening &opening = pOpening ? *pOpening : ignored;
    opening.iBusyTimeoutMs = 0;
    DatabaseConnection pDatabase = OpenDatabaseFile(connectionName, fileName, directory,
        { QStringLiteral("CREATE TABLE IF NOT EXISTS Events "
                         "(Date, BoxSN, DriveManufacturer, DriveSN, Message)"),
            // The event log and the mail schedule read the newest rows;
            // without the index every request sorts the whole table.
            QStringLiteral("CREATE INDEX IF NOT EXISTS EventsByDate ON Events (Date)") },
        &opening);
    if (pDatabase) {
        Run(pDatabase.get(),
            QStringLiteral("PRAGMA journal_size_limit = %1").arg(EVENTS_WAL_LIMIT_BYTES));
    }
    return pDatabase;
}

EventRow NewEventRow(const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &message)
{
    static std::atomic<quint64> s_uiRecorded { 0 };
    // The date comes from the daemon's clock rather than SQLite's, so that
    // the mail schedule, which compares it with that clock, sees one time.
    return { QLocale::c().toString(OxClock::CurrentDateTime(), EVENT_DATE_FORMAT), boxSerial,
        driveModel, driveSerial, message, ++s_uiRecorded };
}

bool InsertEvent(QSqlDatabase *pDatabase, const QString &boxSerial, const QString &driveModel,
    const QString &driveSerial, const QString &message)
{
    return ExecuteStatement(pDatabase, INSERT_EVENT,
        StoredValues(NewEventRow(boxSerial, driveModel, driveSerial, message)));
}

QSqlError InsertEvents(QSqlDatabase *pDatabase, const QList<EventRow> &rows, bool bWait)
{
    if (!pDatabase)
        return QSqlError(QString(), QStringLiteral("no database"), QSqlError::ConnectionError);
    const WaitingForLocks waiting(pDatabase, bWait ? EVENTS_BUSY_TIMEOUT_MS : 0);
    QSqlError error = Run(pDatabase, QStringLiteral("BEGIN"));
    if (!error.isValid()) {
        error = InsertRows(pDatabase, rows);
        if (!error.isValid())
            error = Run(pDatabase, QStringLiteral("COMMIT"));
        if (error.isValid())
            Run(pDatabase, QStringLiteral("ROLLBACK"));
    }
    return error;
}

std::unique_ptr<OxEventLog> ReadEventLog(QSqlDatabase *pDatabase, const QList<EventRow> &waiting)
{
    const WaitingForLocks reading(pDatabase, EVENTS_READ_BUSY_TIMEOUT_MS);
    QSqlQuery query;
    const bool bStored = SelectEventLogRows(pDatabase, query);
    if (!bStored && waiting.isEmpty())
        return nullptr;

    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    std::unique_ptr<OxEventLog> pLog;
    NewestFirst rows(bStored ? &query : nullptr, waiting);
    int iRows = 0;
    while (rows.Next()) {
        if (iRows++ == MAX_EVENT_LOG_ROWS) {
            pLog->SetTotalEvents(CountEvents(pDatabase) + quint64(waiting.size()));
            break;
        }
        if (!pLog)
            pLog.reset(pFactory->NewEventLog());
        OxEvent *pEvent = pFactory->NewEvent();
        if (const EventRow *pRow = rows.WaitingRow()) {
            pEvent->SetDate(pRow->date);
            pEvent->SetBoxSN(pRow->boxSerial);
            pEvent->SetManufacturer(pRow->driveModel);
            pEvent->SetDriveSN(pRow->driveSerial);
            pEvent->SetMessage(pRow->message);
        } else {
            pEvent->SetDate(query.value(0).toString());
            pEvent->SetBoxSN(Decoded(query.value(1)));
            pEvent->SetManufacturer(Decoded(query.value(2)));
            pEvent->SetDriveSN(Decoded(query.value(3)));
            pEvent->SetMessage(Decoded(query.value(4)));
        }
        pLog->AddEvent(pEvent);
    }
    return pLog;
}

bool WriteEventLogXml(QSqlDatabase *pDatabase, QByteArray &xml, const QList<EventRow> &waiting)
{
    const WaitingForLocks reading(pDatabase, EVENTS_READ_BUSY_TIMEOUT_MS);
    QSqlQuery query;
    const bool bStored = SelectEventLogRows(pDatabase, query);
    if (!bStored && waiting.isEmpty())
        return false;
    NewestFirst rows(bStored ? &query : nullptr, waiting);
    if (!rows.Next())
        return false;
    const qsizetype iStart = xml.size();
    xml += OxEventLog::XML_START;
    int iRows = 0;
    do {
        if (iRows++ == MAX_EVENT_LOG_ROWS) {
            // Known to be cut only now: the start tag says by how much.
            xml.replace(iStart, qsizetype(sizeof OxEventLog::XML_START) - 1,
                OxEventLog::StartTag(
                    CountEvents(pDatabase) + quint64(waiting.size()), MAX_EVENT_LOG_ROWS));
            break;
        }
        if (const EventRow *pRow = rows.WaitingRow()) {
            OxEvent::WriteCodedXml(xml,
                { CodesOf(pRow->date), CodesOf(pRow->boxSerial), CodesOf(pRow->driveModel),
                    CodesOf(pRow->driveSerial), CodesOf(pRow->message) });
            continue;
        }
        // The date is stored as plain text.
        OxEvent::WriteCodedXml(xml,
            { CodesOf(query.value(0).toString()), WireCodes(query.value(1)),
                WireCodes(query.value(2)), WireCodes(query.value(3)), WireCodes(query.value(4)) });
    } while (rows.Next());
    xml += OxEventLog::XML_END;
    return true;
}

quint64 CountEvents(QSqlDatabase *pDatabase)
{
    if (!pDatabase)
        return 0;
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM Events")) || !query.next())
        return 0;
    return query.value(0).toULongLong();
}

QString ReadLastEventDate(QSqlDatabase *pDatabase, const QString &message)
{
    if (!pDatabase)
        return QString();
    const WaitingForLocks reading(pDatabase, EVENTS_READ_BUSY_TIMEOUT_MS);
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral(
            "SELECT Date FROM Events WHERE Message = ? ORDER BY Date DESC, rowid DESC LIMIT 1")))
        return QString();
    query.addBindValue(Codes(message));
    if (!query.exec() || !query.isActive() || !query.next())
        return QString();
    return query.value(0).toString();
}

bool CopyEventsLogIntoFile(QSqlDatabase *pDatabase)
{
    if (!pDatabase)
        return false;
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    // Whether another connection held the copy back, then the frames in the
    // -wal and those copied into the file: -1 for both when the file keeps no
    // -wal, and when another program holds the checkpoint's lock.
    if (!query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) || !query.next())
        return false;
    return query.value(0).toInt() == 0
        && query.value(1).toLongLong() == query.value(2).toLongLong();
}

QString FindFileDamage(QSqlDatabase *pDatabase)
{
    if (!pDatabase)
        return QString();
    // The connection's cache holds the pages as it last read them; what the
    // file holds now is read once they are let go of.
    Run(pDatabase, QStringLiteral("PRAGMA shrink_memory"));
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("SELECT (SELECT rowid FROM Events ORDER BY rowid LIMIT 1), "
                                  "(SELECT Date FROM Events ORDER BY Date LIMIT 1)"))
        && query.next())
        return QString();
    // Only a failure that says so: a busy or unreadable file is no damage.
    return IsNoDatabaseError(query.lastError()) ? query.lastError().text() : QString();
}

bool CheckpointEventsLog(QSqlDatabase *pDatabase, bool bWait)
{
    if (!pDatabase)
        return false;
    const WaitingForLocks waiting(pDatabase, bWait ? EVENTS_BUSY_TIMEOUT_MS : 0);
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    // The first column is 1 when readers or a writer kept it from the end.
    return query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) && query.next()
        && query.value(0).toInt() == 0;
}
