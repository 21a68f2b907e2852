// The real OxDaemon program against clients that try to exhaust it: each case
// does what a hostile or broken client did, then the daemon must still serve
// another client, its memory must stay bounded, and what it did about the
// client must show (a closed connection, a log line).

#include "DaemonProcess.h"
#include "DaemonTestSupport.h"

#include "ConfigDatabase.h"
#include "DatabaseConnection.h"
#include "OxConfigCmd.h"
#include "OxPasswordInfoCmd.h"
#include "OxReplyDrain.h"
#include "OxServer.h"
#include "OxSystem.h"
#include "PasswordHash.h"
#include "soak/KernelTables.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

using namespace DaemonTest;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A plain blocking loopback socket: half-closes, and reads only when asked.
class RawClient
{
public:
    RawClient() = default;
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    RawClient(RawClient &&other) noexcept
        : iFd(other.iFd)
    {
        other.iFd = -1;
    }
    ~RawClient()
    {
        if (iFd >= 0)
            ::close(iFd);
    }

    // From the loopback address 127.0.0.<iHost>.
    bool Connect(quint16 port, int iHost = 1)
    {
        iFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + quint32(iHost));
        if (iFd < 0 || ::bind(iFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout { 10, 0 };
        ::setsockopt(iFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        return ::connect(iFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }

    // False when the daemon closed the connection before all was taken.
    bool SendAll(const QByteArray &bytes)
    {
        qint64 iSent = 0;
        while (iSent < bytes.size()) {
            const ssize_t n = ::send(
                iFd, bytes.constData() + iSent, size_t(bytes.size() - iSent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            iSent += n;
        }
        return true;
    }

    void ShutdownWrite() { ::shutdown(iFd, SHUT_WR); }

    quint16 LocalPort() const
    {
        sockaddr_in address {};
        socklen_t length = sizeof address;
        return ::getsockname(iFd, reinterpret_cast<sockaddr *>(&address), &length) == 0
            ? ntohs(address.sin_port)
            : 0;
    }

    // Gone at once: the daemon's end is reset, not half-closed.
    void Reset()
    {
        const linger abortive { 1, 0 };
        ::setsockopt(iFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(iFd);
        iFd = -1;
    }

    // Reads until the text has come (bounded); what came is dropped.
    bool ReadUntil(const QByteArray &text, int iTimeoutMs)
    {
        QByteArray received;
        QDeadlineTimer deadline(iTimeoutMs);
        while (!received.contains(text) && !deadline.hasExpired()) {
            pollfd poller { iFd, POLLIN, 0 };
            if (::poll(&poller, 1, int(qMin<qint64>(deadline.remainingTime(), 200))) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(iFd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            received.append(buffer, n);
        }
        return received.contains(text);
    }

    // Everything until the daemon closes (or the time is up).
    QByteArray ReadToEnd(int iTimeoutMs, bool *pClosed = nullptr)
    {
        QByteArray received;
        QDeadlineTimer deadline(iTimeoutMs);
        bool bClosed = false;
        while (!deadline.hasExpired() && !bClosed) {
            pollfd poller { iFd, POLLIN, 0 };
            if (::poll(&poller, 1, int(qMin<qint64>(deadline.remainingTime(), 200))) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(iFd, buffer, sizeof buffer, 0);
            if (n <= 0)
                bClosed = true;
            else
                received.append(buffer, n);
        }
        if (pClosed)
            *pClosed = bClosed;
        return received;
    }

private:
    int iFd = -1;
};

QByteArray Repeat(const QByteArray &piece, int iCount)
{
    QByteArray bytes;
    bytes.reserve(piece.size() * iCount);
    for (int i = 0; i < iCount; ++i)
        bytes += piece;
    return bytes;
}

const QByteArray CONFIG_REQUEST = "<OxConfigCmd >\n</OxConfigCmd>\n\n";
const QByteArray TEST_REQUEST = "<OxTestCmd >\n</OxTestCmd>\n\n";

class HostileClientFixture
{
public:
    HostileClientFixture()
    {
        // Memory freed goes back at once, so the resident size shows what is held.
        const QString sanitizer = qEnvironmentVariable("ASAN_OPTIONS");
        process.SetEnvironmentValue(QStringLiteral("ASAN_OPTIONS"),
            sanitizer + (sanitizer.isEmpty() ? "" : ":")
                + QStringLiteral("quarantine_size_mb=0:allocator_release_to_os_interval_ms=0"));
    }

    quint16 Start() { return port = process.Start(2); }
    const QString &Output() { return process.Output(); }
    bool WaitForOutput(const QString &text, int iTimeoutMs = WAIT_MS)
    {
        return process.WaitForOutput(text, iTimeoutMs);
    }

    // Resident memory of the daemon in bytes, from the kernel.
    qint64 ResidentBytes() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.ProcessId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
        }
        return -1;
    }

    // The daemon's sockets of any kind, the listening one among them.
    int SocketCount() const
    {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(process.ProcessId()));
        int iCount = 0;
        for (const QString &entry : fds.entryList(QDir::NoDotAndDotDot | QDir::System)) {
            char target[256];
            const QByteArray path = fds.filePath(entry).toLocal8Bit();
            const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
            iCount += n > 0 && QByteArray(target, int(n)).startsWith("socket:") ? 1 : 0;
        }
        return iCount;
    }

    // Whether a new client's configuration request is answered (a few tries:
    // a client that just left may still hold its place).
    bool Serves()
    {
        for (int iTry = 0; iTry < 5; ++iTry) {
            TestClient other;
            OxConfigCmd request;
            if (other.Connect(port) && other.ExchangeAs<OxConfigCmd>(&request) != nullptr)
                return true;
            QTest::qWait(300);
        }
        return false;
    }

    DaemonProcess process;
    quint16 port = 0;
};

struct HostileCase
{
    const char *pName;
    // Does the harm; the clients it returns stay open until the checks are done.
    std::function<std::vector<RawClient>(HostileClientFixture &)> act;
    qint64 iMaxGrowth; // resident memory the daemon may gain
    const char *pLogged; // a line the daemon must log, or null
};

// The daemon inherits our descriptor limit.
int DaemonConnectionCap()
{
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return OxServer::ConnectionCapFor(OxServer::MAX_CONNECTIONS,
        limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : qint64(limit.rlim_cur));
}

// What one address may hold of that cap.
int DaemonPeerShare()
{
    const int iCap = DaemonConnectionCap();
    return std::max(1,
        (OxServer::MAX_CONNECTIONS_PER_PEER * iCap + OxServer::MAX_CONNECTIONS - 1)
            / OxServer::MAX_CONNECTIONS);
}

// Connections the daemon's listening socket holds that it has not taken yet,
// from the kernel's table.
int NotYetAccepted(quint16 port)
{
    const QByteArray portField
        = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    // Listening on every address: an IPv6 socket, unless there is no IPv6.
    for (const char *pTable : { "/proc/net/tcp6", "/proc/net/tcp" }) {
        QFile table(QString::fromLatin1(pTable));
        if (!table.open(QIODevice::ReadOnly))
            continue;
        // The listening sockets come first; the rest is read only as far as
        // needed (the file's size shows 0: read until nothing comes).
        for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // local address, remote address, state (0A: listening), tx:rx
            if (fields.size() > 4 && fields[1].endsWith(portField) && fields[3] == "0A")
                return fields[4].mid(fields[4].indexOf(':') + 1).toInt(nullptr, 16);
        }
    }
    return 0;
}

// Connects once the daemon has taken the connection before: the listen queue
// is one deep, and a dropped attempt is retried only after a second.
bool ConnectPaced(RawClient &client, quint16 port, int iHost)
{
    QDeadlineTimer deadline(WAIT_MS);
    while (NotYetAccepted(port) > 0 && !deadline.hasExpired())
        QThread::usleep(200);
    return client.Connect(port, iHost);
}

// Each one answered once before the next connects: the daemon's listen queue
// is one deep, and a dropped connection attempt is retried only after a second.
// They come from as many loopback addresses (127.0.0.2 on) as one address's
// share asks for.
std::vector<RawClient> Clients(quint16 port, int iCount)
{
    std::vector<RawClient> clients(static_cast<size_t>(iCount));
    const int iPerHost = DaemonPeerShare();
    for (size_t i = 0; i < clients.size(); ++i) {
        RawClient &client = clients[i];
        EXPECT_TRUE(client.Connect(port, 2 + int(i) / iPerHost));
        EXPECT_TRUE(client.SendAll(TEST_REQUEST));
        EXPECT_TRUE(client.ReadUntil("</OxTestCmd>", WAIT_MS));
    }
    return clients;
}

const HostileCase HOSTILE_CASES[] = {
    { "SizesClaimedButNeverSent",
        [](HostileClientFixture &fixture) {
            // Thirty nested blobs of 4 MiB each, announced in 865 bytes.
            const QByteArray sentence
                = "<OxMicrocodeCmd >\n" + Repeat("<OxBlob TextSize='4194304'>\n", 30);
            std::vector<RawClient> clients = Clients(fixture.port, 3);
            for (RawClient &client : clients)
                EXPECT_TRUE(client.SendAll(sentence));
            return clients;
        },
        40 * MiB, nullptr },
    { "TagWithEightyThousandAttributes",
        [](HostileClientFixture &fixture) {
            QByteArray tag = "<OxConfigCmd ";
            for (int i = 0; i < 80000; ++i)
                tag += 'a' + QByteArray::number(i) + "='' ";
            tag += "/>\n\n";
            std::vector<RawClient> clients = Clients(fixture.port, 1);
            EXPECT_TRUE(clients[0].SendAll(tag));
            bool bClosed = false;
            const QByteArray reply = clients[0].ReadToEnd(WAIT_MS, &bClosed);
            EXPECT_TRUE(bClosed);
            EXPECT_TRUE(reply.isEmpty());
            return clients;
        },
        40 * MiB, nullptr },
    { "ManyUnfinishedSentences",
        [](HostileClientFixture &fixture) {
            // Six clients, 7.5 MiB each, none of them ever ending its sentence.
            const QByteArray line = "<!-- " + QByteArray(64 * 1024, 'x') + " -->\n";
            const QByteArray body = "<OxConfigCmd >\n" + Repeat(line, 120);
            std::vector<RawClient> clients = Clients(fixture.port, 6);
            for (RawClient &client : clients)
                client.SendAll(body); // may be refused once the bound is passed
            return clients;
        },
        160 * MiB, "bytes of unfinished sentences held" },
    { "ConnectionsBeyondTheCap",
        [](HostileClientFixture &fixture) {
            std::vector<RawClient> clients = Clients(fixture.port, DaemonConnectionCap());
            RawClient extra;
            EXPECT_TRUE(extra.Connect(fixture.port));
            bool bClosed = false;
            extra.ReadToEnd(WAIT_MS, &bClosed);
            EXPECT_TRUE(bClosed) << "a connection above the cap stays open";
            // Those below the cap are served.
            EXPECT_TRUE(clients.front().SendAll(CONFIG_REQUEST));
            EXPECT_TRUE(clients.front().ReadToEnd(2000).contains("</OxConfigCmd>"));
            clients.pop_back(); // room for the check's own client
            return clients;
        },
        80 * MiB, "new connection(s) refused" },
    { "AttributesUnderNamesThatAreNoLetters",
        [](HostileClientFixture &fixture) {
            // U+3007 and U+3021 start XML names, though no letters: 80,000
            // attributes in one line, and 160,000 over three.
            QByteArray oneLine = "<\xe3\x80\x87 ";
            for (int i = 0; i < 80000; ++i)
                oneLine += 'a' + QByteArray::number(i) + "='' ";
            QByteArray threeLines = "<\xe3\x80\xa1 ";
            for (int i = 0; i < 160000; ++i)
                threeLines += 'a' + QByteArray::number(i) + (i % 53334 == 53333 ? "=''\n" : "='' ");
            std::vector<RawClient> clients = Clients(fixture.port, 2);
            clients[0].SendAll(oneLine + "/>\n\n");
            clients[1].SendAll(threeLines + "/>\n\n"); // refused before it all went
            for (RawClient &client : clients) {
                bool bClosed = false;
                EXPECT_TRUE(client.ReadToEnd(WAIT_MS, &bClosed).isEmpty());
                EXPECT_TRUE(bClosed);
            }
            return clients;
        },
        40 * MiB, nullptr },
    { "UnfinishedEventLogsOfEmptyEvents",
        [](HostileClientFixture &fixture) {
            // Eight clients, each an event log of 99,000 events in a line of
            // less than 1 MiB: little text, many objects (about 15 MiB each).
            const QByteArray body = "<OxEventLog>\n" + Repeat("<OxEvent/>", 99000) + "\n";
            std::vector<RawClient> clients = Clients(fixture.port, 8);
            for (RawClient &client : clients)
                client.SendAll(body); // may be refused once the bound is passed
            return clients;
        },
        128 * MiB, "bytes of unfinished sentences held" },
    { "IdleConnectionsFromOneAddressAndMore",
        [](HostileClientFixture &fixture) {
            // 300 from one address, then more from five others than the cap
            // leaves: none of them ever sends a byte.
            std::vector<RawClient> clients(300 + 5 * size_t(DaemonPeerShare()));
            for (size_t i = 0; i < clients.size(); ++i)
                EXPECT_TRUE(ConnectPaced(clients[i], fixture.port, i < 300 ? 1 : 3 + int(i % 5)));
            // A manager from another address asks at once and is served.
            RawClient manager;
            EXPECT_TRUE(manager.Connect(fixture.port, 2));
            EXPECT_TRUE(manager.SendAll(CONFIG_REQUEST));
            EXPECT_TRUE(manager.ReadUntil("</OxConfigCmd>", WAIT_MS));
            return clients;
        },
        80 * MiB, "that had sent nothing closed to make room" },
};

class HostileClientTest : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(HostileClientTest, DaemonStaysBoundedAndServesOthers)
{
    const HostileCase &hostile = GetParam();
    HostileClientFixture fixture;
    ASSERT_NE(fixture.Start(), 0) << fixture.Output().toStdString();
    ASSERT_TRUE(fixture.Serves());
    const qint64 iBefore = fixture.ResidentBytes();

    std::vector<RawClient> clients = hostile.act(fixture);
    if (hostile.pLogged) {
        EXPECT_TRUE(fixture.WaitForOutput(QString::fromLatin1(hostile.pLogged)))
            << fixture.Output().toStdString();
    }
    EXPECT_TRUE(fixture.Serves());
    const qint64 iGrowth = fixture.ResidentBytes() - iBefore;
    EXPECT_LT(iGrowth, hostile.iMaxGrowth) << "grew by " << iGrowth / MiB << " MiB";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileClientTest, ::testing::ValuesIn(HOSTILE_CASES),
    [](const ::testing::TestParamInfo<HostileCase> &info) {
        return std::string(info.param.pName);
    });

TEST(HalfClosedClientTest, RequestThenEndOfInputStillGetsItsReply)
{
    HostileClientFixture fixture;
    ASSERT_NE(fixture.Start(), 0) << fixture.Output().toStdString();
    int iAnswered = 0;
    constexpr int TRIALS = 20;
    for (int i = 0; i < TRIALS; ++i) {
        RawClient client;
        ASSERT_TRUE(client.Connect(fixture.port));
        // Two requests: the second still waits while the first is answered.
        ASSERT_TRUE(client.SendAll(CONFIG_REQUEST + CONFIG_REQUEST));
        client.ShutdownWrite();
        bool bClosed = false;
        const QByteArray reply = client.ReadToEnd(WAIT_MS, &bClosed);
        EXPECT_TRUE(bClosed);
        iAnswered += reply.count("</OxConfigCmd>") == 2 ? 1 : 0;
    }
    EXPECT_EQ(iAnswered, TRIALS);
}

// Polls what another process does, bounded; true once done() holds.
bool WaitUntil(const std::function<bool()> &done, int iTimeoutMs)
{
    QDeadlineTimer deadline(iTimeoutMs);
    while (!done() && !deadline.hasExpired())
        QThread::msleep(20);
    return done();
}

// A stored password makes every check a key derivation; fewer rounds than the
// daemon's own keep the tests quick, and a check still takes far longer than a
// request.
void StorePassword(const HostileClientFixture &fixture)
{
    DatabaseConnection pConfig
        = OpenConfigDatabase(QStringLiteral("hostile-setup"), fixture.process.WorkDir());
    ASSERT_TRUE(pConfig);
    ASSERT_TRUE(ExecuteStatement(pConfig.get(),
        QStringLiteral("INSERT INTO SystemInfo (Item, Value) VALUES ('Password', ?)"),
        { StoredText(PasswordHash::Create(QStringLiteral("s3cret-pw"), 20000)) }));
}

// A password check request as the wire carries it.
QByteArray PasswordSentence(const QString &password)
{
    OxPasswordInfoCmd command;
    command.SetPassword(password);
    QString text;
    QTextStream stream(&text);
    command.WriteXml(stream);
    stream << '\n';
    stream.flush();
    return text.toUtf8();
}

// Four clients guessing the password: another client's requests are answered
// while their checks run, each guesser's replies keep their order, and the
// guesses of one address slow down.
TEST(PasswordGuessTest, GuessesNeitherStallOthersNorGoFast)
{
    HostileClientFixture fixture;
    StorePassword(fixture);
    if (HasFatalFailure())
        return;
    ASSERT_NE(fixture.Start(), 0) << fixture.Output().toStdString();

    OxPasswordInfoCmd guess;
    guess.SetPassword(QStringLiteral("wrong"));
    OxConfigCmd request;
    std::vector<std::unique_ptr<TestClient>> guessers;
    for (int i = 0; i < 4; ++i) {
        guessers.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(guessers.back()->Connect(fixture.port));
    }
    // A guess and a request on each connection: the checks run side by side,
    // and a request is answered only after the guess before it.
    for (auto &pGuesser : guessers) {
        ASSERT_TRUE(pGuesser->connex.Send(&guess));
        ASSERT_TRUE(pGuesser->connex.Send(&request));
    }
    TestClient other;
    ASSERT_TRUE(other.Connect(fixture.port));
    EXPECT_NE(other.ExchangeAs<OxConfigCmd>(&request), nullptr);
    for (auto &pGuesser : guessers) {
        auto pRefused = pGuesser->WaitFor(OxObject::TYPE_PASSWORD_INFO_CMD);
        EXPECT_TRUE(IsReply(dynamic_cast<OxCommand *>(pRefused.get()), 2,
            QStringLiteral("Invalid password supplied.")));
        EXPECT_NE(pGuesser->WaitFor(OxObject::TYPE_CONFIG_CMD), nullptr);
    }

    // Four failures from this address: the next guess waits its turn. The
    // other client is served meanwhile, and the request sent after the guess
    // is not answered before it.
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(guessers[0]->connex.Send(&guess));
    ASSERT_TRUE(guessers[0]->connex.Send(&request));
    EXPECT_NE(other.ExchangeAs<OxConfigCmd>(&request), nullptr);
    EXPECT_EQ(guessers[0]->WaitFor(OxObject::TYPE_PASSWORD_INFO_CMD, 0), nullptr);
    EXPECT_EQ(guessers[0]->WaitFor(OxObject::TYPE_CONFIG_CMD, 0), nullptr);
    auto pLast = guessers[0]->WaitFor(OxObject::TYPE_PASSWORD_INFO_CMD);
    EXPECT_TRUE(IsReply(
        dynamic_cast<OxCommand *>(pLast.get()), 2, QStringLiteral("Invalid password supplied.")));
    EXPECT_GE(timer.elapsed(), OxPeerThrottle::DelayAfter(4) / 2);
    EXPECT_NE(guessers[0]->WaitFor(OxObject::TYPE_CONFIG_CMD), nullptr);
}

// A guess whose client resets the connection while the guess waits its turn:
// nobody is left to answer, so the daemon lets go of the connection at once
// instead of holding its socket until the turn comes.
TEST(PasswordGuessTest, GuesserGoneBeforeItsTurnHoldsNoSocket)
{
    HostileClientFixture fixture;
    StorePassword(fixture);
    if (HasFatalFailure())
        return;
    ASSERT_NE(fixture.Start(), 0) << fixture.Output().toStdString();
    const int iIdleSockets = fixture.SocketCount();

    // Six failures side by side: the next guess from here waits seconds.
    constexpr int GUESSES = 6;
    const QByteArray guess = PasswordSentence(QStringLiteral("wrong"));
    {
        std::vector<RawClient> guessers(GUESSES);
        for (RawClient &guesser : guessers) {
            ASSERT_TRUE(guesser.Connect(fixture.port));
            ASSERT_TRUE(guesser.SendAll(guess));
        }
        for (RawClient &guesser : guessers)
            EXPECT_TRUE(guesser.ReadUntil("<OxPasswordInfoCmd ", WAIT_MS));
    }
    ASSERT_GE(OxPeerThrottle::DelayAfter(GUESSES), 4000);
    ASSERT_TRUE(WaitUntil([&] { return fixture.SocketCount() == iIdleSockets; }, WAIT_MS));

    // Reset at once, or half-closed first (owed its reply) and reset later.
    for (const bool bHalfCloseFirst : { false, true }) {
        RawClient late;
        ASSERT_TRUE(late.Connect(fixture.port));
        ASSERT_TRUE(late.SendAll(guess));
        if (bHalfCloseFirst)
            late.ShutdownWrite();
        // The daemon takes the connection and reads the guess, which waits
        // its turn.
        ASSERT_TRUE(WaitUntil([&] { return fixture.SocketCount() > iIdleSockets; }, WAIT_MS));
        ASSERT_TRUE(WaitUntil(
            [&] {
                const QList<SoakTest::TcpEntry> table = SoakTest::TcpTable();
                const SoakTest::TcpEntry *pDaemonEnd
                    = SoakTest::FindEnd(table, fixture.port, late.LocalPort());
                return pDaemonEnd && pDaemonEnd->iReceiveQueue == 0;
            },
            WAIT_MS));
        late.Reset();
        QElapsedTimer gone;
        gone.start();
        EXPECT_TRUE(WaitUntil([&] { return fixture.SocketCount() == iIdleSockets; },
            OxReplyDrain::PEER_WATCH_MS + 1500))
            << (bHalfCloseFirst ? "half-closed first: " : "") << "the socket was held "
            << gone.elapsed() << " ms after the client reset it";
    }
    EXPECT_TRUE(fixture.Serves());
}

// Guesses whose clients reset the connection before their turn came give
// their turns back: after six failures and thirty such guesses from one
// address, the right password from that address is answered within the
// longest pause.
TEST(PasswordGuessTest, GoneGuessersDoNotDelayTheRightPassword)
{
    HostileClientFixture fixture;
    StorePassword(fixture);
    if (HasFatalFailure())
        return;
    ASSERT_NE(fixture.Start(), 0) << fixture.Output().toStdString();
    const int iIdleSockets = fixture.SocketCount();
    const QByteArray guess = PasswordSentence(QStringLiteral("wrong"));
    QElapsedTimer sixGuesses;
    sixGuesses.start();
    {
        std::vector<RawClient> guessers(6);
        for (RawClient &guesser : guessers) {
            ASSERT_TRUE(guesser.Connect(fixture.port));
            ASSERT_TRUE(guesser.SendAll(guess));
        }
        for (RawClient &guesser : guessers)
            EXPECT_TRUE(guesser.ReadUntil("<OxPasswordInfoCmd ", 2 * WAIT_MS));
    }
    // Six checks and the pauses between them: more than one check and the
    // pause the next attempt waits, however slow the machine.
    const qint64 iSixGuessesMs = sixGuesses.elapsed();
    for (int i = 0; i < 30; ++i) {
        RawClient gone;
        ASSERT_TRUE(ConnectPaced(gone, fixture.port, 1));
        ASSERT_TRUE(gone.SendAll(guess));
        gone.Reset();
    }
    // The last may still wait in the listen queue: every one taken and let
    // go of. The queue is read first, so that one taken between the two
    // readings is not missed.
    ASSERT_TRUE(WaitUntil(
        [&] { return NotYetAccepted(fixture.port) == 0 && fixture.SocketCount() == iIdleSockets; },
        WAIT_MS));

    TestClient admin;
    ASSERT_TRUE(admin.Connect(fixture.port));
    OxPasswordInfoCmd right;
    right.SetPassword(QStringLiteral("s3cret-pw"));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(admin.connex.Send(&right));
    // Had the gone guesses kept their turns: thirty pauses of up to 30 s;
    // had only the longest wait been bounded: 30 s.
    auto pReply = admin.WaitFor(OxObject::TYPE_PASSWORD_INFO_CMD, 3 * OxPeerThrottle::MAX_DELAY_MS);
    ASSERT_NE(pReply, nullptr) << "no answer after " << timer.elapsed() << " ms";
    EXPECT_TRUE(IsReply(
        dynamic_cast<OxCommand *>(pReply.get()), 0, QStringLiteral("Valid password supplied.")));
    EXPECT_LT(timer.elapsed(), OxPeerThrottle::DelayAfter(6) + iSixGuessesMs)
        << "the six guesses took " << iSixGuessesMs << " ms";
}

} // namespace
