/*
 * Runs the daemon's monitor thread: on start it opens its own events and config database
 * connections, then sleeps one polling interval after another until a stop is requested, and
 * closes both connections before it ends. Stopping goes through a flag guarded by mtxStop and a
 * wait condition, so RequestStop from any thread cuts the current sleep short.
 * SendEventNotification reads an event's notify settings from a given config connection or the
 * monitor's own. AddPartitionToRebuildQueue passes a partition to the device the daemon finds for
 * it, while the caller holds the daemon's device-list lock.
 */
#include "OxMonitor.h"

#include "ConfigDatabase.h"
#include "EventsDatabase.h"
#include "HardwareInterface.h"
#include "Logging.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxDaemon.h"
#include "OxPhysPartition.h"

#include <QMutexLocker>

OxMonitor::OxMonitor(QObject *pParent)
    : QThread(pParent)
{
}

OxMonitor::~OxMonitor()
{
    // The owner joins the thread first; ending it here is the last resort.
    RequestStop();
    // RequestStop wakes WaitInterval, so run leaves its loop and wait() can return; without it, a
    // running thread would keep polling and this join would block.
    wait();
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
    QMutexLocker locker(&mtxStop);
    bStopRequested = true;
    // Waking while holding mtxStop means a WaitInterval that has read the flag but not yet slept
    // cannot miss this wake, since it keeps the mutex until wait releases it.
    stopRequested.wakeAll();
}

bool OxMonitor::IsStopRequested() const
{
    QMutexLocker locker(&mtxStop);
    return bStopRequested;
}

bool OxMonitor::WaitInterval(unsigned uiMilliseconds)
{
    QMutexLocker locker(&mtxStop);
    // A stop requested earlier skips the sleep entirely; after a timeout or a wake the flag is
    // read again, so a 2000 ms interval returns true after about 2 s unless a stop came in
    // meanwhile.
    if (!bStopRequested)
        stopRequested.wait(&mtxStop, QDeadlineTimer(qint64(uiMilliseconds)));
    return !bStopRequested;
}

void OxMonitor::run()
{
    // With no daemon set, the thread ends at once and opens no connection.
    if (!pDaemon)
        return;
    // Connections belong to the thread that opens them.
    pEventsDB = OpenEventsDatabase(QStringLiteral("monitor-events"));
    if (!pEventsDB) {
        ReportServiceError(QStringLiteral("Could not open events database '") + EVENTS_DATABASE_FILE
            + QStringLiteral("'\n"));
        return;
    }
    pConfigDB = OpenConfigDatabase(QStringLiteral("monitor-config"));
    if (!pConfigDB) {
        ReportServiceError(QStringLiteral("Could not open config database '") + CONFIG_DATABASE_FILE
            + QStringLiteral("'\n"));
        // The events connection is already open, so it is closed here before the early return.
        pEventsDB.reset();
        return;
    }

    // Each pass is one polling interval; the loop ends only when WaitInterval sees a stop request.
    while (WaitInterval(uiPollingTime)) { }

    // Closed in reverse order of opening, on the same thread that opened them.
    pConfigDB.reset();
    pEventsDB.reset();
}

QSqlDatabase *OxMonitor::EventsDB(QSqlDatabase *pGiven) const
{
    // Null picks the monitor's own connection, which is set only between its opening and closing
    // in run; outside that span the result is null.
    return pGiven ? pGiven : pEventsDB.get();
}

QSqlDatabase *OxMonitor::ConfigDB(QSqlDatabase *pGiven) const
{
    return pGiven ? pGiven : pConfigDB.get();
}

bool OxMonitor::SendEventNotification(unsigned uiEventType, OxBox *, OxPhysDrive *,
    OxLogicalVolume *, QSqlDatabase *, QSqlDatabase *pGivenConfigDB)
{
    QSqlDatabase *pDatabase = ConfigDB(pGivenConfigDB);
    if (!pDatabase)
        return false;
    QString message;
    unsigned uiSchedule = 0;
    // A failed read and a schedule of 0 both mean the event is not sent.
    if (!ReadNotifyEventInfo(pDatabase, uiEventType, message, uiSchedule) || uiSchedule == 0)
        return false;
    // The user wants this event mailed; the schedule and the mail itself are
    // the notification scheduler's, which is not part of this monitor yet.
    return false;
}

bool OxMonitor::AddPartitionToRebuildQueue(OxPhysPartition *pPartition)
{
    OX_ASSERT(pDaemon != 0);
    OX_ASSERT(pDaemon->HoldsDeviceListLock());
    HardwareInterface::DebugTrace(
        QStringLiteral("  OxMonitor::AddPartitionToRebuildQueue() called...\n"));
    // A partition with no matching device is not queued and the call reports false.
    HardwareInterface *pDevice = pDaemon->FindDeviceForPartition(pPartition);
    if (!pDevice)
        return false;
    const bool bResult = pDevice->AddToRebuildQueue(pPartition);
    HardwareInterface::DebugTrace(QStringLiteral("    After, #items in Rebuild queue = %1\n")
                                      .arg(pDevice->GetRebuildQueueCount()));
    return bResult;
}

void OxMonitor::PossiblyStartRebuild(OxSystem *, QSqlDatabase *, QSqlDatabase *)
{
    // Rebuild starts are the rebuild decisions' work; until they are part of
    // the monitor, queued partitions wait.
    HardwareInterface::DebugTrace(QStringLiteral("  PossiblyStartRebuild\n"));
}
