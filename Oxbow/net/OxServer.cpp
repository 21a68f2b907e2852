#include "OxServer.h"

#include "OxBroadcastEvent.h"
#include "OxEmailEvent.h"
#include "OxEmailStatusCmd.h"
#include "OxServerConnex.h"
#include "OxSmtp.h"

#include <QDebug>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

#include <sys/resource.h>

namespace {

// Refusals are logged at most this often, with their count.
constexpr qint64 REFUSAL_LOG_INTERVAL_MS = 10000;

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 DescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    return qint64(limit.rlim_cur);
}

} // namespace

OxServer::Limits OxServer::DefaultLimits()
{
    return { MAX_CONNECTIONS, MAX_UNFINISHED_BYTES, OxServerConnex::MAX_UNSENT_BYTES,
        OxServerConnex::UNFINISHED_SENTENCE_TIMEOUT_MS };
}

int OxServer::ConnectionCapFor(int iWanted, qint64 iDescriptorLimit)
{
    const qint64 iRoom = (iDescriptorLimit - DESCRIPTOR_RESERVE) / DESCRIPTORS_PER_CONNECTION;
    return int(std::clamp<qint64>(iRoom, 0, iWanted));
}

quint16 OxServer::GetDefaultPort()
{
    bool bOk = false;
    const uint uiPort = qEnvironmentVariable("OXDAEMON_PORT").toUInt(&bOk);
    return bOk && uiPort <= 0xFFFF ? static_cast<quint16>(uiPort) : DEFAULT_PORT;
}

OxServer::OxServer(quint16 port, QObject *pParent)
    : QTcpServer(pParent)
{
    checkPool.setExpiryTimeout(CHECK_THREAD_EXPIRY_MS);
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
    while (!lstConnexes.isEmpty())
        delete lstConnexes.takeFirst();
    iNextConnexNumber = 0;
    Q_EMIT ServerRunning(this, false);
}

void OxServer::incomingConnection(qintptr socketDescriptor)
{
    if (bPaused) {
        Refuse(socketDescriptor, QString());
        return;
    }
    if (lstConnexes.size() >= GetConnectionCap()) {
        Refuse(socketDescriptor, QStringLiteral("%1 connections open").arg(lstConnexes.size()));
        return;
    }
    auto *pConnex = new OxServerConnex(socketDescriptor, iNextConnexNumber++);
    pConnex->setParent(this);
    if (pConnex->state() != QAbstractSocket::ConnectedState) {
        delete pConnex;
        return;
    }
    pConnex->SetLimits(limits.iMaxUnsentBytes, limits.iUnfinishedTimeoutMs);
    pConnex->SetPasswordChecks(&passwordThrottle, &checkPool);
    lstConnexes.append(pConnex);
    connect(pConnex, &OxServerConnex::DestroyConnex, this, &OxServer::ForgetConnex);
    connect(
        pConnex, &OxServerConnex::UnfinishedBytesChanged, this, &OxServer::CheckUnfinishedBytes);
}

void OxServer::Refuse(qintptr socketDescriptor, const QString &reason)
{
    // Left open, the client would wait for replies that never come.
    QTcpSocket refused;
    refused.setSocketDescriptor(socketDescriptor);
    refused.abort();
    if (reason.isEmpty())
        return;
    ++iRefusedSinceLog;
    const qint64 iNow = NowMs();
    if (iLastRefusalLogMs >= 0 && iNow - iLastRefusalLogMs < REFUSAL_LOG_INTERVAL_MS)
        return;
    qWarning().noquote() << QStringLiteral("OxServer: %1 new connection(s) refused: %2")
                                .arg(iRefusedSinceLog)
                                .arg(reason);
    iRefusedSinceLog = 0;
    iLastRefusalLogMs = iNow;
}

void OxServer::SetLimits(const Limits &newLimits)
{
    limits = newLimits;
}

int OxServer::GetConnectionCap() const
{
    return ConnectionCapFor(limits.iMaxConnections, DescriptorLimit());
}

void OxServer::CheckUnfinishedBytes()
{
    qint64 iTotal = 0;
    for (const OxServerConnex *pConnex : std::as_const(lstConnexes))
        iTotal += pConnex->GetUnfinishedBytes();
    while (iTotal > limits.iMaxUnfinishedBytes) {
        OxServerConnex *pLargest = nullptr;
        qint64 iLargest = 0;
        for (OxServerConnex *pConnex : std::as_const(lstConnexes)) {
            const qint64 iBytes = pConnex->GetUnfinishedBytes();
            if (iBytes > iLargest) {
                iLargest = iBytes;
                pLargest = pConnex;
            }
        }
        if (!pLargest)
            return;
        // Out of the list now: its deletion is deferred.
        lstConnexes.removeAll(pLargest);
        pLargest->Drop(QStringLiteral("%1 bytes of unfinished sentences held, %2 in all")
                           .arg(iLargest)
                           .arg(iTotal));
        iTotal -= iLargest;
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
    SendToAll((text + QLatin1Char('\n')).toUtf8(), false);
}

void OxServer::SendToAll(const QByteArray &bytes, bool bAuthenticatedOnly)
{
    // A copy: a connection may leave the list while we send.
    const QList<OxServerConnex *> connexes = lstConnexes;
    for (OxServerConnex *pConnex : connexes) {
        if (!bAuthenticatedOnly || pConnex->IsAuthenticated())
            pConnex->SendBytes(bytes);
    }
}

void OxServer::customEvent(QEvent *pEvent)
{
    if (!pEvent)
        return;
    if (pEvent->type() == BROADCAST_EVENT_TYPE) {
        if (auto *pBroadcast = dynamic_cast<OxBroadcastEvent *>(pEvent))
            Broadcast(pBroadcast->GetText());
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
    connect(pSmtp, &OxSmtp::StatusString, this, &OxServer::EmailStatus);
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
    SendToAll((text + QLatin1Char('\n')).toUtf8(), true);
}
