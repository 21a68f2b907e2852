#ifndef OXSERVERCONNEX_H
#define OXSERVERCONNEX_H

#include "OxReplyChannel.h"

#include <QMutex>
#include <QTcpSocket>

class OxObject;
class OxXmlProcessor;

// One client of the daemon: parses what the client sends, executes every
// command and sends the reply back on this connection. It deletes itself
// (deferred) when the client goes or after a sentence it cannot parse.
class OxServerConnex : public QTcpSocket, public OxReplyChannel
{
    Q_OBJECT

public:
    // Adopts an accepted socket; check state() for ConnectedState afterwards.
    OxServerConnex(qintptr socketDescriptor, int iConnexNumber);
    ~OxServerConnex() override;

    // Writes text and one line end under the send lock; false unless connected.
    bool Send(const QString &text) override;
    bool IsAuthenticated() const override;
    void SetAuthenticated(bool bAuthenticated) override;
    virtual int GetId() const;

Q_SIGNALS:
    void NewConnex();
    void DestroyConnex(OxServerConnex *pConnex);
    void ConnectionEstablished();
    void ConnectionClosed();
    void SentenceReady(OxObject *pObject);
    void Error(int iCode);

protected Q_SLOTS:
    virtual void SocketConnected();
    virtual void SocketDisconnected();
    virtual void SocketDataReady();
    virtual void SocketReadError(QAbstractSocket::SocketError error);
    virtual void XMLSentenceReady(OxObject *pObject);
    virtual void XMLError(int iCode);

private:
    void Die();

    int iNumber;
    QMutex sendLock;
    OxXmlProcessor *pParser = nullptr; // owned; made when the first data arrives
    bool bAuthenticated = false;
    bool bClosing = false; // after a parse error: nothing more is read or executed
    bool bDying = false;
};

#endif // OXSERVERCONNEX_H
