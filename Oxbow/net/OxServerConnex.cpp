#include "OxServerConnex.h"

#include "OxClientConnex.h"
#include "OxCommand.h"
#include "OxPeerThrottle.h"
#include "OxReplyDrain.h"
#include "OxSendQueue.h"
#include "OxXmlProcessor.h"

#include <QDebug>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A peer that vanished (power, cable) is noticed within about two minutes.
constexpr int KEEPALIVE_IDLE_S = 60;
constexpr int KEEPALIVE_INTERVAL_S = 10;
constexpr int KEEPALIVE_PROBES = 6;

void EnableKeepAlive(QTcpSocket *pSocket)
{
    pSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int iDescriptor = int(pSocket->socketDescriptor());
    const int idle = KEEPALIVE_IDLE_S;
    const int interval = KEEPALIVE_INTERVAL_S;
    const int probes = KEEPALIVE_PROBES;
    ::setsockopt(iDescriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(iDescriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(iDescriptor, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

} // namespace

OxServerConnex::OxServerConnex(qintptr socketDescriptor, int iConnexNumber, OxSendLedger *pLedger)
    : QTcpSocket(nullptr)
    , iNumber(iConnexNumber)
{
    setObjectName(QStringLiteral("OxServerConnex"));
    connect(this, &QTcpSocket::connected, this, &OxServerConnex::SocketConnected);
    connect(this, &QTcpSocket::disconnected, this, &OxServerConnex::SocketDisconnected);
    connect(this, &QTcpSocket::errorOccurred, this, &OxServerConnex::SocketReadError);
    connect(this, &QTcpSocket::readyRead, this, &OxServerConnex::SocketDataReady);
    unfinishedTimer.setSingleShot(true);
    unfinishedTimer.setInterval(UNFINISHED_SENTENCE_TIMEOUT_MS);
    connect(&unfinishedTimer, &QTimer::timeout, this,
        [this] { Drop(QStringLiteral("sentence unfinished for too long")); });
    firstSentenceTimer.setSingleShot(true);
    firstSentenceTimer.setInterval(FIRST_SENTENCE_TIMEOUT_MS);
    connect(&firstSentenceTimer, &QTimer::timeout, this, [this] { Q_EMIT SilentTooLong(this); });
    if (setSocketDescriptor(socketDescriptor)) {
        peer = peerAddress();
        // The socket closes its own descriptor at the end of input, and a
        // half-closed client is still owed its replies.
        const int iSpare = ::fcntl(int(socketDescriptor), F_DUPFD_CLOEXEC, 0);
        if (iSpare < 0) {
            abort();
        } else {
            pOutput = new OxReplyDrain(iSpare, pLedger, this);
            connect(pOutput, &OxReplyDrain::Finished, this, [this] {
                bClosing = true;
                Die();
            });
            EnableKeepAlive(this);
            firstSentenceTimer.start();
        }
    }
    Q_EMIT NewConnex();
}

OxServerConnex::~OxServerConnex()
{
    // The socket's own destructor still reports the close; we are gone by then.
    disconnect(this, nullptr, this, nullptr);
    Q_EMIT DestroyConnex(this);
    delete pParser;
    pParser = nullptr;
    iNumber = -1;
}

QByteArray OxServerConnex::WireForm(const QString &text)
{
    // The conversion allocates three bytes a character.
    return OxSendQueue::Fitted((text + QLatin1Char('\n')).toUtf8());
}

bool OxServerConnex::Send(const QString &text)
{
    return SendBytes(WireForm(text));
}

bool OxServerConnex::SendBytes(const QByteArray &bytes)
{
    {
        QMutexLocker locker(&sendLock);
        if (bClosing || !pOutput)
            return false;
        if (pOutput->GetPendingBytes() + bytes.size() > iMaxUnsentBytes) {
            locker.unlock();
            Drop(bInputEnded ? QStringLiteral("replies not read after the client half-closed")
                             : QStringLiteral("more than %1 bytes unsent").arg(iMaxUnsentBytes));
            return false;
        }
        // One append keeps the sentence contiguous on the stream; what the
        // kernel takes leaves at once.
        if (!pOutput->Append(bytes))
            return false;
    }
    if (pOutput->GetPendingBytes() > 0)
        Q_EMIT UnsentBytesChanged(this);
    return !bClosing;
}

bool OxServerConnex::IsAuthenticated() const
{
    return bAuthenticated;
}

void OxServerConnex::SetAuthenticated(bool bAuthenticatedNow)
{
    bAuthenticated = bAuthenticatedNow;
}

void OxServerConnex::CheckPassword(std::function<bool()> check, std::function<void(bool)> done)
{
    if (!pThrottle) {
        OxReplyChannel::CheckPassword(std::move(check), std::move(done));
        return;
    }
    bAwaitingCheck = true;
    // What the client sent after the request waits for the check, not for
    // the client.
    unfinishedTimer.stop();
    pThrottle->Check(peer, this, std::move(check), [this, done = std::move(done)](bool bRight) {
        bAwaitingCheck = false;
        if (!bClosing)
            done(bRight);
        ExecuteQueued();
    });
}

int OxServerConnex::GetId() const
{
    return iNumber;
}

qint64 OxServerConnex::GetUnfinishedBytes() const
{
    return bytesAvailable() + (pParser ? pParser->GetUnfinishedMemory() : 0);
}

qint64 OxServerConnex::GetUnsentBytes() const
{
    return pOutput ? pOutput->GetPendingBytes() : 0;
}

void OxServerConnex::Drop(const QString &reason)
{
    if (bClosing && bDying)
        return;
    if (!reason.isEmpty()) {
        qWarning().noquote() << QStringLiteral("OxServer: connection %1 from %2 closed: %3")
                                    .arg(iNumber)
                                    .arg(peer.toString(), reason);
    }
    bClosing = true;
    queued.clear();
    unfinishedTimer.stop();
    firstSentenceTimer.stop();
    // The sentence it was sending and its output go now, not when this object
    // does: many connections may be dropped before the event loop deletes any
    // of them, and the server's counts fall at once.
    if (pParser)
        pParser->Cleanup();
    if (pOutput)
        pOutput->Clear();
    if (state() != QAbstractSocket::UnconnectedState)
        abort(); // reports the close, which ends this object
    Die();
}

void OxServerConnex::SetLimits(
    qint64 iMaxUnsent, int iUnfinishedTimeoutMs, int iFirstSentenceTimeoutMs)
{
    iMaxUnsentBytes = iMaxUnsent;
    unfinishedTimer.setInterval(iUnfinishedTimeoutMs);
    // A running timer starts over with the new interval: set on accepting.
    firstSentenceTimer.setInterval(iFirstSentenceTimeoutMs);
}

void OxServerConnex::SetPasswordChecks(OxPeerThrottle *pThrottleToUse)
{
    pThrottle = pThrottleToUse;
}

void OxServerConnex::SocketConnected()
{
    Q_EMIT ConnectionEstablished();
}

void OxServerConnex::SocketDisconnected()
{
    if (bInputEnded)
        return;
    Q_EMIT ConnectionClosed();
    bInputEnded = true;
    unfinishedTimer.stop();
    firstSentenceTimer.stop();
    // Dropped, or a client that reset the connection: owed nothing, and its
    // socket must not wait here for a check's turn or a reply that cannot be
    // delivered.
    if (bDying || !pOutput || !pOutput->CanReachPeer()) {
        Die();
        return;
    }
    // The client only half-closed, perhaps: it is still owed its replies.
    pOutput->StartGivingUp(UNFINISHED_SENTENCE_TIMEOUT_MS);
    if (bClosing)
        pOutput->FinishWhenEmpty();
    else
        QMetaObject::invokeMethod(this, &OxServerConnex::ExecuteQueued, Qt::QueuedConnection);
}

void OxServerConnex::SocketDataReady()
{
    if (bClosing)
        return;
    // While a request waits for its check, what follows stays in the socket.
    if (!IsBusy()) {
        if (!pParser) {
            pParser = new OxXmlProcessor;
            connect(
                pParser, &OxXmlProcessor::SentenceReady, this, &OxServerConnex::XMLSentenceReady);
            connect(pParser, &OxXmlProcessor::Error, this, &OxServerConnex::XMLError);
        }
        pParser->ReadFromSocket(this);
    }
    WatchUnfinished();
}

void OxServerConnex::SocketReadError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        break;
    case QAbstractSocket::ConnectionRefusedError:
        Q_EMIT Error(OxClientConnex::SOCKET_ERROR_REFUSED);
        break;
    case QAbstractSocket::HostNotFoundError:
        Q_EMIT Error(OxClientConnex::SOCKET_ERROR_HOST_NOT_FOUND);
        break;
    default:
        Q_EMIT Error(OxClientConnex::SOCKET_ERROR_READ);
        break;
    }
    if (state() == QAbstractSocket::UnconnectedState && !bInputEnded)
        SocketDisconnected();
}

void OxServerConnex::XMLSentenceReady(OxObject *pObject)
{
    if (!pObject)
        return;
    std::unique_ptr<OxObject> received(pObject);
    bSentSentence = true;
    firstSentenceTimer.stop();
    if (bClosing)
        return;
    queued.push_back(std::move(received));
    ExecuteQueued();
}

void OxServerConnex::XMLError(int iCode)
{
    Q_EMIT Error(iCode);
    // Whatever follows a broken sentence cannot be trusted to be framed right.
    bClosing = true;
    queued.clear();
    unfinishedTimer.stop();
    firstSentenceTimer.stop();
    // The replies owed for the sentences before it still go; closing the
    // socket's side stops the reading.
    if (!bInputEnded)
        disconnectFromHost();
    else if (pOutput)
        pOutput->FinishWhenEmpty();
    else
        Die();
}

bool OxServerConnex::IsBusy() const
{
    return bAwaitingCheck || !queued.empty();
}

bool OxServerConnex::HasWorkLeft() const
{
    return IsBusy() || (pParser && pParser->IsDelivering()) || canReadLine();
}

void OxServerConnex::ExecuteQueued()
{
    while (!bAwaitingCheck && !bClosing && !queued.empty()) {
        std::unique_ptr<OxObject> next = std::move(queued.front());
        queued.pop_front();
        if (next->IsCommand())
            static_cast<OxCommand *>(next.get())->Execute(this);
    }
    if (bAwaitingCheck || bClosing)
        return;
    // What arrived while a check ran, or before the end of input.
    if (bytesAvailable() > 0)
        SocketDataReady();
    FinishIfInputEnded();
}

void OxServerConnex::FinishIfInputEnded()
{
    if (!bInputEnded || bDying || HasWorkLeft())
        return;
    if (pOutput)
        pOutput->FinishWhenEmpty();
    else
        Die();
}

void OxServerConnex::WatchUnfinished()
{
    if (GetUnfinishedBytes() == 0 || bAwaitingCheck)
        unfinishedTimer.stop();
    else if (!unfinishedTimer.isActive() && !bInputEnded)
        unfinishedTimer.start();
    Q_EMIT UnfinishedBytesChanged(this);
}

void OxServerConnex::Die()
{
    if (bDying)
        return;
    bDying = true;
    // Deferred: we are inside one of our own notifications.
    deleteLater();
}
