#ifndef BOXPICTURE_H
#define BOXPICTURE_H

#include "OxSizes.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class OxBox;

// What a write to a box's chip rests on, as a box object shows it: the drive
// in each slot and the volumes with their members' states and hot spares.
// A picture of the box a decision was taken on is set against one of what
// the chip holds just before the decision is written.
class BoxPicture
{
public:
    explicit BoxPicture(const OxBox &box);

    // The same volumes, members (drive, extent, state) and hot spares.
    bool HasSameVolumes(const BoxPicture &other) const;
    // What the later picture shows changed, one short text each (the
    // drives, the members' states, any other change of the volumes).
    QStringList ChangesTo(const BoxPicture &later) const;

private:
    struct Drive
    {
        bool bPluggedIn = false;
        bool bReady = false;
        QString serial;
    };
    struct PartialVolume
    {
        int iVolume = 0;
        int iHotSpare = -1; // the logical volume's hot-spare drive
        int iId = 0;
        int iMode = 0;
        quint64 uiStart = 0;
        quint64 uiEnd = 0;
        bool operator==(const PartialVolume &other) const;
    };
    struct Member
    {
        int iVolume = 0;
        int iPartialVolume = 0;
        int iPosition = 0;
        int iDrive = -1;
        quint64 uiStart = 0;
        quint64 uiEnd = 0;
        int iStatus = 0;
        bool IsSamePlace(const Member &other) const;
        bool operator==(const Member &other) const;
    };

    static QStringList DriveChanges(int iSlot, const Drive &before, const Drive &after);
    static QString MemberChange(const Member &after);

    std::array<Drive, MAX_NUM_DRIVES> aDrives;
    std::vector<PartialVolume> partialVolumes; // by volume id, then partial volume id
    std::vector<Member> members; // by volume, partial volume and position
};

#endif // BOXPICTURE_H
