// Load: the real OxDaemon program of this build on twenty emulated mirrors
// that oxboxsim keeps failing and the daemon keeps rebuilding, while a few
// managers and administrators log in, read the configuration, the event log,
// the policy and the e-mail settings and store the last two, as at a site.
// Every request must be answered, every box rebuilt, and the daemon end
// cleanly. It is what puts the monitor and the server to work together for
// long; scripts/tsan.sh runs it longer under ThreadSanitizer.

#include "BoxCycler.h"
#include "DaemonTestSupport.h"
#include "SoakClient.h"
#include "SoakDaemon.h"
#include "SoakSettings.h"

#include "OxClientConnex.h"
#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxNotifyPolicyCmd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

using namespace DaemonTest;
using namespace SoakTest;

namespace {

int LoadSeconds()
{
    bool bOk = false;
    const int iSeconds = qEnvironmentVariableIntValue("OX_LOAD_SECONDS", &bOk);
    return bOk && iSeconds > 0 ? iSeconds : LOAD_DEFAULT_SECONDS;
}

// Box serial numbers have eight characters at most.
QString LoadBoxSerial(int iBox)
{
    return QStringLiteral("LOADBX%1").arg(iBox, 2, 10, QLatin1Char('0'));
}

// A mirror over slots 0 and 1 with nothing to spare: a member is rebuilt
// onto the drive that replaces its own.
EmulatedBoxSpec LoadSpec(int iBox)
{
    EmulatedBoxSpec spec = MirrorSpec(LoadBoxSerial(iBox));
    spec.iHotSpareSlot = -1;
    spec.aDrives[2] = EmulatedDrive();
    return spec;
}

// The settings the administrators keep storing, stored once first.
::testing::AssertionResult StoreLoadSettings(quint16 port)
{
    TestClient setup;
    if (!setup.Connect(port))
        return ::testing::AssertionFailure() << "no connection";
    const ::testing::AssertionResult login = setup.LogIn(PASSWORD);
    if (!login)
        return login;
    OxNotifyPolicyCmd policy;
    policy.SetInstall(true);
    policy.SetRebuildPolicy(LOAD_POLICY);
    policy.SetNotificationProgram(LOAD_PROGRAMS.first());
    const ::testing::AssertionResult stored = IsReply(setup.ExchangeAs<OxCommand>(&policy).get(),
        OxCommand::RESULT_SUCCESS, QStringLiteral("Notification program installed."));
    if (!stored)
        return stored;
    const std::unique_ptr<OxEmailNotifyCmd> pSettings = LoadEmailSettings(0);
    return IsReply(setup.ExchangeAs<OxCommand>(pSettings.get()).get(), OxCommand::RESULT_SUCCESS,
        QStringLiteral("OxServerEmailNotifyCmd::ServerSideExecute(B)"));
}

// How long the daemon at rest takes to answer a configuration request, the
// median of PACE_SAMPLES after one that warms it up, in microseconds; the
// reply is taken as it comes, not at a poll. -1 when one was not answered.
qint64 ConfigReplyMicroseconds(quint16 port)
{
    TestClient client;
    if (!client.Connect(port))
        return -1;
    QEventLoop loop;
    QObject::connect(
        &client.connex, &OxClientConnex::SentenceReady, &loop, [&loop] { loop.quit(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    std::vector<qint64> times;
    for (int i = 0; i <= PACE_SAMPLES; ++i) {
        OxConfigCmd request;
        QElapsedTimer timer;
        timer.start();
        limit.start(WAIT_MS);
        if (!request.Send(&client.connex) || loop.exec() != 0)
            return -1;
        const qint64 iMicroseconds = timer.nsecsElapsed() / 1000;
        // Anything else that came (a broadcast) only shortens a sample.
        if (!client.WaitFor(OxObject::TYPE_CONFIG_CMD, 0))
            return -1;
        if (i > 0)
            times.push_back(iMicroseconds);
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// The waits that follow the daemon's pace, measured; printed with the pace.
PacedBounds MeasureBounds(quint16 port)
{
    const qint64 iReplyUs = ConfigReplyMicroseconds(port);
    if (iReplyUs < 0) {
        ADD_FAILURE() << "the daemon did not answer a configuration request at rest";
        return PacedBounds();
    }
    const PacedBounds bounds = PacedBounds::ForPace(double(iReplyUs) / RELEASE_CONFIG_REPLY_US);
    std::cout << "The daemon's pace: a configuration reply at rest in " << iReplyUs
              << " us (a release build: " << RELEASE_CONFIG_REPLY_US << " us), so the waits "
              << bounds.dPace << " times today's: a box's pull or mirror seen in " << bounds.iStepMs
              << " ms, its member failure " << bounds.iMemberFailureSeenMs << " ms, a reply "
              << bounds.iReplyMs << " ms and " << bounds.iGraceMs << " ms once delivered"
              << std::endl;
    return bounds;
}

TEST(Load, ManagersAreServedWhileMirrorsFailAndAreRebuilt)
{
    SoakDaemon daemon;
    for (int i = 0; i < LOAD_BOXES; ++i) {
        EmulatedBoxState state;
        ASSERT_TRUE(state.GetChip().Build(LoadSpec(i)));
        state.GetChip().SetRebuildStep(LOAD_REBUILD_STEP);
        ASSERT_TRUE(daemon.CreateBox(i, state));
    }
    const quint16 port = daemon.Start(LOAD_BOXES);
    ASSERT_NE(port, 0) << daemon.ReadFile(QStringLiteral("stdout.txt")).toStdString()
                       << daemon.ReadFile(QStringLiteral("stderr.txt")).toStdString();
    ASSERT_TRUE(StoreLoadSettings(port));
    const PacedBounds bounds = MeasureBounds(port);

    Tally tally;
    const QDeadlineTimer loadEnd(LoadSeconds() * 1000);
    QElapsedTimer loadTime;
    loadTime.start();
    std::vector<std::unique_ptr<SoakClient>> clients;
    for (const ActMix &mix : LOAD_MIX) {
        for (int i = 0; i < mix.iClients; ++i) {
            clients.push_back(std::make_unique<SoakClient>(mix.eAct, QLatin1String(mix.pName),
                int(clients.size()), port, LOAD_BOXES, loadEnd, tally, bounds));
        }
    }
    SoakClient &watcher = *clients.front();
    watcher.Start(0);
    ASSERT_TRUE(SpinUntil([&] { return watcher.IsWatching(); }, IDLE_MS));
    for (size_t i = 1; i < clients.size(); ++i)
        clients[i]->Start(int(i) * 100);
    std::vector<std::unique_ptr<BoxCycler>> cyclers;
    for (int i = 0; i < LOAD_BOXES; ++i) {
        cyclers.push_back(std::make_unique<BoxCycler>(
            daemon.BoxFile(i), LoadBoxSerial(i), watcher, loadEnd, bounds, tally));
        cyclers.back()->Start(1000 + i * 150);
    }

    // A daemon that ends meanwhile ends the run: Stop tells how.
    SpinUntil(
        [&] { return loadEnd.hasExpired() || daemon.HasEnded(); }, LoadSeconds() * 1000 + 1000);
    // Turns and rounds under way end within their own bounds.
    const bool bDrained = SpinUntil(
        [&] {
            if (daemon.HasEnded())
                return true;
            for (const auto &pCycler : cyclers) {
                if (!pCycler->IsFinished())
                    return false;
            }
            for (size_t i = 1; i < clients.size(); ++i) {
                if (!clients[i]->IsFinished())
                    return false;
            }
            return true;
        },
        bounds.TurnMs() + bounds.RoundMs());
    watcher.Stop();
    qint64 iSlowestStepMs = 0;
    for (const auto &pCycler : cyclers)
        iSlowestStepMs = std::max(iSlowestStepMs, pCycler->SlowestStepMs());
    std::cout << "A load of " << loadTime.elapsed() << " ms; the slowest pull or mirror seen in "
              << iSlowestStepMs << " ms of " << bounds.iStepMs << "; what the clients saw:\n"
              << tally.Summary().toStdString();
    // What the clients and the boxes missed since says nothing more.
    if (daemon.HasEnded()) {
        EXPECT_TRUE(daemon.Stop());
        return;
    }
    EXPECT_TRUE(bDrained) << "clients or boxes still busy after the load";
    EXPECT_TRUE(tally.failures.isEmpty()) << tally.failures.join(QLatin1Char('\n')).toStdString();
    for (const ActMix &mix : LOAD_MIX) {
        const QString answered = QLatin1String(mix.pName) + QStringLiteral(": answered");
        if (mix.eAct != Act::Watch) {
            EXPECT_GT(tally.Get(answered), 0) << answered.toStdString();
        }
    }
    for (int i = 0; i < LOAD_BOXES; ++i)
        EXPECT_GT(cyclers[size_t(i)]->Turns(), 0) << LoadBoxSerial(i).toStdString();
    cyclers.clear();
    clients.clear();
    EXPECT_TRUE(daemon.Stop());
}

} // namespace
