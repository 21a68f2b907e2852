#ifndef OXLOGICALVOLUME_H
#define OXLOGICALVOLUME_H

#include "OxObject.h"

#include <QList>

class OxBox;
class OxPartialVolume;
class OxPhysDrive;

// What the host sees as one disk: a chain of partial volumes laid end to end
// in the volume's own sector space, optionally protected by a hot-spare drive.
class OxLogicalVolume : public OxObject
{
public:
    OxLogicalVolume();
    // Copies the flag and the id; no box, no partial volumes, no hot spare.
    OxLogicalVolume(const OxLogicalVolume &other);
    // Gives up its hot spare, deletes its partial volumes (and with them their
    // member partitions), then leaves its box.
    ~OxLogicalVolume() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool SetModified(bool bModified) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;

    // The volume and copies of its partial volumes, without members and
    // without hot-spare drive (the box's Clone links those).
    OxLogicalVolume *Clone() const;

    OxBox *GetBox() const { return pBox; }
    bool SetBox(OxBox *pNewBox);
    int GetId() const { return id; }
    // Refused when the box holds a volume with that id, this one included.
    bool SetId(int newId);
    OxPhysDrive *GetHotSpareDrive() const { return pHotSpareDrive; }
    void SetHotSpareDrive(OxPhysDrive *pDrive);

    unsigned GetNumPartialVolumes() const;
    OxPartialVolume *GetPartialVolume(int id) const;
    // By list position, whatever the ids.
    OxPartialVolume *GetPartialVolumeAt(int index) const;
    bool AddPartialVolume(OxPartialVolume *pPartialVolume);
    OxPartialVolume *RemovePartialVolume(OxPartialVolume *pPartialVolume); // undeleted
    OxPartialVolume *RemovePartialVolume(int id);

    quint64 GetCapacity() const;
    quint64 GetCapacityOnDrive(const OxPhysDrive *pDrive) const;
    quint64 GetHotSpareDriveCapacity(const OxPhysDrive *pDrive, bool bInChunks) const;

private:
    friend class OxBox;
    friend class OxPartialVolume;
    OxLogicalVolume &operator=(const OxLogicalVolume &) = delete;

    void ForgetStrayMemberships(OxPartialVolume *pPartialVolume) const;

    OxBox *pBox = nullptr;
    int id = -1;
    QList<OxPartialVolume *> apPartialVolumes; // owned
    OxPhysDrive *pHotSpareDrive = nullptr;
};

#endif // OXLOGICALVOLUME_H
