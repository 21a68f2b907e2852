#ifndef OXPEERTHROTTLE_H
#define OXPEERTHROTTLE_H

#include <QHash>
#include <QHostAddress>
#include <QString>

// Slows down password guessing: each attempt from a peer address waits its
// turn, and the turns spread further apart with every failure from that
// address. A right password clears the peer's record. Used on one thread.
class OxPeerThrottle
{
public:
    // Failures that cost nothing (typing mistakes).
    static constexpr int FREE_FAILURES = 3;
    static constexpr qint64 FIRST_DELAY_MS = 1000;
    static constexpr qint64 MAX_DELAY_MS = 30000;
    // A record unused this long is forgotten; at most MAX_PEERS are kept.
    static constexpr qint64 FORGET_AFTER_MS = 15 * 60 * 1000;
    static constexpr int MAX_PEERS = 4096;

    // How long the attempt starting now must wait, its turn taken.
    qint64 Reserve(const QHostAddress &peer, qint64 iNowMs);
    void Failed(const QHostAddress &peer, qint64 iNowMs);
    void Succeeded(const QHostAddress &peer);

    // The pause after the given number of failures.
    static qint64 DelayAfter(int iFailures);

private:
    struct Record
    {
        int iFailures = 0;
        qint64 iNextTurnMs = 0; // the earliest start of the next attempt
        qint64 iLastSeenMs = 0;
    };

    // IPv6 peers by their /64: one host owns the whole prefix.
    static QString KeyOf(const QHostAddress &peer);
    void Prune(qint64 iNowMs);

    QHash<QString, Record> records;
};

#endif // OXPEERTHROTTLE_H
