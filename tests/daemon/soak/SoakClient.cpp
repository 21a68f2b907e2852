/*
 * Runs one simulated client of the daemon over TCP in repeated rounds, with its behaviour chosen
 * by eAct, and records every outcome in the shared Tally. BeginRound opens a fresh socket and XML
 * parser. Depending on the act, Connected then sends a hello and keeps the last status broadcast
 * (Watch), walks a list of requests one reply at a time, sends bytes the daemon should refuse, or
 * goes first by closing. ePhase and phaseTimer guard each wait, and WaitedInVain reads the
 * kernel's TCP tables to tell a delivery delay from a silent daemon. EndRound drops the socket and
 * schedules the next round until soakEnd expires.
 */
#include "SoakClient.h"

#include "KernelTables.h"
#include "SoakSettings.h"

#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxNotifyEvent.h"
#include "OxNotifyPolicyCmd.h"
#include "OxPasswordInfoCmd.h"
#include "OxScanDevicesCmd.h"
#include "OxSystem.h"
#include "OxTestCmd.h"
#include "OxXmlProcessor.h"

#include <QTcpSocket>
#include <QTextStream>

namespace SoakTest {

namespace {

QString SentenceText(OxObject *pObject)
{
    QString text;
    QTextStream stream(&text);
    pObject->WriteXml(stream);
    stream << '\n';
    // Flushing moves the stream's buffered text into the string before it is returned.
    stream.flush();
    return text;
}

// Acts with no payload of their own give an empty array.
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
        // A single line of 1,126,400 bytes of attribute value.
        QByteArray line = "<OxConfigCmd ExecInfo=\"" + QByteArray(1100 * 1024, 'a');
        // With or without its line end: both are over the limit.
        if (random.bounded(2))
            line += "\"/>\n";
        return line;
    }
    case Act::HugeSentence: {
        QByteArray text = "<OxConfigCmd>\n";
        const QByteArray comment = "<!--" + QByteArray(512 * 1024, 'c') + "-->\n";
        // Seventeen comments of 524,296 bytes each make one unfinished sentence of 8,913,046
        // bytes.
        text += comment.repeated(17);
        return text;
    }
    default:
        return QByteArray();
    }
}

// Manage and Administer both start with a LogIn. Any other act repeats itself
// REQUESTS_PER_CONNECTION times.
std::vector<Act> RoundSteps(Act eAct)
{
    switch (eAct) {
    case Act::Manage:
        return { Act::LogIn, Act::RequestConfig, Act::RequestEventLog, Act::RequestEmailSettings,
            Act::RequestPolicy };
    case Act::Administer:
        return { Act::LogIn, Act::RequestPolicy, Act::StorePolicy, Act::RequestEmailSettings,
            Act::StoreEmailSettings, Act::RequestConfig };
    default:
        return std::vector<Act>(REQUESTS_PER_CONNECTION, eAct);
    }
}

// iRound picks the notification program (its parity) and tags the e-mail text, so successive
// stores differ. Acts without a request give null.
std::unique_ptr<OxObject> NewRequest(Act eStep, int iRound, bool bRightPassword)
{
    switch (eStep) {
    case Act::RequestConfig:
        return std::make_unique<OxConfigCmd>();
    case Act::RequestEventLog:
        return std::make_unique<OxEventLogCmd>();
    case Act::RequestScan:
        return std::make_unique<OxScanDevicesCmd>();
    case Act::CheckPassword:
    case Act::LogIn: {
        auto pCommand = std::make_unique<OxPasswordInfoCmd>();
        pCommand->SetPassword(bRightPassword ? PASSWORD : QStringLiteral("not-the-password"));
        return pCommand;
    }
    case Act::RequestEmailSettings:
        return std::make_unique<OxEmailNotifyCmd>();
    case Act::RequestPolicy:
        return std::make_unique<OxNotifyPolicyCmd>();
    case Act::StorePolicy: {
        auto pCommand = std::make_unique<OxNotifyPolicyCmd>();
        pCommand->SetInstall(true);
        pCommand->SetRebuildPolicy(LOAD_POLICY);
        pCommand->SetNotificationProgram(LOAD_PROGRAMS[iRound % 2]);
        return pCommand;
    }
    case Act::StoreEmailSettings:
        return LoadEmailSettings(iRound);
    default:
        return nullptr;
    }
}

} // namespace

std::unique_ptr<OxEmailNotifyCmd> LoadEmailSettings(int iStore)
{
    auto pStore = std::make_unique<OxEmailNotifyCmd>();
    // One event for each type below EVENT_UNKNOWN, which is the count IsGoodReply expects back
    // from a read.
    for (unsigned uiType = 0; uiType < OxNotifyEvent::EVENT_UNKNOWN; ++uiType) {
        pStore->SetEvent(new OxNotifyEvent(uiType, QStringLiteral("$B $DS, store %1").arg(iStore),
            OxNotifyEvent::SCHEDULE_ALWAYS));
    }
    return pStore;
}

// The seed follows from the index, so clients make different choices that still repeat from run to
// run: client 0 gets 17, client 1 gets 7936.
SoakClient::SoakClient(Act eAct, const QString &name, int iIndex, quint16 port, int iBoxes,
    const QDeadlineTimer &soakEnd, Tally &tally, const PacedBounds &bounds)
    : eAct(eAct)
    , strName(name)
    , port(port)
    , iBoxes(iBoxes)
    , soakEnd(soakEnd)
    , tally(tally)
    , bounds(bounds)
    , random(quint32(iIndex) * 7919u + 17u)
    , steps(RoundSteps(eAct))
{
    phaseTimer.setSingleShot(true);
    connect(&phaseTimer, &QTimer::timeout, this, [this] { PhaseTimedOut(); });
}

SoakClient::~SoakClient()
{
    // The socket is closed gracefully on destruction.
    DropSocket(true);
}

void SoakClient::Start(int iDelayMs)
{
    QTimer::singleShot(iDelayMs, this, [this] { BeginRound(); });
}

void SoakClient::Stop()
{
    // Only the watcher is stopped from outside; every other act ends when its deadline check finds
    // soakEnd expired.
    if (eAct == Act::Watch && !bFinished) {
        DropSocket(false);
        bFinished = true;
    }
}

const OxSystem *SoakClient::LatestBroadcast() const
{
    // Null until a configuration broadcast has arrived, or when the object it carries is not an
    // OxSystem.
    return pBroadcast ? dynamic_cast<const OxSystem *>(pBroadcast->GetObject()) : nullptr;
}

void SoakClient::BeginRound()
{
    // The watcher ignores the deadline; only Stop or the end of a round finishes it.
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
    // The check covers a parser that was already dropped.
    connect(pSocket, &QTcpSocket::readyRead, this, [this] {
        if (pParser)
            pParser->ReadFromSocket(pSocket);
    });
    connect(pParser, &OxXmlProcessor::SentenceReady, this,
        [this](OxObject *pObject) { SentenceReady(std::unique_ptr<OxObject>(pObject)); });
    connect(pParser, &OxXmlProcessor::Error, this, [this](int) {
        tally.Fail(strName + QStringLiteral(": a sentence of the daemon did not parse"));
    });
    // A connect not completed within CONNECT_MS is handled by PhaseTimedOut.
    ePhase = Phase::Connecting;
    phaseTimer.start(CONNECT_MS);
    pSocket->connectToHost(QStringLiteral("127.0.0.1"), port);
}

void SoakClient::Connected()
{
    tally.Count(strName + QStringLiteral(": connected"));
    if (eAct == Act::Watch) {
        // Asks once, as a manager does: a connection that never sends a
        // whole sentence is closed.
        OxTestCmd hello;
        pSocket->write(SentenceText(&hello).toUtf8());
        // With the timer stopped, the watcher waits for broadcasts without any bound.
        ePhase = Phase::Awaiting;
        phaseTimer.stop();
    } else if (IsRequest(eAct)) {
        SendNextRequest();
    } else if (IsRefused(eAct)) {
        pSocket->write(RefusedPayload(eAct, random));
        // The daemon is expected to close the connection within CLOSE_MS.
        ePhase = Phase::Closing;
        bGrace = false;
        phaseTimer.start(CLOSE_MS);
    } else {
        GoFirst();
    }
}

void SoakClient::SendNextRequest()
{
    // A finished list, or an expired deadline, ends the round with a graceful close after a pause
    // of 100 to 399 ms.
    if (iSent == int(steps.size()) || soakEnd.hasExpired()) {
        EndRound(true, 100 + int(random.bounded(300)));
        return;
    }
    eStep = steps[size_t(iSent++)];
    // LogIn always uses the right password; otherwise the password is right when iRound + iSent is
    // even, counted after the increment. In round 3, the first request gives 3 + 1 = 4, so the
    // password is right.
    bRightPassword = eStep == Act::LogIn || (iRound + iSent) % 2 == 0;
    std::unique_ptr<OxObject> pRequest = NewRequest(eStep, iRound + iSent, bRightPassword);
    pSocket->write(SentenceText(pRequest.get()).toUtf8());
    ePhase = Phase::Awaiting;
    bGrace = false;
    phaseTimer.start(bounds.iReplyMs);
}

// The client goes first: mid-sentence, right after a request, or at once.
void SoakClient::GoFirst()
{
    int iDelay = int(random.bounded(200));
    if (eAct == Act::Truncated) {
        OxConfigCmd request;
        const QByteArray whole = SentenceText(&request).toUtf8();
        // bounded(size - 2) gives 0 to size - 3, so the client writes 1 to size - 2 bytes and
        // never sends the whole sentence.
        pSocket->write(whole.left(1 + int(random.bounded(whole.size() - 2))));
    } else if (eAct == Act::HangUp) {
        std::unique_ptr<OxObject> pRequest
            = NewRequest(iRound % 4 ? Act::RequestConfig : Act::RequestScan, 0, false);
        pSocket->write(SentenceText(pRequest.get()).toUtf8());
        pSocket->flush();
        iDelay = 0;
    }
    ePhase = Phase::Closing;
    // With pSocket as the context, the close is skipped if that socket is deleted first.
    QTimer::singleShot(iDelay, pSocket, [this] {
        tally.Count(strName + QStringLiteral(": went first"));
        // Even rounds close gracefully and odd rounds abort.
        EndRound(iRound % 2 == 0, 100 + int(random.bounded(300)));
    });
}

void SoakClient::SentenceReady(std::unique_ptr<OxObject> pObject)
{
    auto *pCommand = dynamic_cast<OxCommand *>(pObject.get());
    if (eAct == Act::Watch) {
        if (pCommand && pCommand->GetType() == OxObject::TYPE_CONFIG_CMD) {
            pBroadcast.reset(pCommand);
            // pBroadcast now holds the object, so pObject gives it up instead of deleting it.
            pObject.release();
            tally.Count(strName + QStringLiteral(": broadcasts"));
        }
        return;
    }
    // Broadcasts, and anything that arrives outside a wait, are ignored.
    if (ePhase != Phase::Awaiting || !pCommand || !IsReply(pCommand))
        return; // a status broadcast
    phaseTimer.stop();
    if (bGrace)
        tally.Count(strName + QStringLiteral(": answered once the listen queue let it through"));
    if (IsGoodReply(pCommand))
        tally.Count(strName + QStringLiteral(": answered"));
    else
        tally.Fail(strName
            + QStringLiteral(": wrong reply, result %1 '%2'")
                  .arg(pCommand->GetResult())
                  .arg(pCommand->GetExecInfo()));
    // The next request goes out after a wrong reply too, so one bad answer does not stall the
    // round.
    SendNextRequest();
}

bool SoakClient::IsReply(const OxCommand *pCommand) const
{
    switch (eStep) {
    case Act::RequestConfig:
        // Broadcasts carry no message.
        return pCommand->GetType() == OxObject::TYPE_CONFIG_CMD
            && !pCommand->GetExecInfo().isEmpty();
    case Act::RequestEventLog:
        return pCommand->GetType() == OxObject::TYPE_EVENT_LOG_CMD;
    case Act::RequestScan:
        return pCommand->GetType() == OxObject::TYPE_SCAN_DEVICES_CMD;
    case Act::CheckPassword:
    case Act::LogIn:
        return pCommand->GetType() == OxObject::TYPE_PASSWORD_INFO_CMD;
    case Act::RequestEmailSettings:
    case Act::StoreEmailSettings:
        return pCommand->GetType() == OxObject::TYPE_EMAIL_NOTIFY_CMD;
    case Act::RequestPolicy:
    case Act::StorePolicy:
        return pCommand->GetType() == OxObject::TYPE_NOTIFY_POLICY_CMD;
    default:
        return false;
    }
}

bool SoakClient::IsGoodReply(const OxCommand *pCommand) const
{
    const bool bSuccess = pCommand->GetResult() == OxCommand::RESULT_SUCCESS;
    switch (eStep) {
    case Act::RequestConfig:
    case Act::RequestScan:
        // A good reply must list exactly as many boxes as the client was told exist.
        return bSuccess && BoxCount(pCommand) == iBoxes;
    case Act::RequestEventLog:
        return bSuccess && dynamic_cast<const OxEventLog *>(pCommand->GetObject());
    case Act::CheckPassword:
    case Act::LogIn:
        // A wrong password must be answered with RESULT_RESTRICTED, not with a failure of another
        // kind.
        return pCommand->GetResult()
            == (bRightPassword ? OxCommand::RESULT_SUCCESS : OxCommand::RESULT_RESTRICTED);
    case Act::RequestEmailSettings: {
        // Every store sends them all.
        const auto *pSettings = static_cast<const OxEmailNotifyCmd *>(pCommand);
        return bSuccess && pSettings->GetNumEvents() == int(OxNotifyEvent::EVENT_UNKNOWN);
    }
    case Act::RequestPolicy: {
        // Every store keeps the policy; only the program changes.
        const auto *pPolicy = static_cast<const OxNotifyPolicyCmd *>(pCommand);
        return bSuccess && pPolicy->GetRebuildPolicy() == LOAD_POLICY
            && LOAD_PROGRAMS.contains(pPolicy->GetNotificationProgram());
    }
    case Act::StorePolicy:
    case Act::StoreEmailSettings:
        return bSuccess;
    default:
        return false;
    }
}

void SoakClient::Disconnected()
{
    switch (ePhase) {
    case Phase::Closing:
        // For refused acts the daemon's close is the expected end. Truncated and HangUp end
        // through their own timer, so they stay silent here.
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
        // A close while the client waits for a reply, or while it connects, is held against the
        // daemon.
        tally.Fail(strName + QStringLiteral(": the daemon closed a well-behaved connection"));
        EndRound(false, 500);
        return;
    case Phase::Idle:
        return;
    }
}

void SoakClient::SocketFailed()
{
    // Only a connect that gave up is retried here.
    if (ePhase == Phase::Connecting && pSocket->state() == QAbstractSocket::UnconnectedState) {
        tally.Count(strName + QStringLiteral(": connect failed, retried"));
        EndRound(false, 300);
    }
    // Anything else ends in Disconnected.
}

void SoakClient::PhaseTimedOut()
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
// daemon; from the moment it is seen delivered the daemon has its grace.
void SoakClient::WaitedInVain()
{
    const QList<TcpEntry> table = TcpTable();
    const TcpEntry *pOurs = FindEnd(table, pSocket->localPort(), port);
    const TcpEntry *pTheirs = FindEnd(table, port, pSocket->localPort());
    // Delivered means nothing is left unacknowledged on our side and the daemon's end is held by a
    // process (its inode is not "0").
    const bool bDelivered = pOurs && pOurs->iSendQueue == 0 && pTheirs && pTheirs->inode != "0";
    if (!bDelivered) {
        tally.Count(strName + QStringLiteral(": held up by the listen queue"));
    } else if (!bGrace) {
        bGrace = true;
        // The first timeout after delivery grants one grace period, with PASSWORD_TURN_MS more for
        // CheckPassword; the next timeout is a failure.
        phaseTimer.start(bounds.iGraceMs + (eStep == Act::CheckPassword ? PASSWORD_TURN_MS : 0));
        return;
    } else if (ePhase == Phase::Awaiting) {
        tally.Fail(strName
            + QStringLiteral(": no reply %1 ms after the daemon took the request")
                  .arg(bounds.iGraceMs));
    } else {
        tally.Fail(strName
            + QStringLiteral(": refused connection still open %1 ms after the daemon took "
                             "the sentence")
                  .arg(bounds.iGraceMs));
    }
    EndRound(false, 300);
}

void SoakClient::EndRound(bool bGraceful, int iPauseMs)
{
    DropSocket(bGraceful);
    if (eAct == Act::Watch) {
        bFinished = true;
        return;
    }
    // Heavy acts pause one more second between rounds.
    if (eAct == Act::HugeSentence || eAct == Act::RequestScan)
        iPauseMs += 1000;
    if (soakEnd.hasExpired()) {
        bFinished = true;
        return;
    }
    QTimer::singleShot(iPauseMs, this, [this] { BeginRound(); });
}

// We may be inside one of the socket's or parser's notifications.
void SoakClient::DropSocket(bool bGraceful)
{
    phaseTimer.stop();
    ePhase = Phase::Idle;
    if (pSocket) {
        // Disconnecting first keeps abort's disconnected signal from re-entering Disconnected, and
        // deleteLater lets any notification still running finish.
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

} // namespace SoakTest
