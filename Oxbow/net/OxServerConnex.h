#ifndef OXSERVERCONNEX_H
#define OXSERVERCONNEX_H

#include "OxReplyChannel.h"

#include <QHostAddress>
#include <QMutex>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <memory>

class OxObject;
class OxPeerThrottle;
class OxReplyDrain;
class OxXmlProcessor;
class QThreadPool;

// One client of the daemon: parses what the client sends, executes every
// command and sends the reply back on this connection, in the order the
// requests came. It deletes itself (deferred) when the client goes (once
// the replies still owed are sent, when the client only half-closed), after
// a sentence it cannot parse, or when a limit is passed (logged).
class OxServerConnex : public QTcpSocket, public OxReplyChannel
{
    Q_OBJECT

public:
    // Unsent output past this closes the connection: a client that does not
    // read its replies or the broadcasts.
    static constexpr qint64 MAX_UNSENT_BYTES = 16 * 1024 * 1024;
    // A sentence still unfinished this long after it began closes the
    // connection.
    static constexpr int UNFINISHED_SENTENCE_TIMEOUT_MS = 120 * 1000;

    // Adopts an accepted socket; check state() for ConnectedState afterwards.
    OxServerConnex(qintptr socketDescriptor, int iConnexNumber);
    ~OxServerConnex() override;

    // Writes text and one line end under the send lock; false unless connected.
    bool Send(const QString &text) override;
    // The same for a sentence already in its wire form (UTF-8, line end
    // included), so a broadcast converts its text once for every client.
    bool SendBytes(const QByteArray &bytes) override;
    bool IsAuthenticated() const override;
    void SetAuthenticated(bool bAuthenticated) override;
    // Waits this peer's turn (pThrottle), runs check on the thread pool and
    // done here; the requests that follow wait meanwhile.
    void CheckPassword(std::function<bool()> check, std::function<void(bool)> done) override;
    virtual int GetId() const;

    // Bytes received that belong to no completed sentence yet.
    qint64 GetUnfinishedBytes() const;
    // Closes the connection at once and logs why.
    void Drop(const QString &reason);

    void SetLimits(qint64 iMaxUnsentBytes, int iUnfinishedTimeoutMs);
    // The server's throttle and the pool its checks run on.
    void SetPasswordChecks(OxPeerThrottle *pThrottleToUse, QThreadPool *pPoolToUse);

Q_SIGNALS:
    void NewConnex();
    void DestroyConnex(OxServerConnex *pConnex);
    void ConnectionEstablished();
    void ConnectionClosed();
    void SentenceReady(OxObject *pObject);
    void Error(int iCode);
    // After data arrived: GetUnfinishedBytes may have changed.
    void UnfinishedBytesChanged(OxServerConnex *pConnex);

protected Q_SLOTS:
    virtual void SocketConnected();
    virtual void SocketDisconnected();
    virtual void SocketDataReady();
    virtual void SocketReadError(QAbstractSocket::SocketError error);
    virtual void XMLSentenceReady(OxObject *pObject);
    virtual void XMLError(int iCode);

private:
    bool IsBusy() const;
    bool HasWorkLeft() const;
    void ExecuteQueued();
    void FinishIfInputEnded();
    void WatchUnfinished();
    void Die();

    int iNumber;
    QMutex sendLock;
    OxXmlProcessor *pParser = nullptr; // owned; made when the first data arrives
    bool bAuthenticated = false;
    bool bClosing = false; // nothing more is read or executed
    bool bDying = false;
    // Received sentences waiting for a password check of this connection.
    std::deque<std::unique_ptr<OxObject>> queued;
    bool bAwaitingCheck = false;
    // A duplicate of the socket's descriptor: the socket closes its own at the
    // end of input, and a half-closed client is still owed its replies.
    int iSpareDescriptor = -1;
    OxReplyDrain *pDrain = nullptr; // child; after the end of input only
    bool bInputEnded = false;
    qint64 iMaxUnsentBytes = MAX_UNSENT_BYTES;
    QTimer unfinishedTimer;
    OxPeerThrottle *pThrottle = nullptr; // the server's
    QThreadPool *pCheckPool = nullptr; // the server's; the global pool without one
    QHostAddress peer; // kept: the socket forgets it when it closes
};

#endif // OXSERVERCONNEX_H
