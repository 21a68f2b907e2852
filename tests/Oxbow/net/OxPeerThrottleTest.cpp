#include "OxPeerThrottle.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int WAIT_MS = 20000;
constexpr qint64 FIRST_MS = 100;
constexpr qint64 MAX_MS = 1000;

class OxPeerThrottleTest : public ::testing::Test
{
protected:
    OxPeerThrottleTest() { throttle.SetDelays(FIRST_MS, MAX_MS); }

    // iCount wrong passwords from the peer, one after another.
    void Fail(int iCount)
    {
        QObject requester;
        for (int i = 0; i < iCount; ++i) {
            bool bDone = false;
            throttle.Check(
                peer, &requester, [] { return false; }, [&](bool) { bDone = true; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return bDone; }, WAIT_MS)) << "failure " << i;
        }
    }

    OxPeerThrottle throttle;
    const QHostAddress peer { QStringLiteral("192.0.2.7") };
};

// Thirty guesses whose clients went away before their turn cost the right
// password nothing: it waits one pause, not thirty.
TEST_F(OxPeerThrottleTest, GoneRequestersGiveTheirTurnsBack)
{
    Fail(6);
    std::atomic<int> iGoneChecks { 0 };
    for (int i = 0; i < 30; ++i) {
        auto pGone = std::make_unique<QObject>();
        throttle.Check(
            peer, pGone.get(), [&] { return ++iGoneChecks, false; }, [](bool) {});
    }
    QCoreApplication::processEvents();

    QObject requester;
    bool bAnswered = false;
    bool bRight = false;
    QElapsedTimer timer;
    timer.start();
    throttle.Check(
        peer, &requester, [] { return true; },
        [&](bool bResult) {
            bAnswered = true;
            bRight = bResult;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return bAnswered; }, WAIT_MS));
    EXPECT_TRUE(bRight);
    EXPECT_EQ(iGoneChecks, 0);
    // Had the gone ones kept their turns: 30 times the longest pause.
    EXPECT_LT(timer.elapsed(), 5 * MAX_MS);
}

// Many attempts from one address at once: the first waits its pause, and
// none waits longer than the longest pause.
TEST_F(OxPeerThrottleTest, NoAttemptWaitsPastTheLongestPause)
{
    Fail(OxPeerThrottle::FREE_FAILURES + 1);
    constexpr int ATTEMPTS = 12;
    QObject requester;
    std::vector<std::unique_ptr<QElapsedTimer>> waits;
    std::vector<qint64> waited(ATTEMPTS, -1);
    int iAnswered = 0;
    for (int i = 0; i < ATTEMPTS; ++i) {
        waits.push_back(std::make_unique<QElapsedTimer>());
        waits.back()->start();
        QElapsedTimer *pWait = waits.back().get();
        qint64 *pWaited = &waited[size_t(i)];
        throttle.Check(
            peer, &requester, [pWait, pWaited] { return *pWaited = pWait->elapsed(), false; },
            [&](bool) { ++iAnswered; });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return iAnswered == ATTEMPTS; }, WAIT_MS));
    for (int i = 0; i < ATTEMPTS; ++i) {
        EXPECT_GE(waited[size_t(i)], 0);
        // One after another, they would wait up to eleven pauses.
        EXPECT_LT(waited[size_t(i)], MAX_MS + 2000) << "attempt " << i;
    }
    // The first after the failures still waited its pause.
    EXPECT_GE(waited[0],
        OxPeerThrottle::DelayAfter(OxPeerThrottle::FREE_FAILURES + 1, FIRST_MS, MAX_MS) / 2);
}

} // namespace
