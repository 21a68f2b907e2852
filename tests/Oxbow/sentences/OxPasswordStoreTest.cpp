/*
 * Checks the scrambled password store and the OxPasswordInfoCmd built on it. Permutation must be a
 * bijection over the store's slots and InversePermutation must undo it. Scramble must give
 * fixed-size, repeatable text that does not contain the password, and Unscramble must recover the
 * password given its length. The command must bring a password back unchanged through a written
 * and parsed sentence, and the parser must keep a forged Length or a store of the wrong size from
 * giving anything beyond what the store holds.
 */
#include "OxPasswordStore.h"
#include "OxPasswordInfoCmd.h"
#include "SentenceTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace OxSentenceTest;

namespace {

// The set size proves no two slots map to the same target, and the inverse check proves
// InversePermutation undoes each mapping.
TEST(OxPasswordStore, PermutationsAreExactInverses)
{
    std::set<int> targets;
    for (int i = 0; i < OxPasswordStore::STORE_SIZE; ++i) {
        const int j = OxPasswordStore::Permutation(i);
        targets.insert(j);
        EXPECT_EQ(OxPasswordStore::InversePermutation(j), i);
    }
    EXPECT_EQ(targets.size(), size_t(OxPasswordStore::STORE_SIZE));
}

TEST(OxPasswordStore, StoreIsFixedSizeDeterministicAndScrambled)
{
    // Scrambling the same password twice must give identical text, and changing only the case of
    // one letter must change it.
    const QString store = OxPasswordStore::Scramble(QStringLiteral("ketch"));
    EXPECT_EQ(store.size(), OxPasswordStore::STORE_SIZE);
    EXPECT_EQ(OxPasswordStore::Scramble(QStringLiteral("ketch")), store);
    EXPECT_FALSE(store.contains(QLatin1String("ketch")));
    EXPECT_NE(OxPasswordStore::Scramble(QStringLiteral("ketcH")), store);
    // The store is always STORE_SIZE long, so Unscramble needs the length, 5 here, to know where
    // the password ends.
    EXPECT_EQ(OxPasswordStore::Unscramble(store, 5), QStringLiteral("ketch"));

    // The filler is alphanumeric.
    const QString filler = OxPasswordStore::Scramble(QString());
    // An empty password yields pure filler, so every character checked is filler and must be an
    // ASCII letter or digit.
    for (const QChar c : filler)
        EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 128) << c.unicode();
}

// One row: the password set, the length the command then reports, and the password expected back.
struct PasswordCase
{
    QString password;
    int length;
    QString recovered;
};

TEST(OxPasswordInfoCmd, PasswordSurvivesTheWire)
{
    // Rows: a plain password, an empty one giving length 0, one of 20 letters kept as its first 16
    // with length 16, and one of 10 characters mixing non-Latin text with quotes and '<' that must
    // survive escaping.
    const PasswordCase cases[] = {
        { QStringLiteral("ketch"), 5, QStringLiteral("ketch") },
        { QString(), 0, QString() },
        { QStringLiteral("abcdefghijklmnopqrst"), 16, QStringLiteral("abcdefghijklmnop") },
        { QStringLiteral("p\u00e4ss\u4e2d\u2603 '\"<"), 10,
            QStringLiteral("p\u00e4ss\u4e2d\u2603 '\"<") },
    };
    for (const PasswordCase &c : cases) {
        OxPasswordInfoCmd command;
        command.SetPassword(c.password);
        EXPECT_EQ(command.GetLength(), c.length);
        EXPECT_EQ(command.GetPassword(), c.recovered);
        auto pParsed = ParseOne(Sentence(command));
        ASSERT_TRUE(pParsed);
        EXPECT_EQ(static_cast<OxPasswordInfoCmd *>(pParsed.get())->GetPassword(), c.recovered);
    }
}

TEST(OxPasswordInfoCmd, ReceivedStoreOfWrongSizeGivesNoPassword)
{
    // A Password attribute of three values, or none at all, is not a full store, so GetPassword
    // must come back empty whatever Length claims.
    const QByteArray sentences[] = {
        "<OxPasswordInfoCmd Password='65, 66, 67' Length='3'/>\n",
        "<OxPasswordInfoCmd Length='5'/>\n",
    };
    for (const QByteArray &sentence : sentences) {
        auto pParsed = ParseOne(sentence);
        ASSERT_TRUE(pParsed);
        EXPECT_TRUE(static_cast<OxPasswordInfoCmd *>(pParsed.get())->GetPassword().isEmpty());
    }
}

TEST(OxPasswordInfoCmd, LengthIsClampedToTheStore)
{
    OxPasswordInfoCmd command;
    command.SetPassword(QStringLiteral("abcdefghijklmnop"));
    QByteArray sentence = Sentence(command);
    // A Length of 30 in the written sentence must not let the parsed command claim more than the
    // 16 characters it holds.
    sentence.replace("Length='16'", "Length='30'");
    auto pParsed = ParseOne(sentence);
    ASSERT_TRUE(pParsed);
    auto *pCommand = static_cast<OxPasswordInfoCmd *>(pParsed.get());
    EXPECT_EQ(pCommand->GetLength(), 16);
    EXPECT_EQ(pCommand->GetPassword(), QStringLiteral("abcdefghijklmnop"));

    // 4294967295 is the largest unsigned 32-bit value; even this must give a length of 16.
    sentence.replace("Length='30'", "Length='4294967295'");
    pParsed = ParseOne(sentence);
    ASSERT_TRUE(pParsed);
    EXPECT_EQ(static_cast<OxPasswordInfoCmd *>(pParsed.get())->GetLength(), 16);
}

} // namespace
