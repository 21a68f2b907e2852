// The monitor's polling cycle and its thread: when it refreshes, when it
// broadcasts, that it ends promptly when asked, and that it needs its own
// database connections.

#include "MonitorTestSupport.h"

#include "EmulatedStateFile.h"
#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxMonitor.h"
#include "OxPhysDrive.h"
#include "OxServer.h"
#include "OxSystem.h"
#include "SystemEventLog.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

OxSystem *BroadcastSystem(const std::unique_ptr<OxObject> &pBroadcast)
{
    auto *pCommand = dynamic_cast<OxConfigCmd *>(pBroadcast.get());
    return pCommand ? dynamic_cast<OxSystem *>(pCommand->GetObject()) : nullptr;
}

class MonitorCycleTest : public MonitorFixture
{
};

TEST_F(MonitorCycleTest, RefreshesEverySkipPlusOneCyclesOrAtOnceForANewDevice)
{
    const struct
    {
        unsigned uiSkip;
        int iNewDeviceCycle; // 0: none
        QList<int> refreshed;
    } rows[] = {
        { 4, 0, { 5, 10, 15 } },
        { 0, 0, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 } },
        // A new box refreshes at once and restarts the count.
        { 4, 2, { 2, 7, 12 } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.uiSkip);
        Monitor()->SetNumSkipCycles(row.uiSkip);
        Monitor()->StartWatching();
        QList<int> refreshed;
        for (int iCycle = 1; iCycle <= 15; ++iCycle) {
            if (iCycle == row.iNewDeviceCycle)
                CreateBox(3, JbodSpec(QStringLiteral("BOX00004"), 1));
            if (Monitor()->RunCycle())
                refreshed << iCycle;
            // Nothing changed, so nothing is broadcast, but for the new box,
            // whose comparison cannot be made.
            if (iCycle == row.iNewDeviceCycle) {
                auto pBroadcast = client.WaitFor(OxObject::TYPE_CONFIG_CMD);
                OxSystem *pSystem = BroadcastSystem(pBroadcast);
                ASSERT_NE(pSystem, nullptr);
                EXPECT_EQ(pSystem->GetNumBoxes(), 3u);
                EXPECT_EQ(Monitor()->GetPreviousSnapshot()->GetNumBoxes(), 3u);
            }
        }
        EXPECT_EQ(refreshed, row.refreshed);
        EXPECT_EQ(client.WaitFor(OxObject::TYPE_CONFIG_CMD, 100), nullptr);
    }
}

// What a refresh frees goes back to the system only after a refresh that
// found nothing to broadcast: never while the server sends a broadcast, nor
// between two, which would fault every page of the next one in again.
TEST_F(MonitorCycleTest, HandsFreedMemoryBackOnlyAfterARefreshWithNothingToBroadcast)
{
    Monitor()->SetNumSkipCycles(1);
    Monitor()->StartWatching();
    const struct
    {
        const char *pStep;
        std::function<void(EmulatedBoxState &)> change;
        bool bRefreshed;
        bool bBroadcast;
    } steps[] = {
        { "a cycle that only probes", nullptr, false, false },
        { "a refresh that finds a drive pulled", [](auto &box) { box.GetChip().PullDrive(1); },
            true, true },
        { "a cycle that only probes, right after the broadcast", nullptr, false, false },
        { "a refresh that finds nothing", nullptr, true, false },
        { "a cycle that only probes, with nothing freed since", nullptr, false, false },
        { "a refresh that finds the drive back",
            [](auto &box) { box.GetChip().InsertDrive(1, box.GetChip().GetLastPulledDrive(1)); },
            true, true },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.pStep);
        if (step.change)
            ChangeBox(0, step.change);
        const quint64 uiBefore = Monitor()->GetMemoryReleaseCount();
        ASSERT_EQ(Monitor()->RunCycle(), step.bRefreshed);
        EXPECT_EQ(
            client.WaitFor(OxObject::TYPE_CONFIG_CMD, step.bBroadcast ? WAIT_MS : 100) != nullptr,
            step.bBroadcast);
        const bool bReleased = step.bRefreshed && !step.bBroadcast;
        EXPECT_EQ(Monitor()->GetMemoryReleaseCount(), uiBefore + (bReleased ? 1 : 0));
    }
}

// The monitor hands the server the sentence in its wire form: it must be
// what the configuration command's writer makes of the snapshot, to the byte.
TEST_F(MonitorCycleTest, ABroadcastIsTheStatusSentenceToTheByte)
{
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, Port());
    ASSERT_TRUE(raw.waitForConnected(WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor([] { return pServer->GetConnexCount() == 2; }, WAIT_MS));
    Monitor()->SetNumSkipCycles(0);
    Monitor()->StartWatching();
    ChangeBox(0, [](EmulatedBoxState &box) { box.GetChip().PullDrive(1); });
    ASSERT_TRUE(Monitor()->RunCycle());

    OxConfigCmd command;
    command.SetObject(Monitor()->GetPreviousSnapshot()->Clone(), true);
    command.SetRebuildPolicy(unsigned(pTheDaemon->GetRebuildPolicy()));
    QString text;
    {
        QTextStream stream(&text);
        command.WriteXml(stream);
        stream << '\n';
    }
    const QByteArray expected = text.toUtf8();
    QByteArray received;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            received += raw.readAll();
            return received.size() >= expected.size();
        },
        WAIT_MS));
    EXPECT_EQ(received, expected);
}

// A box whose device keeps failing leaves the snapshot; the param says
// whether another box stays meanwhile or the system has none.
class AbsentBoxTest : public MonitorFixture, public ::testing::WithParamInterface<bool>
{
protected:
    void CreateBoxes() override
    {
        CreateBox(0, MirrorSpec(QStringLiteral("BOX00001")));
        if (GetParam())
            CreateBox(1, JbodSpec(QStringLiteral("BOX00002"), 2));
    }

    // Cycles until the condition holds of the monitor's snapshot, at most
    // one refresh cycle; how many it took (0: it did not hold).
    int CyclesUntil(const std::function<bool(OxSystem *)> &holds)
    {
        for (unsigned uiCycle = 1; uiCycle <= SKIP + 1; ++uiCycle) {
            if (Monitor()->RunCycle() && holds(Monitor()->GetPreviousSnapshot()))
                return int(uiCycle);
        }
        return 0;
    }

    static constexpr unsigned SKIP = 2;
};

TEST_P(AbsentBoxTest, IsBackWithinARefreshOfAnsweringAndWhatChangedMeanwhileIsReported)
{
    Monitor()->SetNumSkipCycles(SKIP);
    Monitor()->StartWatching();
    TakeRaised();
    const auto hasBox = [](OxSystem *pSystem) { return FindBox(pSystem, "BOX00001") != nullptr; };

    ChangeBox(0, [](EmulatedBoxState &state) { state.SetFailNextTransfers(1000000); });
    ASSERT_NE(CyclesUntil([&](OxSystem *pSystem) { return !hasBox(pSystem); }), 0);
    EXPECT_EQ(TakeRaised(),
        QStringList { GetParam() ? QStringLiteral("Box Removed': BOX00001")
                                 : QStringLiteral("No boxes found.': ") });
    // Long enough away for the tries to be a refresh cycle apart.
    for (int iCycle = 0; iCycle < 12; ++iCycle)
        Monitor()->RunCycle();
    ASSERT_FALSE(hasBox(Monitor()->GetPreviousSnapshot()));
    TakeRaised();

    ChangeBox(0, [](EmulatedBoxState &state) {
        state.GetChip().PullDrive(1);
        state.SetFailNextTransfers(0);
    });
    EXPECT_NE(CyclesUntil(hasBox), 0);
    EXPECT_EQ(TakeRaised(),
        (QStringList { QStringLiteral("Box Added': BOX00001"),
            QStringLiteral("Drive Unplugged': BOX00001:1") }));
    // The broadcasts of its absence come first.
    OxBox *pBox = nullptr;
    std::unique_ptr<OxObject> pBroadcast;
    while (!pBox && (pBroadcast = client.WaitFor(OxObject::TYPE_CONFIG_CMD)))
        pBox = FindBox(BroadcastSystem(pBroadcast), "BOX00001");
    ASSERT_NE(pBox, nullptr);
    EXPECT_TRUE(pBox->IsDriveUnplugged(1));
    EXPECT_FALSE(pBox->GetDrive(1)->IsPluggedIn());
}

INSTANTIATE_TEST_SUITE_P(WithOrWithoutAnotherBox, AbsentBoxTest, ::testing::Bool());

// A scan's snapshot waits for the monitor's first refresh; an install in
// between changes the boxes, so that refresh must read them.
class FirstRefreshTest : public DaemonFixture
{
};

TEST_F(FirstRefreshTest, AnInstallBeforeTheFirstRefreshIsNotHiddenByTheScansSnapshot)
{
    std::unique_ptr<OxSystem> pSystem = Snapshot();
    ASSERT_TRUE(pTheDaemon->InstallBoxConfiguration(FindBox(pSystem.get(), "BOX00002")));
    EXPECT_EQ(pTheDaemon->ProbeForNewDevices(), 2);
    std::unique_ptr<OxSystem> pNext(pTheDaemon->UpdateSystemSnapshot(true));
    ASSERT_NE(pNext, nullptr);
    EXPECT_TRUE(FindBox(pNext.get(), "BOX00002")->IsReconfigured());
    EXPECT_FALSE(FindBox(pNext.get(), "BOX00001")->IsReconfigured());
}

// ---- the thread ---------------------------------------------------------------------------

class MonitorThreadTest : public DaemonFixture
{
protected:
    bool RunsMonitor() const override { return true; }
    QStringList Options() const override
    {
        return DaemonFixture::Options()
            + QStringList { "-polling-time", "20", "-num-skip-cycles", "0" };
    }
};

TEST_F(MonitorThreadTest, APulledDriveReachesTheClientsWithinARefresh)
{
    TestClient second;
    ASSERT_TRUE(second.Connect(Port()));
    ChangeBox(0, [](EmulatedBoxState &state) { state.GetChip().PullDrive(1); });
    for (TestClient *pClient : { &client, &second }) {
        auto pBroadcast = pClient->WaitFor(OxObject::TYPE_CONFIG_CMD);
        OxSystem *pSystem = BroadcastSystem(pBroadcast);
        ASSERT_NE(pSystem, nullptr);
        OxBox *pBox = FindBox(pSystem, "BOX00001");
        ASSERT_NE(pBox, nullptr);
        EXPECT_TRUE(pBox->IsDriveUnplugged(1));
        EXPECT_FALSE(pBox->GetDrive(1)->IsPluggedIn());
    }
}

class MonitorSlowThreadTest : public MonitorThreadTest
{
protected:
    QStringList Options() const override
    {
        return DaemonFixture::Options() + QStringList { "-polling-time", "600000" };
    }
};

TEST_F(MonitorSlowThreadTest, AStopRequestEndsTheIntervalAtOnce)
{
    OxMonitor *pMonitor = pTheDaemon->GetMonitor();
    ASSERT_TRUE(pMonitor->isRunning());
    pMonitor->RequestStop();
    EXPECT_TRUE(pMonitor->wait(WAIT_MS));
}

TEST(MonitorStartTest, AConfigDatabaseThatCannotBeOpenedEndsTheThreadBeforeAnyProbe)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Ox_Config.db")));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    qputenv("OXDAEMON_DEVICES", "emu:.");
    {
        EmulatedBoxState state;
        ASSERT_TRUE(state.GetChip().Build(MirrorSpec(QStringLiteral("BOX00001"))));
        ASSERT_TRUE(EmulatedStateFile::Create(QStringLiteral("box0.img"), state, false));
    }
    QStringList reports;
    SystemEventLog::SetSink([&reports](const QString &text, SystemEventLog::MessageType, int,
                                uint) { reports << text; });
    {
        OxDaemon daemon;
        OxMonitor monitor;
        monitor.start();
        EXPECT_TRUE(monitor.wait(WAIT_MS));
    }
    SystemEventLog::SetSink(nullptr);
    // One report, with the cause.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(
        reports[0].startsWith(QLatin1String("Could not open config database 'Ox_Config.db': ")))
        << reports[0].toStdString();
    EXPECT_TRUE(EmulatedStateFile::ReadLog(QStringLiteral("box0.img")).isEmpty());
    qunsetenv("OXDAEMON_DEVICES");
    QDir::setCurrent(old);
}

} // namespace
