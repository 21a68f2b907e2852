// The real OxDaemon program mailing and starting the notification program
// while its events file cannot take rows (another program's write lock, a
// full disk): the alerts go all the same, within a few seconds, their rows
// follow once the file takes them, and a stop meanwhile hands every alert
// over without a "Sent Email" row for a mail that never left.

#include "AlertDaemonFixture.h"
#include "DaemonProcess.h"
#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"
#include "MonitorTestSupport.h"
#include "SmallDisk.h"

#include "ConfigDatabase.h"
#include "EmulatedStateFile.h"
#include "EventsDatabase.h"
#include "FakeSmtpServer.h"
#include "OxCharCodes.h"
#include "OxCommand.h"
#include "OxExitDaemonCmd.h"
#include "OxNotifyEvent.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

const QString EXECUTED = QStringLiteral("Successfully executed notification program: ");

// What keeps the file from taking rows.
enum class Trouble { HeldForWriting, FullDisk };

// How the daemon is stopped while it does.
enum class End { None, Terminate, TerminateThenRelease, ExitCommand };

struct AlertCase
{
    const char *name;
    Trouble trouble;
    End end;
};

void PrintTo(const AlertCase &alertCase, std::ostream *pOut)
{
    *pOut << alertCase.name;
}

// A mail server that kills the daemon (kill -9) the moment the daemon's
// connection arrives, from a thread of its own: what the daemon does after
// it handed the mail over (the rest of its refresh, the commit at its end)
// does not come before the kill, as it would while a test's event loop
// noticed the connection.
class KillingMailServer
{
public:
    KillingMailServer()
    {
        iFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (iFd >= 0 && ::bind(iFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(iFd, 8) == 0
            && ::getsockname(iFd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        accepter = std::thread([this] { Serve(); });
    }
    ~KillingMailServer()
    {
        bStop = true;
        accepter.join();
        if (iFd >= 0)
            ::close(iFd);
    }
    KillingMailServer(const KillingMailServer &) = delete;
    KillingMailServer &operator=(const KillingMailServer &) = delete;

    quint16 Port() const { return port; }
    // The next connection kills the process.
    void Arm(qint64 iPid) { iArmedPid = iPid; }
    int Connections() const { return iConnections; }

private:
    void Serve()
    {
        while (!bStop) {
            pollfd poller { iFd, POLLIN, 0 };
            if (::poll(&poller, 1, 50) <= 0)
                continue;
            const int iClient = ::accept4(iFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (iClient < 0)
                continue;
            if (const qint64 iPid = iArmedPid.exchange(0); iPid > 0)
                ::kill(pid_t(iPid), SIGKILL);
            ++iConnections;
            ::close(iClient);
        }
    }

    int iFd = -1;
    quint16 port = 0;
    std::atomic<bool> bStop { false };
    std::atomic<qint64> iArmedPid { 0 };
    std::atomic<int> iConnections { 0 };
    std::thread accepter;
};

class AlertsFixture : public AlertDaemonFixture
{
protected:
    // The daemon on a box of its own (off the small disk, when it has one),
    // the notification program the script given, mailing to the port given
    // (the loopback server's when 0).
    void StartDaemon(bool bSmallDisk, const char *pScript = NOTIFY_SCRIPT, quint16 mailPort = 0)
    {
        ASSERT_NO_FATAL_FAILURE(MakeBox());
        if (bSmallDisk) {
            pDisk = std::make_unique<SmallDisk>(daemon.WorkDir(), "2m");
            if (!pDisk->IsMounted())
                GTEST_SKIP() << "cannot mount a tmpfs: " << pDisk->Refusal();
        }
        const QString script = WriteScript(pScript);
        ASSERT_FALSE(script.isEmpty());
        ASSERT_NO_FATAL_FAILURE(StoreSettings(mailPort ? mailPort : smtp.Port(), script));
        const quint16 port = daemon.Start(1, HALF_SECOND);
        ASSERT_NE(port, 0) << daemon.Output().toStdString();
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.LogIn());
    }

    // The daemon stopped: a signal ends it cleanly, the exit command with a
    // status of its own.
    void ExpectEnded(bool bByExitCommand)
    {
        const bool bClean = daemon.WaitForExit(0);
        if (!bByExitCommand) {
            EXPECT_TRUE(bClean) << daemon.Output().toStdString();
        }
    }

    bool AlertsCame() { return Mails().contains(PULL_MAIL) && ProgramRuns().contains(PULL_RUN); }

    std::unique_ptr<SmallDisk> pDisk;
    TestClient client;
};

class AlertsEndToEndTest : public AlertsFixture, public ::testing::WithParamInterface<AlertCase>
{
protected:
    void SetUp() override { StartDaemon(GetParam().trouble == Trouble::FullDisk); }

    // Keeps the file from taking rows: another program's write lock, or no
    // room left on its disk.
    void BeginTrouble()
    {
        if (GetParam().trouble == Trouble::HeldForWriting) {
            pHolder = OpenRawConnection(EventsPath());
            ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
        } else {
            // Its -wal emptied as another program may (sqlite3's checkpoint),
            // the next rows need room the disk no longer has.
            DatabaseConnection pOther = OpenRawConnection(EventsPath());
            ASSERT_TRUE(
                ExecuteStatement(pOther.get(), QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
            ASSERT_TRUE(FillUp(daemon.WorkDir() + QStringLiteral("/filler")));
        }
    }

    void EndTrouble()
    {
        if (pHolder) {
            EXPECT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
            pHolder.reset();
        }
        QFile::remove(daemon.WorkDir() + QStringLiteral("/filler"));
    }

    // Stops the daemon as the case asks, serving its mails meanwhile.
    void StopDaemon()
    {
        switch (GetParam().end) {
        case End::None:
            return;
        case End::ExitCommand: {
            OxExitDaemonCmd exit;
            ASSERT_TRUE(client.connex.Send(&exit));
            break;
        }
        case End::Terminate:
        case End::TerminateThenRelease:
            daemon.Terminate();
            break;
        }
        if (GetParam().end == End::TerminateThenRelease) {
            // The case itself, not a wait for the daemon: the lock ends a
            // moment after the signal, well within the wait of the stop's
            // writes, which begin after it. How long it really was is kept:
            // a machine that held the test back longer may see the stop
            // give up first.
            QElapsedTimer sinceSignal;
            sinceSignal.start();
            WaitUntil([] { return false; }, EVENTS_BUSY_TIMEOUT_MS / 10);
            EndTrouble();
            iReleasedAfterMs = sinceSignal.elapsed();
        }
        ASSERT_TRUE(WaitUntil([this] { return daemon.HasEnded(); }, 6 * WAIT_MS));
        EndTrouble();
        ExpectEnded(GetParam().end == End::ExitCommand);
    }

    DatabaseConnection pHolder;
    qint64 iReleasedAfterMs = -1;
};

TEST_P(AlertsEndToEndTest, TheAlertsGoWhateverTheFileAndTheirRowsFollow)
{
    ASSERT_NO_FATAL_FAILURE(BeginTrouble());
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));

    // The mail and the program come while the file is still unable to take
    // their rows, which it stays until the daemon is stopped: an alert that
    // waited for the file would not come at all.
    EXPECT_TRUE(WaitUntil([this] { return AlertsCame(); }))
        << "mails: " << Mails().toStdString() << "\nruns: " << ProgramRuns().join('|').toStdString()
        << "\n"
        << daemon.Output().toStdString();
    EXPECT_FALSE(EventMessages().contains(PULL_SENT + QStringLiteral("1")));
    EXPECT_TRUE(daemon.Output().contains(QStringLiteral("went before the events they tell of")))
        << daemon.Output().toStdString();

    ASSERT_NO_FATAL_FAILURE(StopDaemon());
    if (GetParam().end == End::None)
        EndTrouble();
    const auto rowsCame = [this] {
        const QStringList messages = EventMessages();
        return messages.contains(PULL_SENT + QStringLiteral("1"))
            && !messages.filter(EXECUTED).filter(PULL_RUN).isEmpty();
    };
    // The trouble over, the rows follow; a stop that could not wait for
    // them tells them lost. The stop waits for the file about a second (less
    // the pauses between SQLite's tries): a release within half of it comes
    // in time.
    const bool bReleasedInTime = GetParam().end == End::TerminateThenRelease
        && iReleasedAfterMs < EVENTS_BUSY_TIMEOUT_MS / 2;
    if (GetParam().end == End::None || bReleasedInTime) {
        EXPECT_TRUE(WaitUntil(rowsCame)) << EventMessages().join('\n').toStdString();
    } else if (GetParam().end == End::TerminateThenRelease) {
        const auto toldLost = [this] {
            for (const QString &line : daemon.Output().split(QLatin1Char('\n'))) {
                if (line.contains(QLatin1String("Could not record"))
                    && !line.contains(QLatin1String("(it waits to be written)")))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(rowsCame() || toldLost())
            << "released " << iReleasedAfterMs << " ms after the signal\n"
            << daemon.Output().toStdString();
    }
    // No mail is recorded as sent that was not.
    for (const QString &message : EventMessages().filter(SENT_PREFIX)) {
        const QString type = message.mid(SENT_PREFIX.size()).section(QLatin1Char('\''), 0, 0);
        EXPECT_TRUE(Mails().contains(type + QStringLiteral(" on BOX00001")))
            << message.toStdString();
    }
    EXPECT_TRUE(AlertsCame());
}

INSTANTIATE_TEST_SUITE_P(Cases, AlertsEndToEndTest,
    ::testing::Values(AlertCase { "HeldForWriting", Trouble::HeldForWriting, End::None },
        AlertCase { "FullDisk", Trouble::FullDisk, End::None },
        AlertCase { "HeldAcrossTheStop", Trouble::HeldForWriting, End::Terminate },
        AlertCase {
            "ReleasedJustAfterTheStop", Trouble::HeldForWriting, End::TerminateThenRelease },
        AlertCase { "HeldAcrossTheExitCommand", Trouble::HeldForWriting, End::ExitCommand },
        AlertCase { "FullDiskAcrossTheStop", Trouble::FullDisk, End::Terminate }),
    [](const ::testing::TestParamInfo<AlertCase> &info) { return info.param.name; });

// SIGTERM, or the exit command, while the mail server is still taking a
// mail: it is delivered before the daemon ends.
class StopMidMailTest : public AlertsFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P(StopMidMailTest, AMailUnderWayAsTheDaemonStopsIsDelivered)
{
    const bool bExitCommand = GetParam();
    // The greeting alone takes over a second, a line every 40 ms.
    smtp.greeting = QList<QByteArray>(30, QByteArray("220-fake.example\r\n"));
    smtp.greeting.last() = "220 fake.example ESMTP\r\n";
    ASSERT_NO_FATAL_FAILURE(StartDaemon(false));
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));
    ASSERT_TRUE(WaitUntil([this] { return smtp.iConnections > 0; }));
    EXPECT_FALSE(smtp.bDataEnded);
    if (bExitCommand) {
        OxExitDaemonCmd exit;
        ASSERT_TRUE(client.connex.Send(&exit));
    } else {
        daemon.Terminate();
    }
    ASSERT_TRUE(WaitUntil([this] { return daemon.HasEnded(); }, 3 * WAIT_MS));
    ExpectEnded(bExitCommand);
    EXPECT_TRUE(Mails().contains(PULL_MAIL)) << Mails().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StopMidMailTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &info) {
        return info.param ? "ExitCommand" : "Signal";
    });

// Killed (kill -9) as a drive's mail reaches the mail server, or as its
// notification program starts: the change, and the record of its mail, are
// in the file after the restart, round after round.
class KilledAsAnAlertGoesTest : public AlertsFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P(KilledAsAnAlertGoesTest, TheChangeAndItsMailsRecordAreInTheFile)
{
    // The program kills the daemon as it starts.
    const char KILLING_SCRIPT[] = "#!/bin/sh\n"
                                  "kill -9 \"$(cat \"$WORK\"/*.pid)\"\n";
    constexpr int ROUNDS = 10;
    const bool bProgram = GetParam();
    KillingMailServer killer;
    {
        ASSERT_NO_FATAL_FAILURE(StartDaemon(
            false, bProgram ? KILLING_SCRIPT : NOTIFY_SCRIPT, bProgram ? 0 : killer.Port()));
        for (int iRound = 0; iRound < ROUNDS; ++iRound) {
            SCOPED_TRACE(iRound);
            // "Drive Unplugged"; the drive goes back while the daemon is
            // down, which its start takes as it finds it.
            const QString sent = SENT_PREFIX + QStringLiteral("Drive Unplugged");
            const qsizetype iBefore = EventMessages().filter(sent).size();
            const int iConnections = killer.Connections();
            if (!bProgram)
                killer.Arm(daemon.ProcessId());
            ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1, { QStringLiteral("--after-read") }));
            ASSERT_TRUE(WaitUntil([this] { return daemon.HasEnded(); }));
            daemon.WaitForExit(0);
            if (!bProgram) {
                EXPECT_GT(killer.Connections(), iConnections) << "killed, but not by the mail";
            }
            client.Close();
            ASSERT_NO_FATAL_FAILURE(ChangeDrive("insert", 1));
            ASSERT_TRUE(daemon.WaitForLocksFreed(WAIT_MS));
            ASSERT_NE(daemon.Start(1, HALF_SECOND), 0) << daemon.Output().toStdString();
            EXPECT_GT(EventMessages().filter(sent).size(), iBefore)
                << EventMessages().join(QLatin1Char('\n')).toStdString();
        }
        ASSERT_TRUE(daemon.Stop(WAIT_MS));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, KilledAsAnAlertGoesTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) {
        return info.param ? "ByTheProgram" : "AsTheMailComes";
    });

} // namespace
