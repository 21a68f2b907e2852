#include "OxClientConnex.h"

#include "OxObject.h"
#include "OxXmlProcessor.h"

#include <QTcpSocket>
#include <QTextStream>

OxClientConnex::OxClientConnex(QObject *pParent, const char *name)
    : QObject(pParent)
{
    if (name)
        setObjectName(QLatin1String(name));
}

// The socket is a child of this object and the parser a child of the socket.
OxClientConnex::~OxClientConnex()
{
    // Closing in its destructor, the socket must not call back into us.
    if (pSocket)
        pSocket->disconnect(this);
}

bool OxClientConnex::Connect(const QString &host, quint16 port)
{
    if (pSocket)
        return false;
    pSocket = new QTcpSocket(this);
    connect(pSocket, &QTcpSocket::connected, this, &OxClientConnex::SocketConnected);
    connect(pSocket, &QTcpSocket::disconnected, this, &OxClientConnex::ServerConnectionClosed);
    connect(pSocket, &QTcpSocket::readyRead, this, &OxClientConnex::SocketReadyToRead);
    connect(pSocket, &QTcpSocket::errorOccurred, this, &OxClientConnex::SocketError);
    pSocket->connectToHost(host, port);
    return true;
}

void OxClientConnex::Close()
{
    if (!pSocket)
        return;
    // From here on the end of the socket is our own doing, not the daemon's.
    pSocket->disconnect(this);
    pSocket->disconnectFromHost();
    if (pSocket->state() == QAbstractSocket::ClosingState) {
        connect(pSocket, &QTcpSocket::disconnected, this, &OxClientConnex::ClientConnectionClosed);
        connect(pSocket, &QTcpSocket::errorOccurred, this, &OxClientConnex::ClientConnectionClosed);
    } else {
        ClientConnectionClosed();
    }
}

QTcpSocket *OxClientConnex::GetSocket() const
{
    return pSocket;
}

bool OxClientConnex::Send(OxObject *pObject)
{
    if (!pObject || !pSocket || pSocket->state() != QAbstractSocket::ConnectedState)
        return false;
    QMutexLocker locker(&sendLock);
    QString text;
    {
        QTextStream stream(&text);
        pObject->WriteXml(stream);
        stream << '\n';
    }
    // One write keeps the sentence contiguous on the stream.
    return pSocket->write(text.toUtf8()) >= 0;
}

void OxClientConnex::SocketConnected()
{
    Q_EMIT ConnectionEstablished();
}

void OxClientConnex::ClientConnectionClosed()
{
    if (!pSocket)
        return;
    DiscardSocket();
    Q_EMIT ConnectionClosed(false);
}

void OxClientConnex::ServerConnectionClosed()
{
    if (!pSocket)
        return;
    DiscardSocket();
    Q_EMIT ConnectionClosed(true);
}

void OxClientConnex::DiscardSocket()
{
    // We may be inside a notification of the socket or the parser: both go
    // once control is back in the event loop, and say nothing more to us.
    pSocket->disconnect(this);
    if (pParser)
        pParser->disconnect(this);
    pSocket->deleteLater();
    pSocket = nullptr;
    pParser = nullptr;
}

void OxClientConnex::SocketReadyToRead()
{
    if (!pSocket) {
        Q_EMIT Error(SOCKET_ERROR_REFUSED);
        return;
    }
    if (!pParser) {
        pParser = new OxXmlProcessor;
        pParser->setParent(pSocket);
        connect(pParser, &OxXmlProcessor::SentenceReady, this, &OxClientConnex::XMLSentenceReady);
        connect(pParser, &OxXmlProcessor::Error, this, &OxClientConnex::XMLError);
    }
    pParser->ReadFromSocket(pSocket);
}

void OxClientConnex::SocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        // A normal close by the daemon; the disconnected notification follows.
        return;
    case QAbstractSocket::ConnectionRefusedError:
        Q_EMIT Error(SOCKET_ERROR_REFUSED);
        return;
    case QAbstractSocket::HostNotFoundError:
        Q_EMIT Error(SOCKET_ERROR_HOST_NOT_FOUND);
        return;
    default:
        Q_EMIT Error(SOCKET_ERROR_READ);
        return;
    }
}

void OxClientConnex::XMLSentenceReady(OxObject *pObject)
{
    if (pObject)
        Q_EMIT SentenceReady(pObject);
}

void OxClientConnex::XMLError(int iCode)
{
    Q_EMIT Error(iCode);
}
