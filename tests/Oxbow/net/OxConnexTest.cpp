/*
 * Tests of the network layer. OxServer accepts connections and runs one OxServerConnex for each;
 * the manager side uses OxClientConnex. The two exchange XML sentences, each made whole by the
 * newline after its root's end tag. Everything runs on one Qt event loop, and the tests wait with
 * QTest::qWaitFor. They talk through OxClientConnex, wrapped in Client to record its signals, or
 * through a raw QTcpSocket when they need dribbled, partial, stalled or malformed bytes. The tests
 * cover how replies and broadcasts are routed, framing, closing and refusing connections, events
 * from other threads, mail through OxSmtp, and the server's limits on connections, unsent bytes
 * and unfinished sentences.
 */
#include "FakeSmtpServer.h"
#include "OxBroadcastEvent.h"
#include "OxClientConnex.h"
#include "OxCommand.h"
#include "OxEmailEvent.h"
#include "OxEmailStatusCmd.h"
#include "OxServer.h"
#include "OxServerConnex.h"
#include "OxSmtp.h"
#include "OxSystem.h"
#include "OxTestCmd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Each wait below gives up after this many milliseconds and returns false, which the test then
// fails on.
constexpr int WAIT_MS = 10000;

// The stream buffers its writes, so it must be flushed before the string is returned.
QString XmlOf(OxObject &object)
{
    QString text;
    QTextStream stream(&text);
    object.WriteXml(stream);
    stream.flush();
    return text;
}

// A system element with the given name, used as the broadcast payload and as a sentence the server
// does not answer.
QString SystemSentence(const QString &name)
{
    OxSystem system;
    system.SetName(name);
    return XmlOf(system);
}

// A client connection that keeps what it receives.
struct Client
{
    Client()
    {
        // Each object parsed from a sentence is adopted into received and deleted with the Client.
        QObject::connect(&connex, &OxClientConnex::SentenceReady,
            [this](OxObject *pObject) { received.emplace_back(pObject); });
        QObject::connect(
            &connex, &OxClientConnex::Error, [this](int iCode) { errors.push_back(iCode); });
        QObject::connect(&connex, &OxClientConnex::ConnectionClosed,
            [this](bool bByServer) { closedByServer.push_back(bByServer); });
        QObject::connect(
            &connex, &OxClientConnex::ConnectionEstablished, [this] { bEstablished = true; });
    }

    // Connect may fail at once, for example when a socket already exists. Otherwise the wait ends
    // on establishment or on an error newer than errorsBefore, so errors from earlier attempts do
    // not end it early. The final bEstablished check makes an error return false.
    bool ConnectTo(quint16 port)
    {
        const size_t errorsBefore = errors.size();
        return connex.Connect(QStringLiteral("127.0.0.1"), port)
            && QTest::qWaitFor(
                [this, errorsBefore] { return bEstablished || errors.size() > errorsBefore; },
                WAIT_MS)
            && bEstablished;
    }

    bool WaitForSentences(size_t count)
    {
        return QTest::qWaitFor([this, count] { return received.size() >= count; }, WAIT_MS);
    }

    OxClientConnex connex;
    std::vector<std::unique_ptr<OxObject>> received;
    std::vector<int> errors;
    std::vector<bool> closedByServer;
    bool bEstablished = false;
};

// Reads whole lines from a raw socket until one equals endLine (bounded).
QByteArray ReadUntilLine(QTcpSocket &socket, const QByteArray &endLine)
{
    QByteArray text;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            while (socket.canReadLine()) {
                const QByteArray line = socket.readLine();
                text += line;
                if (line.trimmed() == endLine)
                    return true;
            }
            return false;
        },
        WAIT_MS));
    return text;
}

// A raw client from the loopback address 127.0.0.<iHost>; null when it could
// not connect.
std::unique_ptr<QTcpSocket> ConnectFrom(int iHost, quint16 port)
{
    // The bind picks the source address, so the server sees different peers for different iHost
    // values. The per-address share tests depend on this.
    auto pSocket = std::make_unique<QTcpSocket>();
    if (!pSocket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(iHost))))
        return nullptr;
    pSocket->connectToHost(QHostAddress::LocalHost, port);
    if (!pSocket->waitForConnected(WAIT_MS))
        return nullptr;
    return pSocket;
}

class OxConnexTest : public ::testing::Test
{
protected:
    // Polls, since the server drops connections on its own event-loop turns.
    bool WaitForConnexCount(int iCount)
    {
        return QTest::qWaitFor(
            [this, iCount] { return server.GetConnexCount() == iCount; }, WAIT_MS);
    }

    quint16 Port() const { return server.serverPort(); }

    // Connections that take nothing off the wire, so that what the server
    // sends them stays owed.
    bool ConnectStalled(int iCount, std::vector<std::unique_ptr<QTcpSocket>> &stalled)
    {
        for (int i = 0; i < iCount; ++i) {
            stalled.push_back(ConnectFrom(2, Port()));
            if (!stalled.back())
                return false;
            stalled.back()->setReadBufferSize(1);
            if (!WaitForConnexCount(int(stalled.size())))
                return false;
        }
        return true;
    }

    // The fewest or the most bytes any connection still owes.
    qint64 Unsent(bool bMost) const
    {
        // The starting value loses to any real count, so with no connections the result is 0 for
        // the most and the qint64 maximum for the fewest.
        qint64 iResult = bMost ? 0 : std::numeric_limits<qint64>::max();
        for (const OxServerConnex *pConnex : server.findChildren<OxServerConnex *>()) {
            iResult = bMost ? std::max(iResult, pConnex->GetUnsentBytes())
                            : std::min(iResult, pConnex->GetUnsentBytes());
        }
        return iResult;
    }

    // Port 0 lets the system pick a free port, which Port() reads back.
    OxServer server { 0 };
};

TEST_F(OxConnexTest, BroadcastReachesEveryClientAndAReplyOnlyItsSender)
{
    Client a;
    Client b;
    ASSERT_TRUE(a.ConnectTo(Port()));
    ASSERT_TRUE(b.ConnectTo(Port()));
    ASSERT_TRUE(WaitForConnexCount(2));

    OxTestCmd request;
    // Only a sends a request, so only a may get its reply; the broadcast must reach both.
    ASSERT_TRUE(request.Send(&a.connex));
    ASSERT_TRUE(a.WaitForSentences(1));
    server.Broadcast(SystemSentence(QStringLiteral("everyone")));
    ASSERT_TRUE(a.WaitForSentences(2));
    ASSERT_TRUE(b.WaitForSentences(1));

    ASSERT_EQ(a.received[0]->GetType(), OxObject::TYPE_TEST_CMD);
    auto *pReply = static_cast<OxCommand *>(a.received[0].get());
    EXPECT_EQ(pReply->GetResult(), OxCommand::RESULT_SUCCESS);
    // The reply names the server-side execution in its ExecInfo.
    EXPECT_EQ(pReply->GetExecInfo(), QStringLiteral("OxTestCmd::ServerSideExecute(B)"));
    ASSERT_EQ(a.received[1]->GetType(), OxObject::TYPE_SYSTEM);
    EXPECT_EQ(static_cast<OxSystem *>(a.received[1].get())->GetName(), QStringLiteral("everyone"));
    // The stream to b is ordered: had the reply gone there, it would come first.
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(b.received[0]->GetType(), OxObject::TYPE_SYSTEM);
}

// The first connection, already closed, took number 0, so the next gets 1; numbers are not reused.
// A new connection is not authenticated.
TEST_F(OxConnexTest, ConnectionNumbersGrowByOnePerClient)
{
    Client a;
    Client b;
    ASSERT_TRUE(a.ConnectTo(Port()));
    ASSERT_TRUE(WaitForConnexCount(1));
    a.connex.Close();
    ASSERT_TRUE(WaitForConnexCount(0));
    ASSERT_TRUE(b.ConnectTo(Port()));
    ASSERT_TRUE(WaitForConnexCount(1));

    const auto connexes = server.findChildren<OxServerConnex *>();
    ASSERT_EQ(connexes.size(), 1);
    EXPECT_EQ(connexes[0]->GetId(), 1);
    EXPECT_FALSE(connexes[0]->IsAuthenticated());
}

TEST_F(OxConnexTest, SentenceWrittenOneByteAtATimeArrivesWhole)
{
    // Towards the manager: a daemon that dribbles its sentence.
    QTcpServer daemon;
    ASSERT_TRUE(daemon.listen(QHostAddress::LocalHost, 0));
    Client client;
    ASSERT_TRUE(client.ConnectTo(daemon.serverPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.hasPendingConnections(); }, WAIT_MS));
    QTcpSocket *pDaemonSide = daemon.nextPendingConnection();
    pDaemonSide->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    const QByteArray sentence = SystemSentence(QStringLiteral("drip")).toUtf8() + '\n';
    // Nothing may come before the newline that ends the root's end tag.
    const QByteArray endTag("</OxSystem>");
    // The sentence is the system XML ending in "</OxSystem>\n", plus one more '\n'. The index here
    // is that of the newline right after the end tag.
    const qsizetype iRootLineEnd = sentence.lastIndexOf(endTag) + endTag.size();
    for (qsizetype i = 0; i < sentence.size(); ++i) {
        // Checked before byte i is written, so up to and including the newline after the end tag,
        // no sentence may have been delivered yet.
        if (i <= iRootLineEnd) {
            EXPECT_TRUE(client.received.empty()) << "after byte " << i;
        }
        pDaemonSide->write(sentence.constData() + i, 1);
        pDaemonSide->flush();
        QTest::qWait(1);
    }
    ASSERT_TRUE(client.WaitForSentences(1));
    // Gives the trailing extra newline time to arrive, so that a duplicate or empty sentence from
    // it would show in the count.
    QTest::qWait(20);
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(static_cast<OxSystem *>(client.received[0].get())->GetName(), QStringLiteral("drip"));
    EXPECT_TRUE(client.errors.empty());

    // Towards the daemon: a client that dribbles its command.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, Port());
    ASSERT_TRUE(raw.waitForConnected(WAIT_MS));
    raw.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    OxTestCmd request;
    const QByteArray command = XmlOf(request).toUtf8() + '\n';
    // The same dribbling in the other direction: the server must assemble the command and answer
    // it exactly once.
    for (const char c : command) {
        raw.write(&c, 1);
        raw.flush();
        QTest::qWait(1);
    }
    const QByteArray reply = ReadUntilLine(raw, "</OxTestCmd>");
    EXPECT_EQ(reply.count("<OxTestCmd"), 1) << reply.constData();
    EXPECT_TRUE(reply.contains("</OxTestCmd>")) << reply.constData();
}

TEST_F(OxConnexTest, RefusedConnectionReportsZeroAndCloseAllowsANewAttempt)
{
    // A listener that is opened and then closed leaves a port where nothing listens, so the
    // connection is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    Client client;
    // No socket exists yet, so Send fails.
    EXPECT_FALSE(client.connex.Send(nullptr));
    // Connect succeeds while the attempt is still pending; the refusal arrives later as an error.
    ASSERT_TRUE(client.connex.Connect(QStringLiteral("127.0.0.1"), closedPort));
    EXPECT_FALSE(client.connex.Connect(QStringLiteral("127.0.0.1"), closedPort))
        << "a socket already exists";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client.errors.empty(); }, WAIT_MS));
    EXPECT_EQ(client.errors, std::vector<int> { OxClientConnex::SOCKET_ERROR_REFUSED });
    EXPECT_TRUE(client.closedByServer.empty()) << "a refusal is no close";

    // Close after the refusal is what emits ConnectionClosed(false) and drops the socket, so the
    // same client can connect again.
    client.connex.Close();
    EXPECT_EQ(client.connex.GetSocket(), nullptr);
    EXPECT_EQ(client.closedByServer, std::vector<bool> { false });
    EXPECT_TRUE(client.ConnectTo(Port()));
}

TEST_F(OxConnexTest, DaemonClosingIsNoErrorAndStopsSending)
{
    Client client;
    ASSERT_TRUE(client.ConnectTo(Port()));
    ASSERT_TRUE(WaitForConnexCount(1));
    OxTestCmd request;
    EXPECT_TRUE(request.Send(&client.connex));
    ASSERT_TRUE(client.WaitForSentences(1));

    // The server side hangs up. The client reports ConnectionClosed(true) and no error, drops its
    // socket, and refuses further sends.
    server.findChildren<OxServerConnex *>().at(0)->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client.closedByServer.empty(); }, WAIT_MS));

    EXPECT_EQ(client.closedByServer, std::vector<bool> { true });
    EXPECT_TRUE(client.errors.empty());
    EXPECT_EQ(client.connex.GetSocket(), nullptr);
    EXPECT_FALSE(request.Send(&client.connex));
    EXPECT_TRUE(WaitForConnexCount(0));
}

TEST_F(OxConnexTest, PausedServerClosesNewClientsAtOnceUntilResumed)
{
    Client early;
    ASSERT_TRUE(early.ConnectTo(Port()));
    ASSERT_TRUE(WaitForConnexCount(1));

    // While paused, the server accepts new clients and closes them at once; the client sees this
    // as closed by the server.
    server.Pause();
    Client refused;
    refused.connex.Connect(QStringLiteral("127.0.0.1"), Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refused.closedByServer.empty(); }, WAIT_MS));
    EXPECT_EQ(refused.closedByServer, std::vector<bool> { true });
    EXPECT_EQ(server.GetConnexCount(), 1);

    OxTestCmd request;
    ASSERT_TRUE(request.Send(&early.connex)) << "existing connections keep working";
    ASSERT_TRUE(early.WaitForSentences(1));

    server.Resume();
    Client late;
    ASSERT_TRUE(late.ConnectTo(Port()));
    ASSERT_TRUE(request.Send(&late.connex));
    ASSERT_TRUE(late.WaitForSentences(1));
    EXPECT_EQ(late.received[0]->GetType(), OxObject::TYPE_TEST_CMD);
}

TEST_F(OxConnexTest, ParseErrorClosesThatConnectionOnly)
{
    Client bystander;
    ASSERT_TRUE(bystander.ConnectTo(Port()));
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, Port());
    ASSERT_TRUE(raw.waitForConnected(WAIT_MS));
    ASSERT_TRUE(WaitForConnexCount(2));

    // A bare model object is parsed and dropped without a reply.
    raw.write(SystemSentence(QStringLiteral("not a command")).toUtf8() + '\n');
    OxTestCmd request;
    raw.write(XmlOf(request).toUtf8() + '\n');
    const QByteArray reply = ReadUntilLine(raw, "</OxTestCmd>");
    // Had the bare object been answered, that answer would come first.
    EXPECT_TRUE(reply.startsWith("<OxTestCmd")) << reply.constData();

    // An unknown root element is a parse error. That connection is closed while the bystander is
    // still served.
    raw.write("<NoSuchElement>\n");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }, WAIT_MS));
    EXPECT_TRUE(WaitForConnexCount(1));
    ASSERT_TRUE(request.Send(&bystander.connex));
    EXPECT_TRUE(bystander.WaitForSentences(1));
}

TEST_F(OxConnexTest, EventsPostedFromAnotherThreadAreHandledOnTheMainThread)
{
    struct RecordingServer : OxServer
    {
        RecordingServer()
            : OxServer(0)
        {
        }
        // Records the thread each broadcast runs on before passing it to the base class.
        void BroadcastBytes(const QByteArray &wireBytes) override
        {
            threads.append(QThread::currentThread());
            OxServer::BroadcastBytes(wireBytes);
        }
        QList<QThread *> threads;
    };
    RecordingServer recording;
    Client client;
    ASSERT_TRUE(client.ConnectTo(recording.serverPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recording.GetConnexCount() == 1; }, WAIT_MS));

    // postEvent may be called from any thread; Qt delivers the event on the receiver's thread. The
    // first event is a bare QEvent of a user-range type. The check is only that the broadcast
    // after it still arrives, and that BroadcastBytes ran exactly once on the main thread.
    std::thread poster([&recording] {
        QCoreApplication::postEvent(&recording, new QEvent(static_cast<QEvent::Type>(1003)));
        QCoreApplication::postEvent(
            &recording,
            new OxBroadcastEvent(OxServerConnex::WireForm(SystemSentence(QStringLiteral("x")))));
    });
    poster.join();

    ASSERT_TRUE(client.WaitForSentences(1));
    EXPECT_EQ(client.received[0]->GetType(), OxObject::TYPE_SYSTEM);
    EXPECT_EQ(recording.threads, QList<QThread *> { QThread::currentThread() });
}

TEST_F(OxConnexTest, EmailStatusReachesAuthenticatedClientsOnly)
{
    FakeSmtpServer smtp;
    Client a;
    Client b;
    ASSERT_TRUE(a.ConnectTo(Port()));
    ASSERT_TRUE(WaitForConnexCount(1));
    // Only the first connection is marked authenticated; b connects afterwards and stays
    // unauthenticated.
    server.findChildren<OxServerConnex *>().at(0)->SetAuthenticated(true);
    ASSERT_TRUE(b.ConnectTo(Port()));
    ASSERT_TRUE(WaitForConnexCount(2));

    // The mail request is posted from another thread. The server sends it to the fake SMTP server
    // and reports the result as an OxEmailStatusCmd.
    std::thread poster([this, &smtp] {
        QCoreApplication::postEvent(&server,
            new OxEmailEvent(QStringLiteral("127.0.0.1"), smtp.Port(),
                QStringLiteral("daemon@box.test"), QStringLiteral("ops@site.test"), QString(),
                QStringLiteral("Test"), QStringLiteral("Hello")));
    });
    poster.join();

    ASSERT_TRUE(a.WaitForSentences(1));
    EXPECT_TRUE(smtp.bDataEnded);
    ASSERT_EQ(a.received[0]->GetType(), OxObject::TYPE_EMAIL_STATUS_CMD);
    auto *pStatus = static_cast<OxEmailStatusCmd *>(a.received[0].get());
    EXPECT_EQ(pStatus->GetResult(), OxCommand::RESULT_SUCCESS);
    EXPECT_EQ(pStatus->GetSMTPServer(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(pStatus->GetExecInfo(),
        QStringLiteral("Message successfully sent to 'ops@site.test' via '127.0.0.1'"));
    // The stream to b is ordered: had the status gone there, it would come first.
    server.Broadcast(SystemSentence(QStringLiteral("everyone")));
    ASSERT_TRUE(b.WaitForSentences(1));
    EXPECT_EQ(b.received[0]->GetType(), OxObject::TYPE_SYSTEM);
}

TEST(OxServerCapTest, ConnectionsFitTheDescriptorsLeftAfterTheReserve)
{
    // The cases expect the wanted count, limited to half of the descriptors left after
    // DESCRIPTOR_RESERVE and never less than 0. With 512 descriptors, that gives (512 - reserve) /
    // 2 connections. At or below the reserve, none are allowed.
    const struct
    {
        int iWanted;
        qint64 iDescriptors;
        int iCap;
    } cases[] = {
        { 256, 1024, 256 }, // the reserve and 256 connections fit
        { 256, 512, (512 - OxServer::DESCRIPTOR_RESERVE) / 2 },
        { 256, OxServer::DESCRIPTOR_RESERVE, 0 }, // the boxes come first
        { 256, 100, 0 },
        { 10, 1 << 20, 10 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OxServer::ConnectionCapFor(c.iWanted, c.iDescriptors), c.iCap)
            << c.iWanted << " wanted, " << c.iDescriptors << " descriptors";
    }
}

TEST_F(OxConnexTest, ClientsAboveTheCapAreClosedAtOnce)
{
    // Only the connection cap changes; the other limits keep the values the server already has.
    OxServer::Limits limits = server.GetLimits();
    limits.iMaxConnections = 2;
    server.SetLimits(limits);
    Client a;
    Client b;
    ASSERT_TRUE(a.ConnectTo(Port()));
    ASSERT_TRUE(b.ConnectTo(Port()));
    ASSERT_TRUE(WaitForConnexCount(2));
    // Both have spoken: neither gives its place up.
    OxTestCmd request;
    ASSERT_TRUE(request.Send(&a.connex));
    ASSERT_TRUE(request.Send(&b.connex));
    ASSERT_TRUE(a.WaitForSentences(1));
    ASSERT_TRUE(b.WaitForSentences(1));

    Client refused;
    // A third client beyond the cap is closed at once, because both holders have spoken and
    // neither makes room.
    refused.connex.Connect(QStringLiteral("127.0.0.1"), Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refused.closedByServer.empty(); }, WAIT_MS));
    EXPECT_EQ(server.GetConnexCount(), 2);
    // Closing one frees a place, and a later client is admitted.
    a.connex.Close();
    ASSERT_TRUE(WaitForConnexCount(1));
    Client late;
    ASSERT_TRUE(late.ConnectTo(Port()));
    EXPECT_TRUE(WaitForConnexCount(2));
}

// A request answered on the raw connection.
bool Speak(QTcpSocket &socket)
{
    OxTestCmd request;
    socket.write(XmlOf(request).toUtf8() + '\n');
    return ReadUntilLine(socket, "</OxTestCmd>").contains("<OxTestCmd");
}

bool WaitClosed(QTcpSocket &socket)
{
    return QTest::qWaitFor(
        [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, WAIT_MS);
}

// Connections that have not sent a whole sentence yet give their places to
// new clients, the oldest first; those that have spoken keep theirs. One
// address holds at most its share, whatever room is left.
TEST_F(OxConnexTest, SilentConnectionsGiveWayAndOneAddressHoldsOnlyItsShare)
{
    struct Held
    {
        int iHost; // 127.0.0.<iHost>
        bool bSpoken;
    };
    const struct
    {
        const char *pName;
        int iCap;
        int iShare;
        std::vector<Held> held; // oldest first
        int iNewcomerHost;
        bool bAdmitted;
        int iClosed; // the index in held that makes room, or -1
    } cases[] = {
        { "cap full of silent connections: the oldest goes", 3, 3,
            { { 2, false }, { 3, false }, { 4, false } }, 5, true, 0 },
        { "cap full: the oldest silent one goes, not an older one that spoke", 3, 3,
            { { 2, true }, { 3, false }, { 4, false } }, 5, true, 1 },
        { "cap full of connections that spoke: refused", 3, 3,
            { { 2, true }, { 3, true }, { 4, true } }, 5, false, -1 },
        { "address at its share: its own oldest silent one goes", 4, 2,
            { { 3, false }, { 2, true }, { 2, false } }, 2, true, 2 },
        { "address at its share, all spoken: refused though there is room", 4, 2,
            { { 2, true }, { 2, true } }, 2, false, -1 },
        { "another address is let in beside one at its share", 4, 2, { { 2, true }, { 2, true } },
            3, true, -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pName);
        OxServer::Limits limits = OxServer::DefaultLimits();
        limits.iMaxConnections = c.iCap;
        limits.iMaxConnectionsPerPeer = c.iShare;
        server.SetLimits(limits);
        ASSERT_EQ(server.GetPeerShare(), c.iShare);
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (const Held &h : c.held) {
            held.push_back(ConnectFrom(h.iHost, Port()));
            ASSERT_NE(held.back(), nullptr);
            // One at a time: the server's list is in the order of arrival.
            ASSERT_TRUE(WaitForConnexCount(int(held.size())));
            if (h.bSpoken) {
                ASSERT_TRUE(Speak(*held.back()));
            }
        }

        std::unique_ptr<QTcpSocket> pNewcomer = ConnectFrom(c.iNewcomerHost, Port());
        ASSERT_NE(pNewcomer, nullptr);
        // An admitted newcomer must also be answered, which shows it was kept.
        if (c.bAdmitted) {
            EXPECT_TRUE(Speak(*pNewcomer));
        } else {
            EXPECT_TRUE(WaitClosed(*pNewcomer));
        }
        for (size_t i = 0; i < held.size(); ++i) {
            if (int(i) == c.iClosed) {
                EXPECT_TRUE(WaitClosed(*held[i])) << "held " << i;
            } else {
                EXPECT_TRUE(Speak(*held[i])) << "held " << i;
            }
        }
        // Second case: 3 held + 1 admitted - 1 closed = 3.
        EXPECT_EQ(server.GetConnexCount(),
            int(held.size()) + (c.bAdmitted ? 1 : 0) - (c.iClosed >= 0 ? 1 : 0));
        // Closing every socket empties the server before the next case changes the limits.
        held.clear();
        pNewcomer.reset();
        ASSERT_TRUE(WaitForConnexCount(0));
    }
}

// While a password check waits its turn, what the client sent after it waits
// too: that is no sentence left unfinished by the client.
TEST_F(OxConnexTest, RequestsBehindAWaitingCheckAreNoUnfinishedSentence)
{
    OxServer::Limits limits = OxServer::DefaultLimits();
    // The unfinished-sentence timeout is far shorter than the 1-second check, so the complete
    // request must not be timed while it waits.
    limits.iUnfinishedTimeoutMs = 200;
    server.SetLimits(limits);
    std::unique_ptr<QTcpSocket> pRaw = ConnectFrom(2, Port());
    ASSERT_NE(pRaw, nullptr);
    ASSERT_TRUE(WaitForConnexCount(1));
    OxServerConnex *pConnex = server.findChildren<OxServerConnex *>().at(0);

    bool bChecked = false;
    // The check sleeps for a second and then fails. The second callback records that its result
    // was delivered.
    pConnex->CheckPassword(
        [] {
            QThread::msleep(1000);
            return false;
        },
        [&](bool) { bChecked = true; });
    OxTestCmd request;
    // One complete request followed by the start of another that never ends.
    pRaw->write(XmlOf(request).toUtf8() + "\n<OxTestCmd >\n");
    EXPECT_TRUE(ReadUntilLine(*pRaw, "</OxTestCmd>").contains("<OxTestCmd"));
    // The reply arrives, and by then the check's result has been delivered.
    EXPECT_TRUE(bChecked);
    // The unfinished one counts from when it could be read.
    EXPECT_TRUE(WaitClosed(*pRaw));
}

// The well-behaved client beside a hostile one: connected afterwards (it
// would parse every broadcast), idle meanwhile, answered once and idle
// since, or in the middle of a small sentence meanwhile.
enum class GoodClient { AFTER, IDLE, ANSWERED, MID_SENTENCE };

// What one connection can make the server hold: each case passes one bound
// and must lose its connection, while a well-behaved client is not touched.
TEST_F(OxConnexTest, ConnectionPassingABoundIsClosedAndOthersKeepTheirs)
{
    // Each case sets one limit low and makes the raw connection exceed it. The server must close
    // the raw connection and still serve the good client as eGood describes.
    const struct
    {
        const char *pName;
        std::function<void(OxServer::Limits &)> limit;
        // Acts on the raw connection.
        std::function<void(QTcpSocket &, OxServer &)> act;
        GoodClient eGood;
    } cases[] = {
        { "a client that never reads (the broadcasts here; replies go the same way)",
            [](OxServer::Limits &limits) { limits.iMaxUnsentBytes = 1024 * 1024; },
            [](QTcpSocket &raw, OxServer &server) {
                raw.setReadBufferSize(1); // takes nothing off the wire
                const QString big = SystemSentence(QString(64 * 1024, u'x'));
                for (int i = 0; i < 400 && server.GetConnexCount() == 1; ++i) {
                    server.Broadcast(big);
                    QCoreApplication::processEvents();
                }
            },
            GoodClient::AFTER },
        { "a sentence left unfinished",
            [](OxServer::Limits &limits) { limits.iUnfinishedTimeoutMs = 200; },
            [](QTcpSocket &raw, OxServer &) {
                // A sentence is started and never finished, so it passes the 200 ms timeout.
                raw.write("<OxTestCmd >\n");
                raw.flush();
            },
            GoodClient::IDLE },
        { "unfinished sentences past the bound of all connections",
            [](OxServer::Limits &limits) { limits.iMaxUnfinishedBytes = 256 * 1024; },
            [](QTcpSocket &raw, OxServer &) {
                // Eight 64 KiB comments inside one open sentence hold about 512 KiB, twice the 256
                // KiB bound over all connections. The good client's small open sentence is the
                // smaller one, so it is kept.
                raw.write("<OxTestCmd >\n");
                for (int i = 0; i < 8; ++i)
                    raw.write("<!-- " + QByteArray(64 * 1024, 'x') + " -->\n");
                raw.flush();
            },
            GoodClient::MID_SENTENCE },
        { "a connection that sends nothing",
            [](OxServer::Limits &limits) { limits.iFirstSentenceTimeoutMs = 200; },
            [](QTcpSocket &, OxServer &) {}, GoodClient::ANSWERED },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pName);
        OxServer::Limits limits = OxServer::DefaultLimits();
        c.limit(limits);
        server.SetLimits(limits);
        Client good;
        OxTestCmd request;
        if (c.eGood != GoodClient::AFTER) {
            ASSERT_TRUE(good.ConnectTo(Port()));
        }
        if (c.eGood == GoodClient::MID_SENTENCE) // the largest is closed, not this one
            good.connex.GetSocket()->write("<OxTestCmd >\n");
        if (c.eGood == GoodClient::ANSWERED) {
            ASSERT_TRUE(request.Send(&good.connex));
            ASSERT_TRUE(good.WaitForSentences(1));
        }
        // The number of good connections present while the raw one acts.
        const int iGood = c.eGood == GoodClient::AFTER ? 0 : 1;
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, Port());
        ASSERT_TRUE(raw.waitForConnected(WAIT_MS));
        ASSERT_TRUE(WaitForConnexCount(iGood + 1));

        c.act(raw, server);
        EXPECT_TRUE(WaitForConnexCount(iGood));
        if (c.eGood == GoodClient::AFTER) {
            ASSERT_TRUE(good.ConnectTo(Port()));
        }
        if (c.eGood == GoodClient::MID_SENTENCE) {
            // Completes the good client's sentence, which the server then answers like any
            // request.
            good.connex.GetSocket()->write("</OxTestCmd>\n\n");
        }
        // An idle connection outlives the sentence timeout; the good client is served.
        QTest::qWait(300);
        ASSERT_TRUE(request.Send(&good.connex));
        // Two replies are expected when the good client has already been answered once or has just
        // finished its own sentence.
        const bool bTwo = c.eGood == GoodClient::MID_SENTENCE || c.eGood == GoodClient::ANSWERED;
        ASSERT_TRUE(good.WaitForSentences(bTwo ? 2 : 1));
        EXPECT_EQ(good.received.back()->GetType(), OxObject::TYPE_TEST_CMD);
        good.connex.Close();
        ASSERT_TRUE(WaitForConnexCount(0));
    }
}

// Unsent output is bounded over all connections by the memory it holds: a
// broadcast that several clients have not read yet is held once, a reply
// waits in no more memory than its text needs, and past the bound the
// connection holding the most is closed.
TEST_F(OxConnexTest, UnsentOutputIsBoundedInAllCountingSharedBytesOnce)
{
    constexpr qint64 MiB = 1024 * 1024;
    OxServer::Limits limits = OxServer::DefaultLimits();
    // Each of the three stalled connections will owe 2 MiB, 6 MiB in all. The 4 MiB bound is
    // passed only if shared broadcast bytes are counted once per connection.
    limits.iMaxUnsentTotalBytes = 4 * MiB;
    server.SetLimits(limits);
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    ASSERT_TRUE(ConnectStalled(3, stalled));
    const QList<OxServerConnex *> connexes = server.findChildren<OxServerConnex *>();
    ASSERT_EQ(connexes.size(), 3);
    const auto least = [&] { return Unsent(false); };
    const auto sum = [&] {
        qint64 iSum = 0;
        for (const OxServerConnex *pConnex : connexes)
            iSum += pConnex->GetUnsentBytes();
        return iSum;
    };

    // 2 MiB of broadcasts owed to each: 6 MiB owed, but held once.
    const QString big = SystemSentence(QString(64 * 1024, u'x'));
    // Broadcasts until the connection owing the least reaches 2 MiB. The loop is capped so a
    // failure cannot hang.
    for (int i = 0; i < 4000 && least() < 2 * MiB; ++i) {
        server.Broadcast(big);
        QCoreApplication::processEvents();
    }
    ASSERT_GE(least(), 2 * MiB);
    EXPECT_EQ(server.GetConnexCount(), 3);
    EXPECT_GT(sum(), limits.iMaxUnsentTotalBytes);
    // The server's own total counts the shared broadcast data once, so it stays within the bound
    // while the per-connection sum exceeds it.
    EXPECT_LE(server.GetUnsentBytes(), limits.iMaxUnsentTotalBytes);

    // Replies of one connection's own, until the bound is passed: that one
    // goes, the others keep theirs.
    QPointer<OxServerConnex> pTarget = connexes[1];
    const QPointer<OxServerConnex> pOthers[] = { connexes[0], connexes[2] };
    const QString reply(64 * 1024, u'r');
    const qint64 iBefore = server.GetUnsentBytes();
    // A single reply of 64 Ki one-byte characters may add at most a quarter more than its length
    // in held memory.
    ASSERT_TRUE(pTarget->Send(reply));
    EXPECT_LE(server.GetUnsentBytes() - iBefore, reply.size() * 5 / 4);
    // Replies go only to the target, so the target now holds the most and is the one closed once
    // the bound is passed.
    for (int i = 0; i < 200 && server.GetConnexCount() == 3; ++i)
        pTarget->Send(reply);
    EXPECT_EQ(server.GetConnexCount(), 2);
    // The target's object is deleted later, so the QPointer is polled until it goes null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pTarget.isNull(); }, WAIT_MS));
    EXPECT_LE(server.GetUnsentBytes(), limits.iMaxUnsentTotalBytes);
    EXPECT_FALSE(pOthers[0].isNull());
    EXPECT_FALSE(pOthers[1].isNull());
}

// The monitor posts a broadcast as the bytes it wrote, often in a buffer far
// larger than the sentence: every connection still gets one block of about
// the sentence's size, held once.
TEST_F(OxConnexTest, ABroadcastPostedAsBytesIsOneBlockOfItsSizeForAll)
{
    constexpr qint64 MiB = 1024 * 1024;
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    ASSERT_TRUE(ConnectStalled(3, stalled));
    const auto unsent = [this](bool bMost) { return Unsent(bMost); };
    const QByteArray sentence = (SystemSentence(QString(64 * 1024, u'x')) + '\n').toUtf8();
    for (int i = 0; i < 4000 && unsent(false) < 2 * MiB; ++i) {
        // A buffer with room for three sentences holding only one. The server must hold just the
        // sentence's bytes, once for all connections.
        QByteArray roomy;
        roomy.reserve(sentence.size() * 3);
        roomy.append(sentence);
        QCoreApplication::postEvent(&server, new OxBroadcastEvent(roomy));
        QCoreApplication::processEvents();
    }
    ASSERT_GE(unsent(false), 2 * MiB);
    EXPECT_EQ(server.GetConnexCount(), 3);
    // A block per connection, or the roomy buffers, would be three times it.
    EXPECT_LE(server.GetUnsentBytes(), unsent(true) * 5 / 4);
}

TEST(OxServerMail, MailUnderWayGoesWithTheServer)
{
    // A listener that accepts but never greets, so the mail stays mid-transaction.
    QTcpServer silent; // accepts, never greets
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto pServer = std::make_unique<OxServer>(0);
    OxEmailEvent mail(QStringLiteral("127.0.0.1"), silent.serverPort(),
        QStringLiteral("daemon@box.test"), QStringLiteral("ops@site.test"), QString(),
        QStringLiteral("Test"), QStringLiteral("Hello"));
    // sendEvent delivers at once, so the server has started an OxSmtp child when it returns.
    QCoreApplication::sendEvent(pServer.get(), &mail);
    QPointer<OxSmtp> pSmtp = pServer->findChild<OxSmtp *>();
    ASSERT_FALSE(pSmtp.isNull());
    // Waits until the mail's connection has reached the silent listener, so the server is
    // destroyed while the mail is under way.
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), WAIT_MS);
    pServer.reset(); // stopping the daemon mid-mail: nothing may be left behind
    // The OxSmtp was a child of the server and is deleted with it.
    EXPECT_TRUE(pSmtp.isNull());
}

// As the daemon stops: a mail still posted to the server, and one under
// way, are delivered before it goes; one the mail server never answers is
// named once the wait is over.
TEST(OxServerMail, FinishMailsDeliversWhatWasPostedAndNamesWhatCouldNotBe)
{
    FakeSmtpServer smtp;
    QTcpServer silent; // accepts, never greets
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    OxServer server(0);
    const auto post = [&server](quint16 port, const char *pBody) {
        QCoreApplication::postEvent(&server,
            new OxEmailEvent(QStringLiteral("127.0.0.1"), port, QStringLiteral("daemon@box.test"),
                QStringLiteral("ops@site.test"), QString(), QStringLiteral("Test"),
                QLatin1String(pBody)));
    };
    post(smtp.Port(), "Drive Unplugged on BOX00001");
    // A mail still posted to the server is delivered before FinishMails returns, and nothing is
    // listed as unfinished.
    EXPECT_EQ(server.FinishMails(WAIT_MS), QStringList());
    EXPECT_TRUE(smtp.UnstuffedData().contains("Drive Unplugged on BOX00001"));

    post(silent.serverPort(), "Fan too slow\nsecond line");
    QElapsedTimer elapsed;
    elapsed.start();
    // The silent listener never answers, so after 300 ms the mail is named by recipient, server
    // and the first line of its body.
    EXPECT_EQ(server.FinishMails(300),
        QStringList { QStringLiteral("to ops@site.test through 127.0.0.1: Fan too slow") });
    // At its own limit, not when the mail's step times out.
    EXPECT_LT(elapsed.elapsed(), OxSmtp::GetStepTimeLimit() / 2);
}

// A mail that cannot be delivered is told in one line (for the daemon's
// system log): to whom, through which server, its subject and first line,
// and why; a delivered one is not.
TEST(OxServerMail, AnUndeliveredMailIsToldInOneLine)
{
    FakeSmtpServer smtp;
    smtp.replies.insert("RCPT", "550-no such mailbox\r\n550 here\r\n");
    // The MX lookup finds nothing, so the mail with no server cannot be routed. The hook is
    // cleared again below so other tests use the real lookup.
    OxSmtp::SetMxLookupHook([](const QString &) { return QStringList(); });
    OxServer server(0);
    QStringList told;
    QObject::connect(&server, &OxServer::MailUndelivered, [&told](const QString &text) { told << text; });
    const auto post = [&server](const QString &mailServer, quint16 port, const char *pBody) {
        QCoreApplication::postEvent(&server,
            new OxEmailEvent(mailServer, port, QStringLiteral("daemon@box.test"),
                QStringLiteral("ops@site.test"), QString(), QStringLiteral("Box Event"),
                QLatin1String(pBody)));
    };
    post(QStringLiteral("127.0.0.1"), smtp.Port(), "Drive Unplugged\nsecond line");
    post(QString(), 25, "Fan too slow");
    // Both mails finish, though neither is delivered. FinishMails lists only mails still under
    // way, and failures are reported through MailUndelivered.
    EXPECT_EQ(server.FinishMails(WAIT_MS), QStringList());
    OxSmtp::SetMxLookupHook(nullptr);

    ASSERT_EQ(told.size(), 2) << told.join(QLatin1Char('\n')).toStdString();
    told.sort();
    for (const QString &line : told)
        EXPECT_FALSE(line.contains(QLatin1Char('\n'))) << line.toStdString();
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("The mail \"Box Event\" to ops@site.test through "
                                                  "127.0.0.1: Drive Unplugged was not delivered: ")))
        << told[0].toStdString();
    // The two reply lines are joined with a space, so the refusal fits on one line.
    EXPECT_TRUE(told[0].contains(QStringLiteral("550-no such mailbox 550 here")))
        << told[0].toStdString();
    EXPECT_TRUE(told[1].startsWith(QStringLiteral("The mail \"Box Event\" to ops@site.test through "
                                                  "its mail exchanger: Fan too slow was not "
                                                  "delivered: Unable to find a mail server")))
        << told[1].toStdString();
}

TEST(OxServerDeathTest, PortInUseEndsTheProcessWithStatusOne)
{
    OxServer holder(0);
    const quint16 port = holder.serverPort();
    // EXPECT_EXIT runs the block in a child process. A second server on a port already held must
    // end it with status 1.
    EXPECT_EXIT({ OxServer second(port); }, ::testing::ExitedWithCode(1), "");
}

TEST(OxServerPortTest, EnvironmentOverridesTheDefaultPort)
{
    // The variable is saved and restored at the end, so other tests see the environment unchanged.
    const QByteArray saved = qgetenv("OXDAEMON_PORT");
    qunsetenv("OXDAEMON_PORT");
    // With the variable unset, the built-in default port is used.
    EXPECT_EQ(OxServer::GetDefaultPort(), 51115);
    qputenv("OXDAEMON_PORT", "0");
    EXPECT_EQ(OxServer::GetDefaultPort(), 0);
    {
        // Port 0 from the environment makes the default server listen on a port the system picks.
        OxServer server;
        EXPECT_TRUE(server.isListening());
        EXPECT_NE(server.serverPort(), 51115);
    }
    // 70000 does not fit a 16-bit port, so the default is used.
    qputenv("OXDAEMON_PORT", "70000");
    EXPECT_EQ(OxServer::GetDefaultPort(), 51115);
    // isNull tells an unset variable from one set to an empty value, so the restore brings back
    // the exact earlier state.
    if (saved.isNull())
        qunsetenv("OXDAEMON_PORT");
    else
        qputenv("OXDAEMON_PORT", saved);
}

} // namespace
