// The editor's advanced mode: one volume at a time.
#include "guiConfig.h"

#include "guiDriveDisplay.h"
#include "guiObjectListItem.h"
#include "guiPrompter.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPolicy.h"
#include "ProductInfo.h"

#include <QPushButton>
#include <QTreeWidget>

void guiConfig::CreateNewVolume()
{
    // No volume can be started without a working copy, and none can be started while another edit
    // is still open.
    if (!pBox || bEditing)
        return;
    // Volumes are built only in the advanced mode, so the editor switches to it first.
    if (!bAdvancedMode)
        ChangeConfigStyle();
    // Not in the box until an update builds it.
    pDetachedVolume.reset(OxObjectFactory::Instance()->NewLogicalVolume(nullptr));
    // The id is the current volume count. With volumes 0 and 1 in the box, the new one gets id 2
    // and becomes the last; DeleteVolume and VolumeChoiceChanged treat the highest id specially.
    pDetachedVolume->SetId(int(pBox->GetNumLogicalVolumes()));
    bNewVolume = true;
    // The row must be listed and selected before EditVolume runs, because that method edits
    // whichever volume is selected.
    AddVolumeItem(pDetachedVolume.get());
    SelectVolumeRow(pDetachedVolume.get());
    EditVolume();
}

void guiConfig::EditVolume()
{
    if (!pBox || bEditing)
        return;
    OxLogicalVolume *pVolume = GetSelectedVolume();
    if (!pVolume) {
        guiPrompter::Instance()->Warning(this, ProductInfo::GetProductName(),
                                         tr("No volume selected to edit.  Abort"));
        return;
    }
    if (!bAdvancedMode)
        ChangeConfigStyle();
    SetEditing(true);
    OxPolicy policy;
    // The volume's own mode is remembered in iShownMode so the mode buttons can return to it
    // later.
    iShownMode = policy.GetVolumeMode(pVolume);
    SetSelectedMode(iShownMode);
    // Each column loads this volume's share on its drive. The assert expects a column in every
    // slot below uiNumDrives.
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        OX_ASSERT(apDriveDisplay[slot] != 0);
        apDriveDisplay[slot]->EditVolume(pVolume);
    }
    pApplyButton->setEnabled(true);
    pCancelButton->setText(tr("Cancel"));
    pCancelButton->setFixedSize(pCancelButton->sizeHint());
}

int guiConfig::GetHotSpareDrive() const
{
    // Returns the drive id of the first column whose Hot Spare box is checked, not its slot index.
    // The value -1 means no column has one.
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        if (apDriveDisplay[slot] && apDriveDisplay[slot]->IsHotSpare())
            return apDriveDisplay[slot]->GetDriveId();
    }
    return -1;
}

void guiConfig::UpdateVolume()
{
    if (!pBox || !bEditing)
        return;
    OxLogicalVolume *pVolume = GetSelectedVolume();
    if (!pVolume)
        return;
    OxPolicy policy;
    const QString caption = ProductInfo::GetProductName();
    const int hotSpareDrive = GetHotSpareDrive();
    const int mode = GetSelectedMode();
    // Answering Yes ends the update so the user can tick a hot spare first. Answering No, or
    // choosing a mode that takes no hot spare, goes on without one.
    if (policy.AllowsHotSpare(mode) && hotSpareDrive < 0
        && guiPrompter::Instance()->Question(
            this, caption,
            tr("The mode '") + policy.GetModeName(mode)
                + tr("' is allowed to have a hot spare specified.  \n")
                + tr("Would you like to specify a hot spare?"),
            QMessageBox::Information))
        return;

    // The sizes are in sectors, one per slot. An unused column reports 0, so sizes of 0, 40 and 40
    // give uiUsed = 2.
    quint64 sizes[MAX_NUM_DRIVES] = {};
    unsigned uiUsed = 0;
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        OX_ASSERT(apDriveDisplay[slot] != 0);
        sizes[slot] = apDriveDisplay[slot]->GetVolumeSize();
        uiUsed += sizes[slot] != 0 ? 1 : 0;
    }
    // A SAFE volume needs exactly two drives with a non-zero size; any other count stops here
    // before the box is touched.
    if (mode == OxPolicy::MODE_SAFE && uiUsed != 2) {
        guiPrompter::Instance()->Information(this, caption,
                                             tr("Please use two drives for this 'SAFE' volume."));
        return;
    }

    // Built on a copy: the old volume leaves the working copy only together
    // with a replacement that the policy accepted.
    std::unique_ptr<OxBox> pCandidate(pBox->Clone());
    QString errorText;
    // An existing volume is found in the candidate by its id and deleted there, which frees its
    // space for the replacement. A new volume has nothing to remove.
    if (!bNewVolume) {
        OxLogicalVolume *pOld = pCandidate->GetLogicalVolume(pVolume->GetId());
        // A missing counterpart is skipped. Only a refusal by the policy stops the update.
        if (pOld && !policy.DeleteVolume(pCandidate.get(), pOld, errorText, false)) {
            guiPrompter::Instance()->Warning(this, caption, errorText);
            return;
        }
        delete pOld; // handed back by the policy
    }
    // The replacement keeps the edited volume's id, so its place in the list and its colour stay
    // the same.
    OxLogicalVolume *pNew = policy.CreateVolume(pCandidate.get(), errorText, mode, sizes,
                                                hotSpareDrive, pVolume->GetId());
    if (!pNew) {
        guiPrompter::Instance()->Warning(this, caption, errorText);
        // A refused creation also ends the edit. The candidate is dropped, and the working copy is
        // left unchanged.
        CancelEditVolume();
        return;
    }
    // The columns still hold a volume of the old working copy, so the edit is closed before that
    // copy is released.
    EndEditBeforeReplacing();
    pBox = std::move(pCandidate);
    // RefreshDrives redraws the drives from the new copy. VolumeUpdated then relists the volumes,
    // shows the new volume and enables Apply.
    RefreshDrives();
    VolumeUpdated(pNew);
}

void guiConfig::CancelEditVolume()
{
    if (!pBox)
        return;
    OxLogicalVolume *pVolume = GetSelectedVolume();
    // This is decided before the columns end their edit. A brand-new volume that is still detached
    // is thrown away, while an existing volume simply goes back to its stored mode.
    const bool bDropped = bNewVolume && pDetachedVolume;
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        if (apDriveDisplay[slot])
            apDriveDisplay[slot]->EndEdit();
    }
    if (bDropped) {
        // A new volume that was never built has nothing to send.
        pDetachedVolume.reset();
        bNewVolume = false;
        FillVolumeList();
        pVolume = nullptr;
    }
    // For a volume that remains, the mode buttons return to the mode the volume actually holds,
    // dropping any mode picked during the edit.
    if (pVolume) {
        OxPolicy policy;
        iShownMode = policy.GetVolumeMode(pVolume);
        SetSelectedMode(iShownMode);
    }
    SetEditing(false);
}

void guiConfig::UseDriveChanged(quint32 uiDrive, bool bUse)
{
    // Drive ids outside the columns shown, and empty slots, are ignored.
    if (uiDrive >= uiNumDrives || !apDriveDisplay[uiDrive])
        return;
    guiDriveDisplay *pColumn = apDriveDisplay[uiDrive];
    // Unticking clears the column's size but leaves Use enabled, so the drive can be ticked again.
    if (!bUse) {
        pColumn->ResetControls(true);
        return;
    }
    OxPolicy policy;
    const int mode = GetSelectedMode();
    // BIG and JBOD take the whole free space of the newly ticked drive.
    if (mode == OxPolicy::MODE_BIG || mode == OxPolicy::MODE_JBOD) {
        pColumn->SetVolumeSize(pColumn->GetFreeCapacity());
        return;
    }
    // Modes that do not need equal sizes keep whatever size the column itself chose.
    if (!policy.RequiresEqualSizes(mode))
        return;
    // In equal-size modes the new drive copies the size of another used column. When several
    // columns are used, the last one in slot order decides.
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        guiDriveDisplay *pOther = apDriveDisplay[slot];
        if (slot != uiDrive && pOther && pOther->IsUsed())
            pColumn->SetVolumeSize(pOther->GetVolumeSize());
    }
}

void guiConfig::SliderValueChanged(quint32 uiDrive, int)
{
    // The slider value is not used here; EqualizeSizes reads every size back from the columns.
    EqualizeSizes(int(uiDrive));
}

void guiConfig::EqualizeSizes(int iChangedDrive)
{
    // A shown column that is not used has nothing to match. An index outside the columns, such as
    // -1, is not rejected; it selects the largest-size branch below.
    const bool bInRange = iChangedDrive >= 0 && unsigned(iChangedDrive) < uiNumDrives;
    if (bInRange && (!apDriveDisplay[iChangedDrive] || !apDriveDisplay[iChangedDrive]->IsUsed()))
        return;
    OxPolicy policy;
    if (!policy.RequiresEqualSizes(GetSelectedMode()))
        return;
    const int changed = bInRange ? iChangedDrive : -1;
    quint64 target = 0;
    // Without a changed drive, the largest size shown sets the target. For example, sizes 10, 30
    // and 20 give a target of 30.
    if (changed < 0) {
        for (guiDriveDisplay *pColumn : apDriveDisplay) {
            if (pColumn)
                target = std::max(target, pColumn->GetVolumeSize());
        }
    } else {
        target = apDriveDisplay[changed]->GetVolumeSize();
    }
    // SetVolumeSize clamps each request to what the drive can hold, and an unused column returns
    // 0, which is ignored here.
    quint64 smallest = target;
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        if (int(slot) == changed || !apDriveDisplay[slot])
            continue;
        const quint64 reached = apDriveDisplay[slot]->SetVolumeSize(target);
        if (reached != 0 && reached < smallest)
            smallest = reached;
    }
    // The target is lowered to the smallest reached size. For example, if the changed drive asks
    // for 40 and another can reach only 30, every column, including the changed one, goes to 30.
    if (smallest < target) {
        for (guiDriveDisplay *pColumn : apDriveDisplay) {
            if (pColumn)
                pColumn->SetVolumeSize(smallest);
        }
    }
}

void guiConfig::VolumeChoiceChanged()
{
    OxLogicalVolume *pVolume = GetSelectedVolume();
    if (!pVolume)
        return;
    // The columns only display the selected volume's share here; its controls stay disabled.
    for (guiDriveDisplay *pColumn : apDriveDisplay) {
        if (pColumn)
            pColumn->ShowVolume(pVolume);
    }
    if (!bAdvancedMode)
        return;
    // Edit and Delete are offered only for the volume with the highest id among the listed rows.
    // The detached new volume counts as listed.
    bool bHighest = true;
    for (int i = 0; i < pListOfVolumes->topLevelItemCount(); ++i) {
        const auto *pRow = dynamic_cast<const guiObjectListItem *>(pListOfVolumes->topLevelItem(i));
        const OxObject *pObject = pRow ? pRow->GetObject() : nullptr;
        const auto *pOther = static_cast<const OxLogicalVolume *>(pObject);
        // IsInBox keeps rows that point at volumes no longer in the working copy out of the
        // comparison.
        if ((pOther == pDetachedVolume.get() || IsInBox(pOther)) && pOther->GetId() > pVolume->GetId())
            bHighest = false;
    }
    Q_EMIT VolumeActionsVisibleSignal(bHighest);
}

void guiConfig::VolumeUpdated(OxLogicalVolume *pVolume)
{
    for (guiDriveDisplay *pColumn : apDriveDisplay) {
        if (!pColumn)
            continue;
        pColumn->Refresh();
        pColumn->ShowVolume(pVolume);
    }
    // The list is rebuilt from the new working copy before the capacity is recounted.
    FillVolumeList();
    UpdateCapacityLeft();
    SetEditing(false);
    pApplyButton->setEnabled(true);
}

void guiConfig::DeleteVolume()
{
    if (!pBox)
        return;
    if (!bAdvancedMode)
        ChangeConfigStyle();
    const QString caption = ProductInfo::GetProductName();
    OxLogicalVolume *pVolume = GetSelectedVolume();
    if (!pVolume) {
        guiPrompter::Instance()->Information(
            this, caption, tr("No volume has been specified for deletion.  Abort"));
        return;
    }
    // A new volume that was never built only lives in pDetachedVolume, so cancelling its edit
    // removes it completely.
    if (bNewVolume && pVolume == pDetachedVolume.get()) {
        CancelEditVolume(); // never built: dropping it is the deletion
        return;
    }
    // A volume is not last when its id plus one is below the count. With 3 volumes, id 1 gives 2 <
    // 3, so it is refused unless it was modified since the last download.
    if (unsigned(pVolume->GetId()) + 1 < pBox->GetNumLogicalVolumes() && !pVolume->IsModified()) {
        guiPrompter::Instance()->Information(
            this, caption,
            tr("When volumes have already been downloaded,\n"
               "only the last volume can be deleted.  Abort"));
        return;
    }
    if (!guiPrompter::Instance()->Question(
            this, caption,
            tr("Would you like to delete Volume #") + QString::number(pVolume->GetId())
                + tr(" in the configuration?\n"),
            QMessageBox::Information))
        return;
    // The columns must not keep editing the volume that goes.
    if (bEditing)
        EndEditBeforeReplacing();
    OxPolicy policy;
    QString errorText;
    // On success the policy hands the volume back to the caller to free. On failure nothing is
    // freed and the message is shown.
    if (!policy.DeleteVolume(pBox.get(), pVolume, errorText, true)) {
        guiPrompter::Instance()->Information(this, caption, errorText);
        return;
    }
    delete pVolume; // handed back by the policy
    RefreshDrives();
    FillVolumeList();
    UpdateCapacityLeft();
    SetEditing(false);
    // Apply becomes available, since the working copy now differs from the box.
    SetApplyAndCancel(true, tr("Cancel"));
}

void guiConfig::DeleteAllVolumes(bool bAsk)
{
    if (!pBox)
        return;
    if (!bAdvancedMode)
        ChangeConfigStyle();
    const QString caption = ProductInfo::GetProductName();
    if (pBox->GetNumLogicalVolumes() == 0) {
        guiPrompter::Instance()->Information(this, caption, tr("There are no volumes to delete."));
        return;
    }
    if (bAsk
        && !guiPrompter::Instance()->Question(
            this, caption, tr("Would you like to delete all volumes in the configuration?\n"),
            QMessageBox::Information))
        return;
    // Here the edit is always ended, because every volume that an edit could point into is
    // deleted.
    EndEditBeforeReplacing();
    pBox->DeleteAllLogicalVolumes();
    RefreshDrives();
    FillVolumeList();
    UpdateCapacityLeft();
    SetEditing(false);
    SetApplyAndCancel(true, tr("Cancel"));
}

void guiConfig::CopyFromBox(const OxBox *pSource)
{
    if (!pBox || !pSource)
        return;
    // The copy deletes the volumes an edit would point into.
    EndEditBeforeReplacing();
    OxPolicy policy;
    QString errorText;
    // The views are refreshed whatever the outcome. Only a successful copy marks the working copy
    // modified, which then enables Apply.
    if (policy.CopyBoxConfiguration(pSource, pBox.get(), errorText, ConfirmWithUser()))
        pBox->SetModified(true);
    else
        guiPrompter::Instance()->Warning(this, ProductInfo::GetProductName(), errorText);
    RefreshDrives();
    FillVolumeList();
    UpdateCapacityLeft();
    SetEditing(false);
    // After a failed copy, Apply follows whatever modified state the working copy already had.
    pApplyButton->setEnabled(pBox->IsModified());
}
