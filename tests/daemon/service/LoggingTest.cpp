#include "Logging.h"
#include "DatabaseTestSupport.h"
#include "EventsDatabase.h"
#include "OxBox.h"
#include "OxCharCodes.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "SystemEventLog.h"

namespace {

class LoggingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tempDir.isValid());
        pEvents = OpenEventsDatabase(UniqueConnectionName("events-"), tempDir.path());
        ASSERT_TRUE(pEvents);
        pRaw = OpenRawConnection(tempDir.filePath(EVENTS_DATABASE_FILE));

        box.SetSerialNumber(QStringLiteral("BOX-7"));
        pDrive = new OxPhysDrive;
        pDrive->SetModelName(QStringLiteral("WDC 'Raptor'"));
        pDrive->SetSerialNumber(QStringLiteral("WD-123"));
        ASSERT_TRUE(box.AddDrive(pDrive));
    }

    QList<QVariantList> Rows()
    {
        return SelectRows(pRaw.get(),
            QStringLiteral("SELECT BoxSN, DriveManufacturer, DriveSN, Message FROM Events "
                           "ORDER BY rowid"));
    }

    static QVariantList Row(
        const QString &box, const QString &model, const QString &serial, const QString &message)
    {
        return { EncodeCharCodes(box), EncodeCharCodes(model), EncodeCharCodes(serial),
            EncodeCharCodes(message) };
    }

    QTemporaryDir tempDir;
    DatabaseConnection pEvents;
    DatabaseConnection pRaw;
    OxBox box;
    OxPhysDrive *pDrive = nullptr; // owned by the box
};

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
        if (c.bStored)
            expected.append(Row(QString(), QString(), QString(), QString::fromLatin1(c.pText)));
    }
    EXPECT_EQ(Rows(), expected);
}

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

TEST_F(LoggingTest, ALostRowGoesToTheSystemLogAtMostOnceAMinute)
{
    FixedClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)));
    QStringList reports;
    SystemEventLog::SetSink([&](const QString &text, SystemEventLog::MessageType, int, uint) {
        reports << text;
    });
    ResetLostEventReports();
    ASSERT_TRUE(ExecuteStatement(pRaw.get(), QStringLiteral("DROP TABLE Events")));

    LogBoxMessage(pEvents.get(), &box, QStringLiteral("Drive Pulled\n"));
    LogMessage(pEvents.get(), QStringLiteral("second"));
    LogDriveMessage(pEvents.get(), pDrive, QStringLiteral("third"));
    clock.currentTime = clock.currentTime.addSecs(61);
    LogMessage(pEvents.get(), QStringLiteral("fourth"));
    LogMessage(nullptr, QStringLiteral("no connection"));
    SystemEventLog::SetSink(nullptr);
    ResetLostEventReports();

    ASSERT_EQ(reports.size(), 2) << reports.join(QLatin1Char('|')).toStdString();
    // Which file, why, and what was lost.
    EXPECT_TRUE(reports[0].contains(tempDir.filePath(EVENTS_DATABASE_FILE))) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains(QLatin1String("no such table"))) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].endsWith(QLatin1String("Drive Pulled"))) << reports[0].toStdString();
    EXPECT_TRUE(reports[1].contains(QLatin1String("fourth (2 more events were lost before this one)")))
        << reports[1].toStdString();
}

using LoggingDeathTest = LoggingTest;

TEST_F(LoggingDeathTest, DriveOrPartitionWithoutBoxIsAProgrammingError)
{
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
        SystemEventLog::SetSink(
            [this](const QString &text, SystemEventLog::MessageType type, int id, uint category) {
                entries.append({ text, int(type), id, int(category) });
            });
    }
    void TearDown() override
    {
        SystemEventLog::SetSink(nullptr);
        SystemEventLog::SetAlsoStandardError(false);
    }

    QList<QVariantList> entries;
};

TEST_F(SystemEventLogTest, ServiceErrorsGoToTheSystemLog)
{
    ReportServiceError(QStringLiteral("Could not open events database (Ox_Events.db)\n"));
    EXPECT_EQ(entries,
        (QList<QVariantList> {
            { QStringLiteral("Could not open events database (Ox_Events.db)"), 0, 0, 0 } }));
}

TEST_F(SystemEventLogTest, StandardErrorOnlyWhenAsked)
{
    testing::internal::CaptureStderr();
    SystemEventLog::Report(QStringLiteral("quiet\n"), SystemEventLog::Error, 3, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    SystemEventLog::SetAlsoStandardError(true);
    testing::internal::CaptureStderr();
    SystemEventLog::Report(QStringLiteral("%s %n loud"), SystemEventLog::Warning);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "%s %n loud\n");

    EXPECT_EQ(entries,
        (QList<QVariantList> {
            { QStringLiteral("quiet"), 1, 3, 1 }, { QStringLiteral("%s %n loud"), 2, 0, 0 } }));
}

} // namespace
