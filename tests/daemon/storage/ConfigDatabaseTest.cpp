/*
 * Exercises the configuration store end to end. A fixture opens the config database in a fresh
 * temporary directory through OpenConfigDatabase, plus a second raw SQLite connection on the same
 * file. The tests use the raw connection to look at stored values, to plant rows written by other
 * means, and to drop tables or add refusing triggers. They then compare what the store and read
 * functions for the notify policy, the SMTP and notify-event settings and PasswordVault return
 * with what the raw connection sees. Tests outside the fixture cover the read-only in-memory copy,
 * PasswordHash's format checks, and reading both files with the sqlite3 tool.
 */
#include "ConfigDatabase.h"
#include "DatabaseTestSupport.h"
#include "EventsDatabase.h"
#include "OxCharCodes.h"
#include "OxEmailNotifyCmd.h"
#include "OxNotifyEvent.h"
#include "PasswordHash.h"
#include "PasswordVault.h"
#include "SmallDisk.h"

#include <QProcess>
#include <QStandardPaths>

using namespace DaemonTest;

namespace {

// Texts a client may send for any setting: quotes, commas, line ends, SQL.
const QString TRICKY_TEXTS[] = {
    QStringLiteral("O'Brien, \"quoted\", a,b"),
    QStringLiteral("x'); DROP TABLE SystemInfo; --"),
    QStringLiteral("' OR '1'='1"),
    QStringLiteral("line1\nline2\t$B \u00e9\u4e2d"),
};

// Each test gets its own directory and connection name, so no stored setting carries over between
// tests; pConfig is the connection under test, pRaw sees the same file directly.
class ConfigDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tempDir.isValid());
        // Opened before the raw connection, so the file and its tables already exist when pRaw
        // attaches; a fresh database holds empty SystemInfo and NotifyEventInfo tables, as the
        // first test checks.
        pConfig = OpenConfigDatabase(UniqueConnectionName("config-"), tempDir.path());
        ASSERT_TRUE(pConfig);
        pRaw = OpenRawConnection(tempDir.filePath(CONFIG_DATABASE_FILE));
    }

    QString RawItem(const QString &item)
    {
        // The item is pasted into the SQL text, so callers pass only fixed item names.
        const QList<QVariantList> rows = SelectRows(
            pRaw.get(), QStringLiteral("SELECT Value FROM SystemInfo WHERE Item = '%1'").arg(item));
        // Anything but exactly one row comes back as a marker such as "<0 rows>" or "<2 rows>", so
        // a missing or duplicated setting fails the comparison visibly instead of reading as a
        // value.
        return rows.size() == 1 ? rows[0][0].toString()
                                : QStringLiteral("<%1 rows>").arg(rows.size());
    }

    int RowCount(const QString &table)
    {
        // count(*) yields one row for any existing table, so indexing [0][0] has a row to read.
        return SelectRows(pRaw.get(), QStringLiteral("SELECT count(*) FROM ") + table)[0][0]
            .toInt();
    }

    // Makes every later insert into the table fail, as a full disk would.
    void RefuseInserts(const QString &table, const QString &condition = QStringLiteral("1"))
    {
        // The default condition "1" matches every row, while a narrower one such as NEW.Item =
        // 'NotifyProgram' lets the earlier statements of a store through and fails a later one.
        // RAISE(ABORT) fails the inserting statement, and the trigger is always named refuse, so a
        // test drops it before adding another.
        ASSERT_TRUE(ExecuteStatement(pRaw.get(),
            QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 WHEN %2 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                .arg(table, condition)));
    }

    static OxEmailNotifyCmd MakeSettings(const QString &text)
    {
        // Every field is built from the same text with its own suffix, so a value landing in the
        // wrong field shows up in the comparisons; port 2525 differs from the default 25.
        OxEmailNotifyCmd command;
        command.SetSMTPServer(text);
        command.SetSMTPPort(2525);
        command.SetFromAddress(text + QStringLiteral("-from"));
        command.SetToAddress(text + QStringLiteral("-to"));
        command.SetCCAddress(text + QStringLiteral("-cc"));
        // The event's message is the tricky text itself, with schedule 3, so event rows get the
        // same quoting test as the settings.
        command.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_BOX_ADDED, text, 3));
        return command;
    }

    // Declared before the connections, so members are destroyed in reverse order: both connections
    // close before the directory and its files are removed.
    QTemporaryDir tempDir;
    DatabaseConnection pConfig;
    DatabaseConnection pRaw;
};

TEST_F(ConfigDatabaseTest, FreshDatabaseGivesTheDefaults)
{
    // Opening the database creates both tables but writes no settings.
    EXPECT_EQ(RowCount(QStringLiteral("SystemInfo")), 0);
    EXPECT_EQ(RowCount(QStringLiteral("NotifyEventInfo")), 0);

    QString stored = QStringLiteral("x");
    // A missing password row still counts as a successful read, and it clears the output from "x"
    // to empty.
    EXPECT_TRUE(ReadPassword(pConfig.get(), stored));
    EXPECT_TRUE(stored.isEmpty());

    int policy = DEFAULT_REBUILD_POLICY;
    QString program = QStringLiteral("unchanged");
    // With no rows the read succeeds, the program argument is left untouched and the policy is
    // expected to be 2.
    EXPECT_TRUE(ReadNotifyPolicy(pConfig.get(), policy, program));
    EXPECT_EQ(policy, 2);
    EXPECT_EQ(program, QStringLiteral("unchanged"));

    QString server, from, to, cc;
    unsigned port = 0;
    ReadSmtpSettings(pConfig.get(), server, port, from, to, cc);
    EXPECT_EQ(port, 25u);
    EXPECT_TRUE(server.isEmpty() && from.isEmpty() && to.isEmpty() && cc.isEmpty());

    QString message;
    unsigned schedule = 0;
    // Before any e-mail settings read there are no event rows, so a single-event read fails.
    EXPECT_FALSE(
        ReadNotifyEventInfo(pConfig.get(), OxNotifyEvent::EVENT_REBUILD_START, message, schedule));

    // The first read of the e-mail settings stores the twelve built-in events.
    OxEmailNotifyCmd command;
    EXPECT_TRUE(ReadEmailNotifySettings(pConfig.get(), &command));
    EXPECT_EQ(command.GetNumEvents(), 12);
    EXPECT_EQ(command.GetSMTPPort(), 25u);
    EXPECT_EQ(RowCount(QStringLiteral("NotifyEventInfo")), 12);
    // After that write, the single-event read finds the stored default with schedule 1 and the
    // same message the command carries.
    EXPECT_TRUE(
        ReadNotifyEventInfo(pConfig.get(), OxNotifyEvent::EVENT_REBUILD_START, message, schedule));
    EXPECT_EQ(
        message, command.FindEvent(unsigned(OxNotifyEvent::EVENT_REBUILD_START))->GetMessage());
    EXPECT_EQ(schedule, 1u);
    // The port default is written as well, as decimal text.
    EXPECT_EQ(RawItem(QStringLiteral("SMTP_PortNum")), QStringLiteral("25"));
    // Settings never given are stored as empty texts, not NULL.
    EXPECT_EQ(
        SelectRows(pRaw.get(), QStringLiteral("SELECT DISTINCT typeof(Value) FROM SystemInfo")),
        (QList<QVariantList> { { QStringLiteral("text") } }));
}

TEST_F(ConfigDatabaseTest, NotifyPolicyIsStoredAsDecimalAndCharacterCodes)
{
    // Each pass overwrites the same two items, so the loop also checks that a store replaces
    // rather than appends.
    for (const QString &program : TRICKY_TEXTS) {
        SCOPED_TRACE(program.toStdString());
        ASSERT_TRUE(StoreNotifyPolicy(pConfig.get(), 1, program));
        // The policy is kept as decimal text and the program in EncodeCharCodes form, and the read
        // decodes the program back to the exact text.
        EXPECT_EQ(RawItem(QStringLiteral("RebuildPolicy")), QStringLiteral("1"));
        EXPECT_EQ(RawItem(QStringLiteral("NotifyProgram")), EncodeCharCodes(program));

        int policy = 2;
        QString readProgram;
        ReadNotifyPolicy(pConfig.get(), policy, readProgram);
        EXPECT_EQ(policy, 1);
        EXPECT_EQ(readProgram, program);
    }
    // A null program is stored as an empty value, not as a deleted row: the table still holds only
    // RebuildPolicy and NotifyProgram.
    ASSERT_TRUE(StoreNotifyPolicy(pConfig.get(), 0, QString()));
    EXPECT_EQ(RawItem(QStringLiteral("NotifyProgram")), QString());
    EXPECT_EQ(RowCount(QStringLiteral("SystemInfo")), 2);
}

TEST_F(ConfigDatabaseTest, EmailSettingsKeepEveryTextAsGiven)
{
    for (const QString &text : TRICKY_TEXTS) {
        SCOPED_TRACE(text.toStdString());
        const OxEmailNotifyCmd stored = MakeSettings(text);
        // Each pass stores over the previous settings; after four passes SystemInfo holds the five
        // SMTP items (server, port, from, to and cc) and NotifyEventInfo only the latest event.
        ASSERT_TRUE(StoreEmailNotifySettings(pConfig.get(), &stored));

        OxEmailNotifyCmd read;
        ASSERT_TRUE(ReadEmailNotifySettings(pConfig.get(), &read));
        EXPECT_EQ(read.GetSMTPServer(), text);
        EXPECT_EQ(read.GetSMTPPort(), 2525u);
        EXPECT_EQ(read.GetFromAddress(), stored.GetFromAddress());
        EXPECT_EQ(read.GetToAddress(), stored.GetToAddress());
        EXPECT_EQ(read.GetCCAddress(), stored.GetCCAddress());
        ASSERT_EQ(read.GetNumEvents(), 1); // stored events: no defaults added
        EXPECT_EQ(read.GetEvent(0)->GetEventType(), unsigned(OxNotifyEvent::EVENT_BOX_ADDED));
        EXPECT_EQ(read.GetEvent(0)->GetMessage(), text);
        EXPECT_EQ(read.GetEvent(0)->GetSchedule(), 3);
        EXPECT_EQ(RawItem(QStringLiteral("SMTP_Server")), text); // plain text at rest
    }
    // Replaced, never duplicated; both tables are still there.
    EXPECT_EQ(RowCount(QStringLiteral("SystemInfo")), 5);
    EXPECT_EQ(RowCount(QStringLiteral("NotifyEventInfo")), 1);
}

// The rule that refuses texts the settings cannot keep, against SQLite
// itself: every code unit, first and inside a text, stored as the settings
// are and read back.
TEST_F(ConfigDatabaseTest, TextsReadBackExactlyUnlessTheRuleRefusesThem)
{
    // The trial column has no declared type, so SQLite keeps each bound value without affinity
    // conversion.
    ASSERT_TRUE(ExecuteStatement(pConfig.get(), QStringLiteral("CREATE TABLE Trial (Value)")));
    QStringList texts;
    // Every UTF-16 code unit from 0 through 0xFFFF appears twice, once first in a text and once
    // between two x's, giving 131072 texts.
    for (uint code = 0; code <= 0xFFFF; ++code) {
        texts << QString(QChar(char16_t(code))) + QLatin1Char('x');
        texts << QLatin1Char('x') + QString(QChar(char16_t(code))) + QLatin1Char('x');
    }
    // Three valid surrogate pairs close the list, so a correct pair must read back even though its
    // halves alone are refused.
    texts << QStringLiteral("\U0001F600") << QStringLiteral("x\U0010FFFF")
          << QString(QChar(0xDBFF)) + QChar(0xDC00);
    // Values are bound as parameters, so no text is quoted into the SQL; one failing insert makes
    // the transaction report failure and the assertion stops the test.
    ASSERT_TRUE(RunInTransaction(pConfig.get(), [&] {
        for (const QString &text : texts) {
            if (!ExecuteStatement(pConfig.get(),
                    QStringLiteral("INSERT INTO Trial (Value) VALUES (?)"), { text }))
                return false;
        }
        return true;
    }));
    const QList<QVariantList> rows
        = SelectRows(pConfig.get(), QStringLiteral("SELECT Value FROM Trial ORDER BY rowid"));
    // Reading back by rowid keeps insertion order, so row i pairs with texts[i].
    ASSERT_EQ(rows.size(), texts.size());
    // The expected refusals: 0x800 surrogate code units plus U+FFFE and U+FFFF make 2050 per
    // position and 4100 for both positions, plus U+FEFF when first, 4101 in all.
    int iRefused = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const bool bKept = rows[i][0].toString() == texts[i];
        const qsizetype iUnstorable = FindUnstorableCode(texts[i]);
        // The rule and SQLite must agree text by text: a text reads back unchanged exactly when
        // FindUnstorableCode finds nothing. On a mismatch the text is printed as character codes
        // so control characters stay readable.
        ASSERT_EQ(bKept, iUnstorable < 0) << EncodeCharCodes(texts[i]).toStdString();
        iRefused += bKept ? 0 : 1;
    }
    // Surrogates and U+FFFE, U+FFFF in both places, and U+FEFF first.
    EXPECT_EQ(iRefused, 2 * (0x800 + 2) + 1);
    // The result is the index of the first refused code unit: U+FEFF at index 2 is not first so it
    // passes, and the lone surrogate at index 3 is reported.
    EXPECT_EQ(FindUnstorableCode(QStringLiteral("ab\uFEFF") + QChar(0xD800)), 3);
}

TEST_F(ConfigDatabaseTest, StoringEventsLeavesOtherTypesAndSkipsUnknownOnes)
{
    OxEmailNotifyCmd first;
    first.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_REBUILD_START, QStringLiteral("a"), 1));
    // Storing a command replaces only the event types it carries: the rebuild-start row from this
    // first store survives the second store.
    ASSERT_TRUE(StoreEmailNotifySettings(pConfig.get(), &first));

    OxEmailNotifyCmd second;
    second.SetEvent(
        new OxNotifyEvent(OxNotifyEvent::EVENT_TEMPERATURE_HIGH, QStringLiteral("b"), 2));
    // Neither the unknown type nor type 99 gets a row, so the second store adds only the
    // temperature event.
    second.SetEvent(new OxNotifyEvent(OxNotifyEvent::EVENT_UNKNOWN, QStringLiteral("c"), 1));
    second.SetEvent(new OxNotifyEvent(99, QStringLiteral("d"), 1));
    ASSERT_TRUE(StoreEmailNotifySettings(pConfig.get(), &second));

    // Rows hold display names, and the schedule comes back as text, "1" and "2".
    EXPECT_EQ(SelectRows(pRaw.get(),
                  QStringLiteral("SELECT Name, Message, Schedule FROM "
                                 "NotifyEventInfo ORDER BY Name")),
        (QList<QVariantList> {
            { QStringLiteral("Partition Rebuild Start"), QStringLiteral("a"), QStringLiteral("1") },
            { QStringLiteral("Temperature Too High"), QStringLiteral("b"),
                QStringLiteral("2") } }));
}

TEST_F(ConfigDatabaseTest, ReadsValuesWrittenByOtherMeans)
{
    // Rows written straight into the tables: a non-numeric port, a duplicated policy, a duplicated
    // event and an event name differing only in case.
    const QString inserts[] = {
        QStringLiteral("INSERT INTO SystemInfo VALUES ('SMTP_PortNum', 'abc')"),
        QStringLiteral("INSERT INTO SystemInfo VALUES ('RebuildPolicy', '0')"),
        QStringLiteral("INSERT INTO SystemInfo VALUES ('RebuildPolicy', '1')"),
        QStringLiteral("INSERT INTO NotifyEventInfo VALUES ('Box Added', 'old', '1')"),
        QStringLiteral("INSERT INTO NotifyEventInfo VALUES ('Box Added', 'new', '4')"),
        QStringLiteral("INSERT INTO NotifyEventInfo VALUES ('box added', 'other', '2')"),
    };
    for (const QString &insert : inserts)
        ASSERT_TRUE(ExecuteStatement(pRaw.get(), insert));

    QString server, from, to, cc;
    unsigned port = 99;
    ReadSmtpSettings(pConfig.get(), server, port, from, to, cc);
    // A port that does not parse as a number reads as 0, overwriting the caller's 99.
    EXPECT_EQ(port, 0u);

    int policy = 2;
    QString program;
    ReadNotifyPolicy(pConfig.get(), policy, program);
    EXPECT_EQ(policy, 1); // the last row wins

    QString message;
    unsigned schedule = 0;
    // Of the two "Box Added" rows the later one wins, for both message and schedule.
    ASSERT_TRUE(
        ReadNotifyEventInfo(pConfig.get(), OxNotifyEvent::EVENT_BOX_ADDED, message, schedule));
    EXPECT_EQ(message, QStringLiteral("new"));
    EXPECT_EQ(schedule, 4u);

    // "box added" is no known name: an event of the unknown type.
    OxEmailNotifyCmd command;
    ReadEmailNotifySettings(pConfig.get(), &command);
    // The two "Box Added" rows collapse into one event and the lower-case row becomes a second; no
    // defaults are added because event rows already exist.
    ASSERT_EQ(command.GetNumEvents(), 2);
    EXPECT_EQ(command.GetEvent(0)->GetMessage(), QStringLiteral("new"));
    EXPECT_EQ(command.GetEvent(1)->GetEventType(), unsigned(OxNotifyEvent::EVENT_UNKNOWN));
}

TEST_F(ConfigDatabaseTest, UnreadableTablesGiveTheFailureDefaults)
{
    // A policy of 1 and a program are stored first, so the zero and empty results below come from
    // the failed read, not from an empty database.
    ASSERT_TRUE(StoreNotifyPolicy(pConfig.get(), 1, QStringLiteral("/bin/true")));
    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("DROP TABLE SystemInfo")));
    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("DROP TABLE NotifyEventInfo")));

    int policy = 2;
    QString program = QStringLiteral("x");
    EXPECT_TRUE(ReadNotifyPolicy(pConfig.get(), policy, program));
    // On a fresh database missing rows leave the arguments alone, but unreadable tables still
    // report success while resetting the policy to 0 and clearing the program.
    EXPECT_EQ(policy, 0);
    EXPECT_TRUE(program.isEmpty());

    QString stored;
    // A failed password read returns false, unlike a missing row, which succeeds with an empty
    // value.
    EXPECT_FALSE(ReadPassword(pConfig.get(), stored));
    // Not even the default opens the door when the password cannot be read.
    EXPECT_FALSE(PasswordVault::Check(pConfig.get(), PasswordVault::DefaultPassword()));

    OxEmailNotifyCmd command;
    // The e-mail read still succeeds with the twelve built-in events in memory, yet with the
    // tables gone no event row exists, so a single-event read fails.
    EXPECT_TRUE(ReadEmailNotifySettings(pConfig.get(), &command));
    EXPECT_EQ(command.GetNumEvents(), 12);
    QString message;
    unsigned schedule = 0;
    EXPECT_FALSE(ReadNotifyEventInfo(pConfig.get(), 10, message, schedule));
}

TEST_F(ConfigDatabaseTest, FailedStoresKeepThePreviousValues)
{
    // Known values are set first, including a changed password, so each failed store can be seen
    // to leave them as they were.
    ASSERT_TRUE(StoreNotifyPolicy(pConfig.get(), 1, QStringLiteral("/usr/bin/old")));
    OxEmailNotifyCmd oldSettings = MakeSettings(QStringLiteral("old.example.com"));
    ASSERT_TRUE(StoreEmailNotifySettings(pConfig.get(), &oldSettings));
    ASSERT_TRUE(PasswordVault::Change(pConfig.get(), QStringLiteral("oldpass")));

    // The second statement of each store fails after the first succeeded.
    RefuseInserts(QStringLiteral("SystemInfo"), QStringLiteral("NEW.Item = 'NotifyProgram'"));
    // RebuildPolicy is written before NotifyProgram is refused; the read still giving policy 1
    // shows that the store undoes its first write when a later one fails.
    EXPECT_FALSE(StoreNotifyPolicy(pConfig.get(), 0, QStringLiteral("/usr/bin/new")));
    int policy = 2;
    QString program;
    ReadNotifyPolicy(pConfig.get(), policy, program);
    EXPECT_EQ(policy, 1);
    EXPECT_EQ(program, QStringLiteral("/usr/bin/old"));
    // The trigger name is fixed, so it must be dropped before the next RefuseInserts creates
    // another.
    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("DROP TRIGGER refuse")));

    // Every event insert is refused, so the SMTP items this store writes must be undone too; the
    // old server and the old event message are expected back.
    RefuseInserts(QStringLiteral("NotifyEventInfo"));
    OxEmailNotifyCmd newSettings = MakeSettings(QStringLiteral("new.example.com"));
    EXPECT_FALSE(StoreEmailNotifySettings(pConfig.get(), &newSettings));
    OxEmailNotifyCmd read;
    ReadEmailNotifySettings(pConfig.get(), &read);
    EXPECT_EQ(read.GetSMTPServer(), QStringLiteral("old.example.com"));
    EXPECT_EQ(read.GetEvent(0)->GetMessage(), QStringLiteral("old.example.com"));
    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("DROP TRIGGER refuse")));

    // With every SystemInfo insert refused the change fails; the old password still works and the
    // new one does not.
    RefuseInserts(QStringLiteral("SystemInfo"));
    EXPECT_FALSE(PasswordVault::Change(pConfig.get(), QStringLiteral("newpass")));
    EXPECT_TRUE(PasswordVault::Check(pConfig.get(), QStringLiteral("oldpass")));
    EXPECT_FALSE(PasswordVault::Check(pConfig.get(), QStringLiteral("newpass")));
}

TEST_F(ConfigDatabaseTest, PasswordIsStoredAsASaltedHash)
{
    // A fresh database accepts the built-in default, matching case exactly.
    EXPECT_TRUE(PasswordVault::Check(pConfig.get(), QStringLiteral("ketch")));
    EXPECT_FALSE(PasswordVault::Check(pConfig.get(), QStringLiteral("Ketch")));
    EXPECT_EQ(RowCount(QStringLiteral("SystemInfo")), 0); // the default is not stored

    // The new password mixes a comma, quotes and a space, characters the stored format must not
    // confuse.
    ASSERT_TRUE(PasswordVault::Change(pConfig.get(), QStringLiteral("s3cret, 'pw'")));
    const QString stored = RawItem(QStringLiteral("Password"));
    // The stored value starts with the scheme and an iteration count of 100000, and it contains
    // neither the password nor its character-code form.
    EXPECT_TRUE(stored.startsWith(QStringLiteral("pbkdf2-sha256$100000$")));
    EXPECT_FALSE(stored.contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(stored.contains(EncodeCharCodes(QStringLiteral("s3cret"))));

    // The check ignores the space after the comma, the same normalisation applied when the
    // password was set; dropping the closing quote still fails.
    EXPECT_TRUE(PasswordVault::Check(pConfig.get(), QStringLiteral("s3cret,'pw'")));
    EXPECT_FALSE(PasswordVault::Check(pConfig.get(), QStringLiteral("ketch")));
    EXPECT_FALSE(PasswordVault::Check(pConfig.get(), QStringLiteral("s3cret,'pw")));

    // The same password again gets a new salt.
    ASSERT_TRUE(PasswordVault::Change(pConfig.get(), QStringLiteral("s3cret,'pw'")));
    EXPECT_NE(RawItem(QStringLiteral("Password")), stored);
}

TEST_F(ConfigDatabaseTest, NewPasswordsAreNormalisedLikeCheckedOnes)
{
    struct Case
    {
        const char *pNew;
        bool bStored;
        const char *pAccepted;
    };
    // Each case changes the password, compares the result with bStored, then checks which text is
    // accepted. Spaces and line ends are dropped and outer whitespace is trimmed, while an inner
    // tab stays. A result shorter than five characters is refused and leaves the previous
    // password, here the default.
    const Case cases[] = {
        { "abcd", false, "ketch" },
        { " ab cd \n", false, "ketch" }, // four characters once normalised
        { "abcde", true, "abcde" }, { " ab\ncd e\t\n", true, " a b c d e " },
        { "ab\tcde", true, "ab\tcde" }, // a tab inside stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pNew);
        EXPECT_EQ(PasswordVault::Change(pConfig.get(), QString::fromUtf8(c.pNew)), c.bStored);
        EXPECT_TRUE(PasswordVault::Check(pConfig.get(), QString::fromUtf8(c.pAccepted)));
    }
    // The last stored password keeps its tab, so the text without the tab is refused.
    EXPECT_FALSE(PasswordVault::Check(pConfig.get(), QStringLiteral("abcde")));
}

TEST_F(ConfigDatabaseTest, LegacyPasswordsAreAcceptedThenHashed)
{
    struct Case
    {
        QString value;
        QString password;
    };
    // Values an older installation may hold: a character-code list, a plain text with no comma,
    // and an empty value.
    const Case cases[] = {
        { EncodeCharCodes(QStringLiteral("legacy1")), QStringLiteral("legacy1") },
        { QStringLiteral("plaintext"), QStringLiteral("plaintext") }, // no comma: taken as is
        { QString(), QStringLiteral("ketch") }, // empty: the default
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        // Each case starts from a table holding only the planted password.
        ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("DELETE FROM SystemInfo")));
        ASSERT_TRUE(ExecuteStatement(pRaw.get(),
            QStringLiteral("INSERT INTO SystemInfo VALUES ('Password', ?)"),
            { StoredText(c.value) }));

        // A wrong password leaves the legacy value untouched, as the next line checks.
        EXPECT_FALSE(PasswordVault::Check(pConfig.get(), QStringLiteral("wrong")));
        EXPECT_EQ(RawItem(QStringLiteral("Password")), StoredText(c.value)); // no match, no change
        EXPECT_TRUE(PasswordVault::Check(pConfig.get(), c.password));
        // A correct check rewrites a legacy value as a hash, and that hash must accept the same
        // password again; the empty case is skipped because it stands for the default.
        if (!c.value.isEmpty()) {
            EXPECT_TRUE(PasswordHash::IsHash(RawItem(QStringLiteral("Password"))));
            EXPECT_TRUE(PasswordVault::Check(pConfig.get(), c.password));
        }
    }
}

TEST_F(ConfigDatabaseTest, DefaultPasswordComesFromTheEnvironment)
{
    // The earlier value and whether the variable existed are saved, so the environment is put back
    // as it was, set or unset, for later tests.
    const QByteArray previous = qgetenv("OXDAEMON_DEFAULT_PASSWORD");
    const bool bWasSet = qEnvironmentVariableIsSet("OXDAEMON_DEFAULT_PASSWORD");
    qputenv("OXDAEMON_DEFAULT_PASSWORD", "harbour");
    // The variable's value replaces the built-in default.
    EXPECT_TRUE(PasswordVault::Check(pConfig.get(), QStringLiteral("harbour")));
    EXPECT_FALSE(PasswordVault::Check(pConfig.get(), QStringLiteral("ketch")));
    // An empty variable brings back the built-in default.
    qputenv("OXDAEMON_DEFAULT_PASSWORD", "");
    EXPECT_TRUE(PasswordVault::Check(pConfig.get(), QStringLiteral("ketch")));
    if (bWasSet)
        qputenv("OXDAEMON_DEFAULT_PASSWORD", previous);
    else
        qunsetenv("OXDAEMON_DEFAULT_PASSWORD");
}

// A file that cannot be opened to be written (a read-only file system, a
// full disk) is read into a copy in memory that refuses every store, while
// what the file holds can be read exactly; once the file opens again, the
// connection goes back to it. One whose -wal holds what the file lacks, and
// that SQLite cannot read without making a -shm, is refused.
TEST(ConfigCopyTest, AFileThatCannotBeWrittenIsReadIntoACopyThatRefusesStores)
{
    // Two cases: every row in the main file, or rows left only in the -wal file.
    for (const bool bWalHoldsRows : { false, true }) {
        SCOPED_TRACE(bWalHoldsRows);
        QTemporaryDir tempDir;
        ASSERT_TRUE(tempDir.isValid());
        // A small tmpfs lets the test make the whole file system read-only; where mounting is
        // refused the test is skipped.
        const SmallDisk disk(tempDir.path(), "4m");
        if (!disk.IsMounted())
            GTEST_SKIP() << "cannot mount a tmpfs: " << disk.Refusal();
        const QString path = tempDir.filePath(CONFIG_DATABASE_FILE);
        MakeDatabase(path,
            { QStringLiteral("CREATE TABLE SystemInfo (Item, Value)"),
                QStringLiteral("INSERT INTO SystemInfo VALUES ('RebuildPolicy', '1')"),
                QStringLiteral(
                    "INSERT INTO SystemInfo VALUES ('SMTP_Server', 'mail.example.com')") },
            bWalHoldsRows);
        ASSERT_TRUE(disk.SetReadOnly(true));

        QString problem;
        DatabaseConnection pConfig
            = OpenConfigDatabase(UniqueConnectionName("copy-"), tempDir.path(), &problem);
        if (bWalHoldsRows) {
            // With rows only in the -wal, opening fails rather than giving a copy that lacks them.
            EXPECT_FALSE(pConfig);
            ASSERT_TRUE(disk.SetReadOnly(false));
            continue;
        }
        ASSERT_TRUE(pConfig) << problem.toStdString();
        EXPECT_TRUE(IsConfigCopy(pConfig.get()));
        // The copy reports through the problem text why it is a copy.
        EXPECT_FALSE(problem.isEmpty());
        int iPolicy = 0;
        QString program = QStringLiteral("kept");
        ReadNotifyPolicy(pConfig.get(), iPolicy, program);
        EXPECT_EQ(iPolicy, 1);
        // The file has no NotifyProgram row, so the caller's text is left as it was.
        EXPECT_EQ(program, QStringLiteral("kept"));
        QString server;
        unsigned uiPort = 0;
        QString from, to, cc;
        ReadSmtpSettings(pConfig.get(), server, uiPort, from, to, cc);
        EXPECT_EQ(server, QStringLiteral("mail.example.com"));
        // Stores through the copy fail, and reopening fails while the disk is still read-only,
        // leaving the copy in place.
        EXPECT_FALSE(StoreNotifyPolicy(pConfig.get(), 2, QString()));
        EXPECT_FALSE(ReopenConfigDatabase(pConfig, tempDir.path()));
        EXPECT_TRUE(IsConfigCopy(pConfig.get()));

        ASSERT_TRUE(disk.SetReadOnly(false));
        // Once the disk is writable, reopening moves the connection back to the file and stores
        // succeed.
        EXPECT_TRUE(ReopenConfigDatabase(pConfig, tempDir.path()));
        EXPECT_FALSE(IsConfigCopy(pConfig.get()));
        EXPECT_TRUE(StoreNotifyPolicy(pConfig.get(), 2, QString()));
        // The connection is closed first; a separate raw connection then checks that the new
        // policy reached the file itself.
        pConfig.reset();
        DatabaseConnection pRaw = OpenRawConnection(path);
        EXPECT_EQ(SelectRows(pRaw.get(),
                      QStringLiteral("SELECT Value FROM SystemInfo WHERE Item = 'RebuildPolicy'")),
            QList<QVariantList> { { QStringLiteral("2") } });
    }
}

TEST(PasswordHashTest, VerifiesOnlyWellFormedMatchingHashes)
{
    // Made with 1000 iterations, and that count appears as the second '$'-separated field.
    const QString hash = PasswordHash::Create(QStringLiteral("p\u00e4ss"), 1000);
    EXPECT_TRUE(hash.startsWith(QStringLiteral("pbkdf2-sha256$1000$")));
    EXPECT_TRUE(PasswordHash::Verify(hash, QStringLiteral("p\u00e4ss")));
    EXPECT_FALSE(PasswordHash::Verify(hash, QStringLiteral("pass")));

    // Splitting on '$' gives four fields, and each malformed value breaks one thing: empty text,
    // three fields, an iteration count of 0, a non-numeric count, "!!" in the third field, an
    // empty fourth field, or an unknown scheme name.
    const QStringList fields = hash.split(u'$');
    const QString malformed[] = {
        QString(),
        fields.mid(0, 3).join(u'$'),
        QStringList { fields[0], QStringLiteral("0"), fields[2], fields[3] }.join(u'$'),
        QStringList { fields[0], QStringLiteral("x"), fields[2], fields[3] }.join(u'$'),
        QStringList { fields[0], fields[1], QStringLiteral("!!"), fields[3] }.join(u'$'),
        QStringList { fields[0], fields[1], fields[2], QString() }.join(u'$'),
        QStringList { QStringLiteral("md5"), fields[1], fields[2], fields[3] }.join(u'$'),
    };
    for (const QString &value : malformed)
        EXPECT_FALSE(PasswordHash::Verify(value, QStringLiteral("p\u00e4ss")))
            << value.toStdString();

    // Texts of different lengths compare unequal, and so must two different lone surrogates,
    // though neither is valid UTF-16 on its own.
    EXPECT_TRUE(PasswordHash::ConstantTimeEquals(QStringLiteral("abc"), QStringLiteral("abc")));
    EXPECT_FALSE(PasswordHash::ConstantTimeEquals(QStringLiteral("abc"), QStringLiteral("abcd")));
    EXPECT_FALSE(PasswordHash::ConstantTimeEquals(QString(QChar(0xD800)), QString(QChar(0xDC00))));
}

// The files stay readable by SQLite's own tool: tables, columns and encodings
// are the format other tools and older installations know.
TEST(DatabaseFilesTest, SqliteToolReadsBothFiles)
{
    // Skipped where sqlite3 is not on the path.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (tool.isEmpty())
        GTEST_SKIP() << "sqlite3 is not installed";
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    {
        // A fixed clock makes the event's Date column predictable; the inner block ends before the
        // tool runs, so both connections are closed first.
        FixedClock clock(QDateTime(QDate(2006, 3, 3), QTime(9, 5, 7)));
        DatabaseConnection pEvents
            = OpenEventsDatabase(UniqueConnectionName("events-"), tempDir.path());
        DatabaseConnection pConfig
            = OpenConfigDatabase(UniqueConnectionName("config-"), tempDir.path());
        ASSERT_TRUE(pEvents && pConfig);
        ASSERT_TRUE(InsertEvent(pEvents.get(), QStringLiteral("B1"), QString(), QString(),
            QStringLiteral("Box Added")));
        ASSERT_TRUE(StoreNotifyPolicy(pConfig.get(), 1, QStringLiteral("a'b")));
        OxEmailNotifyCmd command;
        command.SetSMTPServer(QStringLiteral("mail.example.com"));
        command.SetEvent(
            new OxNotifyEvent(OxNotifyEvent::EVENT_DRIVE_UNPLUGGED, QStringLiteral("It's out"), 2));
        ASSERT_TRUE(StoreEmailNotifySettings(pConfig.get(), &command));
    }

    // Runs the tool read-only with one statement text. On a timeout or a non-zero exit it kills
    // the process and returns the error output inside a "<failed: ...>" marker, so the failed
    // comparison shows why.
    const auto runTool = [&](const QString &file, const QString &statement) {
        QProcess process;
        process.start(tool, { QStringLiteral("-readonly"), tempDir.filePath(file), statement });
        if (!process.waitForFinished(20000) || process.exitCode() != 0) {
            process.kill();
            process.waitForFinished(5000);
            return QStringLiteral("<failed: %1>")
                .arg(QString::fromUtf8(process.readAllStandardError()));
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    // Event fields are stored as comma-separated character codes, so "B1" becomes "66, 49", and an
    // empty drive serial stays empty.
    EXPECT_EQ(runTool(QStringLiteral("Ox_Events.db"),
                  QStringLiteral("SELECT Date, BoxSN, DriveSN, Message FROM Events;")),
        QStringLiteral("2006-03-03 09:05:07|66, 49||66, 111, 120, 32, 65, 100, 100, 101, 100\n"));
    // The program a'b is stored as character codes, and port 25 appears though it was never set.
    // The event message "It's out" sits in NotifyEventInfo as plain text, quote included.
    EXPECT_EQ(
        runTool(QStringLiteral("Ox_Config.db"),
            QStringLiteral("SELECT Item, Value FROM SystemInfo WHERE Item IN "
                           "('RebuildPolicy', 'NotifyProgram', 'SMTP_Server', 'SMTP_PortNum') "
                           "ORDER BY Item; SELECT * FROM NotifyEventInfo;")),
        QStringLiteral("NotifyProgram|97, 39, 98\nRebuildPolicy|1\nSMTP_PortNum|25\n"
                       "SMTP_Server|mail.example.com\nDrive Unplugged|It's out|2\n"));
}

} // namespace
