// OxMonitor: the thread body and the polling cycle. The decisions it takes
// on each comparison are in SnapshotComparison.cpp, RebuildDecisions.cpp,
// EmailNotification.cpp and NotificationProgram.cpp.

#include "OxMonitor.h"

#include "ConfigDatabase.h"
#include "EventsDatabase.h"
#include "HardwareInterface.h"
#include "Logging.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxDaemon.h"
#include "OxObjectFactory.h"
#include "OxSystem.h"
#include "OxThreadHandoff.h"

#include <chrono>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const QString MONITOR_EVENTS_CONNECTION = QStringLiteral("monitor-events");
const QString MONITOR_CONFIG_CONNECTION = QStringLiteral("monitor-config");

// A refresh frees what the one before held, often memory another thread
// allocated (the boxes first read on the main thread). glibc keeps freed
// pages inside its heaps unless asked, so a daemon at rest would go on
// holding its busiest moment.
void ReleaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

OxMonitor::OxMonitor(QObject *pParent)
    : QThread(pParent)
{
}

OxMonitor::~OxMonitor()
{
    // The owner joins the thread first; ending it here is the last resort.
    RequestStop();
    Join();
    pPrevious.reset();
    CloseConnections();
}

unsigned OxMonitor::GetPollingTime() const
{
    return uiPollingTime;
}

void OxMonitor::SetPollingTime(unsigned uiMilliseconds)
{
    uiPollingTime = uiMilliseconds;
}

unsigned OxMonitor::GetNumSkipCycles() const
{
    return uiNumSkipCycles;
}

void OxMonitor::SetNumSkipCycles(unsigned uiCycles)
{
    uiNumSkipCycles = uiCycles;
}

void OxMonitor::RequestStop()
{
    std::lock_guard<std::mutex> locker(mtxStop);
    bStopRequested = true;
    stopRequested.notify_all();
}

bool OxMonitor::IsStopRequested() const
{
    std::lock_guard<std::mutex> locker(mtxStop);
    return bStopRequested;
}

bool OxMonitor::WaitInterval(unsigned uiMilliseconds)
{
    std::unique_lock<std::mutex> locker(mtxStop);
    stopRequested.wait_for(
        locker, std::chrono::milliseconds(uiMilliseconds), [this] { return bStopRequested; });
    return !bStopRequested;
}

void OxMonitor::Join()
{
    wait();
    // What the thread did is visible now; ThreadSanitizer is told so, since
    // QThread::wait learns of the end inside Qt.
    OxThreadHandoff::Acquire(this);
}

bool OxMonitor::OpenConnections(const QString &directory)
{
    CloseConnections();
    strDirectory = directory;
    QString problem;
    pEventsDB = EventsConnection::Open(MONITOR_EVENTS_CONNECTION, directory, &problem);
    if (!pEventsDB) {
        ReportServiceError(QStringLiteral("Could not open events database '") + EVENTS_DATABASE_FILE
            + QStringLiteral("': ") + problem + QStringLiteral("\n"));
        return false;
    }
    pConfigDB = OpenConfigDatabase(MONITOR_CONFIG_CONNECTION, directory, &problem);
    if (!pConfigDB) {
        ReportServiceError(QStringLiteral("Could not open config database '") + CONFIG_DATABASE_FILE
            + QStringLiteral("': ") + problem + QStringLiteral("\n"));
        pEventsDB.reset();
        return false;
    }
    return true;
}

void OxMonitor::CloseConnections()
{
    pConfigDB.reset();
    pEventsDB.reset();
}

EventsConnection *OxMonitor::EventsDB(EventsConnection *pGiven) const
{
    return pGiven ? pGiven : pEventsDB.get();
}

QSqlDatabase *OxMonitor::ConfigDB(QSqlDatabase *pGiven) const
{
    return pGiven ? pGiven : pConfigDB.get();
}

void OxMonitor::run()
{
    if (!pDaemon || IsStopRequested())
        return;
    // Connections belong to the thread that opens them.
    if (!OpenConnections())
        return;

    HardwareInterface::DebugTraceError(
        QStringLiteral("Monitor: Sleep %1 ms between each run.\n").arg(uiPollingTime));
    HardwareInterface::DebugTraceError(QStringLiteral("\tSleep %1 ms between each system update\n")
                                           .arg(quint64(uiNumSkipCycles + 1) * uiPollingTime));

    StartWatching();
    while (!IsStopRequested()) {
        RunCycle();
        if (!WaitInterval(uiPollingTime))
            break;
    }

    pPrevious.reset();
    mapAbsentBoxes.clear();
    CloseConnections();
    OxThreadHandoff::Release(this);
}

void OxMonitor::StartWatching()
{
    OX_ASSERT(pDaemon != 0);
    EventsConnection::Batch batch(pEventsDB.get());
    pPrevious.reset(pDaemon->UpdateSystemSnapshot(pEventsDB.get(), true));
    uiCycleCounter = 0;
    ConstructInitialRebuildQueue(pPrevious.get());
}

bool OxMonitor::RunCycle()
{
    OX_ASSERT(pDaemon != 0);
    // Rows that met a busy file need not wait for the next event, nor a
    // moved file for the next write to be noticed.
    if (pEventsDB)
        pEventsDB->Maintain();
    // Settings read into memory while the file could not be opened give way
    // to the file, which a manager may change, as soon as it opens.
    ReopenConfigDatabase(pConfigDB, strDirectory);
    const int iAdded = pDaemon->ProbeForNewDevices();
    if (iAdded == 0 && uiCycleCounter < uiNumSkipCycles) {
        ++uiCycleCounter;
        return false;
    }
    std::unique_ptr<OxSystem> pLatest;
    const int iChanges = RefreshAndCompare(pLatest);
    const bool bBroadcast = iAdded != 0 || iChanges > 0;
    if (bBroadcast)
        BroadcastSystemStatus(pLatest.get());
    RememberAbsentBoxes(pPrevious.get(), pLatest.get());
    pPrevious = std::move(pLatest);
    uiCycleCounter = 0;
    // Not while the server sends a broadcast, nor between two: the next one
    // would fault every page in again. A refresh that finds nothing to tell
    // comes one refresh interval after the last broadcast.
    if (!bBroadcast) {
        ReleaseFreedMemory();
        ++uiMemoryReleases;
    }
    return true;
}

int OxMonitor::RefreshAndCompare(std::unique_ptr<OxSystem> &pLatest)
{
    // The events of the refresh are written together, before the broadcast
    // that tells of them.
    EventsConnection::Batch batch(pEventsDB.get());
    pLatest.reset(pDaemon->UpdateSystemSnapshot(pEventsDB.get(), true));
    const bool bRequeued = RequeueForNewDevices(pLatest.get());
    // After a snapshot without boxes, a box that comes back is compared
    // with how it was last seen, not with nothing.
    std::unique_ptr<OxSystem> pNoBoxes;
    OxSystem *pBefore = pPrevious.get();
    if (!pBefore && pLatest) {
        for (unsigned i = 0; i < pLatest->GetNumBoxes() && !pBefore; ++i) {
            if (FindAbsentBox(pLatest->GetBoxAt(int(i))->GetSerialNumber())) {
                pNoBoxes.reset(OxObjectFactory::Instance()->NewSystem());
                pBefore = pNoBoxes.get();
            }
        }
    }
    const int iChanges = CompareSnapshots(pBefore, pLatest.get());
    if (bRequeued)
        PossiblyStartRebuild(pLatest.get());
    return iChanges;
}

void OxMonitor::RememberAbsentBoxes(OxSystem *pPreviousSystem, OxSystem *pLatest)
{
    for (unsigned i = 0; pPreviousSystem && i < pPreviousSystem->GetNumBoxes(); ++i) {
        OxBox *pBox = pPreviousSystem->GetBoxAt(int(i));
        if (!pLatest || !pLatest->FindBoxBySerialNumber(pBox->GetSerialNumber()))
            mapAbsentBoxes[pBox->GetSerialNumber()].reset(pBox->Clone());
    }
    for (unsigned i = 0; pLatest && i < pLatest->GetNumBoxes(); ++i)
        mapAbsentBoxes.erase(pLatest->GetBoxAt(int(i))->GetSerialNumber());
}

OxBox *OxMonitor::FindAbsentBox(const QString &serial) const
{
    const auto found = mapAbsentBoxes.find(serial);
    return found == mapAbsentBoxes.end() ? nullptr : found->second.get();
}
