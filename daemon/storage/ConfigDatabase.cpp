#include "ConfigDatabase.h"

#include "OxCharCodes.h"
#include "OxEmailNotifyCmd.h"
#include "OxNotifyEvent.h"
#include "OxObjectFactory.h"
#include "PasswordHash.h"

#include <QSqlDatabase>
#include <QSqlQuery>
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
    DatabaseOpening opening;
    DatabaseConnection pDatabase = OpenDatabaseFile(connectionName, CONFIG_DATABASE_FILE, directory,
        { QStringLiteral("CREATE TABLE IF NOT EXISTS SystemInfo (Item, Value)"),
            QStringLiteral(
                "CREATE TABLE IF NOT EXISTS NotifyEventInfo (Name, Message, Schedule)") },
        &opening);
    if (pProblem)
        *pProblem = opening.problem;
    if (pJournalProblem)
        *pJournalProblem = opening.journalProblem;
    return pDatabase;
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
