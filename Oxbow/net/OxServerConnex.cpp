#include "OxServerConnex.h"

#include "OxClientConnex.h"
#include "OxCommand.h"
#include "OxPeerThrottle.h"
#include "OxReplyDrain.h"
#include "OxXmlProcessor.h"

#include <QDebug>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <chrono>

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

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

OxServerConnex::OxServerConnex(qintptr socketDescriptor, int iConnexNumber)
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
    if (setSocketDescriptor(socketDescriptor)) {
        peer = peerAddress();
        iSpareDescriptor = ::fcntl(int(socketDescriptor), F_DUPFD_CLOEXEC, 0);
        EnableKeepAlive(this);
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
    if (iSpareDescriptor >= 0)
        ::close(iSpareDescriptor);
    iNumber = -1;
}

bool OxServerConnex::Send(const QString &text)
{
    return SendBytes((text + QLatin1Char('\n')).toUtf8());
}

bool OxServerConnex::SendBytes(const QByteArray &bytes)
{
    QMutexLocker locker(&sendLock);
    if (bClosing)
        return false;
    if (pDrain) {
        if (pDrain->Append(bytes))
            return true;
        locker.unlock();
        Drop(QStringLiteral("replies not read after the client half-closed"));
        return false;
    }
    if (state() != QAbstractSocket::ConnectedState)
        return false;
    if (bytesToWrite() + bytes.size() > iMaxUnsentBytes) {
        locker.unlock();
        Drop(QStringLiteral("more than %1 bytes unsent").arg(iMaxUnsentBytes));
        return false;
    }
    // One write keeps the sentence contiguous on the stream; flushed at once,
    // so a reply is on its way before the client's end of input is read.
    const bool bWritten = write(bytes) == bytes.size();
    flush();
    return bWritten;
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
    bAwaitingCheck = true;
    const qint64 iDelayMs = pThrottle ? pThrottle->Reserve(peer, NowMs()) : 0;
    QTimer::singleShot(iDelayMs, this, [this, check = std::move(check), done = std::move(done)] {
        auto pPromise = std::make_shared<QPromise<bool>>();
        auto *pWatcher = new QFutureWatcher<bool>(this);
        connect(pWatcher, &QFutureWatcher<bool>::finished, this, [this, pWatcher, done] {
            const bool bRight = pWatcher->future().resultCount() > 0 && pWatcher->result();
            pWatcher->deleteLater();
            if (pThrottle && bRight)
                pThrottle->Succeeded(peer);
            else if (pThrottle)
                pThrottle->Failed(peer, NowMs());
            bAwaitingCheck = false;
            if (!bClosing)
                done(bRight);
            ExecuteQueued();
        });
        pWatcher->setFuture(pPromise->future());
        pPromise->start();
        // Whatever happens to this connection, the pool finishes its copy.
        QThreadPool *pPool = pCheckPool ? pCheckPool : QThreadPool::globalInstance();
        pPool->start([pPromise, check] {
            pPromise->addResult(check());
            pPromise->finish();
        });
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

void OxServerConnex::Drop(const QString &reason)
{
    if (bClosing && bDying)
        return;
    qWarning().noquote() << QStringLiteral("OxServer: connection %1 from %2 closed: %3")
                                .arg(iNumber)
                                .arg(peer.toString(), reason);
    bClosing = true;
    queued.clear();
    unfinishedTimer.stop();
    // The sentence it was sending goes now, not when this object does: many
    // connections may be dropped before the event loop deletes any of them.
    if (pParser)
        pParser->Cleanup();
    if (state() != QAbstractSocket::UnconnectedState)
        abort(); // reports the close, which ends this object
    Die();
}

void OxServerConnex::SetLimits(qint64 iMaxUnsent, int iUnfinishedTimeoutMs)
{
    iMaxUnsentBytes = iMaxUnsent;
    unfinishedTimer.setInterval(iUnfinishedTimeoutMs);
}

void OxServerConnex::SetPasswordChecks(OxPeerThrottle *pThrottleToUse, QThreadPool *pPoolToUse)
{
    pThrottle = pThrottleToUse;
    pCheckPool = pPoolToUse;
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
    // A client that reset the connection is owed nothing: its socket must not
    // wait here for a check's turn or a reply that cannot be delivered.
    if (bClosing || iSpareDescriptor < 0 || !HasWorkLeft() || !OxReplyDrain::PeerCanReceive(iSpareDescriptor)) {
        Die();
        return;
    }
    // The client only half-closed, perhaps: it is still owed its replies.
    pDrain
        = new OxReplyDrain(iSpareDescriptor, iMaxUnsentBytes, UNFINISHED_SENTENCE_TIMEOUT_MS, this);
    iSpareDescriptor = -1;
    connect(pDrain, &OxReplyDrain::Finished, this, [this] {
        bClosing = true;
        Die();
    });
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
    if (pDrain)
        pDrain->FinishWhenEmpty();
    else
        disconnectFromHost();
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
    if (pDrain)
        pDrain->FinishWhenEmpty();
    else
        Die();
}

void OxServerConnex::WatchUnfinished()
{
    if (GetUnfinishedBytes() == 0)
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
