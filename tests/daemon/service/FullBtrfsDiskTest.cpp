// The real OxDaemon program with its working folder on a btrfs disk that
// fills up: btrfs needs new space for every write into a file, those into
// the databases' -shm that SQLite maps into memory included, and a mapped
// write without room ends the process. The daemon lives, alerts at its
// refresh, ends a stop with status 0, starts and monitors on the full disk,
// and writes the events that waited once there is room again.

#include "AlertDaemonFixture.h"
#include "DaemonProcess.h"
#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"
#include "LoopDisk.h"
#include "MonitorTestSupport.h"

#include "ConfigDatabase.h"
#include "EmulatedStateFile.h"
#include "EventsDatabase.h"
#include "FakeSmtpServer.h"
#include "OxCharCodes.h"
#include "OxCommand.h"
#include "OxEmailNotifyCmd.h"
#include "OxNotifyEvent.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

// How a daemon that ran before the start on the full disk ended.
enum class EndBefore { Signal, Kill };

class FullBtrfsDiskTest : public AlertDaemonFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(boxFolder.isValid());
        pDisk = std::make_unique<LoopDisk>(daemon.WorkDir(), QStringLiteral("btrfs"), 128);
        if (!pDisk->IsMounted())
            GTEST_SKIP() << "cannot mount a btrfs disk: " << pDisk->Refusal().toStdString();
        ASSERT_NO_FATAL_FAILURE(MakeBox());
        // Its runs are written beside the boxes, off the full disk.
        const QString script = WriteScript(NOTIFY_SCRIPT);
        ASSERT_FALSE(script.isEmpty());
        ASSERT_NO_FATAL_FAILURE(StoreSettings(smtp.Port(), script));
    }

    void Start()
    {
        port = daemon.Start(1, HALF_SECOND);
        ASSERT_NE(port, 0) << daemon.Output().toStdString();
    }

    int CountPullMails() const { return int(Mails().count(PULL_MAIL)); }

    // A pull's mail and program run come within a few seconds, the daemon
    // alive all the while.
    void ExpectThePullsAlerts(int iMails)
    {
        EXPECT_TRUE(WaitUntil(
            [&] { return CountPullMails() >= iMails && ProgramRuns().count(PULL_RUN) >= iMails; },
            10000))
            << "mails: " << Mails().toStdString()
            << "\nruns: " << ProgramRuns().join('|').toStdString() << "\n"
            << daemon.Output().toStdString();
        EXPECT_FALSE(daemon.HasEnded()) << daemon.Output().toStdString();
    }

    // The events file holds the pull and the record of its mail.
    void ExpectThePullsRows(const QString &path, int iPulls)
    {
        EXPECT_TRUE(WaitUntil([&] {
            const QStringList messages = Messages(Rows(path));
            return messages.filter(PULL_SENT).size() >= iPulls;
        })) << Messages(Rows(path)).join('\n').toStdString()
            << daemon.Output().toStdString();
    }

    // Stores the mail settings with the template for a pulled drive; the
    // store's result.
    unsigned StoreTemplate(TestClient &manager, const QString &text)
    {
        OxEmailNotifyCmd store;
        store.SetSMTPServer(QStringLiteral("127.0.0.1"));
        store.SetSMTPPort(smtp.Port());
        store.SetFromAddress(QStringLiteral("daemon@example.com"));
        store.SetToAddress(QStringLiteral("admin@example.com"));
        store.SetEvent(new OxNotifyEvent(
            OxNotifyEvent::EVENT_DRIVE_UNPLUGGED, text, OxNotifyEvent::SCHEDULE_ALWAYS));
        const auto pReply = manager.ExchangeAs<OxCommand>(&store);
        return pReply ? pReply->GetResult() : ~0u;
    }

    // The disk filled, a drive pulled: the alerts come, the rows once there
    // is room again, and a signal ends the daemon cleanly.
    void PullOnTheFullDiskAndStop()
    {
        ASSERT_TRUE(pDisk->Fill());
        ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));
        ExpectThePullsAlerts(1);
        pDisk->Empty();
        ExpectThePullsRows(EventsPath(), 1);
        EXPECT_TRUE(daemon.Stop(WAIT_MS)) << daemon.Output().toStdString();
    }

    quint16 port = 0;
    std::unique_ptr<LoopDisk> pDisk;
};

TEST_F(FullBtrfsDiskTest, APullOnTheFullDiskIsAlertedAndItsRowsFollowOnceThereIsRoom)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    PullOnTheFullDiskAndStop();
}

TEST_F(FullBtrfsDiskTest, ASignalOnTheFullDiskEndsTheDaemonWithStatusZero)
{
    // The stop copies the -wal into the file, writing into the -shm.
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(pDisk->Fill());
    EXPECT_TRUE(daemon.Stop(WAIT_MS)) << daemon.Output().toStdString();
}

// The -shm files a daemon killed left, written by a build that did not
// make them take writes in place: made anew as the daemon starts.
TEST_F(FullBtrfsDiskTest, ShmFilesLeftByAnEarlierBuildDoNotEndTheDaemonOnTheFullDisk)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(daemon.Stop(WAIT_MS)) << daemon.Output().toStdString();
    for (const QString &database :
        { EventsPath(), daemon.WorkDir() + QStringLiteral("/Ox_Config.db") }) {
        QFile shm(database + QStringLiteral("-shm"));
        ASSERT_TRUE(shm.open(QIODevice::WriteOnly));
        ASSERT_EQ(shm.write(QByteArray(32768, '\0')), 32768);
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    PullOnTheFullDiskAndStop();
}

// What an administrator or logrotate does to the file.
enum class Action { Move, Remove, Empty };

std::string ActionName(Action action)
{
    switch (action) {
    case Action::Move:
        return "Moved";
    case Action::Remove:
        return "Removed";
    case Action::Empty:
        break;
    }
    return "Emptied";
}

class FileGoneOnAFullBtrfsDiskTest : public FullBtrfsDiskTest,
                                     public ::testing::WithParamInterface<Action>
{
};

// The file moved away, deleted or emptied on the full disk: the new file
// cannot be made until there is room, and the alerts do not wait for it.
TEST_P(FileGoneOnAFullBtrfsDiskTest, APullIsAlertedAndANewFileTakesItsRowsOnceThereIsRoom)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(pDisk->Fill());
    switch (GetParam()) {
    case Action::Move:
        ASSERT_TRUE(QFile::rename(EventsPath(), EventsPath() + QStringLiteral(".1")));
        break;
    case Action::Remove:
        ASSERT_TRUE(QFile::remove(EventsPath()));
        break;
    case Action::Empty:
        ASSERT_TRUE(QFile(EventsPath()).open(QIODevice::WriteOnly | QIODevice::Truncate));
        break;
    }
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));
    ExpectThePullsAlerts(1);
    pDisk->Empty();
    ExpectThePullsRows(EventsPath(), 1);
    EXPECT_TRUE(daemon.Stop(WAIT_MS)) << daemon.Output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Actions, FileGoneOnAFullBtrfsDiskTest,
    ::testing::Values(Action::Move, Action::Remove, Action::Empty),
    [](const ::testing::TestParamInfo<Action> &info) { return ActionName(info.param); });

class StartOnAFullBtrfsDiskTest : public FullBtrfsDiskTest,
                                  public ::testing::WithParamInterface<EndBefore>
{
};

TEST_P(StartOnAFullBtrfsDiskTest, TheDaemonServesAndAlertsAndTakesSettingsOnceThereIsRoom)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));
    ExpectThePullsAlerts(1);
    ExpectThePullsRows(EventsPath(), 1);
    if (GetParam() == EndBefore::Signal) {
        ASSERT_TRUE(daemon.Stop(WAIT_MS)) << daemon.Output().toStdString();
    } else {
        ASSERT_TRUE(daemon.Kill());
    }
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("insert", 1));
    ASSERT_TRUE(pDisk->Fill());

    // The stored settings alert; changes to them are refused while the file
    // cannot take them.
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient manager;
    ASSERT_TRUE(manager.Connect(port));
    ASSERT_TRUE(manager.LogIn());
    EXPECT_NE(StoreTemplate(manager, QStringLiteral("Pulled from $B slot $DN")), 0u);
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));
    ExpectThePullsAlerts(2);

    // Once there is room, the events that waited are written, and a change
    // to the settings is stored and taken by the next alert.
    pDisk->Empty();
    ExpectThePullsRows(EventsPath(), 2);
    EXPECT_TRUE(WaitUntil(
        [&] { return StoreTemplate(manager, QStringLiteral("Pulled from $B slot $DN")) == 0u; }));
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("insert", 1));
    ASSERT_TRUE(WaitUntil([&] {
        return smtp.UnstuffedData().contains("Drive ReInserted on BOX00001 slot 1");
    })) << smtp.UnstuffedData().toStdString();
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));
    EXPECT_TRUE(WaitUntil([&] {
        return smtp.UnstuffedData().contains("Pulled from BOX00001 slot 1");
    })) << smtp.UnstuffedData().toStdString();
    EXPECT_TRUE(daemon.Stop(WAIT_MS)) << daemon.Output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ends, StartOnAFullBtrfsDiskTest,
    ::testing::Values(EndBefore::Signal, EndBefore::Kill),
    [](const ::testing::TestParamInfo<EndBefore> &info) {
        return info.param == EndBefore::Signal ? "AfterACleanStop" : "AfterAKill";
    });

} // namespace
