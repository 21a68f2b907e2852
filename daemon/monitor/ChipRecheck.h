#ifndef CHIPRECHECK_H
#define CHIPRECHECK_H

#include "HardwareInterface.h"

#include <QString>

#include <memory>
#include <vector>

class BoxPicture;
class OxBox;
class OxPhysDrive;
class OxPhysPartition;

// What a box's chip holds just before the daemon writes to it what it
// decided on a snapshot of the box. The decision is judged again on it, and
// only the members' states it changes are written, into the map table as
// the chip holds it at that moment, so that what changed meanwhile (a
// member that failed, a drive pulled) is never written over. Lives while
// the device-list lock is held.
class ChipRecheck
{
public:
    // Expects the device-list lock: reads the device's chip now.
    explicit ChipRecheck(HardwareInterface *pDevice);
    ~ChipRecheck();
    ChipRecheck(const ChipRecheck &) = delete;
    ChipRecheck &operator=(const ChipRecheck &) = delete;

    // False when the chip could not be read: then nothing holds.
    bool IsRead() const { return pNow != nullptr; }
    HardwareInterface *GetDevice() const { return pDevice; }
    // The box as the chip holds it; null when not read.
    OxBox *GetBox() const { return pNow.get(); }

    // The chip's drive in the slot of the drive seen.
    OxPhysDrive *Find(const OxPhysDrive *pSeen) const;
    // The chip's partition where the one seen lies: the same slot and start.
    OxPhysPartition *Find(const OxPhysPartition *pSeen) const;
    // Whether the slot holds the drive seen, plugged in and ready as seen.
    bool IsSameDrive(const OxPhysDrive *pSeen) const;
    // Whether the partition seen is there with the state seen.
    bool IsSamePartition(const OxPhysPartition *pSeen) const;

    // The rest of a log line after what was not done: the changes from the
    // picture seen to what the chip holds, and a line end.
    QString Because(const BoxPicture &seen) const;

    // Sets the state of the chip's partition where the one seen lies, for
    // WriteStates to write; false when the chip has none there.
    bool SetStatus(const OxPhysPartition *pSeen, int iStatus);
    // Writes the states set since the last write into the chip's map table
    // as it stands now, and nothing else.
    bool WriteStates();

private:
    HardwareInterface *pDevice;
    std::unique_ptr<OxBox> pNow;
    std::vector<HardwareInterface::MemberStatus> changes;
};

#endif // CHIPRECHECK_H
