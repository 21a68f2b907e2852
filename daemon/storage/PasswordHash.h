#ifndef PASSWORDHASH_H
#define PASSWORDHASH_H

#include <QByteArray>
#include <QString>

// The administrator password at rest: a salted PBKDF2-SHA256 hash in the form
// "pbkdf2-sha256$<iterations>$<salt, Base64>$<hash, Base64>". The iteration
// count travels with the hash, so it can be raised without breaking stored
// values.
class PasswordHash
{
public:
    static constexpr int DEFAULT_ITERATIONS = 100000;
    static constexpr int SALT_SIZE = 16;
    static constexpr int KEY_SIZE = 32;

    PasswordHash() = delete;

    // A new hash of the password with a fresh random salt.
    static QString Create(const QString &password, int iterations = DEFAULT_ITERATIONS);
    // Whether a stored value has the hash form (well formed or not).
    static bool IsHash(const QString &stored);
    // Whether the password gives the stored hash; false for anything that is
    // not a well-formed hash.
    static bool Verify(const QString &stored, const QString &password);

    // Comparisons whose time does not depend on where the inputs differ (nor,
    // for texts, on their lengths).
    static bool ConstantTimeEquals(const QByteArray &first, const QByteArray &second);
    static bool ConstantTimeEquals(const QString &first, const QString &second);
};

#endif // PASSWORDHASH_H
