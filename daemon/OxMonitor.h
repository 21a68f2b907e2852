#ifndef OXMONITOR_H
#define OXMONITOR_H

#include "DatabaseConnection.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class OxBox;
class OxLogicalVolume;
class OxPhysDrive;
class OxPhysPartition;
class OxSystem;
class QSqlDatabase;

// The daemon's watching thread. It holds database connections of its own
// ("monitor-events", "monitor-config"), opened and closed on its own thread.
// The daemon asks it to end with RequestStop and joins it with wait().
class OxMonitor : public QThread
{
    Q_OBJECT

public:
    static constexpr unsigned DEFAULT_POLLING_TIME = 2000;
    static constexpr unsigned DEFAULT_NUM_SKIP_CYCLES = 4;

    explicit OxMonitor(QObject *pParent = nullptr);
    ~OxMonitor() override;

    // Set before the thread starts.
    virtual unsigned GetPollingTime() const;
    virtual void SetPollingTime(unsigned uiMilliseconds);
    virtual unsigned GetNumSkipCycles() const;
    virtual void SetNumSkipCycles(unsigned uiCycles);

    // Any thread: the thread leaves its wait at once and ends.
    void RequestStop();
    bool IsStopRequested() const;

    // Raises one notification event. The connections are the calling
    // thread's; null stands for the monitor's own (its thread only).
    virtual bool SendEventNotification(unsigned uiEventType, OxBox *pBox, OxPhysDrive *pDrive,
        OxLogicalVolume *pVolume, QSqlDatabase *pEventsDB = nullptr,
        QSqlDatabase *pConfigDB = nullptr);
    // Expects the daemon's device-list lock: queues the partition's mirror
    // partner on the device of its box.
    virtual bool AddPartitionToRebuildQueue(OxPhysPartition *pPartition);
    // Starts what the rebuild queues allow, on the system's boxes. Called
    // with the daemon's locks free.
    virtual void PossiblyStartRebuild(
        OxSystem *pSystem, QSqlDatabase *pEventsDB = nullptr, QSqlDatabase *pConfigDB = nullptr);

protected:
    void run() override;
    // Sleeps the interval; false as soon as the thread is asked to end.
    bool WaitInterval(unsigned uiMilliseconds);

private:
    QSqlDatabase *EventsDB(QSqlDatabase *pGiven) const;
    QSqlDatabase *ConfigDB(QSqlDatabase *pGiven) const;

    unsigned uiPollingTime = DEFAULT_POLLING_TIME;
    unsigned uiNumSkipCycles = DEFAULT_NUM_SKIP_CYCLES;
    DatabaseConnection pEventsDB;
    DatabaseConnection pConfigDB;

    mutable QMutex mtxStop;
    QWaitCondition stopRequested;
    bool bStopRequested = false;
};

#endif // OXMONITOR_H
