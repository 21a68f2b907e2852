// E-mail notifications: the schedule against the record of the last mail
// (calendar arithmetic under a fixed clock), the texts, and the hand-over of
// the mail to the server.

#include "DatabaseTestSupport.h"
#include "MonitorTestSupport.h"

#include "ConfigDatabase.h"
#include "EventsDatabase.h"
#include "FakeSmtpServer.h"
#include "OxBox.h"
#include "OxEmailStatusCmd.h"
#include "OxLogicalVolume.h"
#include "OxMonitor.h"
#include "OxNotifyEvent.h"
#include "OxPhysDrive.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QDate>
#include <QTemporaryDir>
#include <QTime>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

QDateTime At(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond = 0)
{
    return QDateTime(QDate(iYear, iMonth, iDay), QTime(iHour, iMinute, iSecond));
}

// A monitor on its own, with its connections in a temporary folder and the
// clock standing where the test puts it.
class EmailScheduleTest : public ::testing::Test
{
protected:
    // Each test gets its own temporary folder. The events and config databases are opened there
    // under fresh connection names, so rows written through them share a folder with the monitor's
    // own connections. The schedule tests depend on that: a record inserted through pEvents must
    // hold back the monitor's next mail. The serial and the temperature of 45 are what the
    // expansion rows expect as "12345678" and "45 degrees C".
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        pEvents = OpenEventsDatabase(UniqueConnectionName("schedule-events-"), dir.path());
        pConfig = OpenConfigDatabase(UniqueConnectionName("schedule-config-"), dir.path());
        ASSERT_TRUE(pEvents && pConfig);
        // Opened after the test's own databases, in the same folder.
        ASSERT_TRUE(monitor.OpenConnections(dir.path()));
        box.SetSerialNumber(QStringLiteral("12345678"));
        box.SetTemperature(45);
    }

    // Closes the monitor's connections before the fixture's members are destroyed; the temporary
    // folder, declared first, goes last.
    void TearDown() override { monitor.CloseConnections(); }

    // A record of the box's last "Temperature Too High" mail, dated then.
    void RecordMail(const QDateTime &then, OxBox *pBox)
    {
        // The clock is moved first so the record is dated then. The row's text is the one the
        // monitor itself builds for this event and box, so it is the one the schedule looks up.
        clock.currentTime = then;
        ASSERT_TRUE(InsertEvent(pEvents.get(), pBox->GetSerialNumber(), QString(), QString(),
            monitor.GetSentEmailText(
                OxNotifyEvent::EVENT_TEMPERATURE_HIGH, pBox, nullptr, nullptr)));
    }

    // Returns what SendEventNotification returns: true when the mail went (or was recorded), false
    // when the schedule or the settings held it back.
    bool NotifyAt(const QDateTime &now, OxBox *pBox)
    {
        clock.currentTime = now;
        return monitor.SendEventNotification(
            OxNotifyEvent::EVENT_TEMPERATURE_HIGH, pBox, nullptr, nullptr);
    }

    QTemporaryDir dir;
    // Starts with a null time; each helper sets it before the monitor reads it.
    FixedClock clock { QDateTime() };
    DatabaseConnection pEvents;
    DatabaseConnection pConfig;
    OxMonitor monitor;
    OxBox box;
};

// The rows use iSchedule 0 as never, 1 as every time, 2 as a minute, 3 as an hour and 4 as a day.
struct ScheduleCase
{
    const char *name;
    int iSchedule;
    QDateTime last; // null: never mailed
    QDateTime now;
    bool bSent;
};

TEST_F(EmailScheduleTest, AMailWaitsForItsIntervalCountedOnTheCalendar)
{
    // Whole intervals count, not calendar boundaries. Under the day schedule, 5 May 10:00 to 6 May
    // 10:01 is sent but to 09:59 is held. 28 Feb 23:00 to 1 Mar 22:00 is 47 h across the leap day
    // and is sent; 29 Feb 12:00 to 1 Mar 11:00 is 23 h and is held. From 31 Jan 23:59, 90 s later
    // passes a minute but not an hour.
    const ScheduleCase rows[] = {
        { "minute, 59 s", 2, At(2024, 5, 6, 10, 0), At(2024, 5, 6, 10, 0, 59), false },
        { "minute, 60 s", 2, At(2024, 5, 6, 10, 0), At(2024, 5, 6, 10, 1), true },
        { "hour, 30 min", 3, At(2024, 5, 6, 10, 0), At(2024, 5, 6, 10, 30), false },
        { "day, yesterday 10:00 at 10:01", 4, At(2024, 5, 5, 10, 0), At(2024, 5, 6, 10, 1), true },
        { "day, yesterday 10:00 at 09:59", 4, At(2024, 5, 5, 10, 0), At(2024, 5, 6, 9, 59), false },
        { "month end, 90 s", 2, At(2024, 1, 31, 23, 59), At(2024, 2, 1, 0, 0, 30), true },
        { "month end, within the hour", 3, At(2024, 1, 31, 23, 59), At(2024, 2, 1, 0, 0, 30),
            false },
        { "leap day, 47 h", 4, At(2024, 2, 28, 23, 0), At(2024, 3, 1, 22, 0), true },
        { "leap day, 23 h", 4, At(2024, 2, 29, 12, 0), At(2024, 3, 1, 11, 0), false },
        { "new year, 50 s", 2, At(2023, 12, 31, 23, 59, 30), At(2024, 1, 1, 0, 0, 20), false },
        { "new year, 61 s", 2, At(2023, 12, 31, 23, 59, 30), At(2024, 1, 1, 0, 0, 31), true },
        { "new year, 1 h", 3, At(2023, 12, 31, 23, 30), At(2024, 1, 1, 0, 30), true },
        { "never mailed", 4, QDateTime(), At(2024, 5, 6, 10, 0), true },
        // The clock was set back: a record from the future holds nothing back.
        { "record after now", 3, At(2024, 5, 6, 12, 0), At(2024, 5, 6, 11, 0), true },
        { "every time", 1, At(2024, 5, 6, 10, 0), At(2024, 5, 6, 10, 0), true },
        { "never", 0, QDateTime(), At(2024, 5, 6, 10, 0), false },
    };
    // Numbers the boxes ROW1, ROW2 and so on, so each row's record belongs to a serial no other
    // row uses.
    int iRow = 0;
    for (const ScheduleCase &row : rows) {
        SCOPED_TRACE(row.name);
        // The schedule is stored again for each row before anything is recorded or sent.
        StoreEveryEvent(pConfig.get(), row.iSchedule);
        // A box of its own, so that no other row's record counts.
        OxBox rowBox;
        rowBox.SetSerialNumber(QStringLiteral("ROW%1").arg(++iRow));
        // A null last means no record, as for a box never mailed.
        if (row.last.isValid())
            RecordMail(row.last, &rowBox);
        EXPECT_EQ(NotifyAt(row.now, &rowBox), row.bSent);
    }
}

// Records are matched by serial. The hour-long hold on "12345678" does not reach "87654321" at the
// same moment.
TEST_F(EmailScheduleTest, EachBoxDriveAndVolumeHasAScheduleOfItsOwn)
{
    StoreEveryEvent(pConfig.get(), 3);
    RecordMail(At(2024, 5, 6, 10, 0), &box);
    EXPECT_FALSE(NotifyAt(At(2024, 5, 6, 10, 30), &box));
    OxBox other;
    other.SetSerialNumber(QStringLiteral("87654321"));
    EXPECT_TRUE(NotifyAt(At(2024, 5, 6, 10, 30), &other));
}

// Only a schedule is stored, with no sender or server. The first call still returns true and
// leaves a record, and 30 s later the minute schedule holds the second call back. The record's
// date is the clock's time in "yyyy-MM-dd HH:mm:ss".
TEST_F(EmailScheduleTest, WithoutASenderTheNotificationIsStillRecorded)
{
    StoreEveryEvent(pConfig.get(), 2);
    EXPECT_TRUE(NotifyAt(At(2024, 5, 6, 10, 0), &box));
    EXPECT_FALSE(NotifyAt(At(2024, 5, 6, 10, 0, 30), &box));
    EXPECT_EQ(ReadLastEventDate(
                  pEvents.get(), QStringLiteral("Sent Email for 'Temperature Too High': 12345678")),
        QStringLiteral("2024-05-06 10:00:00"));
}

// With no setting stored for the event, nothing is sent and no record is written.
TEST_F(EmailScheduleTest, AnEventWithoutASettingIsNotMailed)
{
    EXPECT_FALSE(NotifyAt(At(2024, 5, 6, 10, 0), &box));
    EXPECT_TRUE(ReadLastEventDate(
        pEvents.get(), QStringLiteral("Sent Email for 'Temperature Too High': 12345678"))
                    .isNull());
}

// A drive is named by its serial, or by its id when it has no serial (unplugged has only id 3). A
// volume adds ":" and its id. Type 0 with nothing given leaves the part after the colon empty, and
// type 99 falls back to "Unknown Event".
TEST_F(EmailScheduleTest, SentTextsNameTheEventAndWhatItConcerns)
{
    OxPhysDrive drive;
    ASSERT_TRUE(drive.SetId(2));
    drive.SetSerialNumber(QStringLiteral("ABC"));
    OxPhysDrive unplugged;
    ASSERT_TRUE(unplugged.SetId(3));
    OxLogicalVolume volume;
    ASSERT_TRUE(volume.SetId(4));
    const struct
    {
        unsigned uiType;
        OxBox *pBox;
        OxPhysDrive *pDrive;
        OxLogicalVolume *pVolume;
        const char *text;
    } rows[] = {
        { 4, &box, &drive, nullptr, "Sent Email for 'Drive Unplugged': 12345678:ABC" },
        { 4, &box, &unplugged, nullptr, "Sent Email for 'Drive Unplugged': 12345678:3" },
        { 10, &box, &drive, &volume, "Sent Email for 'Partition Rebuild Start': 12345678:ABC:4" },
        { 16, &box, &drive, &volume,
            "Sent Email for 'Rebuid Failed: Eprom Error': 12345678:ABC:4" },
        { 0, nullptr, nullptr, nullptr, "Sent Email for 'No boxes found.': " },
        { 99, &box, nullptr, nullptr, "Sent Email for 'Unknown Event': 12345678" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(monitor.GetSentEmailText(row.uiType, row.pBox, row.pDrive, row.pVolume),
            QLatin1String(row.text));
}

// A code is replaced only from an object that is given. Codes with no object stay as written, and
// with no box nothing is replaced even though a drive and volume are given. The unset temperature
// of slow shows as 0. The drive gone, with no serial, shows its expected serial for $DS. Every
// occurrence of a code is replaced.
TEST_F(EmailScheduleTest, MessageCodesAreFilledFromWhatIsGiven)
{
    OxPhysDrive drive;
    ASSERT_TRUE(drive.SetId(2));
    drive.SetSerialNumber(QStringLiteral("ABC"));
    OxPhysDrive gone;
    ASSERT_TRUE(gone.SetId(1));
    gone.SetExpectedSerialNumber(QStringLiteral("WAS-HERE"));
    OxLogicalVolume volume;
    ASSERT_TRUE(volume.SetId(7));
    OxBox slow;
    slow.SetSerialNumber(QStringLiteral("SLOWBOX"));
    slow.SetSystemFanSpeedOK(false);
    const QString all = QStringLiteral("$B/$T/$SF/$PSF/$V/$DS/$DN");
    const struct
    {
        QString text;
        OxBox *pBox;
        OxPhysDrive *pDrive;
        OxLogicalVolume *pVolume;
        const char *expanded;
    } rows[] = {
        { QStringLiteral("Drive $DS in slot $DN of $B is at $T"), &box, &drive, nullptr,
            "Drive ABC in slot 2 of 12345678 is at 45 degrees C" },
        { all, &box, nullptr, nullptr, "12345678/45 degrees C/Good Speed/Good Speed/$V/$DS/$DN" },
        { all, &slow, &gone, &volume,
            "SLOWBOX/0 degrees C/Speed Too Slow/Good Speed/7/WAS-HERE/1" },
        { all, nullptr, &drive, &volume, "$B/$T/$SF/$PSF/$V/$DS/$DN" },
        { QStringLiteral("$B and $B again"), &box, nullptr, nullptr,
            "12345678 and 12345678 again" },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(monitor.ExpandMessageCodes(22, row.text, row.pBox, row.pDrive, row.pVolume),
            QLatin1String(row.expanded));
    }
}

// ---- the hand-over to the server ------------------------------------------------------------

class EmailHandOverTest : public MonitorFixture
{
};

// Runs through the whole daemon with a local SMTP server, under schedule 1 so nothing holds the
// mail back. The body "Box $B is at $T" expands to the fixture's BOX00001 at 30 degrees C.
TEST_F(EmailHandOverTest, TheMailIsSentByTheServerWithTheProductSubject)
{
    FakeSmtpServer smtp;
    StoreEveryEvent(pTheDaemon->GetConfigDatabase(), 1, QStringLiteral("Box $B is at $T"),
        QStringLiteral("daemon@example.com"), QStringLiteral("admin@example.com"),
        QStringLiteral("127.0.0.1"), smtp.Port());
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    ASSERT_TRUE(Authenticate(client)); // the status goes to authenticated clients only

    EXPECT_TRUE(Monitor()->SendEventNotification(OxNotifyEvent::EVENT_TEMPERATURE_HIGH,
        FindBox(pSystem.get(), "BOX00001"), nullptr, nullptr));
    auto pStatus = client.WaitFor(OxObject::TYPE_EMAIL_STATUS_CMD);
    ASSERT_NE(pStatus, nullptr);
    // A result of 0 in the email status is what this test takes as a successful hand-over.
    EXPECT_EQ(dynamic_cast<OxCommand *>(pStatus.get())->GetResult(), 0u);
    EXPECT_TRUE(smtp.bDataEnded);
    // SMTP dot-stuffing is removed before the text is searched.
    const QString data = QString::fromUtf8(smtp.UnstuffedData());
    EXPECT_TRUE(data.contains(QStringLiteral("Subject: ") + ProductInfo::GetProductName()
        + QStringLiteral(" Event Message")))
        << data.toStdString();
    EXPECT_TRUE(data.contains(QStringLiteral("Box BOX00001 is at 30 degrees C")))
        << data.toStdString();
    EXPECT_TRUE(smtp.commands.contains("RCPT TO: <admin@example.com>"));
}

} // namespace
