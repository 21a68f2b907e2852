#ifndef POLICYHELPERS_H
#define POLICYHELPERS_H

#include "OxSizes.h"

#include <QList>
#include <QSet>

class OxBox;
class OxLogicalVolume;
class OxPartialVolume;
class OxPhysDrive;
class OxPhysPartition;

// Small pieces shared by the sources of OxPolicy.
namespace PolicyHelpers {

bool IsSlot(int slot);
unsigned CountSizes(const quint64 sizes[MAX_NUM_DRIVES]);
// The slots taking part, in slot order; returns how many.
unsigned CollectSlots(const quint64 sizes[MAX_NUM_DRIVES], int aiSlot[MAX_NUM_DRIVES]);
// True when every non-zero size is the same; that size goes to common.
bool HaveEqualSizes(const quint64 sizes[MAX_NUM_DRIVES], quint64 &common);
// The next plugged-in drive from the slot cursor on; the cursor moves behind it.
OxPhysDrive *NextPluggedInDrive(const OxBox *pBox, int &cursor);
// The first uiWanted plugged-in drives in slot order; every slot looked at
// must hold a drive. Returns how many were found.
unsigned FirstPluggedInDrives(const OxBox *pBox, unsigned uiWanted, OxPhysDrive *apDrive[]);
// The size every member of a stripe or mirror over these drives can have.
quint64 SmallestCapacity(OxPhysDrive *const apDrive[], unsigned uiNumDrives);
// Volumes in id order.
QList<OxLogicalVolume *> VolumesById(const OxBox *pBox);
OxPartialVolume *NewPartialVolume(OxLogicalVolume *pVolume, int mode);
void DeletePartition(OxPhysPartition *pPartition);
// Every partition on the box's drives.
QSet<const OxPhysPartition *> PartitionsOf(const OxBox *pBox);
// The slot of a plugged-in drive that holds a volume member of size 0 not
// among the partitions given (the smallest such drive); -1 when none.
int FindEmptyMember(const OxBox *pBox, const QSet<const OxPhysPartition *> &earlier);

} // namespace PolicyHelpers

#endif // POLICYHELPERS_H
