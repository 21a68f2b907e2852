#ifndef OXPHYSPARTITION_H
#define OXPHYSPARTITION_H

#include "OxObject.h"

class OxBox;
class OxLogicalVolume;
class OxPartialVolume;
class OxPhysDrive;

// A stretch of one drive serving as a member of one partial volume. It runs
// from StartLBA to one chunk past EndLBA (EndLBA is the first sector of its
// last chunk).
class OxPhysPartition : public OxObject
{
public:
    enum PartitionStatus { STATUS_NORMAL = 0, STATUS_REBUILDING = 1, STATUS_FAILED = 2 };

    OxPhysPartition();
    // Copies flag, extent, status and progress; no drive, no partial volume.
    OxPhysPartition(const OxPhysPartition &other);
    ~OxPhysPartition() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool SetModified(bool bModified) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;

    virtual OxPhysPartition *Clone() const;
    virtual quint64 GetStartLBA() const;
    // Re-inserts the partition into its drive so the list stays sorted.
    virtual void SetStartLBA(quint64 start);
    virtual quint64 GetEndLBA() const;
    virtual void SetEndLBA(quint64 end);
    virtual quint64 GetCapacity() const;
    virtual bool IsAvailable() const;
    // Sets the membership reference alone, through drive, box, logical and
    // partial volume; false (and nothing changes) when a link is missing.
    virtual bool BindToVolume(int partialVolumeId, int logicalVolumeId);

    OxPhysDrive *GetDrive() const { return pDrive; }
    bool SetDrive(OxPhysDrive *pNewDrive);
    int GetDriveId() const;
    OxBox *GetBox() const;
    OxPartialVolume *GetPartialVolume() const { return pPartialVolume; }
    // Position -1 takes the first free position.
    bool SetPartialVolume(OxPartialVolume *pVolume, int position = -1);
    OxLogicalVolume *GetLogicalVolume() const;

    // EndLBA := StartLBA + size - one chunk (wraps for 0: the empty partition).
    void SetCapacity(quint64 size);
    int GetStatus() const { return Status; }
    void SetStatus(int value) { Status = value; }
    double GetRebuildProgress() const { return RebuildProgress; }
    void SetRebuildProgress(double value) { RebuildProgress = value; }

    // The member paired with this one in a mirrored partial volume.
    OxPhysPartition *GetMirrorPartner() const;

protected:
    OxPhysPartition &operator=(const OxPhysPartition &) = delete;

    quint64 StartLBA = 0;
    quint64 EndLBA = 0;

private:
    friend class OxPhysDrive;
    friend class OxPartialVolume;
    friend class OxLogicalVolume;
    friend class OxBox;

    OxPhysDrive *pDrive = nullptr;
    OxPartialVolume *pPartialVolume = nullptr;
    int Status = STATUS_NORMAL;
    double RebuildProgress = 0.0;
};

#endif // OXPHYSPARTITION_H
