/*
 * Counts a shared block once, by the address of its bytes, with a holder count per address: the
 * first Hold adds the block's memory, and the last Release subtracts it.
 */
#include "OxSendLedger.h"

#include <algorithm>

qint64 OxSendLedger::MemoryOf(const QByteArray &block)
{
    return std::max<qint64>(block.size(), block.capacity());
}

void OxSendLedger::Hold(const QByteArray &block)
{
    Holding &holding = holdings[block.constData()];
    if (holding.iHolders++ == 0) {
        holding.iBytes = MemoryOf(block);
        iHeldBytes += holding.iBytes;
    }
}

void OxSendLedger::Release(const QByteArray &block)
{
    const auto it = holdings.find(block.constData());
    if (it == holdings.end())
        return;
    if (--it->iHolders > 0)
        return;
    iHeldBytes -= it->iBytes;
    holdings.erase(it);
}
