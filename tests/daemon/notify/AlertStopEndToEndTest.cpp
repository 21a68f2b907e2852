// The real OxDaemon program: an alert it could not deliver is named in the
// system log, and every stop, the exit command's as a signal's, ends the
// monitor before it waits for the mails, so that a change is stored with
// its alerts or not at all, and a signal during that wait neither spins nor
// cuts it short.

#include "AlertDaemonFixture.h"
#include "DaemonProcess.h"
#include "DaemonTestSupport.h"
#include "DatabaseTestSupport.h"
#include "EventsFileSupport.h"
#include "MonitorTestSupport.h"
#include "ProcessCpu.h"

#include "ConfigDatabase.h"
#include "EmulatedStateFile.h"
#include "FakeSmtpServer.h"
#include "OxCharCodes.h"
#include "OxCommand.h"
#include "OxExitDaemonCmd.h"
#include "OxNotifyEvent.h"
#include "OxRebuildDriveCmd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

const QString EXIT_LINE = QStringLiteral("The exit command ends the daemon");

QString PullMail(int iSlot)
{
    return QStringLiteral("Drive Unplugged on BOX00001 slot %1").arg(iSlot);
}

QString PullRun(int iSlot)
{
    return QStringLiteral("ReplaceDrive BOX00001 %1").arg(iSlot);
}

// The line of the text that starts with what is given.
QString LineOf(const QString &text, const QString &start)
{
    const qsizetype iAt = text.indexOf(start);
    return iAt < 0 ? QString() : text.mid(iAt, text.indexOf(QLatin1Char('\n'), iAt) - iAt);
}

// A greeting that takes about iMs, a line every 40 ms.
QList<QByteArray> SlowGreeting(int iMs)
{
    QList<QByteArray> greeting(qMax(2, iMs / 40), QByteArray("220-fake.example\r\n"));
    greeting.last() = "220 fake.example ESMTP\r\n";
    return greeting;
}

class AlertStopFixture : public AlertDaemonFixture
{
protected:
    // The daemon on a box of its own, mailing every event every time to
    // port (the stand-in's when 0) and starting program (the script when
    // empty).
    void StartDaemon(quint16 mailPort = 0, QString program = QString())
    {
        ASSERT_NO_FATAL_FAILURE(MakeBox());
        if (program.isEmpty()) {
            program = WriteScript(NOTIFY_SCRIPT);
            ASSERT_FALSE(program.isEmpty());
        }
        ASSERT_NO_FATAL_FAILURE(StoreSettings(mailPort ? mailPort : smtp.Port(), program));
        ASSERT_NO_FATAL_FAILURE(Restart());
    }

    // Again in the same folder, after an end.
    void Restart()
    {
        client.Close();
        const quint16 port = daemon.Start(1, HALF_SECOND);
        ASSERT_NE(port, 0) << daemon.Output().toStdString();
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.LogIn());
        iPort = port;
    }

    void SendExit()
    {
        OxExitDaemonCmd exit;
        ASSERT_TRUE(client.connex.Send(&exit));
    }

    // The exit command taken: the daemon is in its stop.
    void ExitAndWaitForTheStop()
    {
        ASSERT_NO_FATAL_FAILURE(SendExit());
        // Serving the mail server meanwhile.
        ASSERT_TRUE(WaitUntil([this] { return daemon.Output().contains(EXIT_LINE); }))
            << daemon.Output().toStdString();
    }

    // Ended, by its own exit (status 0), not by a crash.
    void ExpectExited()
    {
        ASSERT_TRUE(WaitUntil([this] { return daemon.HasEnded(); }, 2 * WAIT_MS));
        EXPECT_TRUE(daemon.WaitForExit(0)) << daemon.Output().toStdString();
    }

    // The rows of a drive's serial number.
    int CountRowsOfDrive(const QString &driveSerial) const
    {
        DatabaseConnection pEvents = OpenRawConnection(EventsPath());
        QSqlQuery query(*pEvents);
        int iRows = 0;
        if (query.exec(QStringLiteral("SELECT DriveSN FROM Events"))) {
            while (query.next())
                iRows += DecodeCharCodes(query.value(0).toString()) == driveSerial;
        }
        return iRows;
    }

    QString DriveSerial(int iSlot) const
    {
        EmulatedBoxState state;
        QString error;
        if (!EmulatedStateFile::Load(strBox, state, &error))
            return QString();
        return state.GetChip().GetDrive(iSlot).strSerialNumber;
    }

    // An armed fault struck: the daemon read the box since it was armed.
    bool HasReadTheBox() const
    {
        EmulatedBoxState state;
        return EmulatedStateFile::Load(strBox, state) && state.GetChip().GetArmedCount() == 0;
    }

    int CountRuns(const QString &run) const { return int(ProgramRuns().count(run)); }

    int CountMails(const QString &text) const
    {
        int iMails = 0;
        for (const QByteArray &mail : smtp.mails)
            iMails += QString::fromUtf8(mail).contains(text);
        return iMails;
    }

    TestClient client;
    quint16 iPort = 0;
};

// ---- undelivered alerts ------------------------------------------------------------

struct MailFailure
{
    const char *name;
    // Makes the stand-in (or the port the mails go to) fail them.
    std::function<quint16(FakeSmtpServer &smtp)> arrange;
    const char *reason; // part of the system log's line
};

void PrintTo(const MailFailure &failure, std::ostream *pOut)
{
    *pOut << failure.name;
}

class UndeliveredAlertTest : public AlertStopFixture,
                             public ::testing::WithParamInterface<MailFailure>
{
};

// A mail the server refuses or rejects, and a program that does not exist:
// each named once in the system log, with what an administrator needs to
// know; the rows stay as they were, a failed mail counted as sent.
TEST_P(UndeliveredAlertTest, EachIsNamedOnceInTheSystemLog)
{
    const QString missing = boxFolder.filePath(QStringLiteral("no-such-notify"));
    ASSERT_NO_FATAL_FAILURE(StartDaemon(GetParam().arrange(smtp), missing));
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));

    const QString programLine
        = QStringLiteral("The notification program could not be started (\"%1 %2\"): ")
              .arg(missing, PullRun(1));
    const auto logged = [&](const QString &text) { return daemon.Output().count(text); };
    ASSERT_TRUE(WaitUntil([&] {
        return daemon.Output().contains(QStringLiteral(" was not delivered: "))
            && logged(programLine) > 0;
    })) << daemon.Output().toStdString();
    const QString output = daemon.Output();
    const QString line = LineOf(output, QStringLiteral("The mail \""));
    EXPECT_TRUE(line.contains(QStringLiteral(" to admin@example.com through 127.0.0.1: ")
        + PullMail(1) + QStringLiteral(" was not delivered: ")))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QLatin1String(GetParam().reason))) << line.toStdString();
    EXPECT_EQ(output.count(PullMail(1) + QStringLiteral(" was not delivered")), 1)
        << output.toStdString();
    EXPECT_EQ(logged(programLine), 1) << output.toStdString();
    // With the error, as the system gives it.
    EXPECT_TRUE(LineOf(output, programLine).contains(QStringLiteral("No such file or directory")))
        << output.toStdString();

    ASSERT_TRUE(daemon.Stop(WAIT_MS));
    const QStringList messages = EventMessages();
    EXPECT_EQ(
        messages.filter(SENT_PREFIX + QStringLiteral("Drive Unplugged': BOX00001:")).size(), 1)
        << messages.join('\n').toStdString();
    EXPECT_FALSE(
        messages.filter(QStringLiteral("Failed to execute notification program: ")).isEmpty())
        << messages.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ways, UndeliveredAlertTest,
    ::testing::Values(MailFailure { "Refused",
                          [](FakeSmtpServer &) {
                              // A port nothing listens on any more.
                              QTcpServer closed;
                              closed.listen(QHostAddress::LocalHost, 0);
                              return closed.serverPort();
                          },
                          "refused" },
        MailFailure { "Rejected",
            [](FakeSmtpServer &smtp) {
                smtp.replies.insert("RCPT", "550 no such mailbox here\r\n");
                return smtp.Port();
            },
            "550 no such mailbox here" }),
    [](const ::testing::TestParamInfo<MailFailure> &info) { return info.param.name; });

// ---- the stop -------------------------------------------------------------------------

// The exit command while a slow mail server takes a mail, then a second
// drive pulled: that change is stored with its mail and its program, or not
// at all.
TEST_F(AlertStopFixture, AChangeDuringTheExitsWaitIsStoredWithItsAlertsOrNotAtAll)
{
    smtp.greeting = SlowGreeting(3000);
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    const QString secondDrive = DriveSerial(0);
    ASSERT_FALSE(secondDrive.isEmpty());
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));
    ASSERT_TRUE(WaitUntil([this] { return smtp.iConnections > 0; }));
    ASSERT_NO_FATAL_FAILURE(ExitAndWaitForTheStop());
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 0));
    ASSERT_NO_FATAL_FAILURE(ExpectExited());

    EXPECT_EQ(CountMails(PullMail(1)), 1);
    EXPECT_EQ(CountRuns(PullRun(1)), 1);
    const QString sentForSecond
        = SENT_PREFIX + QStringLiteral("Drive Unplugged': BOX00001:") + secondDrive;
    if (CountRowsOfDrive(secondDrive) > 0) {
        EXPECT_EQ(CountMails(PullMail(0)), 1);
        EXPECT_EQ(CountRuns(PullRun(0)), 1);
        EXPECT_TRUE(EventMessages().contains(sentForSecond));
    } else {
        EXPECT_EQ(CountMails(PullMail(0)), 0);
        EXPECT_EQ(CountRuns(PullRun(0)), 0);
    }
}

// The exit command, then SIGTERM while the mail server is still greeting:
// the signal neither cuts the wait short nor makes it spin.
TEST_F(AlertStopFixture, ASignalDuringTheExitsWaitLetsTheMailArriveWithoutSpinning)
{
    smtp.greeting = SlowGreeting(2000);
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));
    ASSERT_TRUE(WaitUntil([this] { return smtp.iConnections > 0; }));
    ASSERT_NO_FATAL_FAILURE(ExitAndWaitForTheStop());
    const qint64 pid = daemon.ProcessId();
    const qint64 iCpuAtSignal = ProcessCpuMs(pid);
    ASSERT_GE(iCpuAtSignal, 0);
    QElapsedTimer elapsed;
    elapsed.start();
    daemon.Terminate();
    qint64 iCpuLast = iCpuAtSignal;
    qint64 iElapsedLast = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const qint64 iCpu = ProcessCpuMs(pid);
            if (iCpu >= 0 && !daemon.HasEnded()) {
                iCpuLast = iCpu;
                iElapsedLast = elapsed.elapsed();
            }
            return daemon.HasEnded();
        },
        2 * WAIT_MS));
    EXPECT_TRUE(daemon.WaitForExit(0)) << daemon.Output().toStdString();
    EXPECT_EQ(CountMails(PullMail(1)), 1) << daemon.Output().toStdString();
    // A wait that spins takes a whole processor for as long as it lasts; one
    // that waits takes a small part of it.
    EXPECT_LT(iCpuLast - iCpuAtSignal, iElapsedLast / 2 + 300) << "over " << iElapsedLast << " ms";
}

// The exit command while the alerts of a drive's change wait for a file
// another program holds: the mail and the program of that change both go
// (or, when the exit came before the refresh that sees it, neither).
TEST_F(AlertStopFixture, TheExitDuringAHeldFilesWaitSendsTheMailAndTheProgramBoth)
{
    constexpr int ROUNDS = 4;
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    bool bBoth = false;
    for (int iRound = 0; iRound < ROUNDS && !bBoth; ++iRound) {
        SCOPED_TRACE(iRound);
        const int iMails = CountMails(PullMail(1));
        const int iRuns = CountRuns(PullRun(1));
        DatabaseConnection pHolder = OpenRawConnection(EventsPath());
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
        // The other drive's pull strikes as the daemon reads the box, just
        // before the refresh compares what it read: the exit then comes
        // during that refresh's alerts, which wait a second for the file.
        ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 0, { QStringLiteral("--after-read") }));
        ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));
        ASSERT_TRUE(WaitUntil([this] { return HasReadTheBox(); }));
        ASSERT_NO_FATAL_FAILURE(SendExit());
        ASSERT_TRUE(WaitUntil([this] { return daemon.HasEnded(); }, 2 * WAIT_MS));
        EXPECT_TRUE(daemon.WaitForExit(0)) << daemon.Output().toStdString();
        EXPECT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
        pHolder.reset();

        const int iMailed = CountMails(PullMail(1)) - iMails;
        const int iRan = CountRuns(PullRun(1)) - iRuns;
        EXPECT_EQ(iMailed, iRan) << daemon.Output().toStdString();
        bBoth = iMailed == 1 && iRan == 1;
        if (iRound + 1 < ROUNDS && !bBoth) {
            ASSERT_NO_FATAL_FAILURE(ChangeDrive("insert", 0));
            ASSERT_NO_FATAL_FAILURE(ChangeDrive("insert", 1));
            ASSERT_NO_FATAL_FAILURE(Restart());
        }
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(bBoth) << "no exit came while the alerts waited";
}

// A manager's request during a stop's wait for a mail is not read (one
// already connected) or not taken in (one connecting then): with the
// monitor ended, a rebuild request would find none.
class RequestDuringTheStopTest : public AlertStopFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P(RequestDuringTheStopTest, IsNotServedAndTheMailStillGoes)
{
    const bool bConnectedBefore = GetParam();
    smtp.greeting = SlowGreeting(2000);
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    TestClient other;
    if (bConnectedBefore) {
        ASSERT_TRUE(other.Connect(iPort));
    }
    ASSERT_NO_FATAL_FAILURE(ChangeDrive("pull", 1));
    ASSERT_TRUE(WaitUntil([this] { return smtp.iConnections > 0; }));
    ASSERT_NO_FATAL_FAILURE(ExitAndWaitForTheStop());
    if (!bConnectedBefore)
        other.Connect(iPort);
    OxRebuildDriveCmd rebuild;
    rebuild.SetBoxSerialNumber(QStringLiteral("BOX00001"));
    rebuild.SetDriveID(0);
    other.connex.Send(&rebuild);
    ASSERT_NO_FATAL_FAILURE(ExpectExited());
    EXPECT_EQ(CountMails(PullMail(1)), 1) << daemon.Output().toStdString();
    EXPECT_FALSE(other.WaitFor(OxObject::TYPE_REBUILD_DRIVE_CMD, 0));
}

INSTANTIATE_TEST_SUITE_P(Managers, RequestDuringTheStopTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) {
        return info.param ? "ConnectedBefore" : "ConnectingDuringIt";
    });

} // namespace
