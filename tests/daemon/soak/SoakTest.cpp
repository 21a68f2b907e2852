// Soak: the real OxDaemon program of this build (sanitised in the test
// build) on emulated boxes for 30 seconds under 50 loopback clients, some
// asking what a manager asks and some sending what no manager should, while
// oxboxsim pulls and inserts drives. Afterwards the daemon must still answer,
// have logged every drive change, hold no connection or descriptor more than
// before, and end cleanly with nothing reported by the sanitizers.

#include "DaemonTestSupport.h"

#include "EmulatedStateFile.h"
#include "OxBox.h"
#include "OxCharCodes.h"
#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxNotifyEvent.h"
#include "OxPasswordInfoCmd.h"
#include "OxPeerThrottle.h"
#include "OxPhysDrive.h"
#include "OxScanDevicesCmd.h"
#include "OxServer.h"
#include "OxSystem.h"
#include "OxTestCmd.h"
#include "OxXmlProcessor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <iostream>
#include <map>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace DaemonTest;

namespace {

const QString DAEMON = QStringLiteral(OX_BINARY_DIR "/daemon/OxDaemon");
const QString BOXSIM = QStringLiteral(OX_BINARY_DIR "/HardwareInterface/oxboxsim");
const QString PASSWORD = QStringLiteral("soak-password");

constexpr int SOAK_MS = 30000;
constexpr int NUM_BOXES = 4;
constexpr int DRIVES_PER_BOX = 5;
constexpr int NUM_CLIENTS = 50;

// Bounds of every wait. The daemon listens with a backlog of one, so a
// connect can take several of the kernel's SYN retries (1 s, 3 s, 7 s).
constexpr int CONNECT_MS = 10000;
constexpr int REPLY_MS = 15000;
constexpr int CLOSE_MS = 15000;
// Once a request or a refused sentence is seen delivered to the daemon's
// end, the daemon has this long to answer or close.
constexpr int GRACE_MS = 5000;
// Half the password checks are wrong, all from one address: a check may wait
// its turn behind the failures before it.
constexpr int PASSWORD_TURN_MS = int(OxPeerThrottle::MAX_DELAY_MS);
constexpr int CHANGE_SEEN_MS = 20000;
constexpr int DRAIN_MS = CONNECT_MS + REPLY_MS + GRACE_MS + PASSWORD_TURN_MS + 5000;
constexpr int IDLE_MS = 15000;
constexpr int REQUESTS_PER_CONNECTION = 3;
constexpr int TCP_LISTEN = 10;

QString BoxSerial(int iBox)
{
    return QStringLiteral("SOAKBOX") + QString::number(iBox);
}

QString DriveSerial(int iBox, int iSlot)
{
    // As JbodSpec names them.
    return BoxSerial(iBox) + QLatin1Char('-') + QString::number(iSlot);
}

QString SentenceText(OxObject *pObject)
{
    QString text;
    QTextStream stream(&text);
    pObject->WriteXml(stream);
    stream << '\n';
    stream.flush();
    return text;
}

// ---- what the clients do -----------------------------------------------------------

enum class Act {
    Watch, // stays connected and keeps the latest status broadcast
    // What a manager sends; each needs its reply.
    RequestConfig,
    RequestEventLog,
    RequestScan,
    CheckPassword,
    // Refused sentences; the daemon must close the connection.
    BadXml,
    UnknownRoot,
    DeepNesting,
    Doctype,
    InvalidUtf8,
    LongLine, // a line over the 1 MiB limit
    HugeSentence, // lines under the limit, over 8 MiB together
    // The client goes first.
    Truncated, // part of a sentence, then gone
    HangUp, // a whole request, gone before the reply
    Silent, // connects and goes without a word
};

struct ActMix
{
    Act eAct;
    int iClients;
    const char *pName;
};

// 20 well-behaved clients (the watcher among them), 30 others.
const ActMix MIX[] = {
    { Act::Watch, 1, "watch" },
    { Act::RequestConfig, 6, "configuration request" },
    { Act::RequestEventLog, 5, "event-log request" },
    { Act::RequestScan, 2, "scan request" },
    { Act::CheckPassword, 6, "password check" },
    { Act::BadXml, 3, "malformed XML" },
    { Act::UnknownRoot, 2, "unknown root element" },
    { Act::DeepNesting, 2, "nesting too deep" },
    { Act::Doctype, 2, "DTD" },
    { Act::InvalidUtf8, 2, "invalid UTF-8" },
    { Act::LongLine, 3, "line over 1 MiB" },
    { Act::HugeSentence, 2, "sentence over 8 MiB" },
    { Act::Truncated, 6, "truncated sentence" },
    { Act::HangUp, 4, "gone before the reply" },
    { Act::Silent, 4, "silent" },
};

bool IsRequest(Act eAct)
{
    return eAct == Act::RequestConfig || eAct == Act::RequestEventLog || eAct == Act::RequestScan
        || eAct == Act::CheckPassword;
}

bool IsRefused(Act eAct)
{
    return eAct >= Act::BadXml && eAct <= Act::HugeSentence;
}

// What every client adds to: counts by name and the first failures.
struct Tally
{
    QMap<QString, int> counts;
    QStringList failures;

    void Count(const QString &what) { ++counts[what]; }
    void Fail(const QString &what)
    {
        ++counts[QStringLiteral("FAILED ") + what];
        if (failures.size() < 20)
            failures << what;
    }
    int Get(const QString &what) const { return counts.value(what); }
    QString Summary() const
    {
        QString text;
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
            text += QStringLiteral("  %1: %2\n").arg(it.key()).arg(it.value());
        return text;
    }
};

QByteArray RefusedPayload(Act eAct, QRandomGenerator &random)
{
    switch (eAct) {
    case Act::BadXml:
        return "<OxConfigCmd Result=\"0\" <<< =/>\n\n";
    case Act::UnknownRoot:
        return "<NoSuchCommand Result=\"0\"/>\n\n";
    case Act::DeepNesting:
        return "<OxConfigCmd>\n" + QByteArray("<a>").repeated(40) + "\n";
    case Act::Doctype:
        return "<!DOCTYPE OxConfigCmd [<!ENTITY e \"x\">]>\n<OxConfigCmd/>\n\n";
    case Act::InvalidUtf8:
        return "<OxConfigCmd ExecInfo=\"\xff\xfe\xc3\x28\"/>\n\n";
    case Act::LongLine: {
        QByteArray line = "<OxConfigCmd ExecInfo=\"" + QByteArray(1100 * 1024, 'a');
        // With or without its line end: both are over the limit.
        if (random.bounded(2))
            line += "\"/>\n";
        return line;
    }
    case Act::HugeSentence: {
        QByteArray text = "<OxConfigCmd>\n";
        const QByteArray comment = "<!--" + QByteArray(512 * 1024, 'c') + "-->\n";
        text += comment.repeated(17);
        return text;
    }
    default:
        return QByteArray();
    }
}

std::unique_ptr<OxObject> NewRequest(Act eAct, int iRound)
{
    switch (eAct) {
    case Act::RequestConfig:
        return std::make_unique<OxConfigCmd>();
    case Act::RequestEventLog:
        return std::make_unique<OxEventLogCmd>();
    case Act::RequestScan:
        return std::make_unique<OxScanDevicesCmd>();
    case Act::CheckPassword: {
        auto pCommand = std::make_unique<OxPasswordInfoCmd>();
        pCommand->SetPassword(iRound % 2 ? QStringLiteral("not-the-password") : PASSWORD);
        return pCommand;
    }
    default:
        return nullptr;
    }
}

int BoxCount(const OxCommand *pCommand)
{
    const auto *pSystem = dynamic_cast<const OxSystem *>(pCommand->GetObject());
    return pSystem ? int(pSystem->GetNumBoxes()) : -1;
}

// ---- TCP sockets as the kernel lists them ------------------------------------------------

struct TcpEntry
{
    quint16 localPort = 0;
    quint16 remotePort = 0;
    int iState = 0; // 1 established, 8 close-wait, 10 listening, ...
    qint64 iSendQueue = 0; // sent, not yet acknowledged
    qint64 iReceiveQueue = 0; // received, not yet read
    QByteArray inode; // "0" while no process holds the socket
};

quint16 HexPort(const QByteArray &address)
{
    return quint16(address.mid(address.lastIndexOf(':') + 1).toUInt(nullptr, 16));
}

// Every TCP socket of this machine's network namespace, IPv4 and IPv6.
QList<TcpEntry> TcpTable()
{
    QList<TcpEntry> entries;
    for (const char *table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        QFile file { QString::fromLatin1(table) };
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            // sl local remote state tx:rx tr:when retransmits uid timeout inode
            const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
            if (fields.size() < 10)
                continue;
            const QList<QByteArray> queues = fields.at(4).split(':');
            entries.append({ HexPort(fields.at(1)), HexPort(fields.at(2)),
                int(fields.at(3).toUInt(nullptr, 16)), queues.value(0).toLongLong(nullptr, 16),
                queues.value(1).toLongLong(nullptr, 16), fields.at(9) });
        }
    }
    return entries;
}

const TcpEntry *FindEnd(const QList<TcpEntry> &table, quint16 localPort, quint16 remotePort)
{
    for (const TcpEntry &entry : table) {
        if (entry.localPort == localPort && entry.remotePort == remotePort)
            return &entry;
    }
    return nullptr;
}

// One client: rounds of connect, act, close, pause, until the soak ends.
// Everything runs on the test's thread, in its event loop.
class SoakClient : public QObject
{
public:
    SoakClient(Act eAct, const QString &name, int iIndex, quint16 port,
        const QDeadlineTimer &soakEnd, Tally &tally)
        : eAct(eAct)
        , strName(name)
        , port(port)
        , soakEnd(soakEnd)
        , tally(tally)
        , random(quint32(iIndex) * 7919u + 17u)
    {
        phaseTimer.setSingleShot(true);
        connect(&phaseTimer, &QTimer::timeout, this, [this] { PhaseTimedOut(); });
    }

    ~SoakClient() override { DropSocket(true); }

    void Start(int iDelayMs)
    {
        QTimer::singleShot(iDelayMs, this, [this] { BeginRound(); });
    }
    // The watcher has no rounds: it goes when told.
    void Stop()
    {
        if (eAct == Act::Watch && !bFinished) {
            DropSocket(false);
            bFinished = true;
        }
    }
    bool IsFinished() const { return bFinished; }
    bool IsWatching() const { return eAct == Act::Watch && ePhase == Phase::Awaiting; }
    // The system of the latest status broadcast (the watcher's).
    const OxSystem *LatestBroadcast() const
    {
        return pBroadcast ? dynamic_cast<const OxSystem *>(pBroadcast->GetObject()) : nullptr;
    }

private:
    enum class Phase { Idle, Connecting, Awaiting, Closing };

    void BeginRound()
    {
        if (soakEnd.hasExpired() && eAct != Act::Watch) {
            bFinished = true;
            return;
        }
        ++iRound;
        iSent = 0;
        DropSocket(false); // a round ended twice must not leave its socket wired to us
        pSocket = new QTcpSocket(this);
        pParser = new OxXmlProcessor(this);
        connect(pSocket, &QTcpSocket::connected, this, [this] { Connected(); });
        connect(pSocket, &QTcpSocket::disconnected, this, [this] { Disconnected(); });
        connect(pSocket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { SocketFailed(); });
        connect(pSocket, &QTcpSocket::readyRead, this, [this] {
            if (pParser)
                pParser->ReadFromSocket(pSocket);
        });
        connect(pParser, &OxXmlProcessor::SentenceReady, this,
            [this](OxObject *pObject) { SentenceReady(std::unique_ptr<OxObject>(pObject)); });
        connect(pParser, &OxXmlProcessor::Error, this, [this](int) {
            tally.Fail(strName + QStringLiteral(": a sentence of the daemon did not parse"));
        });
        ePhase = Phase::Connecting;
        phaseTimer.start(CONNECT_MS);
        pSocket->connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    void Connected()
    {
        tally.Count(strName + QStringLiteral(": connected"));
        if (eAct == Act::Watch) {
            // Asks once, as a manager does: a connection that never sends a
            // whole sentence is closed.
            OxTestCmd hello;
            pSocket->write(SentenceText(&hello).toUtf8());
            ePhase = Phase::Awaiting;
            phaseTimer.stop();
        } else if (IsRequest(eAct)) {
            SendNextRequest();
        } else if (IsRefused(eAct)) {
            pSocket->write(RefusedPayload(eAct, random));
            ePhase = Phase::Closing;
            bGrace = false;
            phaseTimer.start(CLOSE_MS);
        } else {
            GoFirst();
        }
    }

    void SendNextRequest()
    {
        if (iSent == REQUESTS_PER_CONNECTION || soakEnd.hasExpired()) {
            EndRound(true, 100 + int(random.bounded(300)));
            return;
        }
        ++iSent;
        std::unique_ptr<OxObject> pRequest = NewRequest(eAct, iRound + iSent);
        bRightPassword = (iRound + iSent) % 2 == 0;
        pSocket->write(SentenceText(pRequest.get()).toUtf8());
        ePhase = Phase::Awaiting;
        bGrace = false;
        phaseTimer.start(REPLY_MS);
    }

    // The client goes first: mid-sentence, right after a request, or at once.
    void GoFirst()
    {
        int iDelay = int(random.bounded(200));
        if (eAct == Act::Truncated) {
            OxConfigCmd request;
            const QByteArray whole = SentenceText(&request).toUtf8();
            pSocket->write(whole.left(1 + int(random.bounded(whole.size() - 2))));
        } else if (eAct == Act::HangUp) {
            std::unique_ptr<OxObject> pRequest
                = NewRequest(iRound % 4 ? Act::RequestConfig : Act::RequestScan, 0);
            pSocket->write(SentenceText(pRequest.get()).toUtf8());
            pSocket->flush();
            iDelay = 0;
        }
        ePhase = Phase::Closing;
        QTimer::singleShot(iDelay, pSocket, [this] {
            tally.Count(strName + QStringLiteral(": went first"));
            EndRound(iRound % 2 == 0, 100 + int(random.bounded(300)));
        });
    }

    void SentenceReady(std::unique_ptr<OxObject> pObject)
    {
        auto *pCommand = dynamic_cast<OxCommand *>(pObject.get());
        if (eAct == Act::Watch) {
            if (pCommand && pCommand->GetType() == OxObject::TYPE_CONFIG_CMD) {
                pBroadcast.reset(pCommand);
                pObject.release();
                tally.Count(strName + QStringLiteral(": broadcasts"));
            }
            return;
        }
        if (ePhase != Phase::Awaiting || !pCommand || !IsReply(pCommand))
            return; // a status broadcast
        phaseTimer.stop();
        if (bGrace)
            tally.Count(
                strName + QStringLiteral(": answered once the listen queue let it through"));
        if (IsGoodReply(pCommand))
            tally.Count(strName + QStringLiteral(": answered"));
        else
            tally.Fail(strName
                + QStringLiteral(": wrong reply, result %1 '%2'")
                      .arg(pCommand->GetResult())
                      .arg(pCommand->GetExecInfo()));
        SendNextRequest();
    }

    bool IsReply(const OxCommand *pCommand) const
    {
        switch (eAct) {
        case Act::RequestConfig:
            // Broadcasts carry no message.
            return pCommand->GetType() == OxObject::TYPE_CONFIG_CMD
                && !pCommand->GetExecInfo().isEmpty();
        case Act::RequestEventLog:
            return pCommand->GetType() == OxObject::TYPE_EVENT_LOG_CMD;
        case Act::RequestScan:
            return pCommand->GetType() == OxObject::TYPE_SCAN_DEVICES_CMD;
        case Act::CheckPassword:
            return pCommand->GetType() == OxObject::TYPE_PASSWORD_INFO_CMD;
        default:
            return false;
        }
    }

    bool IsGoodReply(const OxCommand *pCommand) const
    {
        switch (eAct) {
        case Act::RequestConfig:
        case Act::RequestScan:
            return pCommand->GetResult() == OxCommand::RESULT_SUCCESS
                && BoxCount(pCommand) == NUM_BOXES;
        case Act::RequestEventLog:
            return pCommand->GetResult() == OxCommand::RESULT_SUCCESS
                && dynamic_cast<const OxEventLog *>(pCommand->GetObject());
        case Act::CheckPassword:
            return pCommand->GetResult()
                == (bRightPassword ? OxCommand::RESULT_SUCCESS : OxCommand::RESULT_RESTRICTED);
        default:
            return false;
        }
    }

    void Disconnected()
    {
        switch (ePhase) {
        case Phase::Closing:
            if (IsRefused(eAct)) {
                if (bGrace) {
                    tally.Count(
                        strName + QStringLiteral(": closed once the listen queue let it through"));
                }
                tally.Count(strName + QStringLiteral(": closed by the daemon"));
                EndRound(false, 200 + int(random.bounded(400)));
            }
            return;
        case Phase::Awaiting:
        case Phase::Connecting:
            tally.Fail(strName + QStringLiteral(": the daemon closed a well-behaved connection"));
            EndRound(false, 500);
            return;
        case Phase::Idle:
            return;
        }
    }

    void SocketFailed()
    {
        if (ePhase == Phase::Connecting && pSocket->state() == QAbstractSocket::UnconnectedState) {
            tally.Count(strName + QStringLiteral(": connect failed, retried"));
            EndRound(false, 300);
        }
        // Anything else ends in Disconnected.
    }

    void PhaseTimedOut()
    {
        switch (ePhase) {
        case Phase::Connecting:
            // The listen queue of one drops connects; the kernel retries.
            tally.Count(strName + QStringLiteral(": connect timed out, retried"));
            EndRound(false, 300);
            return;
        case Phase::Awaiting:
        case Phase::Closing:
            WaitedInVain();
            return;
        case Phase::Idle:
            return;
        }
    }

    // A connection that is complete on our side may not be so on the
    // daemon's: while its listen queue of one is full the kernel drops the
    // handshake's last step and what follows it (SYN cookies), and our bytes
    // come through only with a retransmission, after a backoff that grows to
    // tens of seconds. What is still on its way is not held against the
    // daemon; from the moment it is seen delivered the daemon has GRACE_MS.
    void WaitedInVain()
    {
        const QList<TcpEntry> table = TcpTable();
        const TcpEntry *pOurs = FindEnd(table, pSocket->localPort(), port);
        const TcpEntry *pTheirs = FindEnd(table, port, pSocket->localPort());
        const bool bDelivered = pOurs && pOurs->iSendQueue == 0 && pTheirs && pTheirs->inode != "0";
        if (!bDelivered) {
            tally.Count(strName + QStringLiteral(": held up by the listen queue"));
        } else if (!bGrace) {
            bGrace = true;
            phaseTimer.start(GRACE_MS + (eAct == Act::CheckPassword ? PASSWORD_TURN_MS : 0));
            return;
        } else if (ePhase == Phase::Awaiting) {
            tally.Fail(strName
                + QStringLiteral(": no reply %1 ms after the daemon took the request")
                      .arg(GRACE_MS));
        } else {
            tally.Fail(strName
                + QStringLiteral(": refused connection still open %1 ms after the daemon took "
                                 "the sentence")
                      .arg(GRACE_MS));
        }
        EndRound(false, 300);
    }

    void EndRound(bool bGraceful, int iPauseMs)
    {
        DropSocket(bGraceful);
        if (eAct == Act::Watch) {
            bFinished = true;
            return;
        }
        if (eAct == Act::HugeSentence || eAct == Act::RequestScan)
            iPauseMs += 1000;
        if (soakEnd.hasExpired()) {
            bFinished = true;
            return;
        }
        QTimer::singleShot(iPauseMs, this, [this] { BeginRound(); });
    }

    // We may be inside one of the socket's or parser's notifications.
    void DropSocket(bool bGraceful)
    {
        phaseTimer.stop();
        ePhase = Phase::Idle;
        if (pSocket) {
            pSocket->disconnect(this);
            if (bGraceful)
                pSocket->disconnectFromHost();
            else
                pSocket->abort();
            pSocket->deleteLater();
            pSocket = nullptr;
        }
        if (pParser) {
            pParser->disconnect(this);
            pParser->deleteLater();
            pParser = nullptr;
        }
    }

    const Act eAct;
    const QString strName;
    const quint16 port;
    const QDeadlineTimer soakEnd;
    Tally &tally;
    QRandomGenerator random;
    QTimer phaseTimer;
    QTcpSocket *pSocket = nullptr; // child
    OxXmlProcessor *pParser = nullptr; // child
    Phase ePhase = Phase::Idle;
    int iRound = 0;
    int iSent = 0;
    bool bRightPassword = false;
    bool bGrace = false; // the daemon's end has what we sent; waiting GRACE_MS more
    bool bFinished = false;
    std::unique_ptr<OxCommand> pBroadcast;
};

// ---- drive changes -------------------------------------------------------------------

struct DriveChange
{
    int iBox;
    int iSlot;
    bool bPulled;
};

// Pulls and inserts drives with oxboxsim, one change at a time: the next
// starts once the watcher's broadcasts show the last one, since the daemon
// cannot see a change undone before its next refresh.
class DriveChanger : public QObject
{
public:
    DriveChanger(const QString &boxDir, const SoakClient &watcher, const QDeadlineTimer &soakEnd,
        Tally &tally)
        : strBoxDir(boxDir)
        , watcher(watcher)
        , soakEnd(soakEnd)
        , tally(tally)
    {
        connect(
            &tool, &QProcess::finished, this, [this](int iExitCode, QProcess::ExitStatus eStatus) {
                ToolFinished(iExitCode, eStatus);
            });
        connect(&poll, &QTimer::timeout, this, [this] { CheckSeen(); });
    }

    ~DriveChanger() override
    {
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(CLOSE_MS);
        }
    }

    void Start(int iDelayMs)
    {
        QTimer::singleShot(iDelayMs, this, [this] { Next(); });
    }
    // One change after the soak: its broadcast reaches every connection the
    // daemon still holds, so those whose client is gone end.
    void OneMore()
    {
        bFinished = false;
        bOneMore = true;
        Next();
    }
    bool IsFinished() const { return bFinished; }
    const std::vector<DriveChange> &Changes() const { return changes; }

private:
    // Two slots of two boxes at a time: pull both, insert both.
    DriveChange Plan(int iStep) const
    {
        const int iGroup = iStep / 4;
        const bool bSecond = iStep % 2 == 1;
        const int iBox = (2 * iGroup + (bSecond ? 1 : 0)) % NUM_BOXES;
        const int iSlot = (iGroup + (bSecond ? 2 : 0)) % DRIVES_PER_BOX;
        return { iBox, iSlot, iStep % 4 < 2 };
    }

    void Next()
    {
        if (soakEnd.hasExpired() && !bOneMore) {
            bFinished = true;
            return;
        }
        bOneMore = false;
        current = Plan(int(changes.size()));
        tool.start(BOXSIM,
            { current.bPulled ? QStringLiteral("pull") : QStringLiteral("insert"),
                strBoxDir + QStringLiteral("/box%1.img").arg(current.iBox),
                QString::number(current.iSlot) });
    }

    void ToolFinished(int iExitCode, QProcess::ExitStatus eStatus)
    {
        if (eStatus != QProcess::NormalExit || iExitCode != 0) {
            tally.Fail(QStringLiteral("oxboxsim failed: ")
                + QString::fromLocal8Bit(tool.readAllStandardError()));
            bFinished = true;
            return;
        }
        changes.push_back(current);
        changeTimer.start();
        poll.start(100);
    }

    void CheckSeen()
    {
        const OxSystem *pSystem = watcher.LatestBroadcast();
        const OxBox *pBox
            = pSystem ? pSystem->FindBoxBySerialNumber(BoxSerial(current.iBox)) : nullptr;
        const OxPhysDrive *pDrive = pBox ? pBox->GetDrive(current.iSlot) : nullptr;
        if (pDrive && pDrive->IsPluggedIn() != current.bPulled) {
            poll.stop();
            tally.Count(QStringLiteral("drive changes broadcast"));
            QTimer::singleShot(300, this, [this] { Next(); });
        } else if (changeTimer.elapsed() > CHANGE_SEEN_MS) {
            poll.stop();
            tally.Fail(
                QStringLiteral("no broadcast showed drive %1 %2 within %3 ms")
                    .arg(DriveSerial(current.iBox, current.iSlot),
                        current.bPulled ? QStringLiteral("pulled") : QStringLiteral("inserted"))
                    .arg(CHANGE_SEEN_MS));
            bFinished = true;
        }
    }

    const QString strBoxDir;
    const SoakClient &watcher;
    const QDeadlineTimer soakEnd;
    Tally &tally;
    QProcess tool;
    QTimer poll;
    QElapsedTimer changeTimer;
    DriveChange current {};
    std::vector<DriveChange> changes;
    bool bFinished = false;
    bool bOneMore = false;
};

// ---- the daemon's process, seen from /proc ----------------------------------------------

QStringList FdTargets(qint64 pid)
{
    QStringList targets;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &entry : QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::System)) {
        char buffer[4096];
        const QByteArray path = (fdDir + QLatin1Char('/') + entry).toLocal8Bit();
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer - 1);
        if (length > 0)
            targets << QString::fromLocal8Bit(buffer, int(length));
    }
    return targets;
}

// Descriptors by what they lead to; sockets and pipes by kind, SQLite's
// transient journal files left out.
QMap<QString, int> FdSummary(qint64 pid)
{
    static const QRegularExpression transient(QStringLiteral("-(journal|wal|shm)$"));
    static const QRegularExpression kind(QStringLiteral("^(socket|pipe):\\[\\d+\\]$"));
    QMap<QString, int> summary;
    for (const QString &target : FdTargets(pid)) {
        const QRegularExpressionMatch match = kind.match(target);
        if (match.hasMatch())
            ++summary[match.captured(1)];
        else if (!transient.match(target).hasMatch())
            ++summary[target];
    }
    return summary;
}

QString Describe(const QMap<QString, int> &summary)
{
    QString text;
    for (auto it = summary.constBegin(); it != summary.constEnd(); ++it)
        text += QStringLiteral("%1 x%2; ").arg(it.key()).arg(it.value());
    return text;
}

// The daemon's TCP connections: its sockets in any state but listening.
QList<TcpEntry> DaemonConnections(qint64 pid)
{
    QSet<QByteArray> inodes;
    static const QRegularExpression socket(QStringLiteral("^socket:\\[(\\d+)\\]$"));
    for (const QString &target : FdTargets(pid)) {
        const QRegularExpressionMatch match = socket.match(target);
        if (match.hasMatch())
            inodes.insert(match.captured(1).toLatin1());
    }
    QList<TcpEntry> connections;
    for (const TcpEntry &entry : TcpTable()) {
        if (entry.iState != TCP_LISTEN && inodes.contains(entry.inode))
            connections.append(entry);
    }
    return connections;
}

QString Describe(const QList<TcpEntry> &connections)
{
    const QList<TcpEntry> table = TcpTable();
    QString text;
    for (const TcpEntry &entry : connections) {
        const TcpEntry *pPeer = FindEnd(table, entry.remotePort, entry.localPort);
        text += QStringLiteral("port %1: state %2, %3 unread; the client's end: %4\n")
                    .arg(entry.remotePort)
                    .arg(entry.iState)
                    .arg(entry.iReceiveQueue)
                    .arg(pPeer ? QStringLiteral("state %1").arg(pPeer->iState)
                               : QStringLiteral("gone"));
    }
    return text;
}

// Runs the event loop until done() or the time is up; done() at the end.
bool SpinUntil(const std::function<bool()> &done, int iTimeoutMs)
{
    QDeadlineTimer deadline(iTimeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

struct EventRow
{
    QString box;
    QString drive;
    QString message;
};

// ---- the test ------------------------------------------------------------------------------

class Soak : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        strBoxDir = dir.filePath(QStringLiteral("boxes"));
        ASSERT_TRUE(QDir().mkpath(strBoxDir));
        for (int i = 0; i < NUM_BOXES; ++i) {
            EmulatedBoxState state;
            QString error;
            ASSERT_TRUE(state.GetChip().Build(JbodSpec(BoxSerial(i), DRIVES_PER_BOX), &error))
                << error.toStdString();
            ASSERT_TRUE(EmulatedStateFile::Create(
                strBoxDir + QStringLiteral("/box%1.img").arg(i), state, false, &error))
                << error.toStdString();
        }
    }

    void TearDown() override
    {
        // Whatever failed, nothing started here outlives the test.
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(WAIT_MS);
        }
    }

    // The port of the daemon's "listening on port" line; 0 when it did not
    // start.
    quint16 StartDaemon()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OXDAEMON_DEVICES"), QStringLiteral("emu:") + strBoxDir);
        environment.insert(QStringLiteral("OXDAEMON_PORT"), QStringLiteral("0"));
        environment.insert(QStringLiteral("OXDAEMON_DEFAULT_PASSWORD"), PASSWORD);
        daemon.setProcessEnvironment(environment);
        daemon.setWorkingDirectory(dir.path());
        // Files, not pipes: nothing has to drain them while the test spins.
        daemon.setStandardOutputFile(dir.filePath(QStringLiteral("stdout.txt")));
        daemon.setStandardErrorFile(dir.filePath(QStringLiteral("stderr.txt")));
        daemon.start(DAEMON,
            { QStringLiteral("-e"), QStringLiteral("-polling-time"), QStringLiteral("500"),
                QStringLiteral("-num-skip-cycles"), QStringLiteral("1"),
                QStringLiteral("-num-devices-to-scan"), QString::number(NUM_BOXES + 2) });
        if (!daemon.waitForStarted(WAIT_MS))
            return 0;
        static const QRegularExpression listening(
            QStringLiteral("listening on port (\\d+)\\.\\.\\."));
        QDeadlineTimer deadline(WAIT_MS);
        while (!deadline.hasExpired() && daemon.state() == QProcess::Running) {
            const QRegularExpressionMatch match
                = listening.match(ReadFile(QStringLiteral("stdout.txt")));
            if (match.hasMatch())
                return quint16(match.captured(1).toUInt());
            daemon.waitForFinished(50);
        }
        return 0;
    }

    QString ReadFile(const QString &name) const
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    // Drive events mailed every time (to nobody: no sender, so nothing is
    // posted), everything else never; each raised drive event leaves its
    // "Sent Email for" row.
    void StoreDriveEventsOnly(quint16 port)
    {
        TestClient setup;
        ASSERT_TRUE(setup.Connect(port));
        OxPasswordInfoCmd login;
        login.SetPassword(PASSWORD);
        auto pLogin = setup.ExchangeAs<OxCommand>(&login);
        ASSERT_TRUE(IsReply(
            pLogin.get(), OxCommand::RESULT_SUCCESS, QStringLiteral("Valid password supplied.")));
        OxEmailNotifyCmd settings;
        for (unsigned uiType = 0; uiType < OxNotifyEvent::EVENT_UNKNOWN; ++uiType) {
            const bool bDrive = uiType == OxNotifyEvent::EVENT_DRIVE_UNPLUGGED
                || uiType == OxNotifyEvent::EVENT_DRIVE_INSERTED
                || uiType == OxNotifyEvent::EVENT_DRIVE_REINSERTED
                || uiType == OxNotifyEvent::EVENT_NEW_DRIVE_INSERTED;
            settings.SetEvent(new OxNotifyEvent(uiType, QStringLiteral("$B $DS"),
                bDrive ? OxNotifyEvent::SCHEDULE_ALWAYS : OxNotifyEvent::SCHEDULE_NEVER));
        }
        auto pStored = setup.ExchangeAs<OxCommand>(&settings);
        ASSERT_NE(pStored, nullptr);
        ASSERT_EQ(pStored->GetResult(), unsigned(OxCommand::RESULT_SUCCESS))
            << pStored->GetExecInfo().toStdString();
    }

    std::vector<EventRow> ReadEvents()
    {
        std::vector<EventRow> rows;
        const QString connection = QStringLiteral("soak-events");
        {
            QSqlDatabase database
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            database.setDatabaseName(dir.filePath(QStringLiteral("Ox_Events.db")));
            database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (database.open()) {
                QSqlQuery query(database);
                if (query.exec(QStringLiteral(
                        "SELECT BoxSN, DriveSN, Message FROM Events ORDER BY rowid"))) {
                    while (query.next()) {
                        rows.push_back({ DecodeCharCodes(query.value(0).toString()),
                            DecodeCharCodes(query.value(1).toString()),
                            DecodeCharCodes(query.value(2).toString()) });
                    }
                }
            }
            database.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return rows;
    }

    QTemporaryDir dir;
    QString strBoxDir;
    QProcess daemon;
};

// Rows with the message; a null box or drive matches any.
int CountRows(const std::vector<EventRow> &rows, const QString &box, const QString &drive,
    const QString &message)
{
    int iCount = 0;
    for (const EventRow &row : rows) {
        if (row.message == message && (box.isNull() || row.box == box)
            && (drive.isNull() || row.drive == drive))
            ++iCount;
    }
    return iCount;
}

TEST_F(Soak, DaemonOutlastsClientsAndDriveChanges)
{
    for (const QString &program : { DAEMON, BOXSIM }) {
        ASSERT_TRUE(QFileInfo::exists(program))
            << "no " << program.toStdString() << ": build the OxDaemon and oxboxsim targets";
    }
    const quint16 port = StartDaemon();
    ASSERT_NE(port, 0) << ReadFile(QStringLiteral("stdout.txt")).toStdString()
                       << ReadFile(QStringLiteral("stderr.txt")).toStdString();
    const qint64 pid = daemon.processId();

    StoreDriveEventsOnly(port);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(SpinUntil([&] { return DaemonConnections(pid).isEmpty(); }, IDLE_MS))
        << "the set-up connection is still open";
    // The thread that checked the login has gone idle and ended by now.
    QTest::qWait(2 * OxServer::CHECK_THREAD_EXPIRY_MS + 500);
    const QMap<QString, int> fdsBefore = FdSummary(pid);

    // ---- 30 seconds of clients and drive changes
    Tally tally;
    const QDeadlineTimer soakEnd(SOAK_MS);
    std::vector<std::unique_ptr<SoakClient>> clients;
    for (const ActMix &mix : MIX) {
        for (int i = 0; i < mix.iClients; ++i) {
            clients.push_back(std::make_unique<SoakClient>(
                mix.eAct, QLatin1String(mix.pName), int(clients.size()), port, soakEnd, tally));
        }
    }
    ASSERT_EQ(int(clients.size()), NUM_CLIENTS);
    SoakClient &watcher = *clients.front();
    // The watcher first; the others paced, since the listen queue holds one.
    watcher.Start(0);
    ASSERT_TRUE(SpinUntil(
        [&] { return watcher.IsWatching() && DaemonConnections(pid).size() == 1; }, IDLE_MS));
    for (size_t i = 1; i < clients.size(); ++i)
        clients[i]->Start(int(i) * 40);
    DriveChanger changer(strBoxDir, watcher, soakEnd, tally);
    changer.Start(1500);

    SpinUntil([&] { return soakEnd.hasExpired(); }, SOAK_MS + 1000);
    // Rounds under way end within their own bounds.
    const bool bDrained = SpinUntil(
        [&] {
            if (!changer.IsFinished())
                return false;
            for (size_t i = 1; i < clients.size(); ++i) {
                if (!clients[i]->IsFinished())
                    return false;
            }
            return true;
        },
        DRAIN_MS);
    clients.erase(clients.begin() + 1, clients.end());
    // A connection whose client went while its bytes were held up by the
    // listen queue may be open on the daemon's side only: the daemon learns
    // of it when it next writes there.
    changer.OneMore();
    EXPECT_TRUE(SpinUntil([&] { return changer.IsFinished(); }, CHANGE_SEEN_MS + 1000));
    watcher.Stop();
    clients.clear();
    std::cout << "What the clients saw:\n" << tally.Summary().toStdString();
    EXPECT_TRUE(bDrained) << "clients or drive changes still busy after the soak";
    EXPECT_TRUE(tally.failures.isEmpty()) << tally.failures.join(QLatin1Char('\n')).toStdString();
    for (const ActMix &mix : MIX) {
        const QString name = QLatin1String(mix.pName);
        QString expected = QStringLiteral(": went first");
        if (IsRequest(mix.eAct))
            expected = QStringLiteral(": answered");
        else if (IsRefused(mix.eAct))
            expected = QStringLiteral(": closed by the daemon");
        if (mix.eAct != Act::Watch) {
            EXPECT_GT(tally.Get(name + expected), 0) << (name + expected).toStdString();
        }
    }
    const std::vector<DriveChange> changes = changer.Changes();
    EXPECT_GE(changes.size(), 8u) << tally.Summary().toStdString();

    // ---- afterwards: no connection left, still answering, no descriptor more
    EXPECT_TRUE(SpinUntil([&] { return DaemonConnections(pid).isEmpty(); }, IDLE_MS))
        << Describe(DaemonConnections(pid)).toStdString();
    {
        TestClient last;
        ASSERT_TRUE(last.Connect(port));
        OxConfigCmd request;
        auto pReply = last.ExchangeAs<OxConfigCmd>(&request);
        ASSERT_TRUE(IsReply(
            pReply.get(), OxCommand::RESULT_SUCCESS, QStringLiteral("Retrieved configuration.")));
        EXPECT_EQ(BoxCount(pReply.get()), NUM_BOXES);
    }
    EXPECT_TRUE(SpinUntil([&] { return DaemonConnections(pid).isEmpty(); }, IDLE_MS))
        << Describe(DaemonConnections(pid)).toStdString();
    QMap<QString, int> fdsAfter;
    SpinUntil(
        [&] {
            fdsAfter = FdSummary(pid);
            return fdsAfter == fdsBefore;
        },
        IDLE_MS);
    EXPECT_EQ(Describe(fdsAfter).toStdString(), Describe(fdsBefore).toStdString());

    // ---- a clean end, nothing from the sanitizers
    daemon.terminate();
    ASSERT_TRUE(daemon.waitForFinished(WAIT_MS)) << "the daemon ignored SIGTERM";
    const QString errors = ReadFile(QStringLiteral("stderr.txt"));
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0) << errors.right(4000).toStdString();
    for (const char *report :
        { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:" })
        EXPECT_FALSE(errors.contains(QLatin1String(report))) << errors.right(8000).toStdString();

    // ---- every drive change has its rows
    // A pull that lands while the monitor reads the box can leave that
    // snapshot with the drive ready but without its identity, so the log
    // lines of a status change are counted per box and the notifications,
    // which name the slot or the drive, per slot.
    const std::vector<EventRow> rows = ReadEvents();
    const QString called = QStringLiteral("HandleStatusChange/drives called....\n");
    const QString newInfo = QStringLiteral("  ... here's the new drive info.\n");
    std::map<std::pair<int, int>, std::pair<int, int>> perSlot; // -> pulls, inserts
    int aPerBox[NUM_BOXES] = {};
    int iPulls = 0;
    for (const DriveChange &change : changes) {
        auto &counts = perSlot[{ change.iBox, change.iSlot }];
        ++(change.bPulled ? counts.first : counts.second);
        ++aPerBox[change.iBox];
        iPulls += change.bPulled ? 1 : 0;
    }
    const auto Notified = [&rows](const char *event, int iBox, int iSlot) {
        const QString prefix
            = QStringLiteral("Sent Email for '%1': %2:").arg(QLatin1String(event), BoxSerial(iBox));
        return CountRows(rows, QString(), QString(), prefix + QString::number(iSlot))
            + CountRows(rows, QString(), QString(), prefix + DriveSerial(iBox, iSlot));
    };
    for (const auto &[slot, counts] : perSlot) {
        const auto &[iBox, iSlot] = slot;
        const std::string where = DriveSerial(iBox, iSlot).toStdString();
        EXPECT_EQ(Notified("Drive Unplugged", iBox, iSlot), counts.first) << where;
        EXPECT_EQ(Notified("Drive Inserted", iBox, iSlot), counts.second) << where;
        EXPECT_EQ(Notified("Drive ReInserted", iBox, iSlot), counts.second) << where;
    }
    for (int iBox = 0; iBox < NUM_BOXES; ++iBox) {
        EXPECT_EQ(CountRows(rows, BoxSerial(iBox), QString(), called), aPerBox[iBox]) << iBox;
        EXPECT_EQ(CountRows(rows, BoxSerial(iBox), QString(), newInfo), aPerBox[iBox]) << iBox;
    }
    // And nothing was raised that did not happen ("New Drive Inserted" among
    // them).
    int iNotified = 0;
    for (const EventRow &row : rows)
        iNotified += row.message.startsWith(QLatin1String("Sent Email for '")) ? 1 : 0;
    EXPECT_EQ(iNotified, iPulls + 2 * (int(changes.size()) - iPulls));
    if (HasFailure()) {
        std::cout << "Drive changes (box/slot):";
        for (const DriveChange &change : changes)
            std::cout << " " << change.iBox << "/" << change.iSlot << (change.bPulled ? "-" : "+");
        std::cout << "\nEvent rows:\n";
        for (const EventRow &row : rows) {
            std::cout << "  " << row.box.toStdString() << "|" << row.drive.toStdString() << "|"
                      << row.message.trimmed().toStdString() << "\n";
        }
    }
}

} // namespace
