#ifndef MAPENTRY_H
#define MAPENTRY_H

#include <QtGlobal>

// One entry of the chip's map table: one partial volume with its range within
// its logical volume, up to four member partitions, its RAID type and the
// status of each member. Positions and sizes count chunks, cut to 28 bits.
class MapEntry
{
public:
    enum RaidType { RAID_0 = 0, RAID_1 = 1, RAID_10 = 2, RAID_NORMAL = 3 };

    static constexpr int NUM_WORDS = 8;
    static constexpr int NUM_MEMBERS = 4;
    static constexpr uint NO_DRIVE = 15;

    MapEntry();

    bool IsValid() const;
    bool IsBypassed() const;
    bool IsSpare() const;
    void SetValid();
    void SetValidBypassed();
    // Unused, with no member drives; the rest stays.
    void Reset();

    uint GetVolumeID() const;
    void SetVolumeID(uint uiId);
    quint32 GetVolumeStart() const;
    void SetVolumeStart(quint32 uiChunk);
    quint32 GetVolumeEnd() const;
    void SetVolumeEnd(quint32 uiChunk);

    uint GetRaidType() const;
    void SetRaidType(uint uiType);
    bool IsRaid0() const { return GetRaidType() == RAID_0; }
    bool IsRaid1() const { return GetRaidType() == RAID_1; }
    bool IsRaid10() const { return GetRaidType() == RAID_10; }
    bool IsNormal() const { return GetRaidType() == RAID_NORMAL; }
    void SetRaid0() { SetRaidType(RAID_0); }
    void SetRaid1() { SetRaidType(RAID_1); }
    void SetRaid10() { SetRaidType(RAID_10); }
    void SetNormal() { SetRaidType(RAID_NORMAL); }

    // Number of members: 2, 4, or 1 for any other code.
    uint GetDriveUtilization() const;
    void SetDriveUtilization(uint uiCount);
    // The members the RAID type gives a partial volume entry: 1 for a
    // normal one, the drive utilisation for a stripe or a mirror, 4 for a
    // mirrored stripe, none for an unknown type.
    uint GetNumMembers() const;
    // The member of a valid entry on that drive from that chunk on, or -1.
    // A bypassed entry's one member is its whole drive: the volume id's,
    // from chunk 0.
    int FindMember(uint uiDriveId, quint32 uiStartChunk) const;

    // Members above 3 address member 3.
    uint GetDriveID(uint uiMember) const;
    void SetDriveID(uint uiMember, uint uiDriveId);
    quint32 GetPartitionStart(uint uiMember) const;
    void SetPartitionStart(uint uiMember, quint32 uiChunk);
    // Partition status: 0 normal, 1 rebuilding, 2 failed.
    int GetPartitionStatus(uint uiMember) const;
    void SetPartitionStatus(uint uiMember, int iStatus);

    // The words in table order: VolStart, VolEnd, Partition[0..3],
    // PhysicalFlags, GlobalInfo.
    quint32 GetWord(int iIndex) const;
    void SetWord(int iIndex, quint32 uiWord);

private:
    static uint MemberIndex(uint uiMember) { return uiMember > 3 ? 3 : uiMember; }

    quint32 VolStart = 0;
    quint32 VolEnd = 0;
    quint32 Partition[NUM_MEMBERS] = { 0, 0, 0, 0 };
    quint32 PhysicalFlags = 0;
    quint32 GlobalInfo = 0;
};

#endif // MAPENTRY_H
