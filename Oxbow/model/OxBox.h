#ifndef OXBOX_H
#define OXBOX_H

#include "OxObject.h"

#include <QList>

class OxLogicalVolume;
class OxPhysDrive;
class OxPhysPartition;
class OxSystem;

// One enclosure: identity, firmware and sensor readings, what changed since
// the daemon's previous look, and the drives in its slots with the volumes on
// them. Its element is both the wire form and the configuration-file form.
class OxBox : public OxObject
{
public:
    // Bits of HowChanged.
    enum {
        CHANGED_STATUS = 0x1,
        CHANGED_RECONFIGURED = 0x2,
        CHANGED_UNPLUGGED_SHIFT = 2, // + slot
        CHANGED_PLUGGED_IN_SHIFT = 7 // + slot
    };

    OxBox();
    // Copies the box's own fields; no drives, no volumes, no system.
    OxBox(const OxBox &other);
    ~OxBox() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool SetModified(bool bModified) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;

    // Deep copy: drives with their partitions, volumes with their members and
    // hot-spare drives relinked to the copied drives.
    virtual OxBox *Clone() const;
    // Run before a drive or a volume leaves the box.
    virtual void ForgetDrive(OxPhysDrive *pDrive);
    virtual void ForgetLogicalVolume(OxLogicalVolume *pVolume);

    OxSystem *GetSystem() const { return pSystem; }

    int GetId() const { return id; }
    // Refused when the box's system holds another box with that id.
    bool SetId(int newId);
    QString GetSerialNumber() const { return SerialNumber; }
    void SetSerialNumber(const QString &value) { SerialNumber = value; }
    QString GetMicrocodeVersion0() const { return MicrocodeVersion0; }
    void SetMicrocodeVersion0(const QString &value) { MicrocodeVersion0 = value; }
    QString GetMicrocodeVersion1() const { return MicrocodeVersion1; }
    void SetMicrocodeVersion1(const QString &value) { MicrocodeVersion1 = value; }
    QString GetICRevisionNum() const { return ICRevisionNum; }
    void SetICRevisionNum(const QString &value) { ICRevisionNum = value; }
    int GetTemperature() const { return Temperature; }
    void SetTemperature(int value) { Temperature = value; }
    bool GetSystemFanSpeedOK() const { return SystemFanSpeedOK; }
    void SetSystemFanSpeedOK(bool value) { SystemFanSpeedOK = value; }
    bool GetPowerSupplyFanSpeedOK() const { return PowerSupplyFanSpeedOK; }
    void SetPowerSupplyFanSpeedOK(bool value) { PowerSupplyFanSpeedOK = value; }
    quint8 GetCommandID() const { return cCommandID; }
    void SetCommandID(quint8 value) { cCommandID = value; }

    // Change mask. Per-slot queries answer false, setters do nothing, for
    // slots of MAX_NUM_DRIVES and above. Setters only add bits.
    unsigned GetHowChanged() const { return HowChanged; }
    bool IsUnchanged() const { return HowChanged == 0; }
    void ClearHowChanged() { HowChanged = 0; }
    bool IsStatusChanged() const;
    void SetStatusChanged();
    bool IsReconfigured() const;
    void SetReconfigured();
    bool IsAnyDriveUnplugged() const;
    bool IsDriveUnplugged(unsigned slot) const;
    void SetDriveUnplugged(unsigned slot);
    bool IsAnyDrivePluggedIn() const;
    bool IsDrivePluggedIn(unsigned slot) const;
    void SetDrivePluggedIn(unsigned slot);

    // Drives. A drive's id is its slot; ids run from 0 to the count minus one
    // and a box holds at most MAX_NUM_DRIVES drives.
    unsigned GetNumDrives() const;
    unsigned GetNumPluggedInDrives() const;
    OxPhysDrive *GetDrive(int slot) const;
    OxPhysDrive *FirstDrive();
    OxPhysDrive *NextDrive();
    // Refuses null, a drive whose id another drive of the box holds, and a
    // drive beyond the last slot.
    bool AddDrive(OxPhysDrive *pDrive);
    OxPhysDrive *RemoveDrive(OxPhysDrive *pDrive); // handed back undeleted
    void DeleteAllDrives();

    // Logical volumes, in list order.
    unsigned GetNumLogicalVolumes() const;
    OxLogicalVolume *GetLogicalVolumeAt(int index) const;
    OxLogicalVolume *GetLogicalVolume(int id) const;
    OxLogicalVolume *FirstLogicalVolume();
    OxLogicalVolume *NextLogicalVolume();
    bool AddLogicalVolume(OxLogicalVolume *pVolume);
    // Error codes: 0 success, 1 null volume, 2 volume of another box (or
    // none), 3 no volumes, 4 not found. Handed back undeleted.
    OxLogicalVolume *RemoveLogicalVolume(OxLogicalVolume *pVolume, int *pError = nullptr);
    void DeleteAllLogicalVolumes();

    // First partition in status rebuilding, drives in list order.
    OxPhysPartition *GetRebuildingPartition() const;

private:
    friend class OxSystem;
    OxBox &operator=(const OxBox &) = delete;

    OxSystem *pSystem = nullptr;
    int id = -1;
    QString SerialNumber;
    unsigned HowChanged = 0;
    quint8 cCommandID = 0;
    QString MicrocodeVersion0;
    QString MicrocodeVersion1;
    QString ICRevisionNum;
    int Temperature = 0;
    bool SystemFanSpeedOK = true;
    bool PowerSupplyFanSpeedOK = true;
    QList<OxPhysDrive *> apDrives; // owned
    QList<OxLogicalVolume *> apLogicalVolumes; // owned
    int iDriveCursor = 0;
    int iVolumeCursor = 0;
};

#endif // OXBOX_H
