#include "ConfigDatabase.h"

#include "OxCharCodes.h"
#include "OxEmailNotifyCmd.h"
#include "OxNotifyEvent.h"
#include "OxObjectFactory.h"
#include "PasswordHash.h"

#include "WalFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

namespace {

const QString ITEM_PASSWORD = QStringLiteral("Password");
const QString ITEM_REBUILD_POLICY = QStringLiteral("RebuildPolicy");
const QString ITEM_NOTIFY_PROGRAM = QStringLiteral("NotifyProgram");
const QString ITEM_SMTP_SERVER = QStringLiteral("SMTP_Server");
const QString ITEM_SMTP_PORT = QStringLiteral("SMTP_PortNum");
const QString ITEM_FROM_ADDRESS = QStringLiteral("EmailFromAddress");
const QString ITEM_TO_ADDRESS = QStringLiteral("EmailToAddress");
const QString ITEM_CC_ADDRESS = QStringLiteral("EmailCCAddress");

// The value of the item's last row, when there is one; false when the
// table cannot be read.
bool SelectItem(QSqlDatabase *pDatabase, const QString &item, std::optional<QString> &value)
{
    value.reset();
    if (!pDatabase)
        return false;
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT Value FROM SystemInfo WHERE Item = ?")))
        return false;
    query.addBindValue(item);
    if (!query.exec() || !query.isActive())
        return false;
    while (query.next())
        value = query.value(0).toString();
    return true;
}

// Part of a store: the caller runs it inside a transaction.
bool ReplaceItem(QSqlDatabase *pDatabase, const QString &item, const QString &value)
{
    return ExecuteStatement(
               pDatabase, QStringLiteral("DELETE FROM SystemInfo WHERE Item = ?"), { item })
        && ExecuteStatement(pDatabase,
            QStringLiteral("INSERT INTO SystemInfo (Item, Value) VALUES (?, ?)"),
            { item, StoredText(value) });
}

bool ReplaceNotifyEvent(QSqlDatabase *pDatabase, const OxNotifyEvent &event)
{
    const QString name = event.GetTypeName();
    return ExecuteStatement(
               pDatabase, QStringLiteral("DELETE FROM NotifyEventInfo WHERE Name = ?"), { name })
        && ExecuteStatement(pDatabase,
            QStringLiteral(
                "INSERT INTO NotifyEventInfo (Name, Message, Schedule) VALUES (?, ?, ?)"),
            { name, StoredText(event.GetMessage()), QString::number(event.GetSchedule()) });
}

// Two threads that open the file for the first time at once could each
// hand SQLite a -shm the other's descriptor then drops the locks of.
QMutex s_openingMutex;

// A copy of the settings lives in memory under this name.
const QString MEMORY = QStringLiteral(":memory:");

QStringList TableStatements()
{
    return { QStringLiteral("CREATE TABLE IF NOT EXISTS SystemInfo (Item, Value)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS NotifyEventInfo (Name, Message, Schedule)") };
}

bool Run(QSqlQuery &query, const QString &statement, const QVariantList &values = QVariantList())
{
    if (!query.prepare(statement))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

// Copies the tables of the file at the URI (attached) into the copy's own,
// a table it lacks as empty; false when it cannot be read, or is damaged.
bool CopyTables(QSqlDatabase *pCopy, const QString &uri)
{
    QSqlQuery query(*pCopy);
    query.setForwardOnly(true);
    if (!Run(query, QStringLiteral("ATTACH DATABASE ? AS stored"), { uri }))
        return false;
    bool bRead = Run(query, QStringLiteral("PRAGMA stored.quick_check")) && query.next()
        && query.value(0).toString() == QLatin1String("ok");
    QStringList tables;
    bRead = bRead
        && Run(query, QStringLiteral("SELECT name FROM stored.sqlite_master WHERE type = 'table'"));
    while (bRead && query.next())
        tables << query.value(0).toString();
    const auto copy = [&](const QString &table, const QString &columns) {
        return !tables.contains(table)
            || Run(query,
                QStringLiteral("INSERT INTO main.%1 SELECT %2 FROM stored.%1").arg(table, columns));
    };
    query.finish();
    // Whole or not at all: a second try reads the file another way.
    bRead = bRead && RunInTransaction(pCopy, [&] {
        return copy(QStringLiteral("SystemInfo"), QStringLiteral("Item, Value"))
            && copy(QStringLiteral("NotifyEventInfo"), QStringLiteral("Name, Message, Schedule"));
    });
    Run(query, QStringLiteral("DETACH DATABASE stored"));
    return bRead;
}

// The settings the file holds, read into memory where the file cannot be
// opened to be written (a full disk, a read-only file system): SQLite in
// exclusive locking mode keeps the index of the -wal in its own memory, so
// nothing needs to be made beside the file; a file that cannot even be
// locked so is read as it is, when no -wal holds what it lacks. The copy
// refuses every store, as the file would. Null when the file cannot be
// read; a file that is not there gives the settings of none.
DatabaseConnection ReadCopy(const QString &connectionName, const QString &path)
{
    DatabaseConnection pCopy(
        new QSqlDatabase(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName)));
    pCopy->setDatabaseName(MEMORY);
    pCopy->setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    if (!pCopy->open())
        return nullptr;
    QSqlQuery query(*pCopy);
    for (const QString &statement : TableStatements()) {
        if (!query.exec(statement))
            return nullptr;
    }
    const QFileInfo file(path);
    if (file.exists()) {
        const QString uri = QStringLiteral("file:")
            + QString::fromLatin1(QUrl::toPercentEncoding(file.absoluteFilePath(), "/"));
        const QFileInfo wal(path + QLatin1String("-wal"));
        const bool bWalHoldsNothing = !wal.exists() || wal.size() <= WalFiles::WAL_HEADER_BYTES;
        if (!query.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"))
            || (!CopyTables(pCopy.get(), uri)
                && !(bWalHoldsNothing
                    && CopyTables(pCopy.get(), uri + QStringLiteral("?immutable=1")))))
            return nullptr;
    }
    if (!query.exec(QStringLiteral("PRAGMA query_only = ON")))
        return nullptr;
    return pCopy;
}

// The stored port: a value that is no number counts as 0.
unsigned ToPort(const QString &value)
{
    bool bNumber = false;
    const unsigned port = value.toUInt(&bNumber);
    return bNumber ? port : 0;
}

} // namespace

DatabaseConnection OpenConfigDatabase(const QString &connectionName, const QString &directory,
    QString *pProblem, QString *pJournalProblem)
{
    QMutexLocker locker(&s_openingMutex);
    DatabaseOpening opening;
    DatabaseConnection pDatabase = OpenDatabaseFile(
        connectionName, CONFIG_DATABASE_FILE, directory, TableStatements(), &opening);
    if (pProblem)
        *pProblem = opening.problem;
    if (pJournalProblem)
        *pJournalProblem = opening.journalProblem;
    if (!pDatabase && opening.bUnwritable) {
        pDatabase = ReadCopy(connectionName,
            directory.isEmpty() ? CONFIG_DATABASE_FILE
                                : QDir(directory).filePath(CONFIG_DATABASE_FILE));
    }
    return pDatabase;
}

bool IsConfigCopy(QSqlDatabase *pDatabase)
{
    return pDatabase && pDatabase->databaseName() == MEMORY;
}

bool ReopenConfigDatabase(DatabaseConnection &pDatabase, const QString &directory)
{
    if (!IsConfigCopy(pDatabase.get()))
        return false;
    QMutexLocker locker(&s_openingMutex);
    // Under a name of its own while the copy, kept should the file still
    // not open, holds the first.
    DatabaseConnection pFile
        = OpenDatabaseFile(pDatabase->connectionName() + QStringLiteral("-file"),
            CONFIG_DATABASE_FILE, directory, TableStatements(), nullptr);
    if (!pFile)
        return false;
    pDatabase = std::move(pFile);
    return true;
}

bool ReadPassword(QSqlDatabase *pDatabase, QString &storedValue)
{
    std::optional<QString> value;
    const bool bRead = SelectItem(pDatabase, ITEM_PASSWORD, value);
    storedValue = value.value_or(QString());
    return bRead;
}

bool StorePassword(QSqlDatabase *pDatabase, const QString &password)
{
    const QString hash = PasswordHash::Create(password);
    return RunInTransaction(pDatabase, [&] { return ReplaceItem(pDatabase, ITEM_PASSWORD, hash); });
}

bool ReadNotifyPolicy(QSqlDatabase *pDatabase, int &policy, QString &program)
{
    std::optional<QString> value;
    if (!SelectItem(pDatabase, ITEM_REBUILD_POLICY, value))
        policy = 0;
    else if (value)
        policy = QVariant(*value).toInt();

    if (!SelectItem(pDatabase, ITEM_NOTIFY_PROGRAM, value))
        program.clear();
    else if (value)
        program = DecodeCharCodes(*value);
    return true;
}

bool StoreNotifyPolicy(QSqlDatabase *pDatabase, int policy, const QString &program)
{
    return RunInTransaction(pDatabase, [&] {
        return ReplaceItem(pDatabase, ITEM_REBUILD_POLICY, QString::number(policy))
            && ReplaceItem(pDatabase, ITEM_NOTIFY_PROGRAM, EncodeCharCodes(program));
    });
}

void ReadSmtpSettings(QSqlDatabase *pDatabase, QString &server, unsigned &port, QString &from,
    QString &to, QString &cc)
{
    std::optional<QString> value;
    if (SelectItem(pDatabase, ITEM_SMTP_SERVER, value) && value)
        server = *value;
    port = 25;
    if (SelectItem(pDatabase, ITEM_SMTP_PORT, value) && value)
        port = ToPort(*value);
    if (SelectItem(pDatabase, ITEM_FROM_ADDRESS, value) && value)
        from = *value;
    if (SelectItem(pDatabase, ITEM_TO_ADDRESS, value) && value)
        to = *value;
    if (SelectItem(pDatabase, ITEM_CC_ADDRESS, value) && value)
        cc = *value;
}

bool ReadEmailNotifySettings(QSqlDatabase *pDatabase, OxEmailNotifyCmd *pCommand)
{
    if (!pCommand)
        return false;
    ReadStoredEmailNotifySettings(pDatabase, pCommand);
    if (pCommand->GetNumEvents() == 0) {
        pCommand->CreateDefaultEvents();
        StoreEmailNotifySettings(pDatabase, pCommand);
    }
    return true;
}

void ReadStoredEmailNotifySettings(QSqlDatabase *pDatabase, OxEmailNotifyCmd *pCommand)
{
    if (!pCommand)
        return;
    QString server;
    unsigned port = 25;
    QString from;
    QString to;
    QString cc;
    ReadSmtpSettings(pDatabase, server, port, from, to, cc);
    pCommand->SetSMTPServer(server);
    pCommand->SetSMTPPort(port);
    pCommand->SetFromAddress(from);
    pCommand->SetToAddress(to);
    pCommand->SetCCAddress(cc);
    if (!pDatabase)
        return;
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT Name, Message, Schedule FROM NotifyEventInfo"))
        || !query.exec() || !query.isActive())
        return;
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    while (query.next()) {
        std::unique_ptr<OxNotifyEvent> pEvent(pFactory->NewNotifyEvent());
        pEvent->SetTypeFromName(query.value(0).toString());
        pEvent->SetMessage(query.value(1).toString());
        pEvent->SetSchedule(int(query.value(2).toString().toUInt()));
        pCommand->SetEvent(pEvent.release());
    }
}

qsizetype FindUnstorableCode(QStringView text)
{
    if (text.startsWith(QChar(0xFEFF)))
        return 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            return i;
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return i;
    }
    return -1;
}

bool StoreEmailNotifySettings(QSqlDatabase *pDatabase, const OxEmailNotifyCmd *pCommand)
{
    if (!pCommand)
        return false;
    return RunInTransaction(pDatabase, [&] {
        if (!ReplaceItem(pDatabase, ITEM_SMTP_SERVER, pCommand->GetSMTPServer())
            || !ReplaceItem(pDatabase, ITEM_SMTP_PORT, QString::number(pCommand->GetSMTPPort()))
            || !ReplaceItem(pDatabase, ITEM_FROM_ADDRESS, pCommand->GetFromAddress())
            || !ReplaceItem(pDatabase, ITEM_TO_ADDRESS, pCommand->GetToAddress())
            || !ReplaceItem(pDatabase, ITEM_CC_ADDRESS, pCommand->GetCCAddress()))
            return false;
        for (int i = 0; i < pCommand->GetNumEvents(); ++i) {
            const OxNotifyEvent *pEvent = pCommand->GetEvent(i);
            // Unknown types share one name; such a row could only mislead.
            if (!pEvent || pEvent->GetEventType() >= OxNotifyEvent::EVENT_UNKNOWN)
                continue;
            if (!ReplaceNotifyEvent(pDatabase, *pEvent))
                return false;
        }
        return true;
    });
}

bool ReadNotifyEventInfo(
    QSqlDatabase *pDatabase, unsigned type, QString &message, unsigned &schedule)
{
    if (!pDatabase)
        return false;
    QSqlQuery query(*pDatabase);
    query.setForwardOnly(true);
    if (!query.prepare(
            QStringLiteral("SELECT Name, Message, Schedule FROM NotifyEventInfo WHERE Name = ?")))
        return false;
    query.addBindValue(OxNotifyEvent::TypeName(type));
    if (!query.exec() || !query.isActive())
        return false;
    bool bFound = false;
    while (query.next()) {
        message = query.value(1).toString();
        schedule = query.value(2).toString().toUInt();
        bFound = true;
    }
    return bFound;
}
