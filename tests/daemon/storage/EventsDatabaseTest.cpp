/*
 * Tests the events database functions against a real SQLite file in a temporary folder: opening,
 * inserting, reading the log, writing its XML, finding the last date of a message, failing, and
 * waiting on a lock. The fixture opens the events connection first and then a second raw
 * connection on the same file. Through that raw connection tests see what is actually stored, such
 * as character code lists and storage classes, and can write values the daemon never would.
 * FixedClock pins each insert's date, so expected dates are exact.
 */
#include "EventsDatabase.h"
#include "DatabaseTestSupport.h"
#include "OxEvent.h"
#include "OxEventLog.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

class EventsDatabaseTest : public ::testing::Test
{
protected:
    // Runs before each fixture test; a failed ASSERT here stops that test before its body runs.
    void SetUp() override
    {
        ASSERT_TRUE(tempDir.isValid());
        // Opening this first creates the file and its Events table, so the raw connection below
        // finds them.
        pEvents = OpenEventsDatabase(UniqueConnectionName("events-"), tempDir.path());
        ASSERT_TRUE(pEvents);
        // A separate connection bypasses the events functions, showing rows exactly as SQLite
        // holds them.
        pRaw = OpenRawConnection(tempDir.filePath(EVENTS_DATABASE_FILE));
    }

    QList<QVariantList> RawRows()
    {
        // Ordering by rowid gives insertion order, unlike the log's newest-first order. The two
        // typeof columns tell empty text from NULL.
        return SelectRows(pRaw.get(),
            QStringLiteral("SELECT Date, BoxSN, DriveManufacturer, DriveSN, Message, "
                           "typeof(BoxSN), typeof(Message) FROM Events ORDER BY rowid"));
    }

    QTemporaryDir tempDir;
    DatabaseConnection pEvents;
    DatabaseConnection pRaw;
};

TEST_F(EventsDatabaseTest, FreshDatabaseHasTheTableAndNoLog)
{
    EXPECT_TRUE(QFile::exists(tempDir.filePath(QStringLiteral("Ox_Events.db"))));
    EXPECT_TRUE(RawRows().isEmpty());
    // An empty table gives no log object at all rather than an empty one.
    EXPECT_EQ(ReadEventLog(pEvents.get()), nullptr);
    EXPECT_TRUE(ReadLastEventDate(pEvents.get(), QStringLiteral("Box Added")).isNull());
}

TEST_F(EventsDatabaseTest, StoresCharacterCodeListsAndReadsThemBack)
{
    FixedClock clock(QDateTime(QDate(2006, 3, 3), QTime(9, 5, 7)));
    // Quotes, markup and SQL-looking text check that values round-trip unaltered rather than being
    // spliced into statements. The non-ASCII letters check characters beyond one byte.
    const QString model = QStringLiteral("Maxtor 'Quiet', \"7200\" <x>");
    const QString message = QStringLiteral("x'); DROP TABLE Events; -- \u00e9\u4e2d");
    ASSERT_TRUE(InsertEvent(pEvents.get(), QStringLiteral("BOX-1"), model, QStringLiteral("SN,42"),
        QStringLiteral("Box Added")));
    ASSERT_TRUE(InsertEvent(pEvents.get(), QString(), QString(), QString(), message));

    const QList<QVariantList> rows = RawRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][0].toString(), QStringLiteral("2006-03-03 09:05:07"));
    // Each character is stored as its decimal code, joined by ", ": 'B'=66, 'O'=79, 'X'=88,
    // '-'=45, '1'=49.
    EXPECT_EQ(rows[0][1].toString(), QStringLiteral("66, 79, 88, 45, 49"));
    EXPECT_EQ(rows[0][4].toString(), QStringLiteral("66, 111, 120, 32, 65, 100, 100, 101, 100"));
    // Empty identifiers are empty texts, not NULL.
    EXPECT_EQ(rows[1][1].toString(), QString());
    EXPECT_EQ(rows[1][5].toString(), QStringLiteral("text"));
    EXPECT_EQ(rows[1][6].toString(), QStringLiteral("text"));

    std::unique_ptr<OxEventLog> pLog = ReadEventLog(pEvents.get());
    ASSERT_TRUE(pLog);
    ASSERT_EQ(pLog->GetNumEvents(), 2u);
    // Equal dates: the later insert comes first.
    EXPECT_EQ(pLog->GetEventAt(0)->GetMessage(), message);
    EXPECT_EQ(pLog->GetEventAt(0)->GetBoxSN(), QString());
    const OxEvent *pEvent = pLog->GetEventAt(1);
    EXPECT_EQ(pEvent->GetDate(), QStringLiteral("2006-03-03 09:05:07"));
    EXPECT_EQ(pEvent->GetBoxSN(), QStringLiteral("BOX-1"));
    EXPECT_EQ(pEvent->GetManufacturer(), model);
    EXPECT_EQ(pEvent->GetDriveSN(), QStringLiteral("SN,42"));
    EXPECT_EQ(pEvent->GetMessage(), QStringLiteral("Box Added"));
}

// Each of the two ways of making the log; the text starts alike.
TEST_F(EventsDatabaseTest, LogHoldsTheNewest501EventsAndSaysWhenTheTableHoldsMore)
{
    FixedClock clock(QDateTime(QDate(2006, 12, 31), QTime(23, 0, 0)));
    // The cases are cumulative: 501 rows, exactly MAX_EVENT_LOG_ROWS, give no TotalEvents
    // attribute (total 0). Any more give the table's full count.
    const struct
    {
        int iRows;
        quint64 uiTotal; // as the log says
        const char *pStartTag;
    } rows[] = {
        { 501, 0, "<OxEventLog>\n" },
        { 502, 502, "<OxEventLog TotalEvents='502'>\n" },
        { 600, 600, "<OxEventLog TotalEvents='600'>\n" },
    };
    int iInserted = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.iRows);
        ASSERT_TRUE(pEvents->transaction()); // one sync for all rows
        // iInserted is not reset, so each case adds only the rows beyond the previous case's
        // count.
        for (; iInserted < row.iRows; ++iInserted) {
            clock.currentTime = clock.currentTime.addSecs(7); // crosses into the new year
            ASSERT_TRUE(InsertEvent(pEvents.get(), QString(), QString(), QString(),
                QStringLiteral("Event %1").arg(iInserted + 1)));
        }
        ASSERT_TRUE(pEvents->commit());

        std::unique_ptr<OxEventLog> pLog = ReadEventLog(pEvents.get());
        ASSERT_TRUE(pLog);
        ASSERT_EQ(pLog->GetNumEvents(), unsigned(MAX_EVENT_LOG_ROWS));
        EXPECT_EQ(pLog->GetTotalEvents(), row.uiTotal);
        // Index 0 is the newest insert. Index 500 is the oldest kept, for example Event 100 of
        // 600.
        EXPECT_EQ(pLog->GetEventAt(0)->GetMessage(), QStringLiteral("Event %1").arg(row.iRows));
        EXPECT_EQ(
            pLog->GetEventAt(500)->GetMessage(), QStringLiteral("Event %1").arg(row.iRows - 500));

        QString text;
        QTextStream stream(&text);
        pLog->WriteXml(stream);
        stream.flush();
        QByteArray xml;
        // WriteEventLogXml builds the text straight from the table, so it is compared byte for
        // byte with the UTF-8 of what the objects write.
        ASSERT_TRUE(WriteEventLogXml(pEvents.get(), xml));
        EXPECT_EQ(xml, text.toUtf8());
        EXPECT_TRUE(xml.startsWith(row.pStartTag)) << xml.left(40).constData();
    }
    std::unique_ptr<OxEventLog> pLog = ReadEventLog(pEvents.get());
    EXPECT_EQ(pLog->GetEventAt(0)->GetDate(), QStringLiteral("2007-01-01 00:10:00"));
    EXPECT_EQ(CountEvents(pEvents.get()), 600u);
}

// The log's text is made from the stored lists without decoding them; it
// must be what the objects of the same rows write, whatever is stored.
TEST_F(EventsDatabaseTest, LogTextIsWhatItsObjectsWriteForAnyStoredValue)
{
    QByteArray xml("kept");
    // With no rows it returns false and leaves the buffer's contents as they were.
    EXPECT_FALSE(WriteEventLogXml(pEvents.get(), xml));
    EXPECT_EQ(xml, QByteArray("kept"));
    FixedClock clock(QDateTime(QDate(2006, 3, 3), QTime(9, 5, 7)));
    ASSERT_TRUE(InsertEvent(pEvents.get(), QStringLiteral("BOX-1"),
        QString::fromUtf8("Maxtor \xe6\x97\xa5 'Q'"), QString(), QStringLiteral("Box Added")));
    // Values the daemon never stores, written by hand into the file.
    const QVariant oddValues[] = {
        QStringLiteral("72,101"), // no blank
        QStringLiteral(" 72, 101 "), // blanks around
        QStringLiteral("72, , 101"), // an empty code
        QStringLiteral("072, 0"), // a leading zero; a plain zero
        QStringLiteral("65535, 65536, 99999999"), // above a character
        QStringLiteral("abc, 12x"), // not numbers
        QStringLiteral("+66, -1"),
        QString::fromUtf8("\xc3\xa9"), // not a list at all
        QStringLiteral("7"), QStringLiteral(", 7"), QStringLiteral("7, "), QStringLiteral("7,  8"),
        QVariant(66), // a number, not text
        QVariant(QMetaType::fromType<QString>()), // NULL
        QByteArray("66, 67"), // a blob
    };
    int iRow = 0;
    for (const QVariant &value : oddValues) {
        // Dates one second apart, zero-padded, give each odd row a distinct, sortable position in
        // the log.
        const QString date
            = QStringLiteral("2006-03-04 00:00:%1").arg(iRow++, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(ExecuteStatement(pRaw.get(),
            QStringLiteral("INSERT INTO Events (Date, BoxSN, DriveManufacturer, DriveSN, "
                           "Message) VALUES (?, ?, ?, ?, ?)"),
            { date, value, value, QStringLiteral("83, 78"), value }));
    }
    // A row with a NULL date must still appear in the log.
    ASSERT_TRUE(ExecuteStatement(
        pRaw.get(), QStringLiteral("INSERT INTO Events (Date, Message) VALUES (NULL, '1, 2')")));

    std::unique_ptr<OxEventLog> pLog = ReadEventLog(pEvents.get());
    ASSERT_TRUE(pLog);
    // The two extra rows are the one inserted through InsertEvent and the NULL-date row.
    ASSERT_EQ(pLog->GetNumEvents(), unsigned(std::size(oddValues) + 2));
    QString text;
    QTextStream stream(&text);
    pLog->WriteXml(stream);
    stream.flush();
    xml = "kept";
    EXPECT_TRUE(WriteEventLogXml(pEvents.get(), xml));
    // The XML is appended after the existing "kept" rather than replacing it.
    EXPECT_EQ(xml, "kept" + text.toUtf8());
}

TEST_F(EventsDatabaseTest, LastEventDateMatchesTheExactMessage)
{
    FixedClock clock(QDateTime(QDate(2006, 3, 3), QTime(9, 0, 0)));
    // Return values are not checked here; the assertions below rely on these inserts succeeding.
    InsertEvent(pEvents.get(), QString(), QString(), QString(), QStringLiteral("Box Added"));
    clock.currentTime = clock.currentTime.addSecs(60);
    InsertEvent(pEvents.get(), QString(), QString(), QString(), QStringLiteral("Box Added"));
    clock.currentTime = clock.currentTime.addSecs(60);
    InsertEvent(pEvents.get(), QString(), QString(), QString(), QStringLiteral("Box Removed"));

    // The later "Box Added" (09:01:00) wins. The newer "Box Removed" at 09:02:00 does not match.
    EXPECT_EQ(ReadLastEventDate(pEvents.get(), QStringLiteral("Box Added")),
        QStringLiteral("2006-03-03 09:01:00"));
    // Matching is case-sensitive, and a quote in the message is matched as text, not read as SQL.
    EXPECT_TRUE(ReadLastEventDate(pEvents.get(), QStringLiteral("box added")).isNull());
    EXPECT_TRUE(ReadLastEventDate(pEvents.get(), QStringLiteral("Box Added'--")).isNull());
}

TEST_F(EventsDatabaseTest, ReopeningKeepsTheRows)
{
    InsertEvent(pEvents.get(), QString(), QString(), QString(), QStringLiteral("kept"));
    // The old connection is closed before the same file is reopened under a fresh connection name.
    pEvents.reset();
    pEvents = OpenEventsDatabase(UniqueConnectionName("events-"), tempDir.path());
    ASSERT_TRUE(pEvents);
    std::unique_ptr<OxEventLog> pLog = ReadEventLog(pEvents.get());
    ASSERT_TRUE(pLog);
    EXPECT_EQ(pLog->GetNumEvents(), 1u);
}

TEST_F(EventsDatabaseTest, FailuresGiveNoResult)
{
    // A null connection makes each function report failure without touching a database.
    EXPECT_FALSE(InsertEvent(nullptr, QString(), QString(), QString(), QStringLiteral("x")));
    EXPECT_EQ(ReadEventLog(nullptr), nullptr);
    EXPECT_TRUE(ReadLastEventDate(nullptr, QStringLiteral("x")).isNull());

    // Dropping the table through the raw connection leaves pEvents valid, so the failures below
    // come from SQL errors.
    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("DROP TABLE Events")));
    EXPECT_FALSE(InsertEvent(pEvents.get(), QString(), QString(), QString(), QStringLiteral("x")));
    EXPECT_EQ(ReadEventLog(pEvents.get()), nullptr);
    EXPECT_TRUE(ReadLastEventDate(pEvents.get(), QStringLiteral("x")).isNull());
}

TEST(EventsDatabaseOpenTest, FailsWhenTheFileCannotBeUsed)
{
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    // A folder that does not exist gives no connection.
    EXPECT_FALSE(OpenEventsDatabase(
        UniqueConnectionName("events-"), tempDir.filePath(QStringLiteral("no/such/folder"))));

    QFile file(tempDir.filePath(EVENTS_DATABASE_FILE));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' are not a SQLite file, so opening it must fail.
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_FALSE(OpenEventsDatabase(UniqueConnectionName("events-"), tempDir.path()));
}

TEST(EventsDatabaseOpenTest, UsesTheWorkingDirectoryByDefault)
{
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tempDir.path()));
    DatabaseConnection pEvents = OpenEventsDatabase(UniqueConnectionName("events-"));
    // The working directory is restored before any assertion, so a failure cannot leave it changed
    // for later tests.
    QDir::setCurrent(previous);
    ASSERT_TRUE(pEvents);
    EXPECT_TRUE(QFile::exists(tempDir.filePath(QStringLiteral("Ox_Events.db"))));
}

// Another program takes up the file as the log is read (here a writer's
// exclusive lock on a file in the rollback journal, held a moment): the
// read waits that moment rather than sending a log without the stored rows.
TEST(EventsDatabaseReadTest, AReadOfTheLogWaitsAMomentForALockHeldBriefly)
{
    QTemporaryDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    const QString path = tempDir.filePath(EVENTS_DATABASE_FILE);
    DatabaseConnection pReader = OpenRawConnection(path);
    ASSERT_TRUE(ExecuteStatement(pReader.get(),
        QStringLiteral("CREATE TABLE Events (Date, BoxSN, DriveManufacturer, DriveSN, Message)")));
    // The test expects an invalid value back from InsertEvents for a clean insert of the one row.
    ASSERT_FALSE(InsertEvents(pReader.get(), { NewEventRow({}, {}, {}, QStringLiteral("one")) })
                     .isValid());
    // As an events connection: no wait but the read's own.
    ASSERT_TRUE(ExecuteStatement(pReader.get(), QStringLiteral("PRAGMA busy_timeout = 0")));

    // Well within the read's wait.
    constexpr unsigned long HELD_MS = 25;
    // Set only after the writer holds its exclusive lock, so the read below surely meets the lock.
    std::atomic<bool> bLocked { false };
    std::thread writer([&] {
        DatabaseConnection pWriter = OpenRawConnection(path);
        bLocked = ExecuteStatement(pWriter.get(), QStringLiteral("BEGIN EXCLUSIVE"));
        QThread::msleep(HELD_MS);
        ExecuteStatement(pWriter.get(), QStringLiteral("COMMIT"));
    });
    // Polling spins until the lock is taken; the read must then retry for about HELD_MS rather
    // than fail at once.
    while (!bLocked)
        QThread::msleep(1);
    std::unique_ptr<OxEventLog> pLog = ReadEventLog(pReader.get());
    // Joining before the assertions means an early ASSERT return never destroys a joinable
    // std::thread, which would terminate the program.
    writer.join();
    ASSERT_NE(pLog, nullptr);
    EXPECT_EQ(pLog->GetNumEvents(), 1u);
}

} // namespace
