#include "OxSendQueue.h"

#include "OxSendLedger.h"

QByteArray OxSendQueue::Fitted(const QByteArray &bytes)
{
    // A copy, not a shrink in place: that would leave the rest as a hole in
    // the heap beside a sentence that may wait long.
    if (bytes.capacity() <= bytes.size() + bytes.size() / 4)
        return bytes;
    return QByteArray(bytes.constData(), bytes.size());
}

OxSendQueue::OxSendQueue(OxSendLedger *pLedgerToUse)
    : pLedger(pLedgerToUse)
{
}

OxSendQueue::~OxSendQueue()
{
    Clear();
}

void OxSendQueue::Append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    iSize += bytes.size();
    if (bytes.size() < GATHER_BELOW) {
        // Into the last block when it is our own and has room; the block
        // being sent may still grow, its sender goes by the offset.
        if (blocks.empty() || !blocks.back().bOwn
            || blocks.back().bytes.size() + bytes.size() > BLOCK_SIZE) {
            blocks.push_back({ QByteArray(), true, 0 });
        }
        Block &last = blocks.back();
        last.bytes.append(bytes);
        const qint64 iMemory = OxSendLedger::MemoryOf(last.bytes);
        if (pLedger)
            pLedger->Add(iMemory - last.iCounted);
        last.iCounted = iMemory;
        return;
    }
    // A sentence no one else holds could hold a buffer far larger than
    // itself; one that others hold (a broadcast) is shared as it is.
    Block block { bytes.isDetached() ? Fitted(bytes) : bytes, false, 0 };
    if (pLedger)
        pLedger->Hold(block.bytes);
    blocks.push_back(std::move(block));
}

const QByteArray &OxSendQueue::Front() const
{
    static const QByteArray none;
    return blocks.empty() ? none : blocks.front().bytes;
}

void OxSendQueue::Consume(qint64 iBytes)
{
    while (iBytes > 0 && !blocks.empty()) {
        const qint64 iLeft = blocks.front().bytes.size() - iFrontOffset;
        const qint64 iTaken = std::min(iBytes, iLeft);
        iFrontOffset += iTaken;
        iSize -= iTaken;
        iBytes -= iTaken;
        if (iFrontOffset < blocks.front().bytes.size())
            return;
        Forget(blocks.front());
        blocks.pop_front();
        iFrontOffset = 0;
    }
}

void OxSendQueue::Clear()
{
    for (const Block &block : blocks)
        Forget(block);
    blocks.clear();
    iFrontOffset = 0;
    iSize = 0;
}

void OxSendQueue::Forget(const Block &block)
{
    if (!pLedger)
        return;
    if (block.bOwn)
        pLedger->Add(-block.iCounted);
    else
        pLedger->Release(block.bytes);
}
