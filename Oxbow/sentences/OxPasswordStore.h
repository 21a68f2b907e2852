#ifndef OXPASSWORDSTORE_H
#define OXPASSWORDSTORE_H

#include <QString>

// The scrambled form in which the password command carries a password: the
// password's characters padded with filler to 256 and shuffled by a fixed
// permutation. It keeps the password from a casual look at the traffic and is
// no encryption; both programs must share the tables and the seed below.
class OxPasswordStore
{
public:
    static constexpr int STORE_SIZE = 256;
    static constexpr int MAX_PASSWORD_LENGTH = 16;

    OxPasswordStore() = delete;

    // The store of the first MAX_PASSWORD_LENGTH characters of the password.
    // The same password always gives the same store.
    static QString Scramble(const QString &password);
    // The first min(length, MAX_PASSWORD_LENGTH) characters taken back out;
    // empty when the store is not STORE_SIZE characters long.
    static QString Unscramble(const QString &store, int length);

    // Where the plain character at a position goes in the store, and back.
    static int Permutation(int position);
    static int InversePermutation(int position);
};

#endif // OXPASSWORDSTORE_H
