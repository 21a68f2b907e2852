#ifndef HARDWAREINTERFACE_H
#define HARDWAREINTERFACE_H

#include "RawDiskDevice.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

class CommandSector;
class DriveInfoRecord;
class DriveStatusRecord;
class MapEntry;
class MapTable;
class OxBox;
class OxLogicalVolume;
class OxPartialVolume;
class OxPhysDrive;
class OxPhysPartition;
class RebuildQueueEntry;
class RebuildStatusRecord;

// One box reached through one raw disk device: finds the chip's command
// sector, runs every exchange with the chip as a command-sector transaction,
// and reads and writes what the chip knows (map table, records, identity,
// firmware, environment, rebuilds). Only the daemon creates these.
class HardwareInterface
{
public:
    enum RebuildState {
        REBUILD_IDLE = 0,
        REBUILD_RUNNING = 1,
        REBUILD_STOPPED = 2,
        REBUILD_ENDED_UNSUCCESSFULLY = 3,
        REBUILD_COMPLETE = 4,
        REBUILD_EEPROM_ERROR = 5,
        REBUILD_FAILED_PLUGGED_IN = 6,
        REBUILD_FAILED_UNPLUGGED = 7
    };

    // Byte offsets of the command sector (probe locations).
    static constexpr qint64 NORMAL_LOCATION = 0x241FF;
    static constexpr qint64 HIGH_LOCATION = 0x1FFFFFFFFFFFFFF;
    static constexpr qint64 HIGH_LOCATION_28BIT = 0x1FFFFFFDFF;
    static constexpr int NO_TEMPERATURE = -999999;
    // The volume and map-table limits a configuration must keep.
    static constexpr int MAX_VOLUMES = 14;
    static constexpr int MAX_HOT_SPARE_ENTRIES = 10;
    // How long CancelCopy waits for the chip to stop.
    static constexpr int CANCEL_TIME_LIMIT_MS = 30000;

    // A member's state, by where the member lies.
    struct MemberStatus
    {
        int iDriveId;
        quint64 uiStartLBA;
        int iStatus;
    };

    HardwareInterface();
    virtual ~HardwareInterface();

    // ---- device, probing, transactions ------------------------------------
    virtual bool Open(int iDriveNumber, bool bUseHLBA);
    virtual void Close();
    virtual bool ReopenDevice();
    virtual void ReleaseDevice();
    virtual int GetDriveNumber() const;
    virtual void SetDriveNumber(int iDriveNumber);
    virtual bool IsLocked() const;
    virtual int GetDeviceStatus() const;
    virtual void SetDeviceStatus(int iStatus);
    virtual bool IsDuplicate() const;
    virtual void SetDuplicate(bool bDuplicate);
    virtual bool RestartChip();

    // ---- identity, versions, environment ----------------------------------
    virtual bool InitEnvironmentMonitor();
    virtual QString GetFirmwareVersion(uint uiBank);
    virtual QString GetBoxSerialNumber();
    virtual void SetBoxSerialNumber(const QString &serialNumber);
    virtual QString GetChipRevision();
    virtual bool GetEnvironmentStatus(
        bool &bSystemFanSpeedOK, bool &bPowerSupplyFanSpeedOK, int &iTemperature);
    virtual int GetReserved() const;

    // ---- box inventory and memory ------------------------------------------
    // A new box owned by the caller, or null.
    virtual OxBox *GetBoxInfo();
    // What the chip holds now that a write to it rests on or would
    // overwrite: the drives in the slots, the volumes and their members'
    // states, the hot spares, read as GetBoxInfo reads them but without the
    // environment and without acting on the rebuild status. A new box owned
    // by the caller, or null when the chip cannot be read.
    OxBox *ReadLayout();
    // -1 without any transfer for a stretch that leaves the space.
    virtual int ReadMemory(char *buffer, uint uiLength, int iAddress, int iSpace);
    virtual int WriteMemory(const char *buffer, uint uiLength, int iAddress, int iSpace);

    // ---- configuration write ------------------------------------------------
    // Checks the box (see CheckConfiguration) before anything reaches the chip.
    // A live write goes onto a running box: the live map table is read just
    // before the new one is written, and every member it already holds in
    // the same volume keeps the state it has there; only a member new to
    // the table takes the box's state.
    virtual bool WriteConfiguration(OxBox *pBox, bool bLive);
    // What a live write did. Neither ChangedSinceRead nor NotRead writes
    // anything.
    enum class LiveWrite {
        Written,
        NotWritten,
        // A member of the box named in held is not in the live table in the
        // state the box gives it.
        ChangedSinceRead,
        // The live table could not be read before the write.
        NotRead
    };
    LiveWrite WriteLiveConfiguration(
        OxBox *pBox, const std::vector<const OxPhysPartition *> &held);
    virtual bool WriteConfigurationChecked(OxBox *pBox, bool bLive);
    virtual bool WriteDriveIdentities(
        OxBox *pBox, OxPhysDrive *pAcceptedDrive, bool bMount, const MapTable *pTable);
    virtual bool WriteDriveIdentitiesChecked(
        OxBox *pBox, OxPhysDrive *pAcceptedDrive, bool bMount, const MapTable *pTable);
    virtual bool ReadDriveIdentityBlock();
    virtual bool UpdateMicrocode(char *image, uint uiBank);
    virtual bool WriteMapTable(OxBox *pBox);
    // Sets members' states in the map table as the chip holds it now: the
    // live table is read just before it is written, so nothing else in it
    // goes back to an older reading. All or nothing: when the table cannot
    // be read or holds a member nowhere, nothing is written. pNow, when
    // given, gets the table read, with the states set.
    bool WriteMemberStatus(const std::vector<MemberStatus> &changes, MapTable *pNow = nullptr);
    bool WriteMemberStatus(const OxPhysPartition *pMember, int iStatus, MapTable *pNow = nullptr);
    // Whether the chip's map table, read now, holds every member of the box
    // that is on a drive, in the state the box gives it.
    bool HoldsMemberStates(const OxBox *pBox);

    // ---- rebuild queue and control -----------------------------------------
    virtual int GetRebuildQueueCount() const;
    virtual bool AddToRebuildQueue(OxPhysPartition *pPartition);
    virtual bool RemoveFromRebuildQueue(OxPhysPartition *pSource);
    virtual void ClearRebuildQueue();
    virtual bool CopyPartition(OxPhysPartition *pSource, OxPhysPartition *pDestination0,
        bool bRestart, OxPhysPartition *pDestination1 = nullptr,
        OxPhysPartition *pDestination2 = nullptr, OxPhysPartition *pDestination3 = nullptr);
    virtual bool CancelCopy();
    // Cancels a running copy whose first destination lies on the drive (the
    // chip names a copy by it); a copy onto another drive runs on. True when
    // none runs onto the drive any more.
    bool CancelCopyOnto(int iDriveId);
    virtual qint64 GetCmdSectorLocation() const;
    virtual void SetCmdSectorLocation(qint64 qiLocation);
    virtual bool ActivateMapTable();
    // Drive ids outside 0..4 are refused before any command is built.
    virtual bool MountDrive(int iDriveId);

    void GetRebuildProgress(OxBox *pBox);
    int GetRebuildState() const { return m_iRebuildState; }
    OxPhysPartition *GetRebuildQueueEntry(OxBox *pBox, int iIndex) const;
    // Whether the monitor has filled the queue from a snapshot of this
    // device's box; a device found anew starts without.
    bool IsRebuildQueueFilled() const { return m_bRebuildQueueFilled; }
    void SetRebuildQueueFilled() { m_bRebuildQueueFilled = true; }

    // What the daemon last broadcast; the box itself always carries the
    // chip's latest reading.
    int GetTemperature() const { return m_iLastTemperature; }
    void SetTemperature(int iTemperature) { m_iLastTemperature = iTemperature; }
    bool GetSystemFanSpeedOK() const { return m_bLastSystemFanOK; }
    void SetSystemFanSpeedOK(bool bOK) { m_bLastSystemFanOK = bOK; }
    bool GetPowerSupplyFanSpeedOK() const { return m_bLastPowerSupplyFanOK; }
    void SetPowerSupplyFanSpeedOK(bool bOK) { m_bLastPowerSupplyFanOK = bOK; }

    // ---- building blocks, public for the daemon and for tests --------------
    bool ProbeSignature(qint64 qiOffset);
    bool SeekDefault();
    bool WriteCmdSector(const CommandSector &sector);
    bool ReadCmdSector(CommandSector &sector);
    void SetFailed();
    static bool BuildMapTable(OxBox *pBox, MapTable &table);
    bool WriteHotSpareRecord(OxBox *pBox);
    bool ReadDriveInfo(uint uiSlot, DriveInfoRecord &record);
    bool ReadRebuildStatus(RebuildStatusRecord &record);
    bool ReadDrives(OxBox *pBox);
    bool ReadPresence(uchar &cPresenceMask, DriveStatusRecord &driveStatus);
    // The drive as an empty slot shows it: not plugged in, no capacity, no
    // serial number or model.
    static void MarkSlotEmpty(OxPhysDrive *pDrive);
    bool ReadDriveIdentities(OxBox *pBox);
    bool ReadVolumes(OxBox *pBox);
    bool ReadHotSpareRecord(OxBox *pBox);
    // The drives, volumes and hot spares into a box without any.
    bool ReadLayout(OxBox *pBox);

    // A box configuration from outside is written only when this holds: drive
    // ids 0..4; members on the box's own drives, never a hot-spare partition,
    // in whole chunks, within the drive and not overlapping (a bypass member
    // takes its whole drive), with a status of 0 to 2; per partial volume a
    // known mode and the members its map entry can hold (positions 0 on, 1
    // for bypass and concatenation, 1, 2 or 4 for a stripe, 1 or 2 for a
    // mirror, 4 for a mirrored stripe), of one size; a bypass volume alone under its
    // drive's id; unique volume ids 0..15, at least one volume, at most 14,
    // 32 map entries and 10 hot-spare assignments. With pKnown (the daemon's
    // own reading of the same box) which drives are present and their real
    // capacities come from there, not from the box's claims, and a slot
    // without a present drive takes no member the known box does not have.
    // pError gets the reason.
    static bool CheckConfiguration(
        OxBox *pBox, QString *pError = nullptr, const OxBox *pKnown = nullptr);

    // The rebuild command id of a destination drive and partial volume.
    static quint8 MakeRebuildCommandID(int iDriveId, int iPartialVolumeId);
    // A chip status byte as a RebuildState; failures give
    // REBUILD_FAILED_PLUGGED_IN (the caller decides about unplugged drives).
    static int MapRebuildStatus(uchar cStatusByte);
    // Negated 32-bit sum of big-endian words; 0 when the length is not a
    // multiple of 4.
    static int ComputeChecksum(const uchar *data, uint uiLength);
    static void SleepMilliseconds(int iMilliseconds);

    // Debug traces (the daemon's "-show-debug") and the lines printed always.
    static void SetShowDebug(bool bShow);
    static bool IsShowDebug();
    static void DebugTrace(const QString &text);
    static void DebugTraceError(const QString &text);
    static void Print(const QString &text);

protected:
    // Sends the command sector as it stands, stamped, in its own reopen and
    // release; with bReply the answer replaces the sector.
    bool RunCommand(bool bReply);

private:
    bool ReadHotSpareEntries(QByteArray &entries);
    // Whether the chip reports the drive's slot plugged in now; the drive's
    // own flag when it cannot be read.
    bool IsPluggedInNow(const OxPhysDrive *pDrive);
    void RecordCopyEnd(OxBox *pBox, OxPhysPartition *pPartition, int iStatus);
    // The box's members take the states the table gives them where it holds
    // them.
    static void TakeMemberStates(OxBox *pBox, const MapTable &table);
    // The members of the box that the live table, read now, holds take
    // their states from it in the table built from the box. False when it
    // cannot be read, or when a member of the box named in held is not
    // there in the state the box gives it (bHeld false).
    bool TakeLiveMemberStates(const OxBox *pBox, MapTable &built,
        const std::vector<const OxPhysPartition *> &held, bool &bHeld);
    // The table of a box that passes the check, built.
    bool BuildCheckedMapTable(OxBox *pBox, MapTable &table);
    // The table built, the hot-spare record and the identities written,
    // then the chip takes them up.
    bool WriteBuiltConfiguration(OxBox *pBox, MapTable &table, bool bLive);
    static bool HasBlankStrings(const OxPhysDrive *pDrive);
    bool SettleBlankDrives(OxBox *pBox);
    static bool FillMapEntry(OxPartialVolume *pPartialVolume, MapEntry *pEntry);
    void ApplyBypassEntry(OxBox *pBox, const MapEntry *pEntry);
    bool ApplyPartialVolumeEntry(OxBox *pBox, const MapEntry *pEntry);
    void UpdateFanCounter(bool bFanOK, unsigned &uiCounter, bool &bFlag);
    bool FindRebuildDestination(
        OxBox *pBox, OxPhysPartition *pDestination, int &iPartialVolumeId, bool &bWasRebuilding);
    bool WriteMicrocodeOnce(const char *image, int iSpace);
    bool ReadBoxSerialNumber(QString &serialNumber);
    bool ReprobeSameBox(const QString &boxSerialNumber);
    bool WriteIdentityBlock(
        OxBox *pBox, OxPhysDrive *pAcceptedDrive, const MapTable *pTable, bool bMayDropUnplugged);

    RawDiskDevice m_device;
    mutable QMutex m_lock;
    bool m_bDuplicate = false;
    qint64 m_qiCmdSectorLocation = -1;
    std::unique_ptr<CommandSector> m_pCommandSector;
    QString m_firmwareVersion[2];
    QString m_boxSerialNumber;
    QByteArray m_hotSpareEntries;
    int m_iRebuildState = REBUILD_IDLE;
    int m_iLastTemperature = NO_TEMPERATURE;
    bool m_bLastSystemFanOK = true;
    bool m_bLastPowerSupplyFanOK = true;
    unsigned m_uiSystemFanFailures = 0;
    unsigned m_uiPowerSupplyFanFailures = 0;
    unsigned m_uiEnvironmentCountdown = 0;
    int m_iChipTemperature = NO_TEMPERATURE;
    bool m_bChipSystemFanOK = true;
    bool m_bChipPowerSupplyFanOK = true;
    std::vector<std::unique_ptr<RebuildQueueEntry>> m_rebuildQueue;
    bool m_bRebuildQueueFilled = false;

    HardwareInterface(const HardwareInterface &) = delete;
    HardwareInterface &operator=(const HardwareInterface &) = delete;
};

#endif // HARDWAREINTERFACE_H
