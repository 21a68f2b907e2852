#ifndef OXDAEMON_H
#define OXDAEMON_H

#include "DatabaseConnection.h"
#include "EventsConnection.h"
#include "OxBoxReaders.h"
#include "OxServiceBase.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ChipRecheck;
class HardwareInterface;
class OxBlob;
class OxBox;
class OxEmailNotifyCmd;
class OxEventLog;
class OxMonitor;
class OxObject;
class OxPhysDrive;
class OxPhysPartition;
class OxServer;
class OxSystem;
class OxTestEmailCmd;
class QSqlDatabase;
class QThread;
class QTimer;

// The monitoring daemon's service object: the device list and the system
// snapshot, the settings the commands read and change, firmware installs,
// and the start-up and shut-down of the process.
//
// Locks: the snapshot lock guards the cached snapshot and the snapshot-fresh
// flag (the reconfigured-box marks have a leaf lock of their own, since the
// monitor sets them while it holds only the device-list lock); the
// device-list lock guards the device list and every use of a
// listed HardwareInterface (its rebuild queue included). Whoever needs both
// takes the snapshot lock first; neither is recursive. A snapshot refresh
// reads the chips under the device-list lock alone and takes the snapshot
// lock only to swap its result in, so readers of the snapshot never wait for
// chip I/O; the boxes are read side by side (OxBoxReaders) while it holds
// the device-list lock. Operations with a bLock argument take them only when
// it is true; functions documented as "expects the device-list lock" never
// take it themselves.
class OxDaemon : public OxServiceBase
{
public:
    static constexpr unsigned MAX_DEVICES_TO_SCAN = 280;
    static constexpr unsigned DEFAULT_DEVICES_TO_SCAN = 30;
    // The pause after writing to a chip, while it restarts.
    static constexpr int CHIP_RESTART_PAUSE_MS = 12000;
    // Shorter firmware images are refused before anything is read from them.
    static constexpr int MIN_MICROCODE_SIZE = 0x10000;
    // How long a stop waits for the mails under way to be delivered.
    static constexpr int MAIL_STOP_WAIT_MS = 10000;

    OxDaemon();
    ~OxDaemon() override;

    // ---- start-up and shut-down (what run does around its event loop) ----
    // Reads the options, opens the databases, scans, starts the monitor and
    // the server. False when a database cannot be opened. With bStartMonitor
    // false the monitor is created but its thread not started (tests drive
    // its decisions from their own thread).
    bool StartUp(const QStringList &options, bool bStartMonitor = true);
    // Ends and joins the monitor, deletes the server, closes the databases.
    void ShutDown();
    // Ends the process with the status, as the exit command asks: no
    // clean-up, but the alerts are finished first as at every stop
    // (FinishAlerts), and the events rows waiting on every connection to the
    // file are written, or told lost.
    [[noreturn]] void ExitAtOnce(int iStatus);
    void ReadOptions(const QStringList &words);
    // Every stop, the signal's and the exit command's: the monitor ends
    // (every alert of its last refresh handed over), then the mails are
    // delivered (up to MAIL_STOP_WAIT_MS) before the server goes; those that
    // were not are named in the system event log.
    void FinishAlerts();
    void StopMonitor();
    void FinishMails();
    int GetOptionPollingTime() const { return iOptionPollingTime; }
    int GetOptionNumSkipCycles() const { return iOptionNumSkipCycles; }
    bool GetUseHLBA() const { return bUseHLBA; }

    OxMonitor *GetMonitor() const { return pMonitor.get(); }
    EventsConnection *GetEventsDatabase() const { return pEventsDB.get(); }
    QSqlDatabase *GetConfigDatabase() const { return pConfigDB.get(); }

    // ---- snapshot ----------------------------------------------------------
    virtual OxSystem *GetSystemSnapshot(bool bLock);
    // A reply carrying a copy of the cached snapshot, in its wire form: head,
    // the snapshot's element as a copy of it writes, tail (head and tail
    // alone without a snapshot). Written once after each change of the
    // snapshot, or of head or tail, so that the reads between send the same
    // bytes; when clients read it, a refresh writes the next one on its own
    // thread. Takes the snapshot lock.
    QByteArray GetSnapshotReply(const QByteArray &head, const QByteArray &tail);
    virtual OxSystem *UpdateSystemSnapshot(bool bLock);
    // pEventsDB: the calling thread's events connection; every log line of
    // the refresh goes there.
    virtual OxSystem *UpdateSystemSnapshot(EventsConnection *pEventsDB, bool bLock);
    virtual bool InstallConfiguration(OxObject *pObject);
    virtual bool InstallBoxConfiguration(OxBox *pBox);
    virtual bool InstallSystemConfiguration(OxSystem *pSystem);
    // Gives the drives of the configuration (a box or a system) the presence
    // and capacities the latest snapshot knows, in place of the client's
    // claims, and checks that the chip can record it as it stands; reason
    // says why not. Takes the snapshot lock. The installs do it again under
    // their locks, before a rebuild is cancelled or a chip touched.
    bool PrepareInstallation(OxObject *pObject, QString &reason);
    // The same for one box; expects the snapshot lock.
    bool PrepareBoxInstallation(OxBox *pBox, QString &reason) const;
    // Expects the snapshot lock: whether the snapshot holds the box. Only
    // such a box is written, its drives' identities taken from the snapshot.
    bool IsKnownBox(const QString &boxSerial) const;

    // ---- firmware --------------------------------------------------------
    virtual OxSystem *GetMicrocodeVersions();
    virtual bool InstallMicrocode(OxBlob *pImage, OxSystem *pSystem, int iBank);
    virtual bool InstallMicrocode(const QByteArray &image, const QString &boxSerial, int iBank);

    // ---- reconfigured-box bookkeeping (a leaf lock of their own, so any
    // thread may call them whatever it holds) ------------------------------
    virtual QString GetReconfiguredBoxSerial() const;
    virtual void SetReconfiguredBoxSerial(const QString &serial);
    virtual void ClearReconfiguredBoxSerial();
    virtual bool GetAllBoxesReconfigured() const;
    virtual void SetAllBoxesReconfigured(bool bReconfigured);
    // Whether a read of the box finds it reconfigured (all boxes are, or it
    // is the one); the box's mark goes once taken.
    bool TakeReconfiguredMark(const QString &boxSerial);

    // ---- settings ----------------------------------------------------------
    // 1 when the text, normalised (PasswordVault), matches the stored password.
    virtual int CheckPassword(const QString &text);
    // CheckPassword in two steps: the stored value is read now; the returned
    // function derives the key and may run on any thread.
    virtual std::function<bool()> PreparePasswordCheck(const QString &text);
    // Stores the normalised text; false when it is too short or not stored.
    virtual bool SetPassword(const QString &text);
    virtual int GetRebuildPolicy() const;
    virtual QString GetNotifyProgram() const;
    // Each setter stores the policy and the program together when its value
    // changes, and they take effect once stored; when the store fails the
    // previous values stay and the result is false.
    virtual bool SetRebuildPolicy(int iPolicy);
    virtual bool SetNotifyProgram(const QString &program);
    bool SetNotifyPolicy(int iPolicy, const QString &program);
    // Expects the device-list lock.
    virtual bool AddToRebuildQueue(OxPhysPartition *pPartition);
    virtual bool RebuildDrive(const QString &boxSerial, int iDrive);
    // False with a message for the user when the mail cannot be sent.
    virtual bool SendTestEmail(OxTestEmailCmd *pCommand, QString &message);
    virtual void GetEmailNotifySettings(OxEmailNotifyCmd *pCommand);
    virtual bool SetEmailNotifySettings(OxEmailNotifyCmd *pCommand);

    // ---- device list -------------------------------------------------------
    virtual OxSystem *ScanForDevices(bool bClear, bool bLock);
    virtual int RemoveDevices(const QString &boxSerial, bool bLock);
    // pEventsDB null: the daemon's own connection.
    virtual void CloseAllDevices(bool bLock, EventsConnection *pEventsDB = nullptr);
    // Expects the device-list lock. Accepts the drive in its slot as the
    // slot's own, its mirrored members failed and queued and a copy onto it
    // stopped, judged again on what the chip holds now: when the slot no
    // longer holds the drive seen, nothing is written, the change is logged
    // through pEventsDB (null: the daemon's own) and pReason says so. False
    // when nothing was mounted.
    virtual bool MountDrive(
        OxPhysDrive *pDrive, EventsConnection *pEventsDB = nullptr, QString *pReason = nullptr);
    // The same on a reading of the chip the caller has just made.
    bool MountDrive(OxPhysDrive *pDrive, ChipRecheck &now, EventsConnection *pEventsDB,
        QString *pReason = nullptr);
    virtual bool MountDrive(const QString &boxSerial, int iDrive, QString *pReason = nullptr);
    virtual OxEventLog *GetEventLog();
    // Appends the same log as its element in the wire form; false, and
    // nothing appended, when there is none.
    bool WriteEventLogXml(QByteArray &xml);
    virtual unsigned GetNumDevicesToScan() const;
    virtual void SetNumDevicesToScan(unsigned uiCount);
    // Expects the device-list lock.
    virtual void CheckForFailedDevice(EventsConnection *pEventsDB = nullptr);
    // Takes the device-list lock; returns how many devices were added.
    virtual int ProbeForNewDevices();

    // Expects the device-list lock.
    HardwareInterface *FindDeviceByBoxId(int iId) const;
    HardwareInterface *FindDeviceForPartition(OxPhysPartition *pPartition) const;
    // Chip memory for the peek/poke command; takes the device-list lock.
    // Empty when nothing could be read.
    QByteArray ReadFromDevice(const QString &boxSerial, int iSpace, quint32 uiAddress, int iLength);
    bool WriteToDevice(
        const QString &boxSerial, int iSpace, quint32 uiAddress, int iLength, QByteArray bytes);

    // ---- locks -------------------------------------------------------------
    void LockSnapshot();
    void UnlockSnapshot();
    void LockDeviceList();
    void UnlockDeviceList();
    bool HoldsSnapshotLock() const;
    bool HoldsDeviceListLock() const;

    // The number of listed devices (tests and traces).
    int GetNumDevices();
    // How many boxes a refresh reads at once (OxBoxReaders::DEFAULT_READERS;
    // tests compare with 1). Takes the device-list lock.
    void SetNumBoxReaders(int iReaders);

protected:
    int run(int argc, char **argv) override;
    void pause() override;
    void resume() override;

private:
    // Expects the device-list lock: the listed valid device of the box.
    HardwareInterface *FindValidDeviceBySerial(const QString &boxSerial) const;
    // Expects the device-list lock.
    HardwareInterface *FindAnyDeviceBySerial(const QString &boxSerial) const;
    // Expects both locks; returns the refresh's copy.
    OxSystem *RefreshSnapshot(EventsConnection *pEventsDB);
    // Expects the device-list lock: the boxes read from the chips (null when
    // none), failed devices closed and the devices found again first.
    // uiRead numbers the reads.
    std::unique_ptr<OxSystem> ReadBoxes(EventsConnection *pEventsDB, quint64 &uiRead);
    // Expects the device-list lock: reads the listed boxes into the system.
    void ReadListedBoxes(OxSystem *pSystem);
    void MarkReconfiguredBoxes(OxSystem *pSystem);
    // Expects the snapshot lock: caches the system of read uiRead unless a
    // later read is cached; returns what is no longer cached.
    std::unique_ptr<OxSystem> SwapSnapshot(std::unique_ptr<OxSystem> pSystem, quint64 uiRead);
    // Expects the snapshot lock: the cached snapshot was replaced or changed
    // in place.
    void SnapshotChanged();
    // Writes the snapshot reply from a copy of the snapshot of change
    // uiChange, without holding the lock meanwhile; kept if still current.
    // What it was given, and what it wrote, it lets go of under the lock:
    // the main thread may share them by then.
    void PrepareSnapshotReply(
        OxSystem &copy, QByteArray head, QByteArray tail, quint64 uiChange, bool bLock);
    // Expects the device-list lock.
    bool HasFailedDevice() const;
    // Expects the device-list lock. A lost box's index is opened only when
    // its retry is due, and never taken for a plain disk.
    int ProbeForNewDevicesLocked();
    // Expects the device-list lock: empties the list, remembering the
    // indexes of the boxes it held as lost.
    void ForgetDevices();
    // Expects the device-list lock: a lost box's index that did not answer
    // is tried again after a pause twice as long, at most a refresh cycle.
    void PostponeRetry(int iIndex);
    // Expects the device-list lock: after an install closed every device and
    // the chips restarted, lists them again at once.
    void FindDevicesAfterRestart();
    // Expects both locks: the cached snapshot's box shows the versions its
    // chip now reports.
    void UpdateFirmwareVersions(const QString &boxSerial);
    // Expects both locks: writes one box and logs; no pause.
    bool WriteBoxConfiguration(HardwareInterface *pDevice, OxBox *pBox);
    // Expects the device-list lock: marks the new device a duplicate when a
    // listed valid device serves the same box.
    void MarkDuplicate(HardwareInterface *pDevice, const QString &serial) const;
    EventsConnection *EventsDB(EventsConnection *pEventsDB) const;
    void ReportMissingDatabase(
        const QString &what, const QString &fileName, const QString &problem);
    // Said at start-up, so that settings and events are not lost unnoticed.
    void ReportUnwritableDatabase(QSqlDatabase *pDatabase, const QString &what,
        const QString &fileName, const QString &consequence);

    std::unique_ptr<OxMonitor> pMonitor;
    std::unique_ptr<EventsConnection> pEventsDB; // "daemon-events", main thread only
    DatabaseConnection pConfigDB; // "daemon-config", main thread only
    // The main thread's periodic events write hook (EventsConnection::
    // Maintain), as the monitor's cycle is its own.
    std::unique_ptr<QTimer> pWaitingEventsTimer;

    mutable QMutex mtxDeviceList;
    std::atomic<QThread *> pDeviceListOwner { nullptr };
    std::vector<std::unique_ptr<HardwareInterface>> apDevices;
    // Devices an install listed again that the monitor's probe has not yet
    // reported.
    int iDevicesFoundByInstall = 0;
    // Indexes whose box was listed until its device failed or every device
    // was closed, until a box answers there again: the probe that is due
    // next, and the pause in probes after it.
    struct LostDevice
    {
        quint64 uiDueProbe = 0;
        quint64 uiPause = 1;
    };
    QMap<int, LostDevice> mapLostDevices;
    quint64 uiProbeCount = 0; // the monitor's probes so far
    quint64 uiReadCount = 0; // reads of the boxes so far
    OxBoxReaders boxReaders; // guarded by the device-list lock

    mutable QMutex mtxSnapshot;
    std::atomic<QThread *> pSnapshotOwner { nullptr };
    // Replaced by SwapSnapshot; whoever changes it in place calls
    // SnapshotChanged.
    std::unique_ptr<OxSystem> pSnapshot;
    // The last GetSnapshotReply and its head and tail; empty until written
    // after the last change.
    QByteArray snapshotReply;
    QByteArray snapshotReplyHead;
    QByteArray snapshotReplyTail;
    bool bSnapshotReplyRead = false; // since the last refresh prepared one
    quint64 uiSnapshotChanges = 0;
    bool bSnapshotFresh = false;
    quint64 uiSnapshotRead = 0; // the read the cached snapshot comes from

    std::atomic<int> iRebuildPolicy;
    mutable QMutex mtxNotifyProgram;
    QString strNotifyProgram;
    unsigned uiNumDevicesToScan = DEFAULT_DEVICES_TO_SCAN;

    mutable QMutex mtxReconfigured;
    QString strReconfiguredBoxSerial;
    bool bAllBoxesReconfigured = false;

    bool bUseHLBA = false;
    int iOptionPollingTime = 0;
    int iOptionNumSkipCycles = -1;
    int iArgc = 0;
    std::atomic<unsigned> uiRefreshCount { 0 };
};

// The one service object of the process, from its construction on.
extern OxDaemon *pDaemon;
// The daemon's TCP server while it runs.
extern OxServer *pServer;

// Holds the daemon's locks for a scope, in the documented order; with bTake
// false it holds nothing (for the operations whose caller holds them).
class OxDaemonLocks
{
public:
    enum Which { SNAPSHOT = 1, DEVICE_LIST = 2, BOTH = 3 };

    explicit OxDaemonLocks(OxDaemon *pDaemon, int iWhich = BOTH, bool bTake = true);
    ~OxDaemonLocks();
    OxDaemonLocks(const OxDaemonLocks &) = delete;
    OxDaemonLocks &operator=(const OxDaemonLocks &) = delete;

private:
    OxDaemon *pLocked;
    int iHeld;
};

// "%1.%2" of the version bytes at 0xFFF8 of a firmware image; empty when the
// image is too short to hold them.
QString GetMicrocodeVersionText(const QByteArray &image);

// Appends the object's XML in its wire form (UTF-8), written straight into
// the bytes: no text of twice the size on the way.
void AppendWireXml(OxObject &object, QByteArray &bytes);

#endif // OXDAEMON_H
