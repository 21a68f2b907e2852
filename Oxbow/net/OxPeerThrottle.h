#ifndef OXPEERTHROTTLE_H
#define OXPEERTHROTTLE_H

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <functional>

// Runs password checks and slows down guessing: the checks of one peer
// address run one at a time, each after a pause that grows with every
// failure from that address. No attempt waits longer than the longest
// pause, and an attempt whose client has gone gives its turn to the next.
// A right password clears the peer's record. Used on one thread.
class OxPeerThrottle : public QObject
{
    Q_OBJECT

public:
    // Failures that cost nothing (typing mistakes).
    static constexpr int FREE_FAILURES = 3;
    static constexpr qint64 FIRST_DELAY_MS = 1000;
    // The longest pause, and the longest any attempt waits for its turn.
    static constexpr qint64 MAX_DELAY_MS = 30000;
    // A record unused this long is forgotten; at most MAX_PEERS are kept.
    static constexpr qint64 FORGET_AFTER_MS = 15 * 60 * 1000;
    static constexpr int MAX_PEERS = 4096;

    // A check thread idle this long ends (and frees its descriptors).
    static constexpr int CHECK_THREAD_EXPIRY_MS = 1000;

    explicit OxPeerThrottle(QObject *pParent = nullptr);
    ~OxPeerThrottle() override;

    // Shorter pauses for tests.
    void SetDelays(qint64 iFirstMs, qint64 iMaxMs);

    // Runs check on the pool when the peer's turn comes, then done here with
    // its outcome. Nothing runs for a requester deleted before its turn, and
    // done is not called once it is gone.
    void Check(const QHostAddress &peer, QObject *pRequester, std::function<bool()> check,
        std::function<void(bool)> done);

    // The pause after the given number of failures.
    static qint64 DelayAfter(
        int iFailures, qint64 iFirstMs = FIRST_DELAY_MS, qint64 iMaxMs = MAX_DELAY_MS);
    // One key per peer: IPv6 peers by their /64, since one host owns the
    // whole prefix.
    static QString KeyOf(const QHostAddress &peer);

private:
    struct Attempt
    {
        QPointer<QObject> pRequester;
        qint64 iArrivedMs = 0;
        std::function<bool()> check;
        std::function<void(bool)> done;
        QMetaObject::Connection gone;
    };
    struct Record
    {
        int iFailures = 0;
        qint64 iNextStartMs = 0; // the earliest start of the next check
        qint64 iLastSeenMs = 0;
        int iRunning = 0;
        std::deque<Attempt> waiting;
    };

    // Starts every attempt whose turn has come; sets the timer for the next.
    void Dispatch();
    // The start of the record's first waiting attempt, or -1 to start it now.
    qint64 DispatchRecord(const QString &key, Record &record, qint64 iNowMs);
    struct Outcome;
    void Start(const QString &key, Record &record, Attempt attempt, qint64 iNowMs);
    void Finished(const Outcome &outcome, bool bRight);
    void Prune(qint64 iNowMs);

    QHash<QString, Record> records;
    qint64 iFirstDelayMs = FIRST_DELAY_MS;
    qint64 iMaxDelayMs = MAX_DELAY_MS;
    QTimer nextTurn;
    // Last: destroyed first, once the checks it runs are done.
    QThreadPool pool;
};

#endif // OXPEERTHROTTLE_H
