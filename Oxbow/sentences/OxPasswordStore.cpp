/*
 * Turns a password into a fixed-size store string and back: the password, cut to
 * MAX_PASSWORD_LENGTH, is padded with alphanumeric filler and its positions shuffled by a
 * permutation. The permutation and its inverse are built at compile time from a generator of its
 * own, so each platform gets the same tables and the same filler. Unscramble needs the length, as
 * filler and password cannot be told apart.
 */
#include "OxPasswordStore.h"

#include <array>

namespace {

constexpr int SIZE = OxPasswordStore::STORE_SIZE;

// A generator of our own, so the filler is the same on every platform (the C
// library's rand is not).
class ScrambleGenerator
{
public:
    constexpr explicit ScrambleGenerator(quint32 seed)
        : uiState(seed)
    {
    }
    constexpr quint32 Next()
    {
        uiState = uiState * 1103515245u + 12345u;
        // Fifteen bits of the state, so 0 to 32767.
        return (uiState >> 16) & 0x7FFF;
    }

private:
    quint32 uiState;
};

constexpr quint32 FILLER_SEED = 0x8810;
constexpr quint32 PERMUTATION_SEED = 0x51115;

using Table = std::array<quint8, SIZE>;

constexpr Table MakePermutation()
{
    Table table {};
    for (int i = 0; i < SIZE; ++i)
        table[i] = quint8(i);
    ScrambleGenerator generator(PERMUTATION_SEED);
    // Each position i swaps with a j drawn from 0..i, which keeps the table a permutation, so
    // MakeInverse maps each position back.
    for (int i = SIZE - 1; i > 0; --i) {
        const int j = int(generator.Next() % quint32(i + 1));
        const quint8 swapped = table[i];
        table[i] = table[j];
        table[j] = swapped;
    }
    return table;
}

constexpr Table MakeInverse(const Table &permutation)
{
    Table inverse {};
    for (int i = 0; i < SIZE; ++i)
        inverse[permutation[i]] = quint8(i);
    return inverse;
}

constexpr Table aPermutation = MakePermutation();
constexpr Table aInversePermutation = MakeInverse(aPermutation);

constexpr bool IsAlphanumeric(quint8 c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

QString OxPasswordStore::Scramble(const QString &password)
{
    const int length = int(qMin<qsizetype>(password.size(), MAX_PASSWORD_LENGTH));
    QString plain = password.left(length);
    plain.reserve(SIZE);
    ScrambleGenerator generator(FILLER_SEED);
    while (plain.size() < SIZE) {
        quint8 c = 0;
        // The low eight bits are drawn until one is an ASCII letter or digit; the fixed seed gives
        // the same filler on every call.
        do
            c = quint8(generator.Next());
        while (!IsAlphanumeric(c));
        plain.append(QLatin1Char(char(c)));
    }
    QString store(SIZE, QChar());
    for (int i = 0; i < SIZE; ++i)
        store[aPermutation[i]] = plain.at(i);
    return store;
}

QString OxPasswordStore::Unscramble(const QString &store, int length)
{
    if (store.size() != SIZE)
        return QString();
    QString plain(SIZE, QChar());
    for (int j = 0; j < SIZE; ++j)
        plain[aInversePermutation[j]] = store.at(j);
    // A wrong-sized store gives an empty string; the length is clamped, so -3 gives an empty
    // string too.
    return plain.left(qBound(0, length, MAX_PASSWORD_LENGTH));
}

int OxPasswordStore::Permutation(int position)
{
    return aPermutation[size_t(position & (SIZE - 1))];
}

int OxPasswordStore::InversePermutation(int position)
{
    return aInversePermutation[size_t(position & (SIZE - 1))];
}
