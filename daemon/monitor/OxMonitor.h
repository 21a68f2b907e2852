#ifndef OXMONITOR_H
#define OXMONITOR_H

#include "DatabaseConnection.h"
#include "EventsConnection.h"

#include <QString>
#include <QThread>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class BoxPicture;
class BoxesBySerial;
class ChipRecheck;
class HardwareInterface;
class OxBox;
class OxLogicalVolume;
class OxPhysDrive;
class OxPhysPartition;
class OxSystem;
class QSqlDatabase;

// The daemon's watching thread: it probes for new devices at every polling
// interval, re-reads the boxes at every (skip + 1)-th interval or at once
// after a device appeared, compares the new snapshot with the previous one
// and reports what changed (events, e-mail, the notification program, a
// status broadcast) and starts rebuilds.
//
// It reaches the devices, the snapshot and the settings only through
// pDaemon. It never holds the snapshot lock; it takes the daemon's
// device-list lock around each use of a device and never twice. It holds
// database connections of its own ("monitor-events", "monitor-config"),
// opened and closed on its own thread. The daemon asks it to end with
// RequestStop and joins it with Join().
//
// Operations that take database connections as extra arguments are also
// called on the main thread (configuration installs, rebuild requests); there
// the caller passes its own connections. Null stands for the monitor's own,
// which only its thread (or a caller that opened them, see OpenConnections)
// may use.
class OxMonitor : public QThread
{
    Q_OBJECT

public:
    static constexpr unsigned DEFAULT_POLLING_TIME = 2000;
    static constexpr unsigned DEFAULT_NUM_SKIP_CYCLES = 4;
    // Above this a box is too hot.
    static constexpr int MAX_TEMPERATURE = 40;
    // A change of at least this much is worth a broadcast.
    static constexpr int TEMPERATURE_STEP = 2;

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
    // Waits for the thread to end (after RequestStop).
    void Join();

    // The thread body opens its connections on its own thread; a caller that
    // runs the decision functions on another thread (while the thread is not
    // running) opens them there. The directory is the working directory when
    // empty. False (after a report to the system event log) when one cannot
    // be opened.
    bool OpenConnections(const QString &directory = QString());
    void CloseConnections();
    // The monitor's own events connection (null while closed), for its
    // thread: a caller running the decisions may keep their rows in a batch.
    EventsConnection *GetEventsConnection() const { return pEventsDB.get(); }

    // ---- the watch (the thread body runs these) ----------------------------
    // Takes the first snapshot and builds the rebuild queues from it.
    void StartWatching();
    // One polling cycle: probe, and refresh and compare when it is time.
    // True when the snapshot was refreshed.
    bool RunCycle();
    // The snapshot the next comparison starts from (null while no box).
    OxSystem *GetPreviousSnapshot() const { return pPrevious.get(); }
    // How often a refresh handed freed memory back to the system: one that
    // built no broadcast does.
    quint64 GetMemoryReleaseCount() const { return uiMemoryReleases; }

    // ---- rebuild decisions -----------------------------------------------------
    // Decisions taken on a snapshot are judged again on what the chip holds
    // just before they are written, and written into that: what changed
    // meanwhile is never written over, and is logged.
    //
    // Takes the device-list lock. A partition whose mirror partner failed
    // since the snapshot is not marked.
    virtual void MarkPartitionsAsBusted(OxPhysDrive *pDrive);
    virtual void ConstructInitialRebuildQueue(OxSystem *pSystem);
    // Devices found anew (every device closed after a failure or an install,
    // or a box added) start with an empty rebuild queue: their boxes' failed
    // and stalled mirror members are queued again from the snapshot. True
    // when anything was queued.
    bool RequeueForNewDevices(OxSystem *pSystem);

    // ---- comparison --------------------------------------------------------------
    // -1 when the comparison could not be made, 1 when something changed,
    // 0 otherwise.
    virtual int CompareSnapshots(OxSystem *pPrevious, OxSystem *pLatest);
    virtual bool HandleDriveReplacement(OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive);
    virtual bool HandleStatusChange(
        OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive, OxSystem *pLatest, OxBox *pBox);
    virtual bool HandleStatusChange(
        OxPhysPartition *pPreviousPartition, OxPhysPartition *pLatestPartition, OxSystem *pLatest);

    // ---- notification program ------------------------------------------------
    virtual void BuildReplaceDriveCommand(
        QString &command, OxPhysDrive *pOldDrive, OxPhysDrive *pCurrentDrive);
    virtual void BuildPartitionStatusChangeCommand(
        QString &command, OxPhysPartition *pOldPartition, OxPhysPartition *pCurrentPartition);
    virtual void RemoveUnusedParameters(QString &command);
    // Starts the program without a shell and without waiting for it; the
    // first word must be an absolute path.
    virtual bool LaunchNotificationProgram(const QString &command);

    // ---- broadcast and e-mail ---------------------------------------------------
    virtual void BroadcastSystemStatus(OxSystem *pSystem);
    // Raises one notification event: mails it when its setting and schedule
    // allow and records that it did. Takes no daemon lock, so it may be
    // called while they are held.
    virtual bool SendEventNotification(unsigned uiEventType, OxBox *pBox, OxPhysDrive *pDrive,
        OxLogicalVolume *pVolume, EventsConnection *pEventsDB = nullptr,
        QSqlDatabase *pConfigDB = nullptr);
    // Reads the SMTP settings now and hands the mail to the server once the
    // rows recorded so far through the events connection are committed
    // (AlertHandOff).
    virtual void SendEmail(const QString &message, QSqlDatabase *pConfigDB = nullptr,
        EventsConnection *pEventsDB = nullptr);
    virtual QString GetSentEmailText(
        unsigned uiEventType, OxBox *pBox, OxPhysDrive *pDrive, OxLogicalVolume *pVolume);
    virtual QString ExpandMessageCodes(unsigned uiEventType, const QString &text, OxBox *pBox,
        OxPhysDrive *pDrive, OxLogicalVolume *pVolume);

    // ---- rebuild queue and starts -----------------------------------------------
    // Starts what the rebuild queues allow, at most one rebuild per box.
    // Called with the daemon's locks free.
    virtual void PossiblyStartRebuild(OxSystem *pSystem, EventsConnection *pEventsDB = nullptr,
        QSqlDatabase *pConfigDB = nullptr);
    // Takes the device-list lock.
    virtual bool RemovePartitionFromRebuildQueue(OxPhysPartition *pPartition);
    // Expects the daemon's device-list lock: queues the partition's mirror
    // partner on the device of its box.
    virtual bool AddPartitionToRebuildQueue(OxPhysPartition *pPartition);
    virtual bool IsValidRebuildTarget(OxPhysDrive *pDrive);
    virtual bool IsDriveUsable(OxPhysDrive *pDrive);
    // Works on the snapshot copy and takes no lock. On success bad may have
    // been taken off its drive (a target elsewhere); otherwise the snapshot
    // is as it was.
    virtual bool FindRebuildTarget(OxPhysPartition *pGood, OxPhysPartition *pBad,
        OxPhysDrive *&pTargetDrive, quint64 &uiTargetStart, OxBox *pBox);
    // Takes the device-list lock for its whole run. seen: the box before the
    // target search. Nothing starts unless the chip still holds the source
    // good and the drives as seen, and what the start writes over as seen.
    // False when nothing of the rebuild was written and the target search
    // is to be undone (no device, a copy running, the box changed since it
    // was read, or its map table unreadable just before the write); each is
    // logged.
    virtual bool StartPartitionRebuild(OxPhysPartition *pGood, OxPhysPartition *pBad,
        OxPhysDrive *pTargetDrive, quint64 uiTargetStart, OxBox *pBox, const BoxPicture &seen,
        EventsConnection *pEventsDB = nullptr, QSqlDatabase *pConfigDB = nullptr);

protected:
    void run() override;
    // Sleeps the interval; false as soon as the thread is asked to end.
    bool WaitInterval(unsigned uiMilliseconds);

private:
    EventsConnection *EventsDB(EventsConnection *pGiven) const;
    QSqlDatabase *ConfigDB(QSqlDatabase *pGiven) const;

    void CompareBoxes(
        OxSystem *pPrevious, const BoxesBySerial &previousBoxes, OxSystem *pLatest, bool &bChanged);
    void CompareDrives(const BoxesBySerial &previousBoxes, OxSystem *pLatest, OxBox *pBox,
        bool &bChanged, bool &bError, bool &bLookAtRebuilds);
    // One slot: the drive's change first, then its members' (the ends of
    // copies onto them among them). A slot whose drive is another one gets
    // the drive's change only.
    void CompareSlot(OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive, OxSystem *pLatest,
        OxBox *pBox, bool &bChanged, bool &bLookAtRebuilds);
    void ComparePartitions(OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive,
        OxSystem *pLatest, OxBox *pBox, bool &bChanged, bool &bLookAtRebuilds);
    // Whether the partition seen rebuilding is the same member, no longer
    // rebuilding, in the latest snapshot.
    static bool IsEndedCopy(const OxPhysPartition *pPrevious, const OxPhysPartition *pLatest);
    // A member seen rebuilding, the same member in the latest snapshot and
    // its status there as the chip gave it.
    struct CopyOnto
    {
        OxPhysPartition *pSeen;
        OxPhysPartition *pMember;
        int iReadStatus;
    };
    // The drive's members seen rebuilding, unless it was laid out anew.
    static std::vector<CopyOnto> FindCopiesOnto(
        OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive);
    // Raises each copy's end, and the members that a drive's change marked
    // failed while a copy still ran onto them. True when any was raised.
    bool ReportCopiesOnto(const std::vector<CopyOnto> &copies, OxSystem *pLatest);
    void ReportCopyEnd(const CopyOnto &copy, OxSystem *pLatest);
    // Takes the rebuild-queue entries that waited for the copies that
    // completed, raising nothing.
    void ForgetCompletedCopies(const std::vector<CopyOnto> &copies);
    void CompareEnvironment(OxBox *pBox, bool &bChanged);
    void RunProgramForDrive(OxPhysDrive *pPreviousDrive, OxPhysDrive *pLatestDrive);
    void RunProgramForPartition(
        OxPhysPartition *pPreviousPartition, OxPhysPartition *pLatestPartition);
    // Launches the program once the rows recorded so far are committed
    // (AlertHandOff), then records how it went.
    void RunProgram(const QString &command);
    void LogProgramRun(bool bLaunched, const QString &command);
    void RaiseRebuildFailure(OxPhysPartition *pPartition);
    // Expects the device-list lock: queues the box's failed and stalled
    // mirror members; true when any was.
    bool QueueFailedMembers(OxPhysDrive *pDrive);
    // Expects the device-list lock: under policy 1 a drive that is not the
    // one its slot expects is mounted before a rebuild copies onto it. True
    // when it was mounted.
    bool AcceptTargetDrive(
        OxPhysDrive *pTargetDrive, ChipRecheck &now, EventsConnection *pEventsDB);
    // Whether the chip still holds what the rebuild start rests on.
    static bool IsStillToRebuild(const ChipRecheck &now, const BoxPicture &seen,
        OxPhysPartition *pGood, OxPhysPartition *pBad, OxPhysDrive *pTargetDrive, bool bInPlace);
    // Puts back what a target search took off the box (bad off its drive,
    // the volume's hot spare) when its rebuild was not started.
    static void UndoTargetSearch(OxPhysPartition *pBad, OxPhysDrive *pBadDrive,
        OxLogicalVolume *pVolume, OxPhysDrive *pSpare);
    bool FindFreeSlot(OxPhysPartition *pGood, quint64 uiSize, OxPhysDrive *&pTargetDrive,
        quint64 &uiTargetStart, OxBox *pBox);
    // Expects the device-list lock: bad marked rebuilding on the chip, then
    // on the snapshot; null when the chip's map table could not carry it.
    OxPhysPartition *MarkRebuilding(
        ChipRecheck &now, OxPhysPartition *pBad, OxBox *pBox, EventsConnection *pEventsDB);
    // Expects the device-list lock; pDevice serves the box. The new
    // partition, in bad's place and marked rebuilding on the chip; null when
    // the box could not be written. bPlaced false when the map table could
    // not be read just before the write, or held good no longer in its state
    // (logged): then nothing was written and bad is back in its place, off
    // its drive as the search left it.
    OxPhysPartition *PlaceNewPartition(HardwareInterface *pDevice, OxPhysPartition *pGood,
        OxPhysPartition *pBad, OxPhysDrive *pTargetDrive, quint64 uiTargetStart, OxBox *pBox,
        const BoxPicture &seen, EventsConnection *pEventsDB, bool &bPlaced);
    // Expects the device-list lock: a start refused since the box changed
    // from the picture seen, logged with what changed.
    static void LogChangedSinceRead(HardwareInterface *pDevice, OxBox *pBox, const BoxPicture &seen,
        EventsConnection *pEventsDB);

    // The refresh of a cycle: the latest snapshot, compared with the one
    // before and acted on. The number of changes the comparison found.
    int RefreshAndCompare(std::unique_ptr<OxSystem> &pLatest);
    // The boxes of the previous snapshot that the latest lacks are kept as
    // last seen; those the latest holds are dropped.
    void RememberAbsentBoxes(OxSystem *pPrevious, OxSystem *pLatest);
    OxBox *FindAbsentBox(const QString &serial) const;

    unsigned uiPollingTime = DEFAULT_POLLING_TIME;
    unsigned uiNumSkipCycles = DEFAULT_NUM_SKIP_CYCLES;
    std::unique_ptr<EventsConnection> pEventsDB;
    DatabaseConnection pConfigDB;
    QString strDirectory; // the connections' folder
    std::unique_ptr<OxSystem> pPrevious;
    // The boxes that left the snapshot (a failing device, a box unplugged),
    // as last seen, by serial number: one that comes back is compared with
    // them, so that what changed while it was away is reported.
    std::map<QString, std::unique_ptr<OxBox>> mapAbsentBoxes;
    unsigned uiCycleCounter = 0;
    // The size of the last status broadcast: the next is written in a
    // buffer of about that size.
    qsizetype iLastBroadcastBytes = 0;
    quint64 uiMemoryReleases = 0;

    // The standard library's, which ThreadSanitizer sees through: a
    // QWaitCondition unlocks and locks its mutex inside Qt.
    mutable std::mutex mtxStop;
    std::condition_variable stopRequested;
    bool bStopRequested = false;
};

#endif // OXMONITOR_H
