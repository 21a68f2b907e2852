#ifndef EMULATEDCHIP_H
#define EMULATEDCHIP_H

#include "EmulatedBoxSpec.h"
#include "EmulatedDrive.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QDataStream;

// The emulated Drell 8810: its memory image (EEPROM banks, data area, SCP
// area), the drives in its slots, its environment readings and its rebuild
// engine, and the execution of one command sector. No input or output: the
// box state and the state file carry it to and from disk.
class EmulatedChip
{
public:
    enum MemorySpace {
        SPACE_EEPROM_BANK0 = 0,
        SPACE_EEPROM_BANK1 = 1,
        SPACE_DATA = 8,
        SPACE_SCP = 16
    };

    enum Command {
        CMD_WRITE_MEMORY = 0x00,
        CMD_MOUNT_DRIVE = 0x08, // plus the slot, 0 to 4
        CMD_ACTIVATE_MAP = 0x10,
        CMD_READ_MEMORY = 0x40,
        CMD_ENVIRONMENT = 0x60,
        CMD_COPY = 0x80,
        CMD_REBUILD_STATUS = 0xC0
    };

    // Where the chip listens for command sectors; a bit mask.
    enum Listen { LISTEN_NORMAL = 1, LISTEN_HLBA48 = 2, LISTEN_HLBA28 = 4, LISTEN_ALL = 7 };

    // Rebuild status bytes the chip reports. Failures have bit 7 set.
    enum RebuildStatus : quint8 {
        REBUILD_IDLE = 0,
        REBUILD_RUNNING = 1,
        REBUILD_STOPPED = 5,
        REBUILD_ENDED = 12,
        REBUILD_COMPLETE = 13,
        REBUILD_EEPROM_ERROR = 14,
        REBUILD_FAILED = 0x81, // refused copy or a failed member
        REBUILD_FAILED_DRIVE_GONE = 0x84 // source or destination pulled
    };

    enum MapCopy { MAP_LIVE, MAP_EEPROM_COPY1, MAP_EEPROM_COPY2 };

    struct Environment
    {
        int iTemperature = 30; // degrees Celsius
        quint8 ucSystemFan = 150; // fast enough below 226
        quint8 ucPowerSupplyFan = 120; // fast enough below 170
        bool bValid = true;
    };

    struct Rebuild
    {
        quint8 ucStatus = REBUILD_IDLE;
        quint8 ucCommandID = 0;
        quint64 uiRequested = 0;
        quint64 uiRemaining = 0;
        int iSourceDrive = -1;
        quint64 uiSourceStart = 0;
        int aiDestDrive[4] = { -1, -1, -1, -1 };
        quint64 auiDestStart[4] = { 0, 0, 0, 0 };
        // Progress made by every rebuild-status read, in thousandths of the
        // requested amount; 0 leaves it to AdvanceRebuild.
        int iStepPerMille = 100;
    };

    struct Counters
    {
        quint32 uiRestarts = 0;
        quint32 uiActivations = 0;
        quint32 uiEnvironmentSetups = 0;
    };

    static constexpr int SECTOR_SIZE = 512;
    static constexpr int SPACE_SIZE = 0x10000;
    static constexpr int NUM_SLOTS = 5;
    static constexpr int MAP_ENTRIES = 32;
    static constexpr int MAX_CHUNK = 256;

    static constexpr qint64 LOCATION_NORMAL = 0x241FF;
    static constexpr qint64 LOCATION_HLBA48 = 0x1FFFFFFFFFFFFFFLL;
    static constexpr qint64 LOCATION_HLBA28 = 0x1FFFFFFDFFLL;

    // The chip's memory map.
    static constexpr int ADDR_PRESENCE = 280;
    static constexpr int ADDR_DRIVE_STATUS = 688;
    static constexpr int ADDR_LIVE_MAP = 0x1000;
    static constexpr int ADDR_IDENTIFY = 0x1800; // 512 bytes per slot
    static constexpr int ADDR_MAP_COPY1 = 0xF000;
    static constexpr int ADDR_MAP_COPY2 = 0xF400;
    static constexpr int ADDR_HOT_SPARE = 0xF900;
    static constexpr int ADDR_IDENTITIES = 0xFC00; // 64 bytes per slot
    static constexpr int ADDR_BOX_SERIAL = 0xFFEC;
    static constexpr int ADDR_VERSION = 0xFFF8;
    static constexpr int ADDR_REVISION = 0;
    static constexpr int ADDR_RESTART = 1016;

    // A blank chip: zeroed memory, no drives, revision 0x1F.
    EmulatedChip();
    // A chip built from the description; false with a message when it
    // cannot be built (a layout without the drives it needs, say).
    bool Build(const EmulatedBoxSpec &spec, QString *pError = nullptr);

    // Command sectors.
    static bool IsCommandSector(const uchar *sector);
    // What a read at a listening location returns when no reply is pending.
    static QByteArray IdleSector();
    QList<qint64> GetListeningLocations() const;
    quint32 GetListenMask() const { return uiListenMask; }
    void SetListenMask(quint32 mask) { uiListenMask = mask & LISTEN_ALL; }
    // Carries out one signed 512-byte command sector. The reply sector is
    // set for commands that have one and cleared otherwise; the log line
    // describes the command. True when the chip's state changed.
    bool Execute(const uchar *sector, QByteArray &reply, QString &logLine);

    // Memory, addressed within a 16-bit space (addresses wrap). Unknown
    // spaces read as zeros and ignore writes. Pokes have no side effects.
    QByteArray ReadMemory(int space, quint32 address, int length) const;
    bool PokeMemory(int space, quint32 address, const QByteArray &data);

    // Drives.
    const EmulatedDrive &GetDrive(int slot) const;
    const EmulatedDrive &GetLastPulledDrive(int slot) const;
    bool PullDrive(int slot);
    bool InsertDrive(int slot, const EmulatedDrive &drive);
    bool ReplaceDrive(int slot, const EmulatedDrive &drive);
    bool MountDrive(int slot);

    // Map tables.
    quint32 GetMapWord(MapCopy copy, int entry, int word) const;
    void SetMapWord(MapCopy copy, int entry, int word, quint32 value);
    // Marks the members on the slot of every mirrored entry (or only the
    // given one) failed in the live table and both stored copies; a copy
    // from or to the slot fails. Returns the number of live members marked.
    int FailMirrorMember(int slot, int entry = -1);
    // What restarting through the SCP register does.
    void Restart();

    // Faults held back until the host has next read the box as an inventory
    // does, the drives' presence first and then the live map table: they
    // strike right after the map table's last bytes were read, between what
    // the host read and what it writes next. That reply still shows the box
    // as it was. With mapReads above 1 the fault lets that many reads of the
    // table go by after the presence read and strikes after the last of
    // them, so that it can fall between a later read and its write.
    enum ArmedFault : quint8 { ARMED_FAIL_MEMBER = 1, ARMED_PULL = 2 };
    // False for a slot out of range or mapReads below 1. entry as for
    // FailMirrorMember.
    bool ArmAfterMapRead(ArmedFault fault, int slot, int entry = -1, int mapReads = 1);
    int GetArmedCount() const { return int(armed.size()); }
    // Whether an armed fault waits for more than one map-table read.
    bool HasCountedFaults() const;

    // Identity.
    QString GetBoxSerialNumber() const;
    void SetBoxSerialNumber(const QString &serial);
    QString GetFirmwareVersion(int bank) const;
    bool SetFirmwareVersion(int bank, const QString &version);
    static bool ParseFirmwareVersion(const QString &text, quint16 &major, quint16 &minor);
    quint8 GetChipRevision() const;
    void SetChipRevision(quint8 code);
    QString GetExpectedSerialNumber(int slot) const;

    // Environment.
    const Environment &GetEnvironment() const { return environment; }
    void SetTemperature(int degrees);
    void SetFanReadings(quint8 systemFan, quint8 powerSupplyFan);
    void SetEnvironmentValid(bool bValid);
    // The signed reading the host turns back into the degrees given.
    static qint8 TemperatureReading(int degrees);

    // Rebuild engine.
    const Rebuild &GetRebuild() const { return rebuild; }
    bool IsRebuilding() const { return rebuild.ucStatus == REBUILD_RUNNING; }
    // Moves a running copy on by the thousandths of its requested amount;
    // false when nothing runs.
    bool AdvanceRebuild(int perMille);
    bool CompleteRebuild();
    // Ends a running copy with the given status byte (stopped, failed...).
    bool EndRebuild(quint8 status);
    void SetRebuildStep(int perMille);

    const Counters &GetCounters() const { return counters; }

    QStringList Describe() const;
    // bArmedFaults: the stream holds the armed faults (newer box files);
    // bMapReadCounts: and how many map reads each waits for (newest).
    void Serialize(QDataStream &stream, bool bArmedFaults = true, bool bMapReadCounts = true) const;
    bool Deserialize(QDataStream &stream, bool bArmedFaults = true, bool bMapReadCounts = true);

private:
    static int SpaceIndex(int space);
    static int MapAddress(MapCopy copy);

    bool ExecuteWriteMemory(const uchar *sector, QString &logLine);
    void ExecuteReadMemory(const uchar *sector, QByteArray &reply, QString &logLine) const;
    bool ExecuteEnvironment(const uchar *sector, QByteArray &reply, QString &logLine);
    bool ExecuteMount(int slot, QString &logLine);
    bool ExecuteCopy(const uchar *sector, QString &logLine);
    bool ExecuteCancel(QString &logLine);
    bool ExecuteRebuildStatus(QByteArray &reply, QString &logLine);
    // After a read command: notes a read of the presence mask for the armed
    // faults, and counts a read of the last bytes of the live map table for
    // those that saw one, striking each at its last. True when the state
    // changed.
    bool TrackArmedFaults(const uchar *sector, QString &logLine);
    struct Armed;
    void StrikeArmedFault(const Armed &fault, QString &logLine);

    void RefreshDriveRecords();
    void WriteIdentifyBlock(int slot);
    void WriteIdentityRecord(int slot, bool bBypass);
    void ResetMapTables();
    bool BuildJbodLayout(QString *pError);
    bool BuildMirrorLayout(int hotSpareSlot, QString *pError);
    bool SlotInCopy(int slot) const;
    void FailCopyOnSlot(int slot, quint8 status);
    QStringList DescribeMapTable() const;
    QStringList DescribeArmedFaults() const;

    QByteArray abaSpace[4]; // bank 0, bank 1, data area, SCP area
    EmulatedDrive aDrive[NUM_SLOTS];
    EmulatedDrive aLastPulled[NUM_SLOTS];
    Environment environment;
    Rebuild rebuild;
    Counters counters;
    quint32 uiListenMask = LISTEN_ALL;
    struct Armed
    {
        quint8 ucFault = ARMED_FAIL_MEMBER;
        qint32 iSlot = 0;
        qint32 iEntry = -1;
        bool bPresenceRead = false; // since it was armed
        qint32 iMapReadsLeft = 1; // after the presence read
    };
    QList<Armed> armed;
};

#endif // EMULATEDCHIP_H
