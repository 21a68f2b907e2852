#ifndef CONFIGDATABASE_H
#define CONFIGDATABASE_H

#include "DatabaseConnection.h"

class OxEmailNotifyCmd;

// The daemon's settings: table SystemInfo (Item, Value), one row per setting,
// and table NotifyEventInfo (Name, Message, Schedule), one row per
// notification event type. The password is stored as a salted hash, the
// notification program as a character-code list, everything else as plain
// text. Every store is one transaction: it is kept whole or not at all.
inline const QString CONFIG_DATABASE_FILE = QStringLiteral("Ox_Config.db");
constexpr int DEFAULT_REBUILD_POLICY = 2;

// Opens "Ox_Config.db" in the directory (the working directory when empty)
// under the connection name and creates the tables when missing; null when
// that fails, pProblem then saying why. pJournalProblem: as OpenDatabaseFile.
// Where the file cannot be opened to be written (a full disk, a read-only
// file system, no right to write), the connection is a copy of what it
// holds, read into memory, which refuses every store (IsConfigCopy);
// pProblem still says why the file could not be opened.
DatabaseConnection OpenConfigDatabase(const QString &connectionName,
    const QString &directory = QString(), QString *pProblem = nullptr,
    QString *pJournalProblem = nullptr);
// Whether the connection is such a copy.
bool IsConfigCopy(QSqlDatabase *pDatabase);
// Where the connection is a copy, tries the file again: true when the
// connection is on the file now; otherwise the copy stays.
bool ReopenConfigDatabase(DatabaseConnection &pDatabase, const QString &directory = QString());

// The Password item as stored: a PasswordHash, or a value from before hashing
// (a character-code list, or plain text when it holds no comma). Empty when
// none is stored. False only when the table cannot be read. Use
// PasswordVault to check or change the password.
bool ReadPassword(QSqlDatabase *pDatabase, QString &storedValue);
// Stores a hash of the password in place of the previous item.
bool StorePassword(QSqlDatabase *pDatabase, const QString &password);

// The stored rebuild policy and notification program; a setting that was
// never stored leaves its output as it is, an unreadable table gives policy
// 0 and an empty program. Always true.
bool ReadNotifyPolicy(QSqlDatabase *pDatabase, int &policy, QString &program);
bool StoreNotifyPolicy(QSqlDatabase *pDatabase, int policy, const QString &program);

// The SMTP settings; the port is 25 unless one is stored (0 when the stored
// value is no number), and settings never stored leave their outputs as they
// are.
void ReadSmtpSettings(QSqlDatabase *pDatabase, QString &server, unsigned &port, QString &from,
    QString &to, QString &cc);

// Fills the command with the SMTP settings and the stored notification
// events; when none is stored, with the built-in events, which are then
// stored. Always true.
bool ReadEmailNotifySettings(QSqlDatabase *pDatabase, OxEmailNotifyCmd *pCommand);
// The same without the built-in events: only what is stored.
void ReadStoredEmailNotifySettings(QSqlDatabase *pDatabase, OxEmailNotifyCmd *pCommand);
// Where a text stored as plain text (the SMTP settings, the message
// templates) would read back changed: the index of the first code unit that
// SQLite, which keeps text as UTF-8, cannot give back as it was, or -1. An
// unpaired surrogate, U+FFFE and U+FFFF come back as other characters; a
// U+FEFF or U+FFFE at the start is taken for a byte-order mark.
qsizetype FindUnstorableCode(QStringView text);
// Stores the command's SMTP settings and its events (rows of other event
// types stay).
bool StoreEmailNotifySettings(QSqlDatabase *pDatabase, const OxEmailNotifyCmd *pCommand);

// The message template and schedule stored for the event type; false when
// there is none.
bool ReadNotifyEventInfo(
    QSqlDatabase *pDatabase, unsigned type, QString &message, unsigned &schedule);

#endif // CONFIGDATABASE_H
