#ifndef OXREPLYDRAIN_H
#define OXREPLYDRAIN_H

#include "OxSendQueue.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

class OxSendLedger;

// The write side of a server connection. What the connection owes its
// client waits in a send queue and leaves through a duplicate of the
// socket's descriptor as the kernel takes it: the socket object closes its
// own descriptor at the end of input, and a client that only half-closed is
// still owed its replies.
class OxReplyDrain : public QObject
{
    Q_OBJECT

public:
    static constexpr int PEER_WATCH_MS = 1000;

    // Takes the descriptor (non-blocking) and closes it when it goes; what
    // waits is counted in pLedger, when given.
    OxReplyDrain(int iDescriptor, OxSendLedger *pLedger, QObject *pParent);
    ~OxReplyDrain() override;

    // Queues the bytes and sends what the kernel takes now; false once the
    // peer is gone.
    bool Append(const QByteArray &bytes);
    qint64 GetPendingBytes() const { return queue.GetSize(); }
    // Drops what is waiting: the connection is being closed.
    void Clear();
    // After the client's end of input: a client that never reads or resets
    // the connection must not hold us, so give up after iGiveUpMs or once
    // the peer is gone.
    void StartGivingUp(int iGiveUpMs);
    // Finished follows once everything is written (or cannot be).
    void FinishWhenEmpty();
    // False once the peer reset the connection: nobody is left to read.
    static bool PeerCanReceive(int iDescriptor);
    bool CanReachPeer() const { return !bFailed && PeerCanReceive(iDescriptor); }

Q_SIGNALS:
    // The queue is sent and FinishWhenEmpty was asked, or the peer is gone.
    void Finished();

private:
    void WriteSome();
    void Fail();
    void CheckPeer();

    int iDescriptor;
    OxSendQueue queue;
    bool bFinishing = false;
    bool bFailed = false;
    QSocketNotifier notifier;
    QTimer giveUp;
    QTimer peerWatch;
};

#endif // OXREPLYDRAIN_H
