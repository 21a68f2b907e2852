/*
 * Accepts client connections, decides at each accept whether a newcomer may enter, and wires each
 * accepted connection's signals back to checks that close the heaviest connection once a total
 * limit is passed. A connection that has sent no complete sentence may be closed to make room for
 * a newcomer. Output for many connections goes through SendToAll, which fits the bytes once and
 * hands that same block to each. Mail arriving as a posted event becomes an OxSmtp child, tracked
 * in mapMailsUnderWay until its status arrives; FinishMails pauses the server and waits on that
 * map as the daemon stops. Refusals and closings are logged through LogTally, so repeated events
 * give one line per interval, with their count.
 */
#include "OxServer.h"

#include "OxBroadcastEvent.h"
#include "OxEmailEvent.h"
#include "OxEmailStatusCmd.h"
#include "OxSendQueue.h"
#include "OxServerConnex.h"
#include "OxSmtp.h"
#include "OxThreadHandoff.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <utility>

#include <sys/resource.h>
#include <sys/socket.h>

namespace {

// Refusals and the like are logged at most this often, with their count.
constexpr qint64 LOG_INTERVAL_MS = 10000;

qint64 NowMs()
{
    // The steady clock keeps log intervals unaffected by changes to the wall clock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 DescriptorLimit()
{
    rlimit limit {};
    // A failing call and an unlimited limit both give the largest qint64, so the cap is then just
    // the configured one.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    return qint64(limit.rlim_cur);
}

QHostAddress PeerOf(qintptr socketDescriptor)
{
    sockaddr_storage address {};
    socklen_t iLength = sizeof address;
    // On failure the empty address is returned and used as the peer's key.
    if (::getpeername(int(socketDescriptor), reinterpret_cast<sockaddr *>(&address), &iLength) != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr *>(&address));
}

} // namespace

OxServer::Limits OxServer::DefaultLimits()
{
    return { MAX_CONNECTIONS, MAX_UNFINISHED_BYTES, OxServerConnex::MAX_UNSENT_BYTES,
        OxServerConnex::UNFINISHED_SENTENCE_TIMEOUT_MS };
}

int OxServer::ConnectionCapFor(int iWanted, qint64 iDescriptorLimit)
{
    // Example: a limit of 1024 gives (1024 - 320) / 2 = 352, clamped to 256; a limit of 512 gives
    // 96. A limit below the reserve gives a negative room, clamped to 0, and then every newcomer
    // is refused.
    const qint64 iRoom = (iDescriptorLimit - DESCRIPTOR_RESERVE) / DESCRIPTORS_PER_CONNECTION;
    return int(std::clamp<qint64>(iRoom, 0, iWanted));
}

quint16 OxServer::GetDefaultPort()
{
    bool bOk = false;
    const uint uiPort = qEnvironmentVariable("OXDAEMON_PORT").toUInt(&bOk);
    // An unset or non-numeric variable, or a value above 65535 such as 70000, gives DEFAULT_PORT.
    return bOk && uiPort <= 0xFFFF ? static_cast<quint16>(uiPort) : DEFAULT_PORT;
}

OxServer::OxServer(quint16 port, QObject *pParent)
    : QTcpServer(pParent)
{
    setListenBacklogSize(1);
    if (!listen(QHostAddress::Any, port)) {
        qCritical().noquote() << QStringLiteral("Cannot listen on port") << port
                              << QStringLiteral(":") << errorString();
        std::exit(1);
    }
    Q_EMIT ServerRunning(this, true);
}

OxServer::~OxServer()
{
    // The list is emptied first, so that ForgetConnex, reached from each connection's destructor,
    // finds nothing to remove. Children are deleted here because QObject's own child deletion runs
    // only after sendLedger, in which their output is counted, is gone.
    lstConnexes.clear();
    // Those closed but not yet deleted too: their output is counted here.
    qDeleteAll(findChildren<OxServerConnex *>(Qt::FindDirectChildrenOnly));
    iNextConnexNumber = 0;
    Q_EMIT ServerRunning(this, false);
}

void OxServer::incomingConnection(qintptr socketDescriptor)
{
    if (bPaused) {
        // The empty reason means a refusal while paused is not logged.
        Refuse(socketDescriptor, QString());
        return;
    }
    // This may close a silent connection before the newcomer is created.
    const QString refusal = MakeRoomFor(PeerOf(socketDescriptor));
    if (!refusal.isEmpty()) {
        Refuse(socketDescriptor, refusal);
        return;
    }
    auto *pConnex = new OxServerConnex(socketDescriptor, iNextConnexNumber++, &sendLedger);
    pConnex->setParent(this);
    // The socket is not connected when taking the descriptor or duplicating it failed; it is
    // deleted at once and never listed. Its number is spent all the same.
    if (pConnex->state() != QAbstractSocket::ConnectedState) {
        delete pConnex;
        return;
    }
    // Setting the interval restarts the first-sentence timer the constructor already started, now
    // with the configured value.
    pConnex->SetLimits(
        limits.iMaxUnsentBytes, limits.iUnfinishedTimeoutMs, limits.iFirstSentenceTimeoutMs);
    pConnex->SetPasswordChecks(&passwordThrottle);
    lstConnexes.append(pConnex);
    // The connection's destructor emits this, so a connection deleted without being closed still
    // leaves the list.
    connect(pConnex, &OxServerConnex::DestroyConnex, this, &OxServer::ForgetConnex);
    connect(
        pConnex, &OxServerConnex::UnfinishedBytesChanged, this, &OxServer::CheckUnfinishedBytes);
    connect(pConnex, &OxServerConnex::UnsentBytesChanged, this, &OxServer::CheckUnsentBytes);
    connect(pConnex, &OxServerConnex::SilentTooLong, this, &OxServer::CloseSilent);
}

QString OxServer::MakeRoomFor(const QHostAddress &peer)
{
    const QString key = OxPeerThrottle::KeyOf(peer);
    int iFromPeer = 0;
    OxServerConnex *pOldestSilent = nullptr;
    OxServerConnex *pPeersOldestSilent = nullptr;
    // Because the list is oldest first, the first silent match is the oldest one.
    for (OxServerConnex *pConnex : std::as_const(lstConnexes)) {
        const bool bSilent = !pConnex->HasSentSentence();
        const bool bSamePeer = OxPeerThrottle::KeyOf(pConnex->GetPeer()) == key;
        iFromPeer += bSamePeer ? 1 : 0;
        if (bSilent && !pOldestSilent)
            pOldestSilent = pConnex;
        if (bSilent && bSamePeer && !pPeersOldestSilent)
            pPeersOldestSilent = pConnex;
    }
    // A manager asks at once; a connection that has said nothing yet is
    // the one to go.
    OxServerConnex *pGoing = nullptr;
    // The peer's share is checked before the total cap. When the peer is at its share, only one of
    // its own silent connections may go, even if the total is also full; closing it frees a place
    // under both counts.
    if (iFromPeer >= GetPeerShare()) {
        if (!pPeersOldestSilent)
            return QStringLiteral("%1 connections from %2 open").arg(iFromPeer).arg(key);
        pGoing = pPeersOldestSilent;
    } else if (lstConnexes.size() >= GetConnectionCap()) {
        if (!pOldestSilent)
            return QStringLiteral("%1 connections open").arg(lstConnexes.size());
        pGoing = pOldestSilent;
    }
    if (pGoing) {
        // The empty reason keeps Drop from logging each closing; the tally logs them together.
        Close(pGoing, QString());
        Log(silentForNewcomers,
            QStringLiteral("OxServer: %1 connection(s) that had sent nothing closed to make room"));
    }
    return QString();
}

void OxServer::Refuse(qintptr socketDescriptor, const QString &reason)
{
    // Left open, the client would wait for replies that never come.
    QTcpSocket refused;
    // The descriptor has no owner yet; wrapping it in a socket lets abort close it.
    refused.setSocketDescriptor(socketDescriptor);
    refused.abort();
    if (!reason.isEmpty())
        Log(refusals, QStringLiteral("OxServer: %1 new connection(s) refused: ") + reason);
}

void OxServer::Log(LogTally &tally, const QString &text)
{
    // The count includes this event. The first event is logged at once, since iLastLogMs starts at
    // -1. Example: events at 0, 3, 6 and 11 s log "1" at 0 s and "3" at 11 s.
    ++tally.iSinceLog;
    const qint64 iNow = NowMs();
    if (tally.iLastLogMs >= 0 && iNow - tally.iLastLogMs < LOG_INTERVAL_MS)
        return;
    qWarning().noquote() << text.arg(tally.iSinceLog);
    tally.iSinceLog = 0;
    tally.iLastLogMs = iNow;
}

void OxServer::Close(OxServerConnex *pConnex, const QString &reason)
{
    // The connection leaves the list before Drop, so the checks and MakeRoomFor stop seeing it
    // although its deletion is deferred.
    lstConnexes.removeAll(pConnex);
    pConnex->Drop(reason);
}

void OxServer::CloseSilent(OxServerConnex *pConnex)
{
    // Only a connection still listed is closed and counted, so a second report changes nothing.
    if (!lstConnexes.contains(pConnex))
        return;
    Close(pConnex, QString());
    // The timeout is shown in seconds: 30000 ms gives "30".
    Log(silentTooLong,
        QStringLiteral("OxServer: %1 connection(s) closed: no complete sentence within ")
            + QString::number(limits.iFirstSentenceTimeoutMs / 1000.0)
            + QStringLiteral(" s of connecting"));
}

void OxServer::SetLimits(const Limits &newLimits)
{
    // The cap and the peer share read limits at each accept, so they apply at once; connections
    // already open keep the values they were given when accepted.
    limits = newLimits;
}

int OxServer::GetConnectionCap() const
{
    return ConnectionCapFor(limits.iMaxConnections, DescriptorLimit());
}

int OxServer::GetPeerShare() const
{
    const int iCap = GetConnectionCap();
    if (iCap <= 0 || limits.iMaxConnections <= 0)
        return 0;
    // The share is scaled with the cap and rounded up: with 64 per peer at a full 256 and a cap of
    // 10, (640 + 255) / 256 = 3. Clamping keeps at least one place per peer and never more than
    // the cap.
    const qint64 iShare
        = (qint64(limits.iMaxConnectionsPerPeer) * iCap + limits.iMaxConnections - 1)
        / limits.iMaxConnections;
    return int(std::clamp<qint64>(iShare, 1, iCap));
}

void OxServer::CheckUnfinishedBytes()
{
    qint64 iTotal = 0;
    for (const OxServerConnex *pConnex : std::as_const(lstConnexes))
        iTotal += pConnex->GetUnfinishedBytes();
    while (iTotal > limits.iMaxUnfinishedBytes) {
        qint64 iLargest = 0;
        OxServerConnex *pLargest = FindLargest(&OxServerConnex::GetUnfinishedBytes, iLargest);
        if (!pLargest)
            return;
        Close(pLargest,
            QStringLiteral("%1 bytes of unfinished sentences held, %2 in all")
                .arg(iLargest)
                .arg(iTotal));
        // A closed connection has left the list, so the next round's FindLargest picks another
        // one; the loop ends once the rest fits.
        iTotal -= iLargest;
    }
}

OxServerConnex *OxServer::FindLargest(
    qint64 (OxServerConnex::*measure)() const, qint64 &iLargest) const
{
    OxServerConnex *pLargest = nullptr;
    iLargest = 0;
    for (OxServerConnex *pConnex : std::as_const(lstConnexes)) {
        const qint64 iBytes = (pConnex->*measure)();
        // The strict comparison keeps the oldest among equals and never picks a connection
        // measuring 0.
        if (iBytes > iLargest) {
            iLargest = iBytes;
            pLargest = pConnex;
        }
    }
    return pLargest;
}

void OxServer::CheckUnsentBytes()
{
    // The ledger is read again each round because Drop clears the closed connection's output at
    // once. A null result ends the loop when the held bytes belong to no listed connection.
    while (sendLedger.GetHeldBytes() > limits.iMaxUnsentTotalBytes) {
        qint64 iLargest = 0;
        OxServerConnex *pLargest = FindLargest(&OxServerConnex::GetUnsentBytes, iLargest);
        if (!pLargest)
            return;
        // What it holds is let go at once.
        Close(pLargest,
            QStringLiteral("%1 bytes of unsent output held, %2 in all")
                .arg(iLargest)
                .arg(sendLedger.GetHeldBytes()));
    }
}

void OxServer::Pause()
{
    bPaused = true;
}

void OxServer::Resume()
{
    bPaused = false;
}

void OxServer::ForgetConnex(OxServerConnex *pConnex)
{
    if (pConnex)
        lstConnexes.removeAll(pConnex);
}

void OxServer::Broadcast(const QString &text)
{
    BroadcastBytes(OxServerConnex::WireForm(text));
}

void OxServer::BroadcastBytes(const QByteArray &wireBytes)
{
    SendToAll(wireBytes, false);
}

void OxServer::SendToAll(const QByteArray &bytes, bool bAuthenticatedOnly)
{
    // One block for all, held here while they take it, so that no queue
    // copies it for itself.
    const QByteArray block = OxSendQueue::Fitted(bytes);
    // A copy: a connection may leave the list while we send.
    const QList<OxServerConnex *> connexes = lstConnexes;
    for (OxServerConnex *pConnex : connexes) {
        if (!bAuthenticatedOnly || pConnex->IsAuthenticated())
            pConnex->SendBytes(block);
    }
}

void OxServer::customEvent(QEvent *pEvent)
{
    if (!pEvent)
        return;
    OxThreadHandoff::Acquire(pEvent);
    if (pEvent->type() == BROADCAST_EVENT_TYPE) {
        // The cast guards against another class posted with the same type number; a mismatch is
        // ignored.
        if (auto *pBroadcast = dynamic_cast<OxBroadcastEvent *>(pEvent))
            BroadcastBytes(pBroadcast->GetBytes());
    } else if (pEvent->type() == EMAIL_EVENT_TYPE) {
        if (auto *pEmail = dynamic_cast<OxEmailEvent *>(pEvent))
            SendEmail(pEmail);
    }
}

void OxServer::SendEmail(OxEmailEvent *pEvent)
{
    if (!pEvent)
        return;
    // The SMTP client deletes itself once it has reported; a mail still under
    // way when the server goes is deleted with it.
    auto *pSmtp = new OxSmtp(pEvent->GetServer(), pEvent->GetPort(), pEvent->GetFrom(),
        pEvent->GetTo(), pEvent->GetCC(), pEvent->GetSubject(), pEvent->GetBody());
    pSmtp->setParent(this);
    // Example: with no server named, this reads "to <recipients> through its mail exchanger:
    // <first line of the body>".
    const QString mail = QStringLiteral("to %1 through %2: %3")
                             .arg(pEvent->GetTo(),
                                 pEvent->GetServer().isEmpty() ? QStringLiteral("its mail exchanger")
                                                               : pEvent->GetServer(),
                                 pEvent->GetBody().section(QLatin1Char('\n'), 0, 0));
    mapMailsUnderWay[pSmtp] = mail;
    connect(pSmtp, &OxSmtp::StatusString, this, &OxServer::EmailStatus);
    // The subject is captured by value because Qt deletes a posted event once it has been
    // delivered.
    connect(pSmtp, &OxSmtp::StatusString, this,
        [this, pSmtp, mail, subject = pEvent->GetSubject()](
            const QString &, OxCommand::ExecResult result, const QString &message) {
            mapMailsUnderWay.erase(pSmtp);
            if (result != OxCommand::RESULT_SUCCESS) {
                // One line: the server's reply may hold several.
                Q_EMIT MailUndelivered(QStringLiteral("The mail \"%1\" %2 was not delivered: %3")
                                           .arg(subject, mail, message.simplified()));
            }
        });
}

QStringList OxServer::FinishMails(int iLimitMs)
{
    // The daemon stops: no command is read meanwhile, nor client taken in.
    Pause();
    // Blocking each connection's signals keeps its readyRead from reaching its own slot, so no
    // sentence is read.
    for (OxServerConnex *pConnex : std::as_const(lstConnexes))
        pConnex->blockSignals(true);
    // Mails posted but not yet delivered start now, so the wait counts them.
    QCoreApplication::sendPostedEvents(this, EMAIL_EVENT_TYPE);
    // Ends the wait, and wakes it.
    bool bOver = false;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [&bOver] { bOver = true; });
    limit.start(iLimitMs);
    // Events are processed here, not in a nested loop's exec: once the
    // application is told to quit (a signal during the exit command's wait),
    // every exec returns at once, and the wait would spin without delivering.
    while (!mapMailsUnderWay.empty() && !bOver)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // What is still under way once the time is up.
    QStringList left;
    for (const auto &mail : mapMailsUnderWay)
        left << mail.second;
    return left;
}

void OxServer::EmailStatus(
    const QString &server, OxCommand::ExecResult result, const QString &message)
{
    OxEmailStatusCmd status;
    status.SetSMTPServer(server);
    status.SetResult(result);
    status.SetExecInfo(message);
    QString text;
    {
        QTextStream stream(&text);
        status.WriteXml(stream);
    }
    // Only authenticated clients are sent the status.
    SendToAll(OxServerConnex::WireForm(text), true);
}
