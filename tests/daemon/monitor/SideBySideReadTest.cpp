// Boxes read side by side: the same drive changes on ten emulated boxes,
// watched once with one reader and once with eight, give the same snapshots,
// the same event rows and the same broadcasts, cycle by cycle.

#include "MonitorTestSupport.h"

#include "EmulatedStateFile.h"
#include "EventsDatabase.h"
#include "OxBoxReaders.h"
#include "OxConfigCmd.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxMonitor.h"
#include "OxServer.h"
#include "OxSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>
#include <utility>
#include <vector>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

constexpr int BOXES = 10;

QString XmlOf(OxObject *pObject)
{
    QString xml;
    if (!pObject)
        return QStringLiteral("(none)");
    QTextStream stream(&xml);
    pObject->WriteXml(stream);
    stream.flush();
    return xml;
}

QString BoxSerial(int iBox)
{
    return QStringLiteral("SBS%1").arg(iBox, 5, 10, QLatin1Char('0'));
}

// Mirrored boxes with a hot spare and JBOD boxes in turn.
EmulatedBoxSpec Spec(int iBox)
{
    return iBox % 2 == 0 ? MirrorSpec(BoxSerial(iBox)) : JbodSpec(BoxSerial(iBox), 3);
}

// One step of the script: the changes made to the boxes before a cycle.
using Step = std::vector<std::pair<int, std::function<void(EmulatedBoxState &)>>>;

std::vector<Step> Script()
{
    const auto pull = [](int iSlot) {
        return [iSlot](EmulatedBoxState &state) { state.GetChip().PullDrive(iSlot); };
    };
    return {
        {},
        { { 2, pull(1) }, { 7, pull(0) }, { 9, pull(2) } },
        { { 2,
              [](EmulatedBoxState &state) {
                  state.GetChip().InsertDrive(
                      1, Drive(BoxSerial(2) + QStringLiteral("-1"), 8ULL << 20));
              } },
            { 4, [](EmulatedBoxState &state) { state.GetChip().FailMirrorMember(1); } } },
        { { 4, [](EmulatedBoxState &state) { state.GetChip().AdvanceRebuild(500); } },
            { 5, [](EmulatedBoxState &state) { state.GetChip().SetTemperature(45); } },
            { 8, [](EmulatedBoxState &state) { state.GetChip().SetFanReadings(250, 250); } } },
        { { 4, [](EmulatedBoxState &state) { state.GetChip().CompleteRebuild(); } },
            { 7,
                [](EmulatedBoxState &state) {
                    state.GetChip().InsertDrive(0, Drive(QStringLiteral("NEW-DRIVE"), 4ULL << 20));
                } } },
        // A box whose transfers fail leaves; the others stay.
        { { 3, [](EmulatedBoxState &state) { state.SetFailNextTransfers(1000000); } } },
        { { 3, [](EmulatedBoxState &state) { state.SetFailNextTransfers(0); } }, { 6, pull(0) } },
        {},
    };
}

// What the daemon made of the script: per cycle the monitor's snapshot and
// the broadcasts that reached a client, and at the end every event row
// (all but its date, which is the clock's).
struct Outcome
{
    QStringList snapshots;
    QStringList broadcasts;
    QStringList events;
};

// A daemon in a folder of its own on the ten boxes, its monitor cycled by
// the test with every cycle a refresh.
class ScriptedDaemon
{
public:
    explicit ScriptedDaemon(int iReaders)
    {
        strOldCurrent = QDir::currentPath();
        strBoxDir = dir.filePath(QStringLiteral("boxes"));
        if (!dir.isValid() || !QDir().mkpath(strBoxDir) || !QDir::setCurrent(dir.path()))
            return;
        qputenv("OXDAEMON_DEVICES", (QStringLiteral("emu:") + strBoxDir).toLocal8Bit());
        qputenv("OXDAEMON_PORT", "0");
        OxClock::Install(&clock);
        for (int i = 0; i < BOXES; ++i) {
            EmulatedBoxState state;
            if (!state.GetChip().Build(Spec(i))
                || !EmulatedStateFile::Create(BoxPath(i), state, true))
                return;
        }
        // One more device that reaches box 1 again: a second path, never read
        // while the first answers.
        if (!QFile::link(BoxPath(1), BoxPath(BOXES)))
            return;
        pTheDaemon = std::make_unique<OxDaemon>();
        if (!pTheDaemon->StartUp(
                { QStringLiteral("-num-devices-to-scan"), QString::number(BOXES + 1) }, false))
            return;
        pTheDaemon->SetNumBoxReaders(iReaders);
        OxMonitor *pMonitor = pTheDaemon->GetMonitor();
        if (!pMonitor || !pMonitor->OpenConnections() || !client.Connect(pServer->serverPort()))
            return;
        StoreEveryEvent(pTheDaemon->GetConfigDatabase());
        pMonitor->SetNumSkipCycles(0);
        bReady = true;
    }

    ~ScriptedDaemon()
    {
        client.Close();
        if (pTheDaemon && pTheDaemon->GetMonitor())
            pTheDaemon->GetMonitor()->CloseConnections();
        pTheDaemon.reset();
        OxClock::Install(nullptr);
        qunsetenv("OXDAEMON_DEVICES");
        qunsetenv("OXDAEMON_PORT");
        QDir::setCurrent(strOldCurrent);
    }

    Outcome Run()
    {
        Outcome outcome;
        const unsigned uiStartRows
            = ReadEventLog(pTheDaemon->GetEventsDatabase()->Database())->GetNumEvents();
        OxMonitor *pMonitor = pTheDaemon->GetMonitor();
        pMonitor->StartWatching();
        for (const Step &step : Script()) {
            for (const auto &[iBox, edit] : step)
                Change(iBox, edit);
            EXPECT_TRUE(pMonitor->RunCycle());
            outcome.snapshots << XmlOf(pMonitor->GetPreviousSnapshot());
            outcome.broadcasts << TakeBroadcasts().join(QStringLiteral("\n"));
        }
        std::unique_ptr<OxEventLog> pLog
            = ReadEventLog(pTheDaemon->GetEventsDatabase()->Database());
        // Newest first; the start-up's rows name the port.
        for (unsigned i = 0; pLog && i + uiStartRows < pLog->GetNumEvents(); ++i) {
            const OxEvent *pEvent = pLog->GetEventAt(int(i));
            outcome.events << QStringList { pEvent->GetBoxSN(), pEvent->GetManufacturer(),
                pEvent->GetDriveSN(), pEvent->GetMessage() }
                                  .join(QLatin1Char('|'));
        }
        return outcome;
    }

    bool bReady = false;

private:
    QString BoxPath(int iBox) const
    {
        return strBoxDir + QStringLiteral("/box") + QString::number(iBox) + QStringLiteral(".img");
    }

    void Change(int iBox, const std::function<void(EmulatedBoxState &)> &edit)
    {
        EXPECT_TRUE(EmulatedStateFile::Update(
            BoxPath(iBox), [&edit](EmulatedBoxState &state, QStringList &) {
                edit(state);
                return true;
            }));
    }

    // The broadcasts the cycle sent: a request answered after them marks
    // their end, as they went out on the same connection before it.
    QStringList TakeBroadcasts()
    {
        OxEventLogCmd request;
        EXPECT_NE(client.Exchange(&request), nullptr);
        QStringList texts;
        while (std::unique_ptr<OxObject> pBroadcast = client.WaitFor(OxObject::TYPE_CONFIG_CMD, 0))
            texts << XmlOf(pBroadcast.get());
        return texts;
    }

    QTemporaryDir dir;
    QString strBoxDir;
    QString strOldCurrent;
    CountingClock clock;
    std::unique_ptr<OxDaemon> pTheDaemon;
    TestClient client;
};

Outcome RunScript(int iReaders)
{
    ScriptedDaemon daemon(iReaders);
    EXPECT_TRUE(daemon.bReady);
    return daemon.bReady ? daemon.Run() : Outcome();
}

TEST(SideBySideReadTest, EightReadersGiveWhatOneGivesCycleByCycle)
{
    const Outcome one = RunScript(1);
    const Outcome eight = RunScript(OxBoxReaders::DEFAULT_READERS);
    ASSERT_EQ(one.snapshots.size(), int(Script().size()));
    for (int i = 0; i < one.snapshots.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(eight.snapshots.value(i).toStdString(), one.snapshots.at(i).toStdString());
        EXPECT_EQ(eight.broadcasts.value(i).toStdString(), one.broadcasts.at(i).toStdString());
    }
    EXPECT_EQ(eight.events.join(QLatin1Char('\n')).toStdString(),
        one.events.join(QLatin1Char('\n')).toStdString());
    // The script did change things: boxes left and came back, drives moved.
    EXPECT_GT(one.events.size(), 20);
    EXPECT_TRUE(one.events.join(QLatin1Char('\n')).contains(QStringLiteral("Box Removed")));
    EXPECT_TRUE(one.snapshots.at(1) != one.snapshots.at(0));
}

} // namespace
