/*
 * Checks and changes the administrator password through ReadPassword and StorePassword. A stored
 * value in hash form is verified by PasswordHash. Any other stored value is an older form:
 * character codes or plain text are compared directly and rewritten as a hash on a match. An empty
 * older value falls back to the default password. Change normalises the text and enforces the
 * minimum length before storing.
 */
#include "PasswordVault.h"

#include "ConfigDatabase.h"
#include "OxCharCodes.h"
#include "PasswordHash.h"

QString PasswordVault::DefaultPassword()
{
    const QString configured = qEnvironmentVariable("OXDAEMON_DEFAULT_PASSWORD");
    return configured.isEmpty() ? QStringLiteral("ketch") : configured;
}

QString PasswordVault::Normalise(const QString &text)
{
    QString result = text;
    // " ab c\n" becomes "abc": blanks and line feeds go everywhere, other white space such as tabs
    // only at the ends.
    result.remove(u' ');
    result.remove(u'\n');
    return result.trimmed();
}

bool PasswordVault::Check(QSqlDatabase *pConfigDatabase, const QString &text)
{
    return PrepareCheck(pConfigDatabase, text)();
}

std::function<bool()> PasswordVault::PrepareCheck(
    QSqlDatabase *pConfigDatabase, const QString &text)
{
    const QString candidate = Normalise(text);
    QString stored;
    if (!ReadPassword(pConfigDatabase, stored))
        return [] { return false; };
    if (PasswordHash::IsHash(stored))
        return [stored, candidate] { return PasswordHash::Verify(stored, candidate); };
    // The older form is compared, and possibly upgraded, now, because that uses the database on
    // this thread.
    const bool bRight = CheckLegacy(pConfigDatabase, stored, candidate);
    return [bRight] { return bRight; };
}

bool PasswordVault::CheckLegacy(
    QSqlDatabase *pConfigDatabase, const QString &stored, const QString &candidate)
{
    // Values from before hashing: character codes, or plain text.
    const QString legacy = stored.contains(u',') ? DecodeCharCodes(stored) : stored;
    // Nothing usable stored: the default applies, and nothing is written.
    if (legacy.isEmpty())
        return PasswordHash::ConstantTimeEquals(candidate, DefaultPassword());
    if (!PasswordHash::ConstantTimeEquals(candidate, legacy))
        return false;
    StorePassword(pConfigDatabase, candidate); // a failed upgrade retries next time
    return true;
}

bool PasswordVault::Change(QSqlDatabase *pConfigDatabase, const QString &text)
{
    const QString password = Normalise(text);
    // "ab cd" normalises to "abcd", 4 units, and is refused.
    if (password.size() < MIN_PASSWORD_LENGTH)
        return false;
    return StorePassword(pConfigDatabase, password);
}
