#ifndef OXCLIENTCONNEX_H
#define OXCLIENTCONNEX_H

#include "OxRequestSender.h"

#include <QAbstractSocket>
#include <QMutex>
#include <QObject>

class OxObject;
class OxXmlProcessor;
class QTcpSocket;

// The manager's end of the link to the daemon: sends objects as sentences
// and hands every sentence the daemon sends, and every error, to its owner.
class OxClientConnex : public QObject, public OxRequestSender
{
    Q_OBJECT

public:
    // Codes of Error() that come from the socket. The parser's own codes
    // travel through the same signal.
    enum SocketErrorCode {
        SOCKET_ERROR_REFUSED = 0,
        SOCKET_ERROR_HOST_NOT_FOUND = 1,
        SOCKET_ERROR_READ = 2
    };

    explicit OxClientConnex(QObject *pParent = nullptr, const char *name = nullptr);
    ~OxClientConnex() override;

    // False while a socket exists (connected, connecting or closing). The
    // outcome arrives later as ConnectionEstablished or Error.
    virtual bool Connect(const QString &host, quint16 port);
    virtual void Close();
    virtual QTcpSocket *GetSocket() const;
    // Writes the object's XML and one more line end, under the send lock.
    // False, and nothing queued, unless the socket is connected.
    bool Send(OxObject *pObject) override;

Q_SIGNALS:
    void ConnectionEstablished();
    // True when the daemon closed the connection, false when this side did.
    void ConnectionClosed(bool bByServer);
    // The receiver owns the object.
    void SentenceReady(OxObject *pObject);
    void Error(int iCode);

protected Q_SLOTS:
    virtual void SocketConnected();
    virtual void ClientConnectionClosed();
    virtual void ServerConnectionClosed();
    virtual void SocketReadyToRead();
    virtual void SocketError(QAbstractSocket::SocketError error);
    virtual void XMLSentenceReady(OxObject *pObject);
    virtual void XMLError(int iCode);

private:
    void DiscardSocket();

    QMutex sendLock;
    QTcpSocket *pSocket = nullptr; // child of this object, null while not connected
    OxXmlProcessor *pParser = nullptr; // owned, made when the first data arrives
};

#endif // OXCLIENTCONNEX_H
