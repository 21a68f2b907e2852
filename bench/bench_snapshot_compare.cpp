// Snapshot comparison: the monitor's OxMonitor::CompareSnapshots on two
// snapshots of 30 and of 280 boxes, alike or with one drive pulled out in
// the latest. It runs in a daemon on no boxes, whose monitor thread is not
// started: the comparison runs here with the monitor's own connections.
// Every notification is set to "never" and there is no notification
// program, so nothing is mailed or started; the log rows a pulled drive
// writes (two, each its own commit) are part of what is measured.

#include "BenchExit.h"
#include "BenchSnapshot.h"
#include "InProcessDaemonDir.h"

#include "ConfigDatabase.h"
#include "OxBox.h"
#include "OxDaemon.h"
#include "OxEmailNotifyCmd.h"
#include "OxMonitor.h"
#include "OxNotifyEvent.h"
#include "OxPhysDrive.h"
#include "OxServerObjectFactory.h"
#include "OxSystem.h"

#include <QSqlQuery>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The daemon's factory comes first, as in the daemon.
const bool s_bFactoryInstalled = (OxServerObjectFactory::Instance(), true);

enum Difference { ALIKE = 0, DRIVE_PULLED = 1 };

// Notifications that do nothing: every event "never", no mail addresses.
bool StoreSilentNotifications(QSqlDatabase *pConfigDB)
{
    OxEmailNotifyCmd command;
    for (unsigned uiType = 0; uiType < OxNotifyEvent::EVENT_UNKNOWN; ++uiType) {
        command.SetEvent(
            new OxNotifyEvent(uiType, QStringLiteral("$B"), OxNotifyEvent::SCHEDULE_NEVER));
    }
    return StoreEmailNotifySettings(pConfigDB, &command);
}

struct CompareRig
{
    CompareRig()
    {
        if (!dir.IsReady())
            return;
        pDaemon = std::make_unique<OxDaemon>();
        if (!pDaemon->StartUp(
                { QStringLiteral("-num-devices-to-scan"), QStringLiteral("1") }, false))
            return;
        pMonitor = pDaemon->GetMonitor();
        if (!pMonitor || !pMonitor->OpenConnections()
            || !StoreSilentNotifications(pDaemon->GetConfigDatabase()))
            return;
        pDaemon->SetNotifyProgram(QString());
        bReady = true;
    }

    ~CompareRig()
    {
        if (pMonitor)
            pMonitor->CloseConnections();
    }

    qint64 CountEventRows() const
    {
        QSqlQuery query(*pDaemon->GetEventsDatabase()->Database());
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM Events")) || !query.next())
            return -1;
        return query.value(0).toLongLong();
    }

    InProcessDaemonDir dir;
    std::unique_ptr<OxDaemon> pDaemon;
    OxMonitor *pMonitor = nullptr;
    bool bReady = false;
};

CompareRig *Rig()
{
    return BenchExit::SharedRig<CompareRig>();
}

// The drive as the refresh reads an emptied slot: not plugged in, not ready,
// no identity.
void PullDrive(OxSystem *pSystem, int iBox, int iSlot)
{
    OxPhysDrive *pDrive = pSystem->GetBoxAt(iBox)->GetDrive(iSlot);
    pDrive->SetPluggedIn(false);
    pDrive->SetReadyForAction(false);
    pDrive->SetSerialNumber(QString());
    pDrive->SetModelName(QString());
}

void BM_CompareSnapshots(benchmark::State &state)
{
    CompareRig *pRig = Rig();
    if (!pRig) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    const int iBoxes = int(state.range(0));
    const auto eDifference = Difference(state.range(1));
    std::unique_ptr<OxSystem> pPrevious(BenchSnapshot::NewSystem(iBoxes));
    std::unique_ptr<OxSystem> pLatest(BenchSnapshot::NewSystem(iBoxes));
    if (eDifference == DRIVE_PULLED)
        PullDrive(pLatest.get(), iBoxes / 2, 1);

    const qint64 iRowsBefore = pRig->CountEventRows();
    int iResult = 0;
    for (auto _ : state) {
        iResult = pRig->pMonitor->CompareSnapshots(pPrevious.get(), pLatest.get());
        if (iResult < 0) {
            state.SkipWithError("the comparison could not be made");
            break;
        }
    }
    state.counters["boxes"] = iBoxes;
    state.counters["result"] = iResult;
    state.counters["rows_logged"] = benchmark::Counter(
        double(pRig->CountEventRows() - iRowsBefore), benchmark::Counter::kAvgIterations);
    state.SetLabel(eDifference == DRIVE_PULLED ? "one drive pulled" : "alike");
}

} // namespace

// The pulled drive's two log rows wait for their commits: wall-clock time.
BENCHMARK(BM_CompareSnapshots)
    ->ArgNames({ "boxes", "pulled" })
    ->Args({ 30, ALIKE })
    ->Args({ 30, DRIVE_PULLED })
    ->Args({ 280, ALIKE })
    ->Args({ 280, DRIVE_PULLED })
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
