/*
 * Makes a loopback TCP pair and feeds bytes through it. The constructor connects a QTcpSocket to a
 * one-off listener and keeps the accepted descriptor for a sender thread. Receive hands bytes to
 * that thread under the mutex and reads them on the calling thread. The destructor stops and joins
 * the thread before closing anything.
 */
#include "LoopbackFeed.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int WAIT_MS = 30000;

int ListenOnLoopback(quint16 &port)
{
    const int iListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iListener < 0)
        return -1;
    // A port of zero in the zeroed address lets the kernel pick a free port, which getsockname
    // then reads back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(iListener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(iListener, 1) != 0
        || ::getsockname(iListener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(iListener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return iListener;
}

} // namespace

LoopbackFeed::LoopbackFeed()
{
    quint16 port = 0;
    const int iListener = ListenOnLoopback(port);
    if (iListener < 0)
        return;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The listener serves this one accept only and is closed straight after it.
    iSendDescriptor = ::accept4(iListener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(iListener);
    // On any failure no thread starts, so IsConnected stays false.
    if (iSendDescriptor < 0 || !socket.waitForConnected(WAIT_MS))
        return;
    sender = std::thread([this] { SendLoop(); });
}

LoopbackFeed::~LoopbackFeed()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        bStopping = true;
    }
    wake.notify_all();
    // Joining before closing the descriptor keeps the thread from sending on a closed one.
    if (sender.joinable())
        sender.join();
    socket.abort();
    if (iSendDescriptor >= 0)
        ::close(iSendDescriptor);
}

bool LoopbackFeed::IsConnected() const
{
    return sender.joinable() && socket.state() == QAbstractSocket::ConnectedState;
}

bool LoopbackFeed::Receive(
    const QByteArray &bytes, const std::function<bool(QTcpSocket &)> &readyRead)
{
    if (!IsConnected())
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only one buffer can be pending at a time; the thread copies it and clears the flag under
        // the same lock.
        baToSend = bytes;
        bSendPending = true;
    }
    wake.notify_all();
    // waitForReadyRead reads what the kernel holds into the socket's buffer,
    // as the event loop does before it reports readyRead.
    while (socket.waitForReadyRead(WAIT_MS)) {
        if (readyRead(socket))
            return true;
    }
    return false;
}

void LoopbackFeed::SendLoop()
{
    for (;;) {
        QByteArray bytes;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return bSendPending || bStopping; });
            // A stop request wins over a pending send.
            if (bStopping)
                return;
            bytes = baToSend;
            bSendPending = false;
        }
        qsizetype iSent = 0;
        while (iSent < bytes.size()) {
            // send may take only part of the buffer, so it loops. MSG_NOSIGNAL turns a closed peer
            // into an error instead of SIGPIPE, and any error ends the thread.
            const ssize_t n = ::send(iSendDescriptor, bytes.constData() + iSent,
                size_t(bytes.size() - iSent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            iSent += n;
        }
    }
}
