/*
 * Tests the functions that log messages into the events database through an EventsConnection, and
 * the SystemEventLog that reports on them. The fixture opens an events connection in a temporary
 * folder, and a separate raw connection to the same file. Tests use the raw connection to read
 * rows, drop or recreate the Events table, or hold a write transaction with BEGIN IMMEDIATE. Tests
 * that check reports install a sink that collects report texts and pin the time with FixedClock,
 * so dates in reports and rows are exact. They call ResetLostEventReports before and after, so
 * what they see depends only on their own calls.
 */
#include "Logging.h"
#include "DatabaseTestSupport.h"
#include "EventsConnection.h"
#include "EventsDatabase.h"
#include "LostEvents.h"
#include "OxBox.h"
#include "OxCharCodes.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "SystemEventLog.h"
#include "WaitingEvents.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace {

class LoggingTest : public ::testing::Test
{
protected:
    // The temporary folder must be valid before the connection opens in it. The raw connection
    // then opens the same EVENTS_DATABASE_FILE, so both connections see one Events table. The
    // drive is added to the box so that drive and partition messages can carry the box serial
    // BOX-7.
    void SetUp() override
    {
        ASSERT_TRUE(tempDir.isValid());
        pEvents = EventsConnection::Open(UniqueConnectionName("events-"), tempDir.path());
        ASSERT_TRUE(pEvents);
        pRaw = OpenRawConnection(tempDir.filePath(EVENTS_DATABASE_FILE));

        box.SetSerialNumber(QStringLiteral("BOX-7"));
        pDrive = new OxPhysDrive;
        pDrive->SetModelName(QStringLiteral("WDC 'Raptor'"));
        pDrive->SetSerialNumber(QStringLiteral("WD-123"));
        ASSERT_TRUE(box.AddDrive(pDrive));
    }

    // Reads the four compared columns in insertion order (rowid). The values are still in their
    // stored, char-coded form, so the expected side must be built with Row.
    QList<QVariantList> Rows()
    {
        return SelectRows(pRaw.get(),
            QStringLiteral("SELECT BoxSN, DriveManufacturer, DriveSN, Message FROM Events "
                           "ORDER BY rowid"));
    }

    // Encodes each expected column with EncodeCharCodes so it compares equal to what Rows returns.
    // An empty QString stands for a column that a plain message leaves unset.
    static QVariantList Row(
        const QString &box, const QString &model, const QString &serial, const QString &message)
    {
        return { EncodeCharCodes(box), EncodeCharCodes(model), EncodeCharCodes(serial),
            EncodeCharCodes(message) };
    }

    QTemporaryDir tempDir;
    std::unique_ptr<EventsConnection> pEvents;
    DatabaseConnection pRaw;
    OxBox box;
    OxPhysDrive *pDrive = nullptr; // owned by the box
};

// LogMessage drops texts that name an OxDaemon:: operation, in any letter case and even after
// leading spaces. "OxDaemon: " with a single colon, and other texts, are stored.
TEST_F(LoggingTest, MessagesNamingDaemonOperationsAreNotStored)
{
    struct Case
    {
        const char *pText;
        bool bStored;
    };
    const Case cases[] = {
        { "listening on port 51115...\n", true },
        { "OxDaemon::ScanForDevices()...\n", false },
        { "  oxdaemon::updatesystemsnapshot() - no boxes!!!\n", false },
        { "OXDAEMON::InstallMicrocode called...\n", false },
        { "OxDaemon: starting up...\n", true },
    };
    QList<QVariantList> expected;
    for (const Case &c : cases) {
        LogMessage(pEvents.get(), QString::fromLatin1(c.pText));
        // A stored text keeps its trailing newline, so the expected row is built from the same raw
        // text.
        if (c.bStored)
            expected.append(Row(QString(), QString(), QString(), QString::fromLatin1(c.pText)));
    }
    EXPECT_EQ(Rows(), expected);
}

// Unlike LogMessage, box, drive and partition messages are stored even when they name an
// OxDaemon:: operation. A partition message is filled from the drive it was added to and from that
// drive's box.
TEST_F(LoggingTest, BoxDriveAndPartitionMessagesAreAlwaysStored)
{
    auto *pPartition = new OxPhysPartition;
    ASSERT_TRUE(pDrive->AddPartition(pPartition));

    LogBoxMessage(pEvents.get(), &box, QStringLiteral("OxDaemon::Box Added"));
    LogDriveMessage(pEvents.get(), pDrive, QStringLiteral("Drive Unplugged"));
    LogPartitionMessage(pEvents.get(), pPartition, QStringLiteral("oxdaemon::Rebuild"));

    EXPECT_EQ(Rows(),
        (QList<QVariantList> { Row(QStringLiteral("BOX-7"), QString(), QString(),
                                   QStringLiteral("OxDaemon::Box Added")),
            Row(QStringLiteral("BOX-7"), QStringLiteral("WDC 'Raptor'"), QStringLiteral("WD-123"),
                QStringLiteral("Drive Unplugged")),
            Row(QStringLiteral("BOX-7"), QStringLiteral("WDC 'Raptor'"), QStringLiteral("WD-123"),
                QStringLiteral("oxdaemon::Rebuild")) }));
}

// A failure other than a busy file is told at once, though the row waits:
// the administrator learns of a broken database before anything is lost.
TEST_F(LoggingTest, AFailedWriteIsToldAtMostOnceAMinuteAndItsRowsWait)
{
    // Reports and rows are dated from this clock, starting at 10:00:00 until the test moves it.
    FixedClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)));
    QStringList reports;
    SystemEventLog::SetSink([&](const QString &text, SystemEventLog::MessageType, int, uint) {
        reports << text;
    });
    ResetLostEventReports();
    // With the table gone, every insert fails with a non-busy error, and the reports carry its
    // text "no such table".
    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("DROP TABLE Events")));

    // The first failure, at 10:00:00, is reported at once. "second" fails within the same minute,
    // so it is not reported, yet it still waits and is written later.
    LogBoxMessage(pEvents.get(), &box, QStringLiteral("Drive Pulled\n"));
    LogMessage(pEvents.get(), QStringLiteral("second"));
    // With no connection at all, these rows cannot wait. Each is lost and is named only after the
    // minute has passed.
    LogMessage(nullptr, QStringLiteral("no connection"));
    LogDriveMessage(nullptr, pDrive, QStringLiteral("no connection either"));
    // Moving 61 seconds ends the minute, so the failure of "third" is reported (reports[1]). The
    // two lost rows, still dated 10:00:00, follow as reports[2] and reports[3].
    clock.currentTime = clock.currentTime.addSecs(61);
    LogDriveMessage(pEvents.get(), pDrive, QStringLiteral("third"));
    // Recreating the table lets the next write succeed. "fourth" is then stored after the three
    // rows that waited.
    ASSERT_TRUE(ExecuteStatement(pRaw.get(),
        QStringLiteral("CREATE TABLE Events (Date, BoxSN, DriveManufacturer, DriveSN, Message)")));
    LogMessage(pEvents.get(), QStringLiteral("fourth"));
    SystemEventLog::SetSink(nullptr);
    ResetLostEventReports();

    // Four reports: two failures, one per minute, then the two lost rows. The report for "Drive
    // Pulled\n" ends its text before " (it waits", without the newline, while the stored row keeps
    // it.
    ASSERT_EQ(reports.size(), 4) << reports.join(QLatin1Char('|')).toStdString();
    // Which file, why, and which event: its time, box, drive and text.
    EXPECT_TRUE(reports[0].contains(tempDir.filePath(EVENTS_DATABASE_FILE))) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains(QLatin1String("no such table"))) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].endsWith(
        QLatin1String("): 2026-12-14 10:00:00, box BOX-7: Drive Pulled (it waits to be written)")))
        << reports[0].toStdString();
    EXPECT_TRUE(reports[1].endsWith(QLatin1String(
        "): 2026-12-14 10:01:01, box BOX-7, drive WDC 'Raptor' WD-123: third (it waits to be "
        "written)")))
        << reports[1].toStdString();
    // The rows lost within the minute follow, each named.
    EXPECT_EQ(reports[2],
        QLatin1String("Could not record an event in the events database (no database): "
                      "2026-12-14 10:00:00: no connection (it is lost)"));
    EXPECT_EQ(reports[3],
        QLatin1String("Could not record an event in the events database (no database): "
                      "2026-12-14 10:00:00, box BOX-7, drive WDC 'Raptor' WD-123: no connection "
                      "either (it is lost)"));
    // Only rows recorded on a connection are written, in the order recorded. The two
    // null-connection rows are absent.
    EXPECT_EQ(Rows(),
        (QList<QVariantList> {
            Row(QStringLiteral("BOX-7"), QString(), QString(), QStringLiteral("Drive Pulled\n")),
            Row(QString(), QString(), QString(), QStringLiteral("second")),
            Row(QStringLiteral("BOX-7"), QStringLiteral("WDC 'Raptor'"), QStringLiteral("WD-123"),
                QStringLiteral("third")),
            Row(QString(), QString(), QString(), QStringLiteral("fourth")) }));
}

// Another program's write transaction (a sqlite3 session, say): the rows
// wait in memory, in order, dated when they were recorded, and the thread
// that records them is not held for each.
TEST_F(LoggingTest, RowsMeetingAnotherWriterWaitInOrderWithTheirOwnDates)
{
    FixedClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)));
    QStringList reports;
    SystemEventLog::SetSink(
        [&](const QString &text, SystemEventLog::MessageType, int, uint) { reports << text; });
    ResetLostEventReports();
    const QString sent = QStringLiteral("Sent Email for 'Drive Removed': BOX-7:WD-123");
    // Records a box, a plain and a drive message 5 s apart on the fixed clock, and returns the
    // real milliseconds spent. Each call moves the clock 15 s. The first call dates rows 10:00:00,
    // :05, :10, the second :15, :20, :25, so "after" is dated 10:00:30.
    const auto recordThree = [&](const QString &suffix) {
        QElapsedTimer timer;
        timer.start();
        LogBoxMessage(pEvents.get(), &box, QStringLiteral("Box Added") + suffix);
        clock.currentTime = clock.currentTime.addSecs(5);
        LogMessage(pEvents.get(), sent + suffix);
        clock.currentTime = clock.currentTime.addSecs(5);
        LogDriveMessage(pEvents.get(), pDrive, QStringLiteral("Drive Removed") + suffix);
        clock.currentTime = clock.currentTime.addSecs(5);
        return timer.elapsed();
    };
    // The baseline time and three rows written while nothing holds the file.
    const qint64 iFree = recordThree(QStringLiteral(" (free)"));
    ASSERT_EQ(Rows().size(), 3);

    // The raw connection takes the write lock, so the logging connection finds the file busy until
    // ROLLBACK.
    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("BEGIN IMMEDIATE")));
    const qint64 iHeld = recordThree(QString());
    // Only the first row waits for the file, and not for long.
    EXPECT_LT(iHeld, iFree + EVENTS_BUSY_TIMEOUT_MS + 2000);
    // A mail whose record waits counts for its schedule, on any connection
    // to the file.
    std::unique_ptr<EventsConnection> pOther
        = EventsConnection::Open(UniqueConnectionName("events-"), tempDir.path());
    // sent was recorded at 10:00:20 but is not yet in the file. Both connections still return that
    // date.
    for (EventsConnection *pConnection : { pEvents.get(), pOther.get() })
        EXPECT_EQ(pConnection->ReadLastEventDate(sent), QStringLiteral("2026-12-14 10:00:20"));
    // Releasing the lock writes nothing by itself: the waiting rows stay in memory until the next
    // logged message.
    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("ROLLBACK")));
    EXPECT_EQ(Rows().size(), 3);

    // This write finds the file free and writes the three waiting rows before it, four rows in
    // all.
    LogMessage(pEvents.get(), QStringLiteral("after"));
    // No row is told lost; the hold, 10 s long, is told, and its end.
    EXPECT_TRUE(reports.filter(QStringLiteral("Could not record")).isEmpty())
        << reports.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(reports.filter(QStringLiteral("for writing: 2 events have waited")).size(), 1)
        << reports.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(reports.filter(QStringLiteral("are written (4 events)")).size(), 1)
        << reports.join(QLatin1Char('|')).toStdString();
    SystemEventLog::SetSink(nullptr);
    // Rows after the first three keep the dates they were recorded with, not the time they were
    // written.
    EXPECT_EQ(
        SelectRows(pRaw.get(),
            QStringLiteral("SELECT Date, Message FROM Events WHERE rowid > 3 ORDER BY rowid")),
        (QList<QVariantList> {
            { QStringLiteral("2026-12-14 10:00:15"), EncodeCharCodes(QStringLiteral("Box Added")) },
            { QStringLiteral("2026-12-14 10:00:20"), EncodeCharCodes(sent) },
            { QStringLiteral("2026-12-14 10:00:25"),
                EncodeCharCodes(QStringLiteral("Drive Removed")) },
            { QStringLiteral("2026-12-14 10:00:30"), EncodeCharCodes(QStringLiteral("after")) } }));
    // After the write, the other connection reads the same date from the file itself.
    EXPECT_EQ(pOther->ReadLastEventDate(sent), QStringLiteral("2026-12-14 10:00:20"));
}

// Below the bound nothing is lost; the row past it goes to the system log.
TEST_F(LoggingTest, PastTheBoundARowIsToldLostAndNothingBelowItIs)
{
    // Two runs: short messages, to reach the row limit, and 100000-character messages, to reach
    // the text limit.
    const struct
    {
        const char *pBound;
        int iLength; // of each message
    } bounds[] = {
        { "rows", 10 },
        { "text", 100000 },
    };
    for (const auto &bound : bounds) {
        SCOPED_TRACE(bound.pBound);
        FixedClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)));
        // The date text "2026-12-14 10:00:00" is 19 characters long. For the text run, a row
        // counts 2 * (19 + 100000) = 200038 bytes, and iFit is however many such rows fit under
        // both limits.
        const int iRowBytes = int(sizeof(QChar)) * (19 + bound.iLength); // date and message
        const int iFit = int(
            qMin<qsizetype>(WaitingEvents::MAX_ROWS, WaitingEvents::MAX_TEXT_BYTES / iRowBytes));
        QStringList reports;
        SystemEventLog::SetSink(
            [&](const QString &text, SystemEventLog::MessageType, int, uint) { reports << text; });
        ResetLostEventReports();
        const auto message = [&](int iRow) {
            // Each message begins with its row number and a space, padded with dots. For example,
            // row 3 at length 10 gives "3 ........".
            return QStringLiteral("%1 ").arg(iRow).leftJustified(bound.iLength, QLatin1Char('.'));
        };
        const qsizetype iBefore = Rows().size();

        ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("BEGIN IMMEDIATE")));
        // Rows 0 to iFit-1 wait. Row iFit is reported at once with the count that waits. Row
        // iFit+1 falls in the same minute and is named only later.
        for (int iRow = 0; iRow < iFit + 2; ++iRow)
            LogMessage(pEvents.get(), message(iRow));
        ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("ROLLBACK")));
        // With the file free again, this message writes the waiting rows and itself, and the
        // report for row iFit+1 follows.
        LogMessage(pEvents.get(), message(iFit + 2));
        SystemEventLog::SetSink(nullptr);
        ResetLostEventReports();

        // The second row past the bound came within the minute: it is
        // named once the file takes rows again.
        ASSERT_EQ(reports.size(), 2) << reports.join(QLatin1Char('|')).left(2000).toStdString();
        EXPECT_TRUE(reports[1].contains(QStringLiteral(": 2026-12-14 10:00:00: %1 .").arg(iFit + 1)))
            << reports[1].left(200).toStdString();
        EXPECT_TRUE(reports[1].endsWith(QStringLiteral(". (it is lost)")))
            << reports[1].right(200).toStdString();
        EXPECT_TRUE(reports[0].contains(QStringLiteral("%1 events wait").arg(iFit)))
            << reports[0].left(200).toStdString();
        EXPECT_TRUE(reports[0].contains(QStringLiteral(": 2026-12-14 10:00:00: %1 .").arg(iFit)))
            << reports[0].left(200).toStdString();
        QStringList expected;
        for (int iRow = 0; iRow < iFit; ++iRow)
            expected << message(iRow);
        expected << message(iFit + 2);
        QStringList stored;
        for (const QVariantList &row : Rows().mid(iBefore))
            stored << DecodeCharCodes(row[3].toString());
        // The numbers that start the messages tell which rows are there.
        const QRegularExpression dots(QStringLiteral(" \\.*$"));
        EXPECT_EQ(stored.replaceInStrings(dots, QString()).join(QLatin1Char(',')).toStdString(),
            expected.replaceInStrings(dots, QString()).join(QLatin1Char(',')).toStdString());
    }
}

// Both owners write what waits before they close their connection; what
// the file still refuses then is told lost.
TEST_F(LoggingTest, WaitingRowsAreWrittenOrToldLostWhenTheConnectionCloses)
{
    // Runs once with the lock released before the connection closes and once with it still held
    // while the connection closes.
    for (const bool bStillHeld : { false, true }) {
        SCOPED_TRACE(bStillHeld ? "file still held" : "file free again");
        QStringList reports;
        SystemEventLog::SetSink(
            [&](const QString &text, SystemEventLog::MessageType, int, uint) { reports << text; });
        ResetLostEventReports();
        // A connection of the test's own, so that closing it leaves the fixture's connection open.
        std::unique_ptr<EventsConnection> pOwn
            = EventsConnection::Open(UniqueConnectionName("events-"), tempDir.path());
        const qsizetype iBefore = Rows().size();
        ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("BEGIN IMMEDIATE")));
        for (const char *pText : { "one", "two", "three" })
            LogMessage(pOwn.get(), QLatin1String(pText));
        if (!bStillHeld) {
            ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("ROLLBACK")));
        }
        // Closing the connection tries to write what waits. If the file is still locked, each
        // waiting row is reported lost.
        pOwn.reset();
        EXPECT_FALSE(pOwn);
        if (bStillHeld) {
            // The lock is released only after the close, so the close met a busy file.
            ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("ROLLBACK")));
        }
        SystemEventLog::SetSink(nullptr);

        EXPECT_EQ(Rows().size() - iBefore, bStillHeld ? 0 : 3);
        if (bStillHeld) {
            // Each named, in the order recorded.
            ASSERT_EQ(reports.size(), 3) << reports.join(QLatin1Char('|')).toStdString();
            const char *const texts[] = { "one", "two", "three" };
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(reports[i].endsWith(QLatin1String(": ") + QLatin1String(texts[i])
                    + QLatin1String(" (it is lost)")))
                    << reports[i].toStdString();
            }
        } else {
            EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('|')).toStdString();
        }
    }
    // Clears report state left by the last run, since the loop resets it only at the start of each
    // run.
    ResetLostEventReports();
}

using LoggingDeathTest = LoggingTest;

// Drive and partition messages need a box for their serial. Without one, the call dies on the
// assertion text "pBox != 0".
TEST_F(LoggingDeathTest, DriveOrPartitionWithoutBoxIsAProgrammingError)
{
    // Never added to a box, so it has no box.
    OxPhysDrive looseDrive;
    EXPECT_DEATH(LogDriveMessage(pEvents.get(), &looseDrive, QStringLiteral("x")), "pBox != 0");
    OxPhysPartition loosePartition;
    EXPECT_DEATH(
        LogPartitionMessage(pEvents.get(), &loosePartition, QStringLiteral("x")), "pBox != 0");
}

class SystemEventLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Records each report's text, type, id and category as ints, so whole entries can be
        // compared.
        SystemEventLog::SetSink(
            [this](const QString &text, SystemEventLog::MessageType type, int id, uint category) {
                entries.append({ text, int(type), id, int(category) });
            });
    }
    void TearDown() override
    {
        SystemEventLog::SetSink(nullptr);
        // Turns standard error output back off so it does not leak into later tests.
        SystemEventLog::SetAlsoStandardError(false);
    }

    QList<QVariantList> entries;
};

TEST_F(SystemEventLogTest, ServiceErrorsGoToTheSystemLog)
{
    // The entry drops the trailing newline. Type, id and category all come out as 0.
    ReportServiceError(QStringLiteral("Could not open events database (Ox_Events.db)\n"));
    EXPECT_EQ(entries,
        (QList<QVariantList> {
            { QStringLiteral("Could not open events database (Ox_Events.db)"), 0, 0, 0 } }));
}

TEST_F(SystemEventLogTest, StandardErrorOnlyWhenAsked)
{
    testing::internal::CaptureStderr();
    // Without SetAlsoStandardError(true), nothing reaches standard error, but the sink still
    // records the entry.
    SystemEventLog::Report(QStringLiteral("quiet\n"), SystemEventLog::Error, 3, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    SystemEventLog::SetAlsoStandardError(true);
    testing::internal::CaptureStderr();
    // The text reaches standard error unchanged, with one newline added, so %s and %n are not read
    // as format directives. Id and category default to 0.
    SystemEventLog::Report(QStringLiteral("%s %n loud"), SystemEventLog::Warning);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "%s %n loud\n");

    EXPECT_EQ(entries,
        (QList<QVariantList> {
            { QStringLiteral("quiet"), 1, 3, 1 }, { QStringLiteral("%s %n loud"), 2, 0, 0 } }));
}

} // namespace
