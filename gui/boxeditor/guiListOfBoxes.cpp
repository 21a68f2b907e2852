/*
 * Builds a modal dialog listing each box of a cloned system as a tree row, with that box's volumes
 * as child rows, so the user can pick a box to copy from. The constructor clones the system.
 * BuildDialog then fills the tree through AddBox, skipping the box whose serial matches pLeaveOut,
 * and the window is sized so the columns fit. Rows point into the dialog's clone, so the box
 * GetSelectedBox returns belongs to the dialog and lasts only as long as it does. Double-clicking
 * a row selects it and accepts.
 */
#include "guiListOfBoxes.h"

#include "guiObjectListItem.h"

#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxPhysDrive.h"
#include "OxPolicy.h"
#include "OxSizes.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Up to six significant digits in 'g' format, so a whole value prints without trailing zeros.
QString GBText(quint64 sectors)
{
    return QString::number(SectorsToGB(sectors), 'g', 6);
}
} // namespace

// A null system leaves pSystem null, and BuildDialog then lists no boxes.
guiListOfBoxes::guiListOfBoxes(QWidget *parent, const OxSystem *pSystem, const OxBox *pLeaveOut)
    : QDialog(parent), pSystem(pSystem ? pSystem->Clone() : nullptr)
{
    setObjectName(QStringLiteral("List of Boxes"));
    setModal(true);
    BuildDialog(pLeaveOut);
    // The opening width is the larger of 450 and what the columns need; the height starts at 300.
    resize(std::max(450, WidthForAllColumns()), 300);
}

// Every column whole at the opening size, as far as the screen allows; the
// list scrolls beyond that.
int guiListOfBoxes::WidthForAllColumns()
{
    QHeaderView *pHeader = pListView->header();
    // Each section is sized to its text first, so length() below sums the widths the contents
    // need.
    pHeader->resizeSections(QHeaderView::ResizeToContents);
    // Room is kept for both frame edges and a vertical scroll bar, so the columns still fit once
    // the list grows long enough to scroll.
    int width = 2 * pListView->frameWidth() + pListView->verticalScrollBar()->sizeHint().width()
        + pHeader->length();
    const QMargins margins = layout()->contentsMargins();
    width += margins.left() + margins.right();
    // When no screen is known, the width is left uncapped.
    if (const QScreen *pScreen = screen())
        width = std::min(width, pScreen->availableGeometry().width());
    return width;
}

guiListOfBoxes::~guiListOfBoxes() = default;

void guiListOfBoxes::BuildDialog(const OxBox *pLeaveOut)
{
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setSpacing(10);
    auto *pTitle = new QLabel(tr("Select Box to Copy"), this);
    QFont font = pTitle->font();
    font.setPointSize(14);
    pTitle->setFont(font);
    pLayout->addWidget(pTitle);

    pListView = new QTreeWidget(this);
    pListView->setObjectName(QStringLiteral("box list"));
    pListView->setRootIsDecorated(true);
    pListView->setSortingEnabled(false);
    // Column 0 names the row, column 1 gives the volume mode and columns 2 to 6 are drive slots;
    // AddBox writes slot n into column n + 2.
    pListView->setHeaderLabels({tr("Box"), tr("Volume Mode"), tr("Drive #0"), tr("Drive #1"),
                                tr("Drive #2"), tr("Drive #3"), tr("Drive #4")});
    pListView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // A stretched last column would keep a size of its own beyond its text.
    pListView->header()->setStretchLastSection(false);
    pListView->header()->setMinimumSectionSize(50);
    connect(pListView, &QTreeWidget::itemDoubleClicked, this, &guiListOfBoxes::AcceptBox);
    pLayout->addWidget(pListView, 10);

    // The box being edited is known by serial: the list shows a copy.
    const QString leaveOut = pLeaveOut ? pLeaveOut->GetSerialNumber() : QString();
    if (pSystem) {
        for (unsigned i = 0; i < pSystem->GetNumBoxes(); ++i) {
            const OxBox *pBox = pSystem->GetBoxAt(int(i));
            // Null boxes are skipped, and with no pLeaveOut every box is listed.
            if (pBox && (!pLeaveOut || pBox->GetSerialNumber() != leaveOut))
                AddBox(pBox);
        }
    }

    auto *pButtons = new QHBoxLayout;
    pButtons->setSpacing(10);
    // An empty label with stretch 1 pushes both buttons to the right edge.
    pButtons->addWidget(new QLabel(this), 1);
    auto *pOk = new QPushButton(tr("OK"), this);
    auto *pCancel = new QPushButton(tr("Cancel"), this);
    pOk->setObjectName(QStringLiteral("OK"));
    pCancel->setObjectName(QStringLiteral("Cancel"));
    for (QPushButton *pButton : {pOk, pCancel}) {
        pButton->setFixedSize(pButton->sizeHint());
        pButtons->addWidget(pButton);
    }
    connect(pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
    pLayout->addLayout(pButtons);
}

// Each row goes in first at its level, so boxes and volumes show in the
// reverse of the system's order.
void guiListOfBoxes::AddBox(const OxBox *pBox)
{
    // Supplies the mode names written into column 1 of each volume row.
    OxPolicy policy;
    // Read only: the rows point into the dialog's own copy.
    auto *pBoxRow = new guiObjectListItem(
        pListView, ProductInfo::GetProductName() + QStringLiteral(" #") + pBox->GetSerialNumber(),
        const_cast<OxBox *>(pBox), nullptr);
    for (unsigned i = 0; i < pBox->GetNumLogicalVolumes(); ++i) {
        const OxLogicalVolume *pVolume = pBox->GetLogicalVolumeAt(int(i));
        auto *pRow = new guiObjectListItem(pBoxRow,
                                           tr("Volume #") + QString::number(pVolume->GetId()),
                                           const_cast<OxLogicalVolume *>(pVolume), nullptr);
        pRow->setText(1, policy.GetModeName(policy.GetVolumeMode(pVolume)));
        for (int slot = 0; slot < MAX_NUM_DRIVES; ++slot) {
            const OxPhysDrive *pDrive = pBox->GetDrive(slot);
            if (!pDrive)
                continue;
            // A zero share leaves the cell blank, so only drives holding part of the volume show a
            // size.
            const quint64 share = pVolume->GetCapacityOnDrive(pDrive);
            if (share != 0)
                pRow->setText(slot + 2, GBText(share));
        }
        // The hot spare's cell shows its hot-spare capacity with a " GB" suffix, which plain
        // shares lack; an id outside 0 to MAX_NUM_DRIVES - 1 has no column and is skipped.
        if (const OxPhysDrive *pSpare = pVolume->GetHotSpareDrive()) {
            if (pSpare->GetId() >= 0 && pSpare->GetId() < MAX_NUM_DRIVES)
                pRow->setText(pSpare->GetId() + 2,
                              GBText(pSpare->GetHotSpareCapacity()) + QStringLiteral(" GB"));
        }
    }
    // Opened so the volume rows are visible without a click.
    pBoxRow->setExpanded(true);
}

const OxBox *guiListOfBoxes::GetSelectedBox() const
{
    const QList<QTreeWidgetItem *> selected = pListView->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    // An item that is not a guiObjectListItem gives null.
    const auto *pRow = dynamic_cast<const guiObjectListItem *>(selected.first());
    if (!pRow)
        return nullptr;
    // A volume row resolves to the box that holds the volume; any other row gives its own box.
    if (const OxLogicalVolume *pVolume = pRow->GetLogicalVolume())
        return pVolume->GetBox();
    return pRow->GetBox();
}

void guiListOfBoxes::AcceptBox(QTreeWidgetItem *pItem)
{
    // Making the clicked item current also selects it under the default selection mode, so
    // GetSelectedBox sees it after accept.
    if (pItem)
        pListView->setCurrentItem(pItem);
    accept();
}
