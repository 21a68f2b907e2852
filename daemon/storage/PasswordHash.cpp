/*
 * Makes, recognises and checks the stored password text. Create draws a 16-byte salt from the
 * system generator, derives a 32-byte PBKDF2-SHA256 key and joins scheme, count, salt and key with
 * '$'. Verify splits that text back into its fields, refuses any field out of bounds, and derives
 * a key of the stored key's length. It then compares the two by an OR over every byte, so the
 * comparison does not stop at the first difference.
 */
#include "PasswordHash.h"

#include <QCryptographicHash>
#include <QList>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace {

// IsHash and Verify both match on this scheme name followed by the separator, so every stored
// value depends on it staying as it is.
const QLatin1String HASH_SCHEME("pbkdf2-sha256");
const QChar FIELD_SEPARATOR(u'$');
// A stored count beyond this is refused rather than run for minutes.
constexpr int MAX_ITERATIONS = 10000000;

// Derives keySize bytes from the password's UTF-8 bytes; Verify passes the stored key's length
// here, not KEY_SIZE.
QByteArray DeriveKey(
    const QString &password, const QByteArray &salt, int iterations, qsizetype keySize)
{
    return QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), salt, iterations, quint64(keySize));
}

// Any character outside Base64 aborts the decoding and gives an empty array, which Verify refuses
// like an empty field.
QByteArray FromBase64(const QString &text)
{
    const QByteArray::FromBase64Result result
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return result ? *result : QByteArray();
}

// Of the UTF-16 units themselves: UTF-8 would merge unpaired surrogates.
QByteArray Utf16Digest(const QString &text)
{
    // Two bytes per UTF-16 unit, in the machine's byte order: a text of 5 units hashes 10 bytes.
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2),
        QCryptographicHash::Sha256);
}

} // namespace

QString PasswordHash::Create(const QString &password, int iterations)
{
    // 16 / 4 gives 4 random words, filled in one call and then read as 16 bytes of salt.
    QList<quint32> saltWords(SALT_SIZE / int(sizeof(quint32)));
    QRandomGenerator::system()->fillRange(saltWords.data(), saltWords.size());
    const QByteArray salt(reinterpret_cast<const char *>(saltWords.constData()), SALT_SIZE);
    const QByteArray key = DeriveKey(password, salt, iterations, KEY_SIZE);
    // With 100000 iterations this gives "pbkdf2-sha256$100000$", then 24 Base64 characters for the
    // 16-byte salt, then '$', then 44 for the 32-byte key.
    return HASH_SCHEME + FIELD_SEPARATOR + QString::number(iterations) + FIELD_SEPARATOR
        + QString::fromLatin1(salt.toBase64()) + FIELD_SEPARATOR
        + QString::fromLatin1(key.toBase64());
}

bool PasswordHash::IsHash(const QString &stored)
{
    return stored.startsWith(HASH_SCHEME + FIELD_SEPARATOR);
}

bool PasswordHash::Verify(const QString &stored, const QString &password)
{
    // Base64 never holds '$', so a well-formed value splits into exactly four fields.
    const QStringList fields = stored.split(FIELD_SEPARATOR);
    if (fields.size() != 4 || fields.at(0) != HASH_SCHEME)
        return false;
    bool bNumber = false;
    const int iterations = fields.at(1).toInt(&bNumber);
    // A count that is not a number, or is zero, negative or above the bound, fails before any key
    // is derived.
    if (!bNumber || iterations < 1 || iterations > MAX_ITERATIONS)
        return false;
    const QByteArray salt = FromBase64(fields.at(2));
    const QByteArray expected = FromBase64(fields.at(3));
    // A stored key may be shorter than KEY_SIZE, but not empty or longer.
    if (salt.isEmpty() || expected.isEmpty() || expected.size() > KEY_SIZE)
        return false;
    return ConstantTimeEquals(DeriveKey(password, salt, iterations, expected.size()), expected);
}

bool PasswordHash::ConstantTimeEquals(const QByteArray &first, const QByteArray &second)
{
    // Unequal lengths return at once; the QString overload hides lengths by comparing fixed-size
    // digests instead.
    if (first.size() != second.size())
        return false;
    unsigned char difference = 0;
    // Every byte is visited whatever the earlier ones held, and any difference leaves a bit set.
    for (qsizetype i = 0; i < first.size(); ++i)
        difference |= static_cast<unsigned char>(first.at(i) ^ second.at(i));
    return difference == 0;
}

bool PasswordHash::ConstantTimeEquals(const QString &first, const QString &second)
{
    // Digests have one length, so the time does not tell the length either.
    return ConstantTimeEquals(Utf16Digest(first), Utf16Digest(second));
}
