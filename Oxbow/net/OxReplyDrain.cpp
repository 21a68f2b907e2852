/*
 * Sends a connection's queued output through its own descriptor with non-blocking send calls,
 * turns on a write notifier only while the kernel takes no more, and ends every path in a single
 * Finished signal. Append and FinishWhenEmpty both drive WriteSome. Fail ends everything on a send
 * error, on the give-up timer, or when the peer watch finds nobody left to read.
 */
#include "OxReplyDrain.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

OxReplyDrain::OxReplyDrain(int iDescriptorGiven, OxSendLedger *pLedger, QObject *pParent)
    : QObject(pParent)
    , iDescriptor(iDescriptorGiven)
    , queue(pLedger)
    , notifier(iDescriptorGiven, QSocketNotifier::Write)
{
    // Off until a send would block: a writable socket would otherwise wake the loop with nothing
    // queued.
    notifier.setEnabled(false);
    connect(&notifier, &QSocketNotifier::activated, this, &OxReplyDrain::WriteSome);
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, &OxReplyDrain::Fail);
    // A reset shows in no notification while nothing is written, and a
    // connection may wait long for its password check's turn.
    peerWatch.setInterval(PEER_WATCH_MS);
    connect(&peerWatch, &QTimer::timeout, this, &OxReplyDrain::CheckPeer);
}

OxReplyDrain::~OxReplyDrain()
{
    notifier.setEnabled(false);
    if (iDescriptor >= 0)
        ::close(iDescriptor);
}

bool OxReplyDrain::Append(const QByteArray &bytes)
{
    if (bFailed)
        return false;
    queue.Append(bytes);
    // Behind others: the notifier sends it in turn.
    if (!notifier.isEnabled())
        WriteSome();
    return !bFailed;
}

void OxReplyDrain::Clear()
{
    queue.Clear();
    notifier.setEnabled(false);
}

void OxReplyDrain::StartGivingUp(int iGiveUpMs)
{
    giveUp.start(iGiveUpMs);
    peerWatch.start();
}

bool OxReplyDrain::PeerCanReceive(int iDescriptor)
{
    tcp_info info {};
    socklen_t iLength = sizeof info;
    // Not TCP: nothing to tell by, and the give-up still bounds the wait.
    if (::getsockopt(iDescriptor, IPPROTO_TCP, TCP_INFO, &info, &iLength) != 0)
        return errno != EBADF;
    // CLOSE_WAIT is a client that half-closed but still reads; any other state, such as after a
    // reset, leaves no reader.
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
    // Each pass sends from the front block at its offset; a partial send only advances the offset
    // through Consume, and the loop tries the rest.
    while (!bFailed && !queue.IsEmpty()) {
        const QByteArray &block = queue.Front();
        const qint64 iOffset = queue.GetFrontOffset();
        const ssize_t iWritten = ::send(
            iDescriptor, block.constData() + iOffset, size_t(block.size() - iOffset), MSG_NOSIGNAL);
        if (iWritten > 0) {
            queue.Consume(iWritten);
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
    // After a failure Fail has already emitted Finished, so it is not emitted twice.
    if (bFinishing && !bFailed) {
        bFinishing = false;
        Q_EMIT Finished();
    }
}

void OxReplyDrain::Fail()
{
    // Reached from the timer, the peer watch and a send error alike; only the first call emits
    // Finished.
    if (bFailed)
        return;
    bFailed = true;
    notifier.setEnabled(false);
    giveUp.stop();
    peerWatch.stop();
    queue.Clear();
    Q_EMIT Finished();
}
