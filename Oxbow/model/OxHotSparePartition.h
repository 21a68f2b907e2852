#ifndef OXHOTSPAREPARTITION_H
#define OXHOTSPAREPARTITION_H

#include "OxPhysPartition.h"

#include <QList>

class OxLogicalVolume;

// The reserved stretch at the very end of a hot-spare drive. Its size follows
// from the volumes it protects (the largest share any one drive holds of
// them) and it always sits at the end of its drive, so its extent is derived,
// not stored.
class OxHotSparePartition : public OxPhysPartition
{
public:
    OxHotSparePartition();
    // The partition's copy with no protected volumes.
    OxHotSparePartition(const OxHotSparePartition &other);
    ~OxHotSparePartition() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    // Accepts every child; the protected volumes come back with the volumes.
    bool HandleUnknownElement(const QString &name, const QXmlStreamAttributes &attributes) override;
    OxPhysPartition *Clone() const override;
    // Places the partition at the end of its drive first.
    quint64 GetStartLBA() const override;
    quint64 GetCapacity() const override;
    // Never a volume member.
    bool BindToVolume(int partialVolumeId, int logicalVolumeId) override;
    virtual quint64 GetCapacityWithVolume(const OxLogicalVolume *pVolume) const;

    unsigned GetNumVolumes() const;
    OxLogicalVolume *GetVolumeAt(int index) const;
    bool ContainsVolume(const OxLogicalVolume *pVolume) const;
    bool AddVolume(OxLogicalVolume *pVolume);
    void RemoveVolume(OxLogicalVolume *pVolume);

    // Ends at the drive's end. When the drive is too small for it the start
    // and end are clamped to 0 instead of wrapping.
    void PlaceAtEndOfDrive();

private:
    friend class OxBox;
    OxHotSparePartition &operator=(const OxHotSparePartition &) = delete;

    QList<OxLogicalVolume *> apVolumes; // not owned
};

#endif // OXHOTSPAREPARTITION_H
