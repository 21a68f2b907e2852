/*
 * Edits a private clone of one box's volume layout and drives its install on the box. The working
 * copy lives in pBox; CommitConfig moves it into pDownloadedBox while the download is pending. A
 * later box passed to SetBox, a failure, the reconfigure timer or an unknown outcome ends that
 * wait; an unknown outcome keeps a copy in pSentBox for DecideOutcome to compare with the next
 * snapshot. Drive columns, the volume list and the capacity figure are redrawn from whichever box
 * is current. Basic mode applies a whole storage policy at once; advanced mode edits one volume at
 * a time through the columns.
 */
#include "guiConfig.h"

#include "guiBoxLayout.h"
#include "guiDriveDisplay.h"
#include "guiObjectListItem.h"
#include "guiPrompter.h"
#include "guiStatusConfig.h"
#include "guiSystemDisplay.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPhysDrive.h"
#include "OxPolicy.h"
#include "ProductInfo.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Milliseconds CommitConfig waits for the box to report its new layout before ReconfigureTimedOut
// runs; shared by every editor in the process, and zero or less starts no timer at all.
int g_iReconfigureTimeLimit = 90000;

void SetFontSize(QWidget *pWidget, int iPoints)
{
    QFont font = pWidget->font();
    font.setPointSize(iPoints);
    pWidget->setFont(font);
}

// The button is fixed to the size its first text needs, so any later text change must be followed
// by setFixedSize again, as SetEditing and SetApplyAndCancel do.
QPushButton *NewButton(const QString &text, const QString &toolTip, QWidget *parent)
{
    auto *pButton = new QPushButton(text, parent);
    pButton->setToolTip(toolTip);
    pButton->setFixedSize(pButton->sizeHint());
    return pButton;
}
} // namespace

// Only the clone is kept; the caller's box is not retained. The drive count is capped at
// MAX_NUM_DRIVES so every slot loop stays inside apDriveDisplay, and the assert requires at least
// one drive. The timer is single-shot and restarted by each commit.
guiConfig::guiConfig(QWidget *parent, OxBox *pBox, guiSystemDisplay *pSystemDisplay)
    : QWidget(parent), pBox(pBox->Clone()), pSystemDisplay(pSystemDisplay)
{
    setObjectName(QStringLiteral("Config Widget"));
    uiNumDrives = std::min<unsigned>(this->pBox->GetNumDrives(), MAX_NUM_DRIVES);
    OX_ASSERT(uiNumDrives > 0);
    pReconfigureTimer = new QTimer(this);
    pReconfigureTimer->setSingleShot(true);
    connect(pReconfigureTimer, &QTimer::timeout, this, &guiConfig::ReconfigureTimedOut);
    BuildUserInterface();
}

guiConfig::~guiConfig() = default;

void guiConfig::SetReconfigureTimeLimit(int iMilliseconds)
{
    g_iReconfigureTimeLimit = iMilliseconds;
}

int guiConfig::GetReconfigureTimeLimit()
{
    return g_iReconfigureTimeLimit;
}

void guiConfig::BuildUserInterface()
{
    // The title row and the buttons stay in sight; the drives scroll
    // between them when the window cannot show them whole.
    auto *pMain = new QVBoxLayout(this);
    pMain->setSpacing(10);
    pMain->setContentsMargins(0, 0, 0, 0);
    pScrollView = new QScrollArea(this);
    pScrollView->setWidgetResizable(true);
    pScrollView->setFrameShape(QFrame::NoFrame);

    auto *pTitleRow = new QHBoxLayout;
    pTitleRow->setContentsMargins(15, 15, 15, 0);
    auto *pTitle = new QLabel(QStringLiteral(" "), this);
    SetFontSize(pTitle, 14);
    pTitleRow->addWidget(pTitle);
    // The empty stretching label pushes the mode button to the right edge.
    pTitleRow->addWidget(new QLabel(this), 1);
    // Without this permission pModeButton stays null and ChangeConfigStyle does nothing.
    if (ProductInfo::GetAllowAdvancedConfig()) {
        pModeButton = new QPushButton(tr("To Advanced Mode"), this);
        pModeButton->setObjectName(QStringLiteral("mode button"));
        pModeButton->setToolTip(tr("Advanced -- Enable GUI to specify advanced configurations"));
        SetFontSize(pModeButton, 12);
        QPalette palette = pModeButton->palette();
        palette.setColor(QPalette::Button, Qt::red);
        pModeButton->setPalette(palette);
        connect(pModeButton, &QPushButton::clicked, this, &guiConfig::ChangeConfigStyle);
        pTitleRow->addWidget(pModeButton);
    }
    pMain->addLayout(pTitleRow);

    // The left column (mode choice, volume list, capacity) takes index 0 of this row; ShowDrive
    // inserts drive columns after it.
    pDrivesRowWidget = new QWidget;
    pDrivesRowWidget->setObjectName(QStringLiteral("drives row"));
    pDrivesRow = new QHBoxLayout(pDrivesRowWidget);
    pDrivesRow->setSpacing(5);
    pDrivesRow->setContentsMargins(15, 0, 15, 0);
    auto *pLeft = new QWidget(pDrivesRowWidget);
    auto *pLeftLayout = new QVBoxLayout(pLeft);
    pLeftLayout->setContentsMargins(0, 0, 0, 0);
    pLeftLayout->addWidget(BuildModeChoice(pLeft));

    pListOfVolumes = new QTreeWidget(pLeft);
    pListOfVolumes->setObjectName(QStringLiteral("volume list"));
    pListOfVolumes->setColumnCount(3);
    pListOfVolumes->setHeaderLabels({tr("Volume"), tr("Mode"), tr("Size")});
    pListOfVolumes->setRootIsDecorated(false);
    pListOfVolumes->setSortingEnabled(false);
    pListOfVolumes->setAllColumnsShowFocus(true);
    pListOfVolumes->setSelectionMode(QAbstractItemView::SingleSelection);
    // Equal minimum and maximum keep the list at a fixed 100 pixels; ChangeConfigStyle raises the
    // maximum by the column controls' height in advanced mode.
    pListOfVolumes->setMinimumHeight(100);
    pListOfVolumes->setMaximumHeight(100);
    pListOfVolumes->header()->setStretchLastSection(true);
    pListOfVolumes->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    pListOfVolumes->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    pListOfVolumes->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(pListOfVolumes, &QTreeWidget::itemSelectionChanged, this,
            &guiConfig::VolumeChoiceChanged);
    pLeftLayout->addWidget(pListOfVolumes, 1);

    auto *pCapacityRow = new QWidget(pLeft);
    pCapacityRow->setObjectName(tr("Capacity row"));
    auto *pCapacityLayout = new QHBoxLayout(pCapacityRow);
    pCapacityLayout->setSpacing(5);
    pCapacityLayout->setContentsMargins(0, 0, 0, 0);
    auto *pCapacityTitle = new QLabel(tr("Total GB's Left:"), pCapacityRow);
    SetFontSize(pCapacityTitle, 12);
    pCapacity = new QLabel(pCapacityRow);
    pCapacity->setObjectName(QStringLiteral("capacity left"));
    SetFontSize(pCapacity, 12);
    pCapacity->setFrameStyle(QFrame::Box | QFrame::Sunken);
    pCapacity->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    pCapacityLayout->addWidget(pCapacityTitle);
    pCapacityLayout->addWidget(pCapacity, 1);
    pLeftLayout->addWidget(pCapacityRow);
    pLeftLayout->addStretch(1);
    pDrivesRow->addWidget(pLeft, 0);
    pScrollView->setWidget(pDrivesRowWidget);
    pMain->addWidget(pScrollView, 10);

    auto *pButtonRow = new QHBoxLayout;
    pButtonRow->setSpacing(10);
    pButtonRow->setContentsMargins(15, 0, 15, 15);
    pButtonRow->addWidget(new QLabel(this), 1);
    pUpdateButton = NewButton(tr("Update Volume"), tr("Note changes to Volume"), this);
    pUpdateButton->setObjectName(QStringLiteral("Update Volume"));
    pUpdateButton->hide();
    pApplyButton = NewButton(tr("Apply"), tr("Commit to Hardware"), this);
    pApplyButton->setObjectName(QStringLiteral("Apply"));
    pCancelButton = NewButton(tr("Cancel Edit"), tr("Restore and Close"), this);
    // The fixed size was taken with the longer "Cancel Edit" text, so the button stays wide enough
    // for both labels until SetEditing resizes it.
    pCancelButton->setText(tr("Cancel"));
    pCancelButton->setObjectName(QStringLiteral("Cancel"));
    connect(pUpdateButton, &QPushButton::clicked, this, &guiConfig::UpdateVolume);
    connect(pApplyButton, &QPushButton::clicked, this, &guiConfig::CommitConfig);
    connect(pCancelButton, &QPushButton::clicked, this, &guiConfig::Cancel);
    for (QPushButton *pButton : {pUpdateButton, pApplyButton, pCancelButton})
        pButtonRow->addWidget(pButton);
    pMain->addLayout(pButtonRow);

    // Only slots holding a drive get a column here; RefreshDrives later creates a column for any
    // slot still lacking one.
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        if (pBox->GetDrive(int(slot)))
            ShowDrive(slot);
    }
    FillVolumeList();
    // Apply is enabled from the clone's modified flag, though SetEditing then applies its own
    // rules for the current mode.
    pApplyButton->setEnabled(pBox->IsModified());
    UpdateCapacityLeft();
    SetEditing(false);
}

QWidget *guiConfig::BuildModeChoice(QWidget *parent)
{
    pModeGroup = new QGroupBox(tr("Storage Policy:"), parent);
    pModeGroup->setObjectName(QStringLiteral("Adv Radio Group"));
    auto *pLayout = new QVBoxLayout(pModeGroup);
    pLayout->setSpacing(0);
    pModeButtons = new QButtonGroup(this);
    struct Choice
    {
        const char *text;
        const char *name;
        const char *tip;
        int mode;
    };
    static const Choice choices[] = {
        {QT_TR_NOOP("JBOD"), "Adv. JBOD", QT_TR_NOOP("Makes a volume for each drive"),
         OxPolicy::MODE_JBOD},
        {QT_TR_NOOP("SAFE"), "Adv Safe", QT_TR_NOOP("Gives up some capacity to protect the data"),
         OxPolicy::MODE_SAFE},
        {QT_TR_NOOP("BIG"), "Adv Big", QT_TR_NOOP("Creates the maximum capacity permitted"),
         OxPolicy::MODE_BIG},
        {QT_TR_NOOP("FAST"), "Adv Fast",
         QT_TR_NOOP("Creates the fastest system response possible"), OxPolicy::MODE_FAST},
        {QT_TR_NOOP("SAFE and BIG"), "Adv SafeBig",
         QT_TR_NOOP("Creates the maximum capacity that also protects the data"),
         OxPolicy::MODE_SAFE_BIG},
        {QT_TR_NOOP("SAFE and FAST"), "Adv SafeFast",
         QT_TR_NOOP("Creates the fastest sytem that also protects the data"),
         OxPolicy::MODE_SAFE_FAST},
    };
    // Each radio's id in the group is its OxPolicy mode, so checkedId in GetSelectedMode yields
    // the mode directly; tr translates the texts marked with QT_TR_NOOP above.
    for (const Choice &choice : choices) {
        auto *pRadio = new QRadioButton(tr(choice.text), pModeGroup);
        pRadio->setObjectName(QLatin1String(choice.name));
        pRadio->setToolTip(tr(choice.tip));
        pModeButtons->addButton(pRadio, choice.mode);
        pLayout->addWidget(pRadio);
    }
    pModeGroup->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // The mode is read from the checked button, not from the id passed.
    connect(pModeButtons, &QButtonGroup::idClicked, this, &guiConfig::ChangedVolumeMode);
    return pModeGroup;
}

// How much the scroll viewport falls short of showing the drives row whole, per dimension and
// never negative: a row needing 900x600 in an 800x650 viewport gives 100x0.
QSize guiConfig::MissingRoom() const
{
    const QSize need = pScrollView->widget()->minimumSizeHint();
    return (need - pScrollView->maximumViewportSize()).expandedTo(QSize(0, 0));
}

guiDriveDisplay *guiConfig::GetDriveDisplay(unsigned uiSlot) const
{
    // Null for a slot past MAX_NUM_DRIVES or for one without a column.
    return uiSlot < MAX_NUM_DRIVES ? apDriveDisplay[uiSlot] : nullptr;
}

void guiConfig::ShowDrive(unsigned uiSlot)
{
    // Slots at or past the current drive count are ignored, so callers may loop all the way to
    // MAX_NUM_DRIVES.
    if (!pBox || uiSlot >= uiNumDrives)
        return;
    OxPhysDrive *pDrive = pBox->GetDrive(int(uiSlot));
    guiDriveDisplay *&pColumn = apDriveDisplay[uiSlot];
    if (!pColumn) {
        pColumn = new guiDriveDisplay(pDrivesRowWidget, pDrive, pSystemDisplay);
        // Columns sit in slot order to the right of the left column.
        int index = 1;
        // With columns in slots 0 and 2, adding slot 1 counts one earlier column and inserts at
        // index 2, between slot 0's column and slot 2's.
        for (unsigned slot = 0; slot < uiSlot; ++slot)
            index += apDriveDisplay[slot] ? 1 : 0;
        pDrivesRow->insertWidget(index, pColumn, 5);
        connect(pColumn, &guiDriveDisplay::SliderChanged, this, &guiConfig::SliderValueChanged);
        connect(pColumn, &guiDriveDisplay::UseDriveChanged, this, &guiConfig::UseDriveChanged);
        // A new column gets the volume controls of the current mode.
        if (bAdvancedMode)
            pColumn->ShowVolumeControls();
        else
            pColumn->HideVolumeControls();
        pColumn->show();
    } else {
        // An existing column is repointed at the drive of the current working copy, which may be a
        // fresh clone.
        pColumn->SetDrive(pDrive);
        pColumn->update();
    }
}

// Every column to the working copy's drives, before anything can paint.
void guiConfig::RefreshDrives()
{
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        // A slot without a column gets one through ShowDrive, which already points it at its
        // drive.
        if (!apDriveDisplay[slot])
            ShowDrive(slot);
        else if (pBox)
            apDriveDisplay[slot]->SetDrive(pBox->GetDrive(int(slot)));
        if (apDriveDisplay[slot])
            apDriveDisplay[slot]->Refresh();
    }
}

void guiConfig::FillVolumeList()
{
    OX_ASSERT(pListOfVolumes != 0);
    {
        // Signals are blocked while clearing so VolumeChoiceChanged does not run for rows being
        // removed.
        const QSignalBlocker blocker(pListOfVolumes);
        pListOfVolumes->clear();
    }
    // While a download is pending there is no working copy, and the list shows the box that was
    // sent.
    OxBox *pShown = pBox ? pBox.get() : pDownloadedBox.get();
    if (!pShown)
        return;
    // By number: an updated volume goes back to the end of the box's list.
    std::vector<OxLogicalVolume *> volumes;
    for (unsigned i = 0; i < pShown->GetNumLogicalVolumes(); ++i)
        volumes.push_back(pShown->GetLogicalVolumeAt(int(i)));
    std::stable_sort(volumes.begin(), volumes.end(),
                     [](const OxLogicalVolume *a, const OxLogicalVolume *b) {
                         return a->GetId() < b->GetId();
                     });
    for (OxLogicalVolume *pVolume : volumes)
        AddVolumeItem(pVolume);
}

void guiConfig::AddVolumeItem(OxLogicalVolume *pVolume)
{
    OX_ASSERT(pListOfVolumes != 0);
    OxPolicy policy;
    // Each row goes after the current last row, keeping the sorted order FillVolumeList hands in.
    const int count = pListOfVolumes->topLevelItemCount();
    auto *pItem = new guiObjectListItem(
        pListOfVolumes, tr("Volume ") + QString::number(pVolume->GetId()), pVolume,
        count > 0 ? pListOfVolumes->topLevelItem(count - 1) : nullptr);
    pItem->setText(1, policy.GetModeName(policy.GetVolumeMode(pVolume)));
    // Capacity in GB to six significant digits, so 1863.0176 shows as 1863.02.
    pItem->setText(2, QString::number(SectorsToGB(pVolume->GetCapacity()), 'g', 6));
    if (pSystemDisplay)
        pItem->SetTextColor(
            guiSystemDisplay::GetVolumeColor(pBox ? pBox->GetId() : 0, pVolume->GetId()));
}

// The row's object without touching it: it may be gone.
static const OxObject *RowObject(const QTreeWidgetItem *pItem)
{
    const auto *pRow = dynamic_cast<const guiObjectListItem *>(pItem);
    return pRow ? pRow->GetObject() : nullptr;
}

bool guiConfig::IsInBox(const OxLogicalVolume *pVolume) const
{
    // Matches by pointer, not by volume id, so a volume from another clone never counts.
    if (!pBox || !pVolume)
        return false;
    for (unsigned i = 0; i < pBox->GetNumLogicalVolumes(); ++i) {
        if (pBox->GetLogicalVolumeAt(int(i)) == pVolume)
            return true;
    }
    return false;
}

OxLogicalVolume *guiConfig::GetSelectedVolume() const
{
    const QList<QTreeWidgetItem *> selected = pListOfVolumes->selectedItems();
    if (selected.isEmpty() || !pBox)
        return nullptr;
    // Only what the editor still holds: a row never outlives its volume.
    const OxObject *pObject = RowObject(selected.first());
    // The detached volume is owned here, outside the working copy's list, so it is checked before
    // the box's volumes.
    if (pDetachedVolume && pDetachedVolume.get() == pObject)
        return pDetachedVolume.get();
    for (unsigned i = 0; i < pBox->GetNumLogicalVolumes(); ++i) {
        if (pBox->GetLogicalVolumeAt(int(i)) == pObject)
            return pBox->GetLogicalVolumeAt(int(i));
    }
    return nullptr;
}

void guiConfig::SelectVolumeRow(const OxLogicalVolume *pVolume)
{
    // When no row holds the volume the selection is left as it was.
    for (int i = 0; i < pListOfVolumes->topLevelItemCount(); ++i) {
        QTreeWidgetItem *pItem = pListOfVolumes->topLevelItem(i);
        if (RowObject(pItem) == pVolume) {
            pListOfVolumes->setCurrentItem(pItem);
            pItem->setSelected(true);
            return;
        }
    }
}

void guiConfig::UpdateCapacityLeft()
{
    OX_ASSERT(pCapacity != 0);
    double total = 0.0;
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        // Each column's free sectors are converted to GB before summing; slots without a column
        // add nothing.
        if (apDriveDisplay[slot])
            total += SectorsToGB(apDriveDisplay[slot]->GetFreeCapacity());
    }
    pCapacity->setText(QString::number(total, 'g', 6));
}

int guiConfig::GetSelectedMode() const
{
    const int id = pModeButtons->checkedId();
    // checkedId is -1 when no radio is checked, which reads as MODE_NONE.
    return id < 0 ? int(OxPolicy::MODE_NONE) : id;
}

void guiConfig::SetSelectedMode(int mode)
{
    QAbstractButton *pButton = pModeButtons->button(mode);
    // A mode with no radio, MODE_NONE or MODE_UNKNOWN clears every radio instead of checking one.
    if (pButton && mode != OxPolicy::MODE_NONE && mode != OxPolicy::MODE_UNKNOWN) {
        pButton->setChecked(true);
        return;
    }
    // An exclusive QButtonGroup will not let its checked button be unchecked, so exclusivity is
    // lifted while clearing and restored after.
    pModeButtons->setExclusive(false);
    for (QAbstractButton *pEach : pModeButtons->buttons())
        pEach->setChecked(false);
    pModeButtons->setExclusive(true);
}

void guiConfig::SetEditing(bool b)
{
    bEditing = b;
    // In basic mode only the flag is stored: Apply, the list and the policy choice are enabled
    // whatever b is.
    if (!bAdvancedMode) {
        pApplyButton->setEnabled(true);
        pListOfVolumes->setEnabled(true);
        pModeGroup->setEnabled(true);
        return;
    }
    // In advanced mode editing swaps Apply for Update Volume and locks the list, while the policy
    // choice is usable only during an edit.
    pUpdateButton->setVisible(b);
    pApplyButton->setVisible(!b);
    pCancelButton->setText(b ? tr("Cancel Edit") : tr("Cancel"));
    pCancelButton->setToolTip(b ? tr("Cancel Volume Edit") : tr("Restore and Close"));
    pCancelButton->setFixedSize(pCancelButton->sizeHint());
    pListOfVolumes->setEnabled(!b);
    pModeGroup->setEnabled(b);
}

void guiConfig::SetApplyAndCancel(bool bApply, const QString &cancelText)
{
    pApplyButton->setEnabled(bApply);
    pCancelButton->setText(cancelText);
    pCancelButton->setFixedSize(pCancelButton->sizeHint());
}

// A new working copy must not leave a column editing a volume of the old one.
void guiConfig::EndEditBeforeReplacing()
{
    // Nothing to end when no edit is open and no volume is detached.
    if (!bEditing && !pDetachedVolume)
        return;
    for (guiDriveDisplay *pColumn : apDriveDisplay) {
        if (pColumn)
            pColumn->EndEdit();
    }
    // The detached volume is destroyed and bNewVolume cleared, so no edit state refers to the old
    // copy.
    pDetachedVolume.reset();
    bNewVolume = false;
    SetEditing(false);
}

void guiConfig::SetBox(OxBox *pNewBox)
{
    // A null box or the current working copy itself changes nothing.
    if (!pNewBox || pNewBox == pBox.get())
        return;
    EndEditBeforeReplacing();
    // Any box shown ends a pending wait: the timer stops and the unknown-outcome flag and its
    // saved copy are dropped, so a caller that needs them must set them after this call.
    pReconfigureTimer->stop();
    bOutcomeUnknown = false;
    pSentBox.reset();
    // Read from the box passed in, before the working copy is replaced.
    const bool bModified = pNewBox->IsModified();
    // The box sent for download is taken back as it is rather than cloned; any other box is cloned
    // and a pending sent box is discarded.
    if (pNewBox == pDownloadedBox.get()) {
        pBox = std::move(pDownloadedBox);
    } else {
        pDownloadedBox.reset();
        pBox.reset(pNewBox->Clone());
    }
    const unsigned uiNewCount = std::min<unsigned>(pBox->GetNumDrives(), MAX_NUM_DRIVES);
    // Columns for slots the new box no longer has are deleted before RefreshDrives runs over the
    // rest.
    for (unsigned slot = uiNewCount; slot < MAX_NUM_DRIVES; ++slot) {
        delete apDriveDisplay[slot];
        apDriveDisplay[slot] = nullptr;
    }
    uiNumDrives = uiNewCount;
    RefreshDrives();
    FillVolumeList();
    UpdateCapacityLeft(); // the figure follows every box shown
    pApplyButton->setEnabled(bModified);
}

void guiConfig::TakeReconfiguredBox(OxBox *pNewBox)
{
    if (!pNewBox)
        return;
    // Edits in progress win: the working copy is left alone and only a warning is shown.
    if (pBox && pBox->IsModified()) {
        guiSystemDisplay::ShowWarningBox(
            tr("The box #") + pNewBox->GetSerialNumber()
            + tr(" was reconfigured by another manager.\n")
            + tr("Your changes have been kept; \"Restore Config\" shows the new configuration."));
        return;
    }
    SetBox(pNewBox);
}

void guiConfig::RestoreConfiguration(bool bAsk)
{
    if (!pBox || !pSystemDisplay)
        return;
    // The installed copy is owned here and freed on return, since SetBox keeps its own clone.
    std::unique_ptr<OxBox> pInstalled(pSystemDisplay->GetInstalledBoxCopy(pBox->GetSerialNumber()));
    if (!pInstalled)
        return;
    // With bAsk false, as after an unplugged modified drive, the restore happens without a
    // question.
    if (bAsk
        && !guiPrompter::Instance()->Question(
            this, ProductInfo::GetProductName(),
            tr("Would you like to restore the configuration?\n"
               "All changes made since the last 'Commit' will be lost."),
            QMessageBox::Information))
        return;
    SetBox(pInstalled.get());
    // The restored layout matches the box, so there is nothing to apply and Cancel becomes Close.
    SetApplyAndCancel(false, tr("Close"));
}

void guiConfig::DownloadFailed()
{
    // Acts only while waiting on a download whose outcome is not marked unknown; the sent box
    // becomes the working copy again so no edit is lost.
    if (!pDownloadedBox || pBox || bOutcomeUnknown)
        return;
    SetBox(pDownloadedBox.get());
    if (pBox->IsModified())
        SetApplyAndCancel(true, tr("Cancel"));
    else
        SetApplyAndCancel(false, tr("Close"));
}

void guiConfig::DownloadOutcomeUnknown()
{
    if (!IsTransitionalState())
        return;
    // Cloned before SetBox, which moves pDownloadedBox into pBox and clears pSentBox; the clone is
    // stored only after that call.
    std::unique_ptr<OxBox> pSent(pDownloadedBox->Clone());
    SetBox(pDownloadedBox.get());
    pSentBox = std::move(pSent);
    bOutcomeUnknown = true;
    SetApplyAndCancel(pBox->IsModified(), pBox->IsModified() ? tr("Cancel") : tr("Close"));
}

void guiConfig::DecideOutcome(OxBox *pSnapshot)
{
    if (!bOutcomeUnknown || !pSnapshot || !pBox)
        return;
    // Moved out first so the saved copy serves one decision only.
    const std::unique_ptr<OxBox> pSent = std::move(pSentBox);
    bOutcomeUnknown = false;
    const QString box = tr("The new configuration of box #") + pSnapshot->GetSerialNumber();
    // The install counts as done when the snapshot's layout equals the layout that was sent.
    const bool bInstalled = pSent && guiBoxLayout::Same(*pSnapshot, *pSent);
    // The snapshot replaces the working copy when there are no edits, or when the install went
    // through and the editor still holds exactly what was sent. With sent layout A, snapshot A and
    // editor A, it adopts A and reports it installed; with sent A, snapshot B and no edits, it
    // adopts B and warns.
    if (!pBox->IsModified() || (bInstalled && guiBoxLayout::Same(*pBox, *pSent))) {
        SetBox(pSnapshot);
        SetApplyAndCancel(false, tr("Close"));
        if (bInstalled)
            guiSystemDisplay::ShowInfoBox(box + tr(" was installed."));
        else
            guiSystemDisplay::ShowWarningBox(box + tr(" was not installed."));
        return;
    }
    // Otherwise the user's edits stay and Apply remains available.
    SetApplyAndCancel(true, tr("Cancel"));
    if (bInstalled)
        guiSystemDisplay::ShowWarningBox(box + tr(" was installed.\n")
            + tr("Your later changes have been kept; \"Restore Config\" shows the box as it is."));
    else
        guiSystemDisplay::ShowWarningBox(box + tr(" was not installed.\n")
            + tr("Your changes are in the configuration window: Apply installs them."));
}

void guiConfig::ReconfigureTimedOut()
{
    // A snapshot or failure that arrived first has already ended the wait.
    if (!IsTransitionalState())
        return;
    // While waiting, bOutcomeUnknown is false because CommitConfig clears it, so DownloadFailed
    // restores pBox here before the message reads its serial number.
    DownloadFailed();
    guiSystemDisplay::ShowWarningBox(
        tr("The box #") + pBox->GetSerialNumber()
        + tr(" did not report its new configuration in time.\n")
        + tr("Your changes are back in the editor; \"Restore Config\" shows the box as it is."));
}

bool guiConfig::IsTransitionalState() const
{
    // True only between a started download and the next box shown: the sent box is held and there
    // is no working copy.
    return pDownloadedBox && !pBox;
}

bool guiConfig::IsModified() const
{
    if (pBox)
        return pBox->IsModified();
    // While waiting, the sent box answers instead.
    return pDownloadedBox && pDownloadedBox->IsModified();
}

void guiConfig::DrivesUnplugged(OxBox *pNewBox)
{
    if (!pBox || !pNewBox)
        return;
    // With no edits the snapshot simply replaces the working copy.
    if (!pBox->IsModified()) {
        SetBox(pNewBox);
        return;
    }
    // Scans every slot up to MAX_NUM_DRIVES; ShowDrive ignores slots past the current drive count.
    for (unsigned slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        OxPhysDrive *pDrive = pBox->GetDrive(int(slot));
        if (!pNewBox->IsDriveUnplugged(slot) || !pDrive)
            continue;
        // An unplugged drive that the edits touched forces a restore of the installed layout
        // without asking, and the scan stops there.
        if (pDrive->IsModified()) {
            guiSystemDisplay::ShowWarningBox(tr("Because drive #") + QString::number(slot)
                                             + tr(" was unplugged, the configuration had to be restored."));
            RestoreConfiguration(false);
            return;
        }
        // An untouched drive is marked gone with zero capacity, and the other edits are kept.
        pDrive->SetActualCapacity(0);
        pDrive->SetCapacity(0);
        pDrive->SetPluggedIn(false);
        pDrive->SetReadyForAction(false);
        ShowDrive(slot);
    }
}

void guiConfig::DrivesPluggedIn(OxBox *pNewBox)
{
    if (!pBox || !pNewBox)
        return;
    for (unsigned slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
        OxPhysDrive *pDrive = pBox->GetDrive(int(slot));
        const OxPhysDrive *pNewDrive = pNewBox->GetDrive(int(slot));
        // Only slots the snapshot reports plugged in and that exist in both boxes; capacities come
        // from the snapshot while the working copy's layout stays.
        if (!pNewBox->IsDrivePluggedIn(slot) || !pDrive || !pNewDrive)
            continue;
        pDrive->SetActualCapacity(pNewDrive->GetActualCapacity());
        pDrive->SetCapacity(pNewDrive->GetCapacity());
        pDrive->SetPluggedIn(true);
        pDrive->SetReadyForAction(true);
        ShowDrive(slot);
    }
}

void guiConfig::ChangedVolumeMode(int)
{
    if (!pBox)
        return;
    // In basic mode a click applies the whole policy at once.
    if (!bAdvancedMode) {
        ApplyBasicMode();
        return;
    }
    // In advanced mode the choice matters only while a volume is being edited; every column takes
    // the mode before sizes are evened out.
    if (!bEditing)
        return;
    const int mode = GetSelectedMode();
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        if (apDriveDisplay[slot])
            apDriveDisplay[slot]->SetMode(mode);
    }
    EqualizeSizes(-1);
}

void guiConfig::ApplyBasicMode()
{
    const int mode = GetSelectedMode();
    // Only an unedited box with volumes asks first; declining puts the radio back on the last
    // applied mode.
    if (pBox->GetNumLogicalVolumes() > 0 && !pBox->IsModified()
        && !guiPrompter::Instance()->Question(
            this, ProductInfo::GetProductName(),
            tr("Specifying a basic configuration will result in all\n"
               "previous volumes being deleted.  Thus, some data\n could be lost.  Continue?"),
            QMessageBox::Information)) {
        SetSelectedMode(iShownMode);
        return;
    }
    OxPolicy policy;
    QString errorText;
    const bool bApplied = policy.ApplyMode(pBox.get(), mode, errorText);
    // Recorded even when ApplyMode fails, so a later refusal returns to this mode.
    iShownMode = mode;
    // On failure the error is shown, and the list and columns are redrawn from the working copy as
    // ApplyMode left it.
    if (!bApplied) {
        guiPrompter::Instance()->Warning(this, ProductInfo::GetProductName(), errorText);
        FillVolumeList();
        RefreshDrives();
        return;
    }
    FillVolumeList();
    for (unsigned slot = 0; slot < uiNumDrives; ++slot) {
        if (apDriveDisplay[slot])
            apDriveDisplay[slot]->SetMode(mode);
    }
    const unsigned uiCount = pBox->GetNumLogicalVolumes();
    // The last volume in the box's list is reported to VolumeUpdated.
    if (uiCount > 0)
        VolumeUpdated(pBox->GetLogicalVolumeAt(int(uiCount - 1)));
}

void guiConfig::ChangeConfigStyle()
{
    if (!pBox || !pModeButton)
        return;
    // Slot 0's volume-control height is read before switching; the list's maximum height grows by
    // it in advanced mode and shrinks by it in basic, never below 100. With a height of 40, 100
    // becomes 140, then goes back to 100.
    const int height = apDriveDisplay[0] ? apDriveDisplay[0]->GetVolumeControlsHeight() : 0;
    if (!bAdvancedMode) {
        bAdvancedMode = true;
        pModeButton->setText(tr("To Basic Mode"));
        pModeButton->setToolTip(tr("Basic -- Allow only pre-defined configurations to be used"));
        // Editing is turned off first so each column is reset with bEditing false.
        SetEditing(false);
        for (guiDriveDisplay *pColumn : apDriveDisplay) {
            if (!pColumn)
                continue;
            pColumn->ResetControls(bEditing);
            pColumn->ShowVolumeControls();
        }
        pListOfVolumes->setMaximumHeight(pListOfVolumes->maximumHeight() + height);
        Q_EMIT EnterAdvancedModeSignal();
    } else {
        // An open edit is cancelled while advanced mode is still set.
        if (bEditing)
            CancelEditVolume();
        bAdvancedMode = false;
        pModeButton->setText(tr("To Advanced Mode"));
        pModeButton->setToolTip(tr("Advanced -- Enable GUI to specify advanced configurations"));
        pModeGroup->setEnabled(true);
        pUpdateButton->hide();
        pApplyButton->show();
        for (guiDriveDisplay *pColumn : apDriveDisplay) {
            if (!pColumn)
                continue;
            pColumn->ResetControls(bEditing);
            pColumn->HideVolumeControls();
        }
        pListOfVolumes->setMaximumHeight(std::max(100, pListOfVolumes->maximumHeight() - height));
        Q_EMIT EnterBasicModeSignal();
    }
    // Sent as 1 for advanced and 0 for basic, with the height used above.
    Q_EMIT ChangedConfigStyleSignal(bAdvancedMode ? 1 : 0, quint32(height));
}

void guiConfig::CommitConfig()
{
    if (!pBox)
        return;
    // Not connected: said before anything is asked. A connection made since
    // the window opened has not been given the password yet.
    if (pSystemDisplay && !pSystemDisplay->IsPasswordVerified()) {
        // The box's status tab is brought to the front before the password gate; if the gate is
        // not passed nothing is committed.
        if (guiStatusConfig *pTab = pSystemDisplay->FindStatusTab(pBox->GetSerialNumber()))
            pSystemDisplay->GetTabWidget()->setCurrentWidget(pTab);
        if (!pSystemDisplay->PassGate(guiSystemDisplay::PENDING_CONFIGURE_BOX, tr("download")))
            return;
    }
    // An open volume edit is cancelled so only finished volumes are sent.
    if (bEditing)
        CancelEditVolume();
    const QString caption = ProductInfo::GetProductName();
    if (pBox->GetNumLogicalVolumes() == 0) {
        guiPrompter::Instance()->Warning(
            this, caption, tr("Valid configurations require at least one mountable volume per box"));
        return;
    }
    // A volume not marked modified is taken as already installed, so its data may be lost and the
    // user is asked; Ask returns 0 for Continue.
    bool bAnyInstalled = false;
    for (unsigned i = 0; i < pBox->GetNumLogicalVolumes(); ++i)
        bAnyInstalled = bAnyInstalled || !pBox->GetLogicalVolumeAt(int(i))->IsModified();
    if (bAnyInstalled
        && guiPrompter::Instance()->Ask(
               this, QMessageBox::Information, caption,
               tr("Downloading the volumes may destroy the previous configuration.\n"
                  "Thus, data could be lost.")
                   + tr("Continue?"),
               {tr("Continue"), tr("Cancel")})
               != 0)
        return;
    // The working copy becomes the sent box, putting the editor in its waiting state; if the
    // download cannot start it is moved back unchanged.
    pDownloadedBox = std::move(pBox);
    // This download supersedes one whose outcome was not known.
    bOutcomeUnknown = false;
    pSentBox.reset();
    if (!pSystemDisplay || !pSystemDisplay->DownloadBox(pDownloadedBox.get())) {
        pBox = std::move(pDownloadedBox);
        return;
    }
    SetApplyAndCancel(false, tr("Close"));
    // No timer when the limit is zero or less; then only a snapshot or a failure report ends the
    // wait.
    if (g_iReconfigureTimeLimit > 0)
        pReconfigureTimer->start(g_iReconfigureTimeLimit);
}

void guiConfig::Cancel()
{
    // During a volume edit Cancel only ends that edit, and the window stays open.
    if (bEditing) {
        CancelEditVolume();
        return;
    }
    // Unsaved changes prompt a restore; CloseSignal follows whatever the answer.
    if (pBox && pBox->IsModified())
        RestoreConfiguration(true);
    Q_EMIT CloseSignal();
}

void guiConfig::Accept()
{
    // CloseSignal is emitted even when CommitConfig stops early, for example when the box has no
    // volumes.
    if (pBox && pBox->IsModified())
        CommitConfig();
    Q_EMIT CloseSignal();
}
