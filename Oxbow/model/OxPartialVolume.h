#ifndef OXPARTIALVOLUME_H
#define OXPARTIALVOLUME_H

#include "OxObject.h"

class OxBox;
class OxLogicalVolume;
class OxPhysPartition;

// One RAID set of up to four member partitions on different drives. Member
// positions can be sparse (a lost mirror member leaves a hole): every loop
// visits positions 0 to MAX_MEMBERS-1 and skips holes.
class OxPartialVolume : public OxObject
{
public:
    enum VolumeMode {
        MODE_BYPASS = 0,
        MODE_RAID0 = 1,
        MODE_RAID1 = 2,
        MODE_NORMAL = 3,
        MODE_RAID10 = 4
    };
    static constexpr int MAX_MEMBERS = 4;

    OxPartialVolume();
    // Copies the flag, the id and the mode; no logical volume, no members.
    OxPartialVolume(const OxPartialVolume &other);
    // Leaves its logical volume, then deletes its member partitions.
    ~OxPartialVolume() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool SetModified(bool bModified) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    // Binds "PP" member children to partitions of the box's drives.
    bool HandleUnknownElement(const QString &name, const QXmlStreamAttributes &attributes) override;

    OxPartialVolume *Clone() const;

    static QString GetModeName(int mode);

    OxLogicalVolume *GetLogicalVolume() const { return pLogicalVolume; }
    bool SetLogicalVolume(OxLogicalVolume *pVolume);
    OxBox *GetBox() const;
    int GetId() const { return id; }
    // Refused when the logical volume holds a partial volume with that id,
    // this one included.
    bool SetId(int newId);
    int GetMode() const { return mode; }
    void SetMode(int newMode) { mode = newMode; }

    unsigned GetNumMembers() const; // occupied positions
    OxPhysPartition *GetMember(unsigned position) const;
    // Position -1 takes the first free position and never evicts a member
    // (false when all are taken). Refuses positions above 3 and hot-spare
    // partitions.
    bool SetMember(OxPhysPartition *pPartition, int position);
    void RemoveMember(OxPhysPartition *pPartition);
    void ReplaceMember(OxPhysPartition *pOld, OxPhysPartition *pNew);

    // Layout in the logical volume's own sector space.
    OxPartialVolume *GetPreviousPartialVolume() const;
    quint64 GetStartLBA() const;
    quint64 GetEndLBA() const;
    quint64 GetCapacity() const;

private:
    friend class OxLogicalVolume;
    OxPartialVolume &operator=(const OxPartialVolume &) = delete;

    bool IsMirrored() const { return mode == MODE_RAID1 || mode == MODE_RAID10; }

    OxLogicalVolume *pLogicalVolume = nullptr;
    int id = -1;
    OxPhysPartition *apMembers[MAX_MEMBERS] = {}; // owned: deleted with the partial volume
    int mode = MODE_BYPASS;
};

#endif // OXPARTIALVOLUME_H
