/*
 * Drives OxSmtp through whole deliveries against FakeSmtpServer on loopback, against a real
 * aiosmtpd process when Python has it, and against a mail exchanger lookup replaced through
 * SetMxLookupHook. Each test fills a Mail, and Deliver builds an OxSmtp from it, records every
 * StatusString it emits and runs the event loop until the object has deleted itself. The checks
 * then read the statuses, expected to number exactly one, and what the fake recorded: the
 * commands, the DATA text and the connection count. The lookup hook and the step time limit are
 * static, so TearDown puts both back after every test.
 */
#include "OxSmtp.h"
#include "FakeSmtpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A bound on what a test waits for, never reached but on a fault: a loaded
// machine (or a sanitizer build) may take seconds for what takes
// milliseconds elsewhere.
constexpr int RUN_LIMIT_MS = 60000;

// One StatusString emission, kept in the order it arrived.
struct Status
{
    QString server;
    OxCommand::ExecResult result;
    QString message;
};

// The seven constructor arguments of one OxSmtp. The defaults are what the header checks expect.
// server and port stay empty and 0 until MailTo or the test sets them, and the lookup tests leave
// server empty so the exchanger comes from the hook.
struct Mail
{
    QString server;
    int port = 0;
    QString from = QStringLiteral("daemon@box.test");
    QString to = QStringLiteral("admin@site.test");
    QString cc;
    QString subject = QStringLiteral("Tovrim notice");
    QString body = QStringLiteral("All is well.");
};

// statuses should hold one entry in every test; bDeleted tells whether the object went away within
// RUN_LIMIT_MS.
struct Outcome
{
    QList<Status> statuses;
    bool bDeleted = false;
};

// Runs one delivery until the object has deleted itself (bounded).
Outcome Deliver(const Mail &mail)
{
    Outcome outcome;
    // Nothing is called on the object after construction, so constructing it must be enough to set
    // the delivery going; it has no parent.
    auto *pSmtp
        = new OxSmtp(mail.server, mail.port, mail.from, mail.to, mail.cc, mail.subject, mail.body);
    // The QPointer becomes null when the object deletes itself, so the wait can watch for that
    // without touching freed memory.
    QPointer<OxSmtp> guard(pSmtp);
    // The lambda writes into the local outcome by reference; that holds because the object is
    // gone, by itself or at the delete below, before Deliver returns.
    QObject::connect(pSmtp, &OxSmtp::StatusString,
        [&outcome](const QString &server, OxCommand::ExecResult result, const QString &message) {
            outcome.statuses.append({ server, result, message });
        });
    // qWaitFor keeps processing events while it polls, and those events are what move the socket
    // exchange forward.
    outcome.bDeleted = QTest::qWaitFor([&guard] { return guard.isNull(); }, RUN_LIMIT_MS);
    // The object is still alive here only when the wait ran out; otherwise data() is null and the
    // delete does nothing.
    delete guard.data();
    return outcome;
}

Mail MailTo(const FakeSmtpServer &fake)
{
    // Points the default mail at the fake by its loopback address, which is also the server name
    // the statuses are expected to carry.
    Mail mail;
    mail.server = QStringLiteral("127.0.0.1");
    mail.port = fake.Port();
    return mail;
}

QString FailureText(const QString &to, const QString &server, const QString &reply)
{
    // The failure message expected from OxSmtp, with the server's reply quoted whole; the
    // silent-server test passes an empty reply and compares only the start.
    return QStringLiteral("There was a problem sending email to '") + to + QStringLiteral("' via '")
        + server + QStringLiteral("':\n\n") + reply;
}

class OxSmtpTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Both settings are shared by every OxSmtp, so leaving one test's value would change the
        // tests after it.
        OxSmtp::SetMxLookupHook(nullptr);
        OxSmtp::SetStepTimeLimit(30000);
    }
};

// Two To addresses with extra spaces and a CC padded with spaces: each of the three gets its own
// trimmed RCPT TO, while the To and CC headers and the status message keep the text exactly as
// given.
TEST_F(OxSmtpTest, FullExchangeAnnouncesEveryRecipientAndReportsSuccessOnce)
{
    FakeSmtpServer fake;
    Mail mail = MailTo(fake);
    mail.to = QStringLiteral("a@site.test,  b@site.test");
    mail.cc = QStringLiteral(" c@site.test ");

    const Outcome outcome = Deliver(mail);

    ASSERT_TRUE(outcome.bDeleted);
    ASSERT_EQ(outcome.statuses.size(), 1);
    EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_SUCCESS);
    EXPECT_EQ(outcome.statuses[0].server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(outcome.statuses[0].message,
        QStringLiteral("Message successfully sent to 'a@site.test,  b@site.test' via "
                       "'127.0.0.1'"));
    // Commands as the fake recorded them, without line ends; QUIT after DATA means the message was
    // taken.
    const QList<QByteArray> expected { "HELO there", "MAIL FROM: <daemon@box.test>",
        "RCPT TO: <a@site.test>", "RCPT TO: <b@site.test>", "RCPT TO: <c@site.test>", "DATA",
        "QUIT" };
    EXPECT_EQ(fake.commands, expected);
    EXPECT_TRUE(fake.bDataEnded);
    // Each header sits on its own CRLF line, then a blank line, then the body with a final CRLF
    // added. The CC line shows two spaces: the one after the colon plus the one the field began
    // with.
    EXPECT_EQ(fake.data,
        QByteArray("From: daemon@box.test\r\nTo: a@site.test,  b@site.test\r\n"
                   "CC:  c@site.test \r\nSubject: Tovrim notice\r\n\r\n"
                   "All is well.\r\n"));
}

// An empty cc still gives a CC line with nothing after the colon, between To and Subject.
TEST_F(OxSmtpTest, EmptyCCStillWritesItsHeaderLine)
{
    FakeSmtpServer fake;
    const Outcome outcome = Deliver(MailTo(fake));

    ASSERT_EQ(outcome.statuses.size(), 1);
    EXPECT_TRUE(fake.data.contains("\r\nCC: \r\nSubject: Tovrim notice\r\n"));
}

// Whatever the subject holds, the message has its four header lines.
TEST_F(OxSmtpTest, SubjectStaysOneHeaderLine)
{
    FakeSmtpServer fake;
    Mail mail = MailTo(fake);
    // Each line break character becomes one space: the CR and LF after Evil give two, the LF
    // before the dot one and U+2028 one, so no Bcc header appears and no line starts with a dot.
    mail.subject = QStringLiteral("Evil\r\nBcc: victim@site.test\n.\u2028X");

    const Outcome outcome = Deliver(mail);

    ASSERT_EQ(outcome.statuses.size(), 1);
    EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_SUCCESS);
    EXPECT_TRUE(fake.data.startsWith("From: daemon@box.test\r\nTo: admin@site.test\r\nCC: \r\n"
                                     "Subject: Evil  Bcc: victim@site.test . X\r\n\r\n"))
        << fake.data.toStdString();
}

// Unexpected replies end the dialogue with the server's whole reply in the
// message and nothing more sent.
TEST_F(OxSmtpTest, UnexpectedReplyEndsTheDialogue)
{
    // greeting is written to the client as separate pieces; word names the command whose reply is
    // replaced by reply; commands is everything the server should have received; replyText is what
    // the failure message must quote.
    struct Case
    {
        const char *name;
        QList<QByteArray> greeting;
        QByteArray word;
        QByteArray reply;
        QList<QByteArray> commands;
        QString replyText;
    };
    // In the multi-line greeting the last line, 554, decides, yet both lines are quoted. DATA must
    // get the go-ahead, so a 250 there fails as well.
    const QList<Case> cases {
        { "554 greeting", { "554 go away\r\n" }, {}, {}, {}, "554 go away\r\n" },
        { "multi-line greeting whose last line refuses",
            { "220-hello\r\n", "554 but not today\r\n" }, {}, {}, {},
            "220-hello\r\n554 but not today\r\n" },
        { "rejected sender", { "220 hi\r\n" }, "MAIL", "550 who are you\r\n",
            { "HELO there", "MAIL FROM: <daemon@box.test>" }, "550 who are you\r\n" },
        { "rejected recipient", { "220 hi\r\n" }, "RCPT", "550-no such user\r\n550 really\r\n",
            { "HELO there", "MAIL FROM: <daemon@box.test>", "RCPT TO: <admin@site.test>" },
            "550-no such user\r\n550 really\r\n" },
        { "DATA without go-ahead", { "220 hi\r\n" }, "DATA", "250 odd\r\n",
            { "HELO there", "MAIL FROM: <daemon@box.test>", "RCPT TO: <admin@site.test>", "DATA" },
            "250 odd\r\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer fake;
        fake.greeting = c.greeting;
        // Greeting cases set no word and keep the fake's usual replies.
        if (!c.word.isEmpty())
            fake.replies[c.word] = c.reply;

        const Outcome outcome = Deliver(MailTo(fake));

        EXPECT_TRUE(outcome.bDeleted);
        ASSERT_EQ(outcome.statuses.size(), 1);
        EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_FAILURE);
        EXPECT_EQ(outcome.statuses[0].message,
            FailureText(
                QStringLiteral("admin@site.test"), QStringLiteral("127.0.0.1"), c.replyText));
        // The recorded commands stop at the refused one: nothing, not even QUIT, follows a bad
        // reply.
        EXPECT_EQ(fake.commands, c.commands);
    }
}

// The greeting is cut inside a line and right after a final line's code, so a reply counts only
// once its last line has arrived whole; HELO sent once shows it was taken as one reply.
TEST_F(OxSmtpTest, MultiLineGreetingSplitAcrossSegmentsCountsAsOneReply)
{
    FakeSmtpServer fake;
    fake.greeting = { "220-fake.example wel", "come\r\n220-second line\r\n220", " ready\r\n" };

    const Outcome outcome = Deliver(MailTo(fake));

    ASSERT_EQ(outcome.statuses.size(), 1);
    EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_SUCCESS);
    ASSERT_FALSE(fake.commands.isEmpty());
    EXPECT_EQ(fake.commands.first(), QByteArray("HELO there"));
    EXPECT_EQ(fake.commands.count("HELO there"), 1);
}

TEST_F(OxSmtpTest, BodyIsDotStuffedAndArrivesIntactWithCrlfLineEnds)
{
    FakeSmtpServer fake;
    Mail mail = MailTo(fake);
    // Bare LF, CRLF and a lone CR all become CRLF on the wire, and lines that begin with a dot get
    // one more dot, which UnstuffedData takes off again.
    mail.body = QStringLiteral("first\n.\n..x\n.x\r\nlast\rend");

    const Outcome outcome = Deliver(mail);

    ASSERT_EQ(outcome.statuses.size(), 1);
    EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_SUCCESS);
    EXPECT_TRUE(fake.bDataEnded);
    // The leading CRLF CRLF ends the headers; after unstuffing, the body reads as written, line
    // ends aside.
    EXPECT_TRUE(fake.UnstuffedData().endsWith("\r\n\r\nfirst\r\n.\r\n..x\r\n.x\r\nlast\r\nend\r\n"))
        << fake.UnstuffedData().constData();
    // With every CRLF removed, any LF or CR left would be a bare line end.
    EXPECT_EQ(QByteArray(fake.data).replace("\r\n", "").count('\n'), 0) << "bare LF";
    EXPECT_EQ(QByteArray(fake.data).replace("\r\n", "").count('\r'), 0) << "bare CR";
}

TEST_F(OxSmtpTest, SilentServerEndsWithFailureAfterTheStepLimit)
{
    // A 300 ms step limit keeps the test short; TearDown restores the limit.
    OxSmtp::SetStepTimeLimit(300);
    FakeSmtpServer fake;
    // The fake accepts the connection but never speaks.
    fake.bSilent = true;

    const Outcome outcome = Deliver(MailTo(fake));

    // One connection: the timeout ends the delivery without a second try.
    EXPECT_EQ(fake.iConnections, 1);
    EXPECT_TRUE(outcome.bDeleted);
    ASSERT_EQ(outcome.statuses.size(), 1);
    EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_FAILURE);
    // Only the start is compared, since there is no reply to quote and whatever follows is not
    // fixed by this test.
    EXPECT_TRUE(outcome.statuses[0].message.startsWith(
        FailureText(QStringLiteral("admin@site.test"), QStringLiteral("127.0.0.1"), QString())));
}

TEST_F(OxSmtpTest, RefusedConnectionEndsWithFailure)
{
    quint16 port = 0;
    {
        // The server is destroyed at the end of this block, leaving its port closed when the mail
        // is sent.
        FakeSmtpServer closed;
        port = closed.Port();
    }
    Mail mail;
    mail.server = QStringLiteral("127.0.0.1");
    mail.port = port;

    const Outcome outcome = Deliver(mail);

    EXPECT_TRUE(outcome.bDeleted);
    ASSERT_EQ(outcome.statuses.size(), 1);
    EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_FAILURE);
}

// Nothing that could smuggle a command or a header reaches the server.
TEST_F(OxSmtpTest, UnsafeFieldsAndMissingRecipientsAreRefusedBeforeConnecting)
{
    // field points at the Mail member that receives value, so one table covers From, To, CC and
    // server.
    struct Case
    {
        const char *name;
        QString Mail::*field;
        QString value;
    };
    // Each value would break a command or header line, or, in the last case, leaves no address
    // once the list is split on commas and trimmed.
    const QList<Case> cases {
        { "CR LF in To", &Mail::to, QStringLiteral("a@site.test\r\nRCPT TO: <b@evil.test>") },
        { "LF in CC", &Mail::cc, QStringLiteral("c@site.test\nDATA") },
        { "angle bracket in From", &Mail::from, QStringLiteral("x@box.test> SIZE=1") },
        { "control character in To", &Mail::to, QStringLiteral("a@site.test\x01") },
        { "line break in server", &Mail::server, QStringLiteral("127.0.0.1\r\n") },
        { "no recipient", &Mail::to, QStringLiteral(" , ,, ") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer fake;
        Mail mail = MailTo(fake);
        mail.*c.field = c.value;

        const Outcome outcome = Deliver(mail);

        EXPECT_TRUE(outcome.bDeleted);
        ASSERT_EQ(outcome.statuses.size(), 1);
        EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_FAILURE);
        // No connection at all: these checks come before any socket is opened.
        EXPECT_EQ(fake.iConnections, 0);
    }
}

TEST_F(OxSmtpTest, MailExchangerOfTheFirstRecipientsDomainIsUsed)
{
    FakeSmtpServer fake;
    QStringList domainsAsked;
    // The hook answers the exchanger lookup and records every domain asked; the first answer is
    // the fake's address.
    OxSmtp::SetMxLookupHook([&domainsAsked](const QString &domain) {
        domainsAsked.append(domain);
        return QStringList { QStringLiteral("127.0.0.1"), QStringLiteral("192.0.2.1") };
    });
    // server stays empty, so the exchanger has to come from the lookup; the port is still the
    // fake's.
    Mail mail;
    mail.port = fake.Port();
    mail.to = QStringLiteral("a@first.test, b@second.test");

    const Outcome outcome = Deliver(mail);

    // Only the domain of the first To address is asked, and the success names the first exchanger
    // returned.
    EXPECT_EQ(domainsAsked, QStringList { QStringLiteral("first.test") });
    ASSERT_EQ(outcome.statuses.size(), 1);
    EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_SUCCESS);
    EXPECT_EQ(outcome.statuses[0].server, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(fake.bDataEnded);
}

TEST_F(OxSmtpTest, NoMailExchangerReportsTheLookupFailure)
{
    // An empty answer means no exchanger for the domain.
    OxSmtp::SetMxLookupHook([](const QString &) { return QStringList(); });
    Mail mail;
    mail.port = 25;

    const Outcome outcome = Deliver(mail);

    EXPECT_TRUE(outcome.bDeleted);
    ASSERT_EQ(outcome.statuses.size(), 1);
    EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_FAILURE);
    // No server was chosen, so the status carries an empty server and a message naming the To
    // text.
    EXPECT_TRUE(outcome.statuses[0].server.isEmpty());
    EXPECT_EQ(outcome.statuses[0].message,
        QStringLiteral("Unable to find a mail server based upon 'admin@site.test'"));
}

// A Python that has Debian's aiosmtpd, or empty.
QString PythonWithAiosmtpd()
{
    // The fixed path is tried first, then whatever python3 is on the PATH, which may be the same
    // file.
    QStringList candidates { QStringLiteral("/usr/bin/python3") };
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty())
        candidates.append(onPath);
    for (const QString &python : candidates) {
        if (!QFile::exists(python))
            continue;
        QProcess probe;
        // An import that exits normally with code 0 shows the module is there; the probe gets up
        // to ten seconds.
        probe.start(python, { QStringLiteral("-c"), QStringLiteral("import aiosmtpd") });
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit
            && probe.exitCode() == 0)
            return python;
    }
    return QString();
}

// Whether the server on the port greets as aiosmtpd does.
bool GreetsAsAiosmtpd(quint16 port)
{
    // Reads the first line the server sends; the text Python SMTP in it tells aiosmtpd apart from
    // some other process that took the port.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(RUN_LIMIT_MS))
        return false;
    QDeadlineTimer deadline(RUN_LIMIT_MS);
    // Waits in 200 ms slices until a whole line is there, the peer has closed, or RUN_LIMIT_MS has
    // passed.
    while (!socket.canReadLine() && socket.state() == QAbstractSocket::ConnectedState
        && !deadline.hasExpired())
        socket.waitForReadyRead(200);
    return socket.canReadLine() && socket.readLine().contains("Python SMTP");
}

// aiosmtpd listening on a loopback port, storing into the mailbox folder;
// its port, or 0 when it did not come up. The port is found free, then
// handed to aiosmtpd: a process of the tests running alongside may take it
// meanwhile, so an aiosmtpd that ends, or another server on the port, means
// another port.
quint16 StartAiosmtpd(const QString &python, const QString &mailbox, QProcess &smtpd)
{
    // Up to five ports are tried before giving up with 0.
    for (int iTry = 0; iTry < 5; ++iTry) {
        quint16 port = 0;
        {
            // Listening on port 0 lets the system pick a free port; the probe closes at the end of
            // the block so aiosmtpd can bind it.
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                return 0;
            port = probe.serverPort();
        }
        // -l gives the listen address and -c the handler class with its argument, the mailbox
        // folder.
        smtpd.start(python,
            { QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"),
                QStringLiteral("-l"), QStringLiteral("127.0.0.1:%1").arg(port),
                QStringLiteral("-c"), QStringLiteral("aiosmtpd.handlers.Mailbox"), mailbox });
        if (!smtpd.waitForStarted(RUN_LIMIT_MS))
            return 0;
        // Bounded; what follows tells a server that never listened.
        (void)QTest::qWaitFor(
            [&] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port);
                return smtpd.state() == QProcess::NotRunning || socket.waitForConnected(200);
            },
            RUN_LIMIT_MS);
        // A running process that greets as aiosmtpd is taken; one that exited, or a port answered
        // by something else, means the next try.
        if (smtpd.state() == QProcess::Running && GreetsAsAiosmtpd(port))
            return port;
        // Killed and waited for, so the same QProcess can be started again.
        smtpd.kill();
        smtpd.waitForFinished(RUN_LIMIT_MS);
    }
    return 0;
}

TEST_F(OxSmtpTest, RealServerStoresTheMessage)
{
    const QString python = PythonWithAiosmtpd();
    // The test is skipped, not failed, where aiosmtpd is missing.
    if (python.isEmpty())
        GTEST_SKIP() << "python3-aiosmtpd is not installed";

    QTemporaryDir maildir;
    ASSERT_TRUE(maildir.isValid());
    QProcess smtpd;
    // The server's error output goes to the test log.
    smtpd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const quint16 port = StartAiosmtpd(python, maildir.filePath(QStringLiteral("box")), smtpd);
    ASSERT_NE(port, 0) << "aiosmtpd did not start listening";

    Mail mail;
    mail.server = QStringLiteral("127.0.0.1");
    mail.port = port;
    mail.to = QStringLiteral("admin@site.test");
    mail.cc = QStringLiteral("ops@site.test");
    // Lines of a lone dot and of a leading dot must come through the real server's unstuffing
    // unchanged.
    mail.body = QStringLiteral("Drive 2 failed.\n.\n.hidden\nend");
    const Outcome outcome = Deliver(mail);

    ASSERT_EQ(outcome.statuses.size(), 1);
    EXPECT_EQ(outcome.statuses[0].result, OxCommand::RESULT_SUCCESS)
        << outcome.statuses[0].message.toStdString();
    EXPECT_TRUE(outcome.bDeleted);

    QDir newMail(maildir.filePath(QStringLiteral("box/new")));
    // Waits for the stored file, which may appear only after the delivery has already reported
    // success.
    const bool bStored = QTest::qWaitFor(
        [&newMail] { return !newMail.entryList(QDir::Files).isEmpty(); }, RUN_LIMIT_MS);
    smtpd.kill();
    smtpd.waitForFinished(RUN_LIMIT_MS);
    ASSERT_TRUE(bStored);

    QFile stored(newMail.filePath(newMail.entryList(QDir::Files).first()));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // Line ends are made LF so the checks hold however the file was written.
    const QByteArray text = stored.readAll().replace("\r\n", "\n");
    EXPECT_TRUE(text.contains("From: daemon@box.test\n")) << text.constData();
    EXPECT_TRUE(text.contains("To: admin@site.test\n"));
    EXPECT_TRUE(text.contains("CC: ops@site.test\n"));
    EXPECT_TRUE(text.contains("Subject: Tovrim notice\n"));
    // X-RcptTo lists the envelope recipients, so To and CC were both announced.
    EXPECT_TRUE(text.contains("X-RcptTo: admin@site.test, ops@site.test\n"));
    EXPECT_TRUE(text.contains("\n\nDrive 2 failed.\n.\n.hidden\nend\n")) << text.constData();
}

} // namespace
