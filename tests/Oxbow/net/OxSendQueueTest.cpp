#include "OxSendQueue.h"
#include "OxSendLedger.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Takes everything out of the queue in pieces of iStep bytes, as a socket
// that takes a little at a time would.
QByteArray Drain(OxSendQueue &queue, qint64 iStep)
{
    QByteArray sent;
    while (!queue.IsEmpty()) {
        const QByteArray &front = queue.Front();
        const qint64 iTaken = std::min(iStep, front.size() - queue.GetFrontOffset());
        sent += front.mid(queue.GetFrontOffset(), iTaken);
        queue.Consume(iTaken);
    }
    return sent;
}

// Sentences leave in order however the socket takes them; a block two queues
// hold counts once, small sentences are counted by the block gathering them,
// and an oversized buffer no one else holds counts as its text.
TEST(OxSendQueueTest, BytesLeaveInOrderAndSharedBlocksCountOnce)
{
    const QByteArray broadcast(3 * OxSendQueue::GATHER_BELOW, 'b');
    for (const qint64 iStep : { qint64(1), qint64(1000), qint64(1) << 20 }) {
        SCOPED_TRACE(iStep);
        OxSendLedger ledger;
        OxSendQueue a(&ledger);
        OxSendQueue b(&ledger);
        QByteArray expected;
        for (const QByteArray &piece : { QByteArray("<one/>\n"), broadcast, QByteArray("<two/>\n"),
                 QByteArray("<three/>\n") }) {
            a.Append(piece);
            expected += piece;
        }
        b.Append(broadcast);
        EXPECT_EQ(a.GetSize(), expected.size());
        EXPECT_GE(ledger.GetHeldBytes(), expected.size());
        EXPECT_LT(ledger.GetHeldBytes(), 2 * broadcast.size());

        // Made as UTF-8 conversion makes it: three bytes of room a character.
        QByteArray reply(3 * broadcast.size(), 'r');
        reply.truncate(broadcast.size());
        const qint64 iBefore = ledger.GetHeldBytes();
        b.Append(reply);
        reply = QByteArray();
        const qint64 iReplyMemory = ledger.GetHeldBytes() - iBefore;
        EXPECT_LE(iReplyMemory, broadcast.size() * 5 / 4);

        EXPECT_EQ(Drain(a, iStep), expected);
        EXPECT_EQ(a.GetSize(), 0);
        // What b holds is left: the broadcast, now held by b alone, and the reply.
        EXPECT_EQ(ledger.GetHeldBytes(), OxSendLedger::MemoryOf(broadcast) + iReplyMemory);
        EXPECT_EQ(Drain(b, iStep), broadcast + QByteArray(broadcast.size(), 'r'));
        EXPECT_EQ(ledger.GetHeldBytes(), 0);
    }
}

} // namespace
