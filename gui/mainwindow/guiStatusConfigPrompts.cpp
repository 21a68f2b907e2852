// The status tab's notices and questions about drives. Notices are
// non-modal; questions are posted from the table update and asked later,
// naming the box and the slot, and their answer is applied to the box as it
// is then. A question belongs to the main window, never to the tab: a
// status update may delete the tab while it is open.

#include "guiStatusConfig.h"

#include "OxBox.h"
#include "OxCommand.h"
#include "OxLogicalVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "ProductInfo.h"
#include "guiPrompter.h"
#include "guiSystemDisplay.h"

#include <QCoreApplication>

const QEvent::Type guiStatusConfig::QuestionEvent::EventType
    = QEvent::Type(QEvent::registerEventType(QEvent::User + 2));

OxPhysDrive *guiStatusConfig::CurrentDrive(int iDriveId) const
{
    return pBoxCopy ? pBoxCopy->GetDrive(iDriveId) : nullptr;
}

// Every drive's state calls for its notice or question whether the tables
// are made or not: a tab nobody looks at still tells about its box.
void guiStatusConfig::CheckDrives(bool bFirst)
{
    if (!pBoxCopy)
        return;
    for (unsigned n = 0; n < pBoxCopy->GetNumDrives(); ++n) {
        OxPhysDrive *pDrive = pBoxCopy->GetDrive(int(n));
        if (!pDrive)
            continue;
        switch (GetDriveState(pDrive)) {
        case DRIVE_NORMAL:
            DriveBackToNormal(pDrive);
            break;
        case DRIVE_REBUILDING:
            ShowRebuilding(pDrive, bFirst);
            break;
        case DRIVE_UNPLUGGED:
            break;
        case DRIVE_UNPLUGGED_NEEDS_REBUILD:
        case DRIVE_NEEDS_REBUILD:
            PostRebuildQuestion(pDrive);
            break;
        case DRIVE_WRONG_SLOT:
            ReportWrongSlot(pDrive);
            break;
        case DRIVE_NEW:
            PostMountQuestion(pDrive);
            break;
        }
    }
}

void guiStatusConfig::DriveBackToNormal(OxPhysDrive *pDrive)
{
    const int iId = pDrive->GetId();
    if (lstRebuildAnnounced.remove(iId))
        guiSystemDisplay::ShowInfoBox(tr("The drive #") + QString::number(iId) + tr(" of Box #")
            + strSerialNumber + tr(" was successfully rebuilt.\n "));
    lstWrongSlotReported.remove(iId);
    lstMountAsked.remove(iId);
    // A drive that fails again after it was well may be asked about again.
    lstRebuildDeclined.remove(iId);
    setRebuildSent.remove(iId);
}

void guiStatusConfig::ShowRebuilding(OxPhysDrive *pDrive, bool bFirst)
{
    const int iId = pDrive->GetId();
    setRebuildSent.remove(iId);
    if (lstRebuildAnnounced.contains(iId))
        return;
    if (lstRebuildDeclined.remove(iId))
        return;
    // Already running when first seen (a daemon restarted under it, a new
    // manager): it did not start now, but its end is told.
    if (bFirst) {
        lstRebuildAnnounced.insert(iId);
        return;
    }
    if (!pBoxCopy->IsStatusChanged())
        return;
    guiSystemDisplay::ShowInfoBox(tr("The drive #") + QString::number(iId) + tr(" of Box #")
        + strSerialNumber + tr(" has started rebuilding.\n "));
    lstRebuildAnnounced.insert(iId);
}

void guiStatusConfig::PostRebuildQuestion(OxPhysDrive *pDrive)
{
    const int iId = pDrive->GetId();
    if (lstRebuildDeclined.contains(iId) || lstRebuildAnnounced.contains(iId)
        || setRebuildSent.contains(iId) || setRebuildQuestionPending.contains(iId))
        return;
    setRebuildQuestionPending.insert(iId);
    QCoreApplication::postEvent(this, new QuestionEvent(QuestionEvent::REBUILD, iId));
}

void guiStatusConfig::PostMountQuestion(OxPhysDrive *pDrive)
{
    const int iId = pDrive->GetId();
    if (lstMountAsked.contains(iId) || setMountQuestionPending.contains(iId))
        return;
    setMountQuestionPending.insert(iId);
    QCoreApplication::postEvent(this, new QuestionEvent(QuestionEvent::MOUNT, iId));
}

void guiStatusConfig::customEvent(QEvent *pEvent)
{
    if (pEvent->type() != QuestionEvent::EventType)
        return;
    const auto *pQuestion = static_cast<QuestionEvent *>(pEvent);
    if (pQuestion->eKind == QuestionEvent::REBUILD)
        AskToRebuild(pQuestion->iDriveId);
    else
        AskToMount(pQuestion->iDriveId);
}

QString guiStatusConfig::RebuildQuestionText(OxPhysDrive *pDrive) const
{
    QString text;
    bool bFirst = true;
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        const OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
        const OxLogicalVolume *pVolume = pPartition->GetLogicalVolume();
        if (!pVolume || pPartition->GetStatus() != OxPhysPartition::STATUS_FAILED)
            continue;
        text
            += (bFirst ? tr("Logical volume #") : tr(" and #")) + QString::number(pVolume->GetId());
        bFirst = false;
    }
    const OxBox *pBox = pDrive->GetBox();
    return text + tr(" of Box #") + (pBox ? pBox->GetSerialNumber() : strSerialNumber)
        + tr(" needs to be rebuilt.  Rebuild now?");
}

void guiStatusConfig::AskToRebuild(int iDriveId)
{
    setRebuildQuestionPending.remove(iDriveId);
    OxPhysDrive *pDrive = CurrentDrive(iDriveId);
    if (!pDrive || !IsLiveTab())
        return;
    const DriveState eState = GetDriveState(pDrive);
    if (eState != DRIVE_NEEDS_REBUILD && eState != DRIVE_UNPLUGGED_NEEDS_REBUILD)
        return;
    if (lstRebuildDeclined.contains(iDriveId) || lstRebuildAnnounced.contains(iDriveId)
        || setRebuildSent.contains(iDriveId))
        return;
    const QString serial = strSerialNumber;
    if (pSystemDisplay->GetRebuildPolicy() == OxCommand::REBUILD_MANUAL) {
        // While the question is open, status updates may replace the box or
        // remove this tab; none of them posts the question again.
        setRebuildQuestionPending.insert(iDriveId);
        QPointer<guiStatusConfig> self(this);
        const bool bYes = guiPrompter::Instance()->Question(pSystemDisplay,
            ProductInfo::GetProductName(), RebuildQuestionText(pDrive), QMessageBox::Information);
        if (!self)
            return;
        setRebuildQuestionPending.remove(iDriveId);
        if (!bYes) {
            lstRebuildDeclined.insert(iDriveId);
            return;
        }
        pDrive = CurrentDrive(iDriveId);
        if (!pDrive)
            return;
        const DriveState eNow = GetDriveState(pDrive);
        if (eNow != DRIVE_NEEDS_REBUILD && eNow != DRIVE_UNPLUGGED_NEEDS_REBUILD)
            return;
    }
    setRebuildSent.insert(iDriveId);
    pSystemDisplay->StartRebuild(serial, iDriveId);
}

void guiStatusConfig::ReportWrongSlot(OxPhysDrive *pDrive)
{
    const int iId = pDrive->GetId();
    if (lstWrongSlotReported.contains(iId))
        return;
    const QString serial = pDrive->GetSerialNumber();
    QString text = tr("The drive '") + serial + tr("' was found in the wrong slot(slot #")
        + QString::number(iId) + tr(").");
    bool bExpected = false;
    if (const OxBox *pBox = pDrive->GetBox()) {
        for (unsigned n = 0; n < pBox->GetNumDrives(); ++n) {
            const OxPhysDrive *pOther = pBox->GetDrive(int(n));
            if (pOther && pOther->GetExpectedSerialNumber() == serial) {
                text += tr("  Expected this drive to be in slot #") + QString::number(n);
                bExpected = true;
            }
        }
    }
    if (!bExpected)
        text += tr("The slot was expecting drive '") + pDrive->GetExpectedSerialNumber()
            + QLatin1Char('\'');
    // Non-modal: this runs inside the status update.
    guiSystemDisplay::ShowWarningBox(text);
    lstWrongSlotReported.insert(iId);
}

void guiStatusConfig::AskToMount(int iDriveId)
{
    setMountQuestionPending.remove(iDriveId);
    OxPhysDrive *pDrive = CurrentDrive(iDriveId);
    if (!pDrive || !IsLiveTab() || GetDriveState(pDrive) != DRIVE_NEW)
        return;
    if (pSystemDisplay->GetRebuildPolicy() == OxCommand::REBUILD_IMMEDIATE
        || lstMountAsked.contains(iDriveId))
        return;
    lstMountAsked.insert(iDriveId);
    const QString serial = strSerialNumber;
    QPointer<guiSystemDisplay> display(pSystemDisplay);
    const bool bYes = guiPrompter::Instance()->Question(display, ProductInfo::GetProductName(),
        tr("A new drive is detected.  Do you want to mount it?"), QMessageBox::Information);
    if (!bYes || !display)
        return;
    // The main window looks the drive up again after the password.
    display->MountNewDrive(serial, quint32(iDriveId));
}

void guiStatusConfig::ForgetPrompts(OxBox *pBox)
{
    for (unsigned n = 0; n < pBox->GetNumDrives(); ++n) {
        const OxPhysDrive *pDrive = pBox->GetDrive(int(n));
        if (!pDrive)
            continue;
        const int iId = pDrive->GetId();
        lstWrongSlotReported.remove(iId);
        lstMountAsked.remove(iId);
        lstRebuildAnnounced.remove(iId);
        lstRebuildDeclined.remove(iId);
        setRebuildSent.remove(iId);
    }
}

OxPhysPartition *guiStatusConfig::GetMirrorOfFailedPartition(OxPhysDrive *pDrive)
{
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
        if (pPartition->GetStatus() != OxPhysPartition::STATUS_FAILED)
            continue;
        if (OxPhysPartition *pPartner = pPartition->GetMirrorPartner())
            return pPartner;
    }
    return nullptr;
}
