#ifndef OXPHYSDRIVE_H
#define OXPHYSDRIVE_H

#include "OxObject.h"

#include <QList>

class OxBox;
class OxHotSparePartition;
class OxLogicalVolume;
class OxPhysPartition;

// One drive slot of a box: the disk's identity, whether it is present, its
// capacity and its partitions, at most one of them the hot-spare partition at
// the end of the disk. Positions and sizes are 64-bit sector counts.
class OxPhysDrive : public OxObject
{
public:
    OxPhysDrive();
    // Copies texts, flags and capacities; id -1, no box, no partitions.
    OxPhysDrive(const OxPhysDrive &other);
    ~OxPhysDrive() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool SetModified(bool bModified) override;
    // False when the id read is out of 0..MAX_NUM_DRIVES-1, already taken in
    // the box, or would leave a gap in the box's slots (ids are contiguous
    // from 0, in document order); the drive then keeps its id.
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    // Through the factory: the drive and a copy of every partition, without
    // partial-volume membership; no box, id -1.
    virtual OxPhysDrive *Clone() const;

    QString GetSerialNumber() const { return SerialNumber; }
    void SetSerialNumber(const QString &value) { SerialNumber = value; }
    QString GetExpectedSerialNumber() const { return ExpectedSerialNumber; }
    void SetExpectedSerialNumber(const QString &value) { ExpectedSerialNumber = value; }
    QString GetModelName() const { return ModelName; }
    void SetModelName(const QString &value) { ModelName = value; }
    quint64 GetCapacity() const { return Capacity; }
    void SetCapacity(quint64 value) { Capacity = value; }
    quint64 GetActualCapacity() const { return ActualCapacity; }
    void SetActualCapacity(quint64 value) { ActualCapacity = value; }
    bool IsPluggedIn() const { return PluggedIn; }
    void SetPluggedIn(bool value) { PluggedIn = value; }
    bool IsReadyForAction() const { return ReadyForAction; }
    void SetReadyForAction(bool value) { ReadyForAction = value; }

    int GetId() const { return id; }
    // Refused for ids outside 0..MAX_NUM_DRIVES-1 and for an id another drive
    // of the box holds.
    bool SetId(int newId);
    OxBox *GetBox() const { return pBox; }
    bool SetBox(OxBox *pNewBox);

    // The partition list, sorted by (virtual) start sector.
    unsigned GetNumPartitions() const;
    OxPhysPartition *GetPartitionAt(int index) const;
    OxPhysPartition *FindPartition(quint64 startLBA) const;
    OxPhysPartition *FirstPartition();
    OxPhysPartition *NextPartition();
    int GetPartitionIndex(const OxPhysPartition *pPartition) const;
    // Refuses null and a second hot-spare partition.
    bool AddPartition(OxPhysPartition *pPartition);
    OxPhysPartition *RemovePartition(OxPhysPartition *pPartition); // undeleted

    quint64 GetFreeCapacity(bool bActual) const;
    quint64 GetHotSpareCapacity() const;
    // 0 when the last ordinary partition ends at or past the capacity.
    quint64 GetCapacityAfterLastPartition() const;
    // First fit in start order; start is written only on success.
    bool FindSpace(quint64 size, quint64 &start, bool bAllowDropHotSpare, bool bUseActual);

    OxHotSparePartition *GetHotSparePartition(bool bCreate);
    bool AddProtectedVolume(OxLogicalVolume *pVolume);
    void RemoveProtectedVolume(OxLogicalVolume *pVolume);

    quint64 GetCapacityForVolume(const OxLogicalVolume *pVolume) const;
    unsigned GetNumLogicalVolumes() const;
    OxPhysPartition *GetRebuildingPartition() const;
    double GetRebuildProgress() const;

private:
    friend class OxBox;
    OxPhysDrive &operator=(const OxPhysDrive &) = delete;

    void InsertSorted(OxPhysPartition *pPartition);
    void SortPartitions();

    OxBox *pBox = nullptr;
    int id = -1;
    QString SerialNumber;
    QString ExpectedSerialNumber;
    QString ModelName;
    bool PluggedIn = false;
    bool ReadyForAction = false;
    quint64 Capacity = 0;
    quint64 ActualCapacity = 0;
    QList<OxPhysPartition *> apPartitions; // owned, sorted by start
    int iPartitionCursor = 0;
};

#endif // OXPHYSDRIVE_H
