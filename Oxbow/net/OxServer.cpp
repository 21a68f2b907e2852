#include "OxServer.h"

#include "OxBroadcastEvent.h"
#include "OxEmailEvent.h"
#include "OxEmailStatusCmd.h"
#include "OxServerConnex.h"
#include "OxSmtp.h"

#include <QDebug>
#include <QTextStream>

#include <cstdlib>

quint16 OxServer::GetDefaultPort()
{
    bool bOk = false;
    const uint uiPort = qEnvironmentVariable("OXDAEMON_PORT").toUInt(&bOk);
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
    while (!lstConnexes.isEmpty())
        delete lstConnexes.takeFirst();
    iNextConnexNumber = 0;
    Q_EMIT ServerRunning(this, false);
}

void OxServer::incomingConnection(qintptr socketDescriptor)
{
    if (bPaused) {
        // Left open, the client would wait for replies that never come.
        QTcpSocket refused;
        refused.setSocketDescriptor(socketDescriptor);
        refused.abort();
        return;
    }
    auto *pConnex = new OxServerConnex(socketDescriptor, iNextConnexNumber++);
    pConnex->setParent(this);
    if (pConnex->state() != QAbstractSocket::ConnectedState) {
        delete pConnex;
        return;
    }
    lstConnexes.append(pConnex);
    connect(pConnex, &OxServerConnex::DestroyConnex, this, &OxServer::ForgetConnex);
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
    // A copy: a connection may leave the list while we send.
    const QList<OxServerConnex *> connexes = lstConnexes;
    for (OxServerConnex *pConnex : connexes)
        pConnex->Send(text);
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
    Broadcast(text);
}
