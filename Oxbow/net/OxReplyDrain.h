#ifndef OXREPLYDRAIN_H
#define OXREPLYDRAIN_H

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

// The write half of a connection whose client has half-closed: the socket
// object closes the descriptor it was given at the end of input, so the
// connection keeps a duplicate and the replies still owed leave through it.
class OxReplyDrain : public QObject
{
    Q_OBJECT

public:
    static constexpr int PEER_WATCH_MS = 1000;

    // Takes the descriptor (non-blocking) and closes it when it goes.
    OxReplyDrain(int iDescriptor, qint64 iMaxPendingBytes, int iGiveUpMs, QObject *pParent);
    ~OxReplyDrain() override;

    // False when the peer is gone or too much is waiting already.
    bool Append(const QByteArray &bytes);
    // Finished follows once everything is written (or cannot be).
    void FinishWhenEmpty();
    // False once the peer reset the connection: nobody is left to read.
    static bool PeerCanReceive(int iDescriptor);

Q_SIGNALS:
    void Finished();

private:
    void WriteSome();
    void Fail();
    void CheckPeer();

    int iDescriptor;
    qint64 iMaxPendingBytes;
    QByteArray pending;
    qint64 iOffset = 0;
    bool bFinishing = false;
    bool bFailed = false;
    QSocketNotifier notifier;
    QTimer giveUp;
    QTimer peerWatch;
};

#endif // OXREPLYDRAIN_H
