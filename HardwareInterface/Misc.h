#ifndef MISC_H
#define MISC_H

class OxBox;
class OxLogicalVolume;
class OxPartialVolume;
class OxPhysPartition;

// The box's logical volume with that id, or a new one added to the box.
OxLogicalVolume *FindOrCreateLogicalVolume(OxBox *pBox, int iId);

// The partition on drive iDriveId that already belongs to the partial volume,
// or a new one added to that drive and made the member at iPosition; null when
// the partial volume has no volume or box, or the box no such drive.
OxPhysPartition *FindOrCreateMemberPartition(
    OxPartialVolume *pPartialVolume, int iDriveId, int iPosition);

#endif // MISC_H
