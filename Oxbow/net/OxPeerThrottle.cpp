#include "OxPeerThrottle.h"

#include <algorithm>

qint64 OxPeerThrottle::DelayAfter(int iFailures)
{
    if (iFailures < FREE_FAILURES)
        return 0;
    const int iDoublings = std::min(iFailures - FREE_FAILURES, 16);
    return std::min(FIRST_DELAY_MS << iDoublings, MAX_DELAY_MS);
}

QString OxPeerThrottle::KeyOf(const QHostAddress &peer)
{
    bool bIsV4 = false;
    const quint32 uiV4 = peer.toIPv4Address(&bIsV4);
    if (bIsV4)
        return QHostAddress(uiV4).toString();
    Q_IPV6ADDR address = peer.toIPv6Address();
    std::fill(address.c + 8, address.c + 16, quint8(0));
    return QHostAddress(address).toString();
}

qint64 OxPeerThrottle::Reserve(const QHostAddress &peer, qint64 iNowMs)
{
    Prune(iNowMs);
    Record &record = records[KeyOf(peer)];
    const qint64 iStartMs = std::max(iNowMs, record.iNextTurnMs);
    // Attempts running side by side from one peer still come one turn apart.
    record.iNextTurnMs = iStartMs + DelayAfter(record.iFailures);
    record.iLastSeenMs = iNowMs;
    return iStartMs - iNowMs;
}

void OxPeerThrottle::Failed(const QHostAddress &peer, qint64 iNowMs)
{
    Record &record = records[KeyOf(peer)];
    ++record.iFailures;
    record.iNextTurnMs = std::max(record.iNextTurnMs, iNowMs + DelayAfter(record.iFailures));
    record.iLastSeenMs = iNowMs;
}

void OxPeerThrottle::Succeeded(const QHostAddress &peer)
{
    records.remove(KeyOf(peer));
}

void OxPeerThrottle::Prune(qint64 iNowMs)
{
    if (records.size() < MAX_PEERS)
        return;
    for (auto it = records.begin(); it != records.end();) {
        if (iNowMs - it->iLastSeenMs > FORGET_AFTER_MS && it->iNextTurnMs <= iNowMs)
            it = records.erase(it);
        else
            ++it;
    }
    // Still full: the table must not grow without end, so it starts over.
    if (records.size() >= MAX_PEERS)
        records.clear();
}
