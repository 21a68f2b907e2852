#include "OxPeerThrottle.h"

#include "OxThreadHandoff.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace {

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where a check is handed to the pool: a task learns it before it reads
// what it was made with.
const char CHECK_HANDOFF = 0;

} // namespace

// What a running check reports back to: touched on this object's thread only.
struct OxPeerThrottle::Outcome
{
    QString key;
    QPointer<QObject> pRequester;
    std::function<void(bool)> done;
};

OxPeerThrottle::OxPeerThrottle(QObject *pParent)
    : QObject(pParent)
{
    pool.setExpiryTimeout(CHECK_THREAD_EXPIRY_MS);
    nextTurn.setSingleShot(true);
    connect(&nextTurn, &QTimer::timeout, this, &OxPeerThrottle::Dispatch);
}

OxPeerThrottle::~OxPeerThrottle()
{
    // The checks still running report to this object.
    pool.waitForDone();
}

void OxPeerThrottle::SetDelays(qint64 iFirstMs, qint64 iMaxMs)
{
    iFirstDelayMs = iFirstMs;
    iMaxDelayMs = iMaxMs;
}

qint64 OxPeerThrottle::DelayAfter(int iFailures, qint64 iFirstMs, qint64 iMaxMs)
{
    if (iFailures < FREE_FAILURES)
        return 0;
    const int iDoublings = std::min(iFailures - FREE_FAILURES, 16);
    return std::min(iFirstMs << iDoublings, iMaxMs);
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

void OxPeerThrottle::Check(const QHostAddress &peer, QObject *pRequester,
    std::function<bool()> check, std::function<void(bool)> done)
{
    const qint64 iNowMs = NowMs();
    Prune(iNowMs);
    Record &record = records[KeyOf(peer)];
    record.iLastSeenMs = iNowMs;
    Attempt attempt;
    attempt.pRequester = pRequester;
    attempt.iArrivedMs = iNowMs;
    attempt.check = std::move(check);
    attempt.done = std::move(done);
    // Its turn goes to the next at once; queued, as the requester may go
    // while the server itself is being taken down.
    if (pRequester) {
        attempt.gone = connect(pRequester, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(this, &OxPeerThrottle::Dispatch, Qt::QueuedConnection);
        });
    }
    record.waiting.push_back(std::move(attempt));
    Dispatch();
}

void OxPeerThrottle::Dispatch()
{
    const qint64 iNowMs = NowMs();
    qint64 iWakeMs = -1;
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->waiting.empty())
            continue;
        const qint64 iDueMs = DispatchRecord(it.key(), *it, iNowMs);
        if (iDueMs >= 0)
            iWakeMs = iWakeMs < 0 ? iDueMs : std::min(iWakeMs, iDueMs);
    }
    if (iWakeMs < 0)
        nextTurn.stop();
    else
        nextTurn.start(int(std::clamp<qint64>(iWakeMs - iNowMs, 0, iMaxDelayMs)));
}

qint64 OxPeerThrottle::DispatchRecord(const QString &key, Record &record, qint64 iNowMs)
{
    auto &waiting = record.waiting;
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                      [](const Attempt &attempt) { return attempt.pRequester.isNull(); }),
        waiting.end());
    while (!waiting.empty()) {
        // The earliest arrival has the earliest deadline.
        const qint64 iLatestMs = waiting.front().iArrivedMs + iMaxDelayMs;
        const bool bTurn = record.iRunning == 0 && iNowMs >= record.iNextStartMs;
        if (!bTurn && iNowMs < iLatestMs)
            return record.iRunning == 0 ? std::min(record.iNextStartMs, iLatestMs) : iLatestMs;
        Attempt attempt = std::move(waiting.front());
        waiting.pop_front();
        Start(key, record, std::move(attempt), iNowMs);
    }
    return -1;
}

void OxPeerThrottle::Start(const QString &key, Record &record, Attempt attempt, qint64 iNowMs)
{
    disconnect(attempt.gone);
    ++record.iRunning;
    // Attempts that start side by side (at the longest wait) still space
    // the ones after them.
    record.iNextStartMs = std::max(
        record.iNextStartMs, iNowMs + DelayAfter(record.iFailures, iFirstDelayMs, iMaxDelayMs));
    auto pOutcome = std::make_shared<Outcome>(
        Outcome { key, std::move(attempt.pRequester), std::move(attempt.done) });
    // The check's copy is finished whatever happens to the requester. The
    // outcome goes back whole: it holds a guard of the requester, and it is
    // destroyed on this object's thread, never on the pool's.
    std::function<void()> task = [this, pOutcome, check = std::move(attempt.check)]() mutable {
        OxThreadHandoff::Acquire(&CHECK_HANDOFF);
        const bool bRight = check();
        OxThreadHandoff::Release(pOutcome.get());
        OxThreadHandoff::PostUnobserved([&] {
            QMetaObject::invokeMethod(
                this,
                [this, pOutcome = std::move(pOutcome), bRight] {
                    OxThreadHandoff::Acquire(pOutcome.get());
                    Finished(*pOutcome, bRight);
                },
                Qt::QueuedConnection);
        });
    };
    OxThreadHandoff::Release(&CHECK_HANDOFF);
    OxThreadHandoff::PostUnobserved([&] { pool.start(std::move(task)); });
}

void OxPeerThrottle::Finished(const Outcome &outcome, bool bRight)
{
    const qint64 iNowMs = NowMs();
    const auto it = records.find(outcome.key);
    if (it != records.end()) {
        --it->iRunning;
        it->iLastSeenMs = iNowMs;
        if (bRight) {
            it->iFailures = 0;
            it->iNextStartMs = iNowMs;
        } else {
            ++it->iFailures;
            it->iNextStartMs = std::max(
                it->iNextStartMs, iNowMs + DelayAfter(it->iFailures, iFirstDelayMs, iMaxDelayMs));
        }
    }
    // The reply may bring the requester's next attempt: the record is done with.
    if (!outcome.pRequester.isNull())
        outcome.done(bRight);
    Dispatch();
}

void OxPeerThrottle::Prune(qint64 iNowMs)
{
    if (records.size() < MAX_PEERS)
        return;
    const auto idle
        = [](const Record &record) { return record.waiting.empty() && record.iRunning == 0; };
    for (auto it = records.begin(); it != records.end();) {
        if (idle(*it) && iNowMs - it->iLastSeenMs > FORGET_AFTER_MS && it->iNextStartMs <= iNowMs)
            it = records.erase(it);
        else
            ++it;
    }
    // Still full: the table must not grow without end, so the idle start over.
    if (records.size() < MAX_PEERS)
        return;
    for (auto it = records.begin(); it != records.end();)
        it = idle(*it) ? records.erase(it) : std::next(it);
}
