#ifndef LOOPBACKFEED_H
#define LOOPBACKFEED_H

#include <QByteArray>
#include <QTcpSocket>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A connected loopback TCP pair: the receiving end is a QTcpSocket on the
// calling thread, read the way the connections read theirs (on readyRead,
// whatever has arrived); the sending end is a plain blocking socket written
// by a thread of its own, so the receiving thread's CPU time holds only the
// receiving and what is done with it.
class LoopbackFeed
{
public:
    LoopbackFeed();
    ~LoopbackFeed();
    LoopbackFeed(const LoopbackFeed &) = delete;
    LoopbackFeed &operator=(const LoopbackFeed &) = delete;

    bool IsConnected() const;
    QTcpSocket &Socket() { return socket; }

    // Sends the bytes from the sending thread and, on this thread, calls
    // readyRead each time data has arrived until it returns true (done).
    // False when the connection failed or the data stopped before done.
    bool Receive(const QByteArray &bytes, const std::function<bool(QTcpSocket &)> &readyRead);

private:
    void SendLoop();

    QTcpSocket socket;
    int iSendDescriptor = -1;
    std::thread sender;
    std::mutex mutex;
    std::condition_variable wake;
    QByteArray baToSend;
    bool bSendPending = false;
    bool bStopping = false;
};

#endif // LOOPBACKFEED_H
