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
class OxSendLedger;
class OxXmlProcessor;

// One client of the daemon: parses what the client sends, executes every
// command and sends the reply back on this connection, in the order the
// requests came. It deletes itself (deferred) when the client goes (once
// the replies still owed are sent, when the client only half-closed), after
// a sentence it cannot parse, or when a limit is passed (logged). What it
// sends waits in its own queue (OxReplyDrain), not in the socket's buffer.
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
    // A client that has sent no complete sentence this long after it
    // connected is reported (SilentTooLong); a manager asks at once.
    static constexpr int FIRST_SENTENCE_TIMEOUT_MS = 30 * 1000;

    // Adopts an accepted socket; check state() for ConnectedState afterwards.
    // What waits to be sent is counted in pLedger, when given.
    OxServerConnex(qintptr socketDescriptor, int iConnexNumber, OxSendLedger *pLedger = nullptr);
    ~OxServerConnex() override;

    // A sentence's text in its wire form: UTF-8 and one line end, in a buffer
    // of the size it needs.
    static QByteArray WireForm(const QString &text);
    // Writes text and one line end under the send lock; false unless connected.
    bool Send(const QString &text) override;
    // The same for a sentence already in its wire form (UTF-8, line end
    // included), so a broadcast converts its text once for every client;
    // the bytes are kept by reference while they wait.
    bool SendBytes(const QByteArray &bytes) override;
    bool IsAuthenticated() const override;
    void SetAuthenticated(bool bAuthenticated) override;
    // Waits this peer's turn and runs check through the throttle, then done
    // here; the requests that follow wait meanwhile.
    void CheckPassword(std::function<bool()> check, std::function<void(bool)> done) override;
    virtual int GetId() const;

    // Memory held for what belongs to no completed sentence yet: the bytes
    // received and the objects and buffers of the sentence being parsed.
    qint64 GetUnfinishedBytes() const;
    // Bytes waiting to be sent, and so held for this client.
    qint64 GetUnsentBytes() const;
    // Whether the client has sent a whole sentence yet.
    bool HasSentSentence() const { return bSentSentence; }
    const QHostAddress &GetPeer() const { return peer; }
    // Closes the connection at once and logs why (unless reason is empty:
    // the caller logs).
    void Drop(const QString &reason);

    void SetLimits(qint64 iMaxUnsentBytes, int iUnfinishedTimeoutMs,
        int iFirstSentenceTimeoutMs = FIRST_SENTENCE_TIMEOUT_MS);
    // The server's throttle; without one a check runs at once.
    void SetPasswordChecks(OxPeerThrottle *pThrottleToUse);

Q_SIGNALS:
    void NewConnex();
    void DestroyConnex(OxServerConnex *pConnex);
    void ConnectionEstablished();
    void ConnectionClosed();
    void SentenceReady(OxObject *pObject);
    void Error(int iCode);
    // After data arrived: GetUnfinishedBytes may have changed.
    void UnfinishedBytesChanged(OxServerConnex *pConnex);
    // After output was queued: GetUnsentBytes may have grown.
    void UnsentBytesChanged(OxServerConnex *pConnex);
    // No complete sentence in the time allowed after connecting.
    void SilentTooLong(OxServerConnex *pConnex);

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
    bool bSentSentence = false;
    // Child; writes through a duplicate of the socket's descriptor. Null
    // when the socket could not be adopted.
    OxReplyDrain *pOutput = nullptr;
    bool bInputEnded = false;
    qint64 iMaxUnsentBytes = MAX_UNSENT_BYTES;
    QTimer unfinishedTimer;
    QTimer firstSentenceTimer;
    OxPeerThrottle *pThrottle = nullptr; // the server's
    QHostAddress peer; // kept: the socket forgets it when it closes
};

#endif // OXSERVERCONNEX_H
