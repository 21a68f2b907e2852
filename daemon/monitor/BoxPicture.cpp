// BoxPicture: a box reduced to what a write to its chip rests on.

#include "BoxPicture.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"

#include <QObject>

#include <algorithm>
#include <tuple>

// Two partial volumes are equal only when every field matches, including the hot-spare id and the
// mode.
bool BoxPicture::PartialVolume::operator==(const PartialVolume &other) const
{
    return std::tie(iVolume, iHotSpare, iId, iMode, uiStart, uiEnd)
        == std::tie(
            other.iVolume, other.iHotSpare, other.iId, other.iMode, other.uiStart, other.uiEnd);
}

// Compares the position of a member and leaves out its status, so ChangesTo can tell a layout
// change apart from a status change.
bool BoxPicture::Member::IsSamePlace(const Member &other) const
{
    return std::tie(iVolume, iPartialVolume, iPosition, iDrive, uiStart, uiEnd)
        == std::tie(other.iVolume, other.iPartialVolume, other.iPosition, other.iDrive,
            other.uiStart, other.uiEnd);
}

bool BoxPicture::Member::operator==(const Member &other) const
{
    return IsSamePlace(other) && iStatus == other.iStatus;
}

BoxPicture::BoxPicture(const OxBox &box)
{
    // Each slot index up to the size of aDrives is queried; a slot with no drive keeps its default
    // entry.
    for (int iSlot = 0; iSlot < int(aDrives.size()); ++iSlot) {
        if (const OxPhysDrive *pDrive = box.GetDrive(iSlot))
            aDrives[size_t(iSlot)]
                = { pDrive->IsPluggedIn(), pDrive->IsReadyForAction(), pDrive->GetSerialNumber() };
    }
    for (unsigned i = 0; i < box.GetNumLogicalVolumes(); ++i) {
        const OxLogicalVolume *pVolume = box.GetLogicalVolumeAt(int(i));
        const OxPhysDrive *pHotSpare = pVolume->GetHotSpareDrive();
        for (unsigned j = 0; j < pVolume->GetNumPartialVolumes(); ++j) {
            const OxPartialVolume *pPartial = pVolume->GetPartialVolumeAt(int(j));
            partialVolumes.push_back(
                { pVolume->GetId(), pHotSpare ? pHotSpare->GetId() : -1, pPartial->GetId(),
                    pPartial->GetMode(), pPartial->GetStartLBA(), pPartial->GetEndLBA() });
            // Every position is scanned, and empty ones are skipped, so iPosition keeps the
            // member's real slot within the partial volume even when there are gaps.
            for (int iPosition = 0; iPosition < OxPartialVolume::MAX_MEMBERS; ++iPosition) {
                const OxPhysPartition *pMember = pPartial->GetMember(unsigned(iPosition));
                if (pMember)
                    members.push_back(
                        { pVolume->GetId(), pPartial->GetId(), iPosition, pMember->GetDriveId(),
                            pMember->GetStartLBA(), pMember->GetEndLBA(), pMember->GetStatus() });
            }
        }
    }
    // The chip's entries and a box's lists need not share one order.
    std::sort(partialVolumes.begin(), partialVolumes.end(), [](const auto &a, const auto &b) {
        return std::tie(a.iVolume, a.iId) < std::tie(b.iVolume, b.iId);
    });
    std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) {
        return std::tie(a.iVolume, a.iPartialVolume, a.iPosition)
            < std::tie(b.iVolume, b.iPartialVolume, b.iPosition);
    });
}

bool BoxPicture::HasSameVolumes(const BoxPicture &other) const
{
    // Exact match of the volume layout and member statuses; drive entries are not compared.
    return partialVolumes == other.partialVolumes && members == other.members;
}

QStringList BoxPicture::ChangesTo(const BoxPicture &later) const
{
    QStringList changes;
    // Drive messages come first, one list per slot, in slot order.
    for (int iSlot = 0; iSlot < int(aDrives.size()); ++iSlot)
        changes << DriveChanges(iSlot, aDrives[size_t(iSlot)], later.aDrives[size_t(iSlot)]);
    // Because both member lists are sorted the same way, matching places pair up by index; this
    // check is what makes the index-based status comparison below valid.
    const bool bSamePlaces = partialVolumes == later.partialVolumes
        && members.size() == later.members.size()
        && std::equal(members.begin(), members.end(), later.members.begin(),
            [](const Member &a, const Member &b) { return a.IsSamePlace(b); });
    if (!bSamePlaces) {
        // Any layout difference collapses into this single message, and member statuses are not
        // reported.
        changes << QObject::tr("the volumes were changed");
        return changes;
    }
    for (size_t i = 0; i < members.size(); ++i) {
        // For example, if the member at index 2 goes from normal to rebuilding, the message reads
        // "the member of volume 1 on drive 3 is rebuilding", using the later picture's ids.
        if (members[i].iStatus != later.members[i].iStatus)
            changes << MemberChange(later.members[i]);
    }
    return changes;
}

QStringList BoxPicture::DriveChanges(int iSlot, const Drive &before, const Drive &after)
{
    const QString slot = QString::number(iSlot);
    // Only the first matching case is reported for each slot, so a drive that was pulled yields
    // only "was pulled", even when its serial or readiness also differ.
    if (before.bPluggedIn && !after.bPluggedIn)
        return { QObject::tr("the drive in slot ") + slot + QObject::tr(" was pulled") };
    if (!before.bPluggedIn && after.bPluggedIn)
        return { QObject::tr("a drive was put in slot ") + slot };
    if (before.serial != after.serial)
        return { QObject::tr("the drive in slot ") + slot + QObject::tr(" was replaced") };
    if (before.bReady != after.bReady)
        return { QObject::tr("the drive in slot ") + slot
            + (after.bReady ? QObject::tr(" became ready") : QObject::tr(" is no longer ready")) };
    return {};
}

QString BoxPicture::MemberChange(const Member &after)
{
    QString state;
    // Any status other than normal or rebuilding is reported as failed.
    switch (after.iStatus) {
    case OxPhysPartition::STATUS_NORMAL:
        state = QObject::tr(" is normal");
        break;
    case OxPhysPartition::STATUS_REBUILDING:
        state = QObject::tr(" is rebuilding");
        break;
    default:
        state = QObject::tr(" failed");
        break;
    }
    return QObject::tr("the member of volume ") + QString::number(after.iVolume)
        + QObject::tr(" on drive ") + QString::number(after.iDrive) + state;
}
