#include "OxServerConnex.h"

#include "OxClientConnex.h"
#include "OxCommand.h"
#include "OxXmlProcessor.h"

#include <memory>

OxServerConnex::OxServerConnex(qintptr socketDescriptor, int iConnexNumber)
    : QTcpSocket(nullptr)
    , iNumber(iConnexNumber)
{
    setObjectName(QStringLiteral("OxServerConnex"));
    connect(this, &QTcpSocket::connected, this, &OxServerConnex::SocketConnected);
    connect(this, &QTcpSocket::disconnected, this, &OxServerConnex::SocketDisconnected);
    connect(this, &QTcpSocket::errorOccurred, this, &OxServerConnex::SocketReadError);
    connect(this, &QTcpSocket::readyRead, this, &OxServerConnex::SocketDataReady);
    setSocketDescriptor(socketDescriptor);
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

bool OxServerConnex::Send(const QString &text)
{
    if (state() != QAbstractSocket::ConnectedState)
        return false;
    QMutexLocker locker(&sendLock);
    // One write keeps the sentence contiguous on the stream.
    return write((text + QLatin1Char('\n')).toUtf8()) >= 0;
}

bool OxServerConnex::IsAuthenticated() const
{
    return bAuthenticated;
}

void OxServerConnex::SetAuthenticated(bool bAuthenticatedNow)
{
    bAuthenticated = bAuthenticatedNow;
}

int OxServerConnex::GetId() const
{
    return iNumber;
}

void OxServerConnex::SocketConnected()
{
    Q_EMIT ConnectionEstablished();
}

void OxServerConnex::SocketDisconnected()
{
    Q_EMIT ConnectionClosed();
    Die();
}

void OxServerConnex::SocketDataReady()
{
    if (bClosing)
        return;
    if (!pParser) {
        pParser = new OxXmlProcessor;
        connect(pParser, &OxXmlProcessor::SentenceReady, this, &OxServerConnex::XMLSentenceReady);
        connect(pParser, &OxXmlProcessor::Error, this, &OxServerConnex::XMLError);
    }
    pParser->ReadFromSocket(this);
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
    if (state() == QAbstractSocket::UnconnectedState)
        Die();
}

void OxServerConnex::XMLSentenceReady(OxObject *pObject)
{
    if (!pObject)
        return;
    std::unique_ptr<OxObject> received(pObject);
    if (bClosing)
        return;
    if (received->IsCommand())
        static_cast<OxCommand *>(received.get())->Execute(this);
}

void OxServerConnex::XMLError(int iCode)
{
    Q_EMIT Error(iCode);
    // Whatever follows a broken sentence cannot be trusted to be framed right.
    bClosing = true;
    disconnectFromHost();
}

void OxServerConnex::Die()
{
    if (bDying)
        return;
    bDying = true;
    // Deferred: we are inside one of our own notifications.
    deleteLater();
}
