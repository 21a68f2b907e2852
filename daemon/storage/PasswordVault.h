#ifndef PASSWORDVAULT_H
#define PASSWORDVAULT_H

#include <QString>

#include <functional>

class QSqlDatabase;

// The administrator password as the daemon checks and changes it. Nothing is
// kept in memory: every call reads the configuration database, where a
// salted hash stands (PasswordHash). Until a password is stored the default
// applies: the environment's OXDAEMON_DEFAULT_PASSWORD, or "ketch".
class PasswordVault
{
public:
    static constexpr int MIN_PASSWORD_LENGTH = 5;

    PasswordVault() = delete;

    static QString DefaultPassword();
    // What is compared and stored: the text without any blank or line feed,
    // and with white space stripped at both ends.
    static QString Normalise(const QString &text);
    // Whether the normalised text is the password. A value stored before
    // hashing still counts and is replaced by a hash when it matches. An
    // unreadable database matches nothing.
    static bool Check(QSqlDatabase *pConfigDatabase, const QString &text);
    // Check in two steps: the database is read now, on the calling thread;
    // the returned function does the slow part and may run on any thread.
    static std::function<bool()> PrepareCheck(QSqlDatabase *pConfigDatabase, const QString &text);
    // Stores the normalised text as the new password; false when it is
    // shorter than MIN_PASSWORD_LENGTH (nothing is stored) or storing fails
    // (the previous password stays).
    static bool Change(QSqlDatabase *pConfigDatabase, const QString &text);

private:
    // A value from before hashing; a match is hashed and stored.
    static bool CheckLegacy(
        QSqlDatabase *pConfigDatabase, const QString &stored, const QString &candidate);
};

#endif // PASSWORDVAULT_H
