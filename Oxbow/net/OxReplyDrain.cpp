#include "OxReplyDrain.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

OxReplyDrain::OxReplyDrain(
    int iDescriptorGiven, qint64 iMaxPending, int iGiveUpMs, QObject *pParent)
    : QObject(pParent)
    , iDescriptor(iDescriptorGiven)
    , iMaxPendingBytes(iMaxPending)
    , notifier(iDescriptorGiven, QSocketNotifier::Write)
{
    notifier.setEnabled(false);
    connect(&notifier, &QSocketNotifier::activated, this, &OxReplyDrain::WriteSome);
    // A client that half-closes and never reads must not hold us forever.
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, &OxReplyDrain::Fail);
    giveUp.start(iGiveUpMs);
    // A reset shows in no notification while nothing is written, and a
    // connection may wait long for its password check's turn.
    peerWatch.setInterval(PEER_WATCH_MS);
    connect(&peerWatch, &QTimer::timeout, this, &OxReplyDrain::CheckPeer);
    peerWatch.start();
}

OxReplyDrain::~OxReplyDrain()
{
    notifier.setEnabled(false);
    if (iDescriptor >= 0)
        ::close(iDescriptor);
}

bool OxReplyDrain::Append(const QByteArray &bytes)
{
    if (bFailed || pending.size() - iOffset + bytes.size() > iMaxPendingBytes)
        return false;
    pending.append(bytes);
    WriteSome();
    return !bFailed;
}

bool OxReplyDrain::PeerCanReceive(int iDescriptor)
{
    tcp_info info {};
    socklen_t iLength = sizeof info;
    // Not TCP: nothing to tell by, and the give-up still bounds the wait.
    if (::getsockopt(iDescriptor, IPPROTO_TCP, TCP_INFO, &info, &iLength) != 0)
        return errno != EBADF;
    return info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT;
}

void OxReplyDrain::CheckPeer()
{
    if (!PeerCanReceive(iDescriptor))
        Fail();
}

void OxReplyDrain::FinishWhenEmpty()
{
    bFinishing = true;
    WriteSome();
}

void OxReplyDrain::WriteSome()
{
    while (!bFailed && iOffset < pending.size()) {
        const ssize_t iWritten = ::send(iDescriptor, pending.constData() + iOffset,
            size_t(pending.size() - iOffset), MSG_NOSIGNAL);
        if (iWritten > 0) {
            iOffset += iWritten;
        } else if (iWritten < 0 && errno == EINTR) {
            continue;
        } else if (iWritten < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            notifier.setEnabled(true);
            return;
        } else {
            Fail();
            return;
        }
    }
    notifier.setEnabled(false);
    pending.clear();
    iOffset = 0;
    if (bFinishing && !bFailed) {
        bFinishing = false;
        Q_EMIT Finished();
    }
}

void OxReplyDrain::Fail()
{
    if (bFailed)
        return;
    bFailed = true;
    notifier.setEnabled(false);
    peerWatch.stop();
    pending.clear();
    iOffset = 0;
    Q_EMIT Finished();
}
