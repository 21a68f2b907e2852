/*
 * Lets the user pick a firmware file and the boxes to install it on. SetSystem copies the daemon's
 * system into pSystemCopy and rebuilds the tree: one system row, with one child row per box tagged
 * with its serial number. The selection survives rebuilds by serial. Download looks the selected
 * serials up in the copy, builds a target system of reduced box copies and emits it with the file
 * name and bank 0. bDownloaded records whether the chosen file was sent, so closing can ask.
 */
#include "guiMicrocodeConfig.h"

#include "OxAssert.h"
#include "OxBox.h"
#include "OxSystem.h"
#include "ProductInfo.h"
#include "guiPrompter.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

// These are per-row data in column 0: the box's serial number, and whether the row is a box rather
// than the system row.
constexpr int ROLE_SERIAL = Qt::UserRole;
constexpr int ROLE_IS_BOX = Qt::UserRole + 1;

void FixToSizeHint(QPushButton *pButton)
{
    pButton->setFixedSize(pButton->sizeHint());
}

} // namespace

guiMicrocodeConfig::guiMicrocodeConfig(const OxSystem *pSystem, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Microcode Window"));
    BuildUserInterface();
    SetSystem(pSystem);
}

guiMicrocodeConfig::~guiMicrocodeConfig() = default;

void guiMicrocodeConfig::BuildUserInterface()
{
    setWindowTitle(tr("Firmware Selection"));
    auto *pCentral = new QWidget(this);
    auto *pBox = new QVBoxLayout(pCentral);
    pBox->setSpacing(10);

    pLV = new QTreeWidget(pCentral);
    pLV->setObjectName(QStringLiteral("Firmware List"));
    pLV->setSelectionMode(QAbstractItemView::ExtendedSelection);
    pLV->setRootIsDecorated(true);
    pLV->setAllColumnsShowFocus(true);
    pLV->setHeaderLabels(
        { QStringLiteral("ID"), tr("IC Revision #"), tr("Firmware"), tr("Copyright") });
    // Wide enough for each title and a typical value.
    const int aWidths[] = { 200, 150, 80, 200 };
    // There are four widths, one for each header label above.
    for (int i = 0; i < 4; ++i)
        pLV->setColumnWidth(i, aWidths[i]);
    pBox->addWidget(pLV, 1);

    auto *pFileRow = new QHBoxLayout;
    pFileRow->addWidget(new QLabel(tr("Update firmware from file:"), pCentral));
    pFilenameField = new QLineEdit(pCentral);
    pFilenameField->setObjectName(QStringLiteral("Filename"));
    pFilenameField->setMinimumWidth(150);
    pFileRow->addWidget(pFilenameField, 1);
    pBrowseButton = new QPushButton(tr("Browse..."), pCentral);
    pBrowseButton->setObjectName(QStringLiteral("Browse"));
    FixToSizeHint(pBrowseButton);
    pFileRow->addWidget(pBrowseButton);
    pBox->addLayout(pFileRow);

    auto *pButtonRow = new QHBoxLayout;
    pButtonRow->setSpacing(10);
    pButtonRow->addStretch(1);
    pInstallButton = new QPushButton(tr("Install\nFirmware"), pCentral);
    pInstallButton->setObjectName(QStringLiteral("Install"));
    pInstallButton->setEnabled(false);
    FixToSizeHint(pInstallButton);
    pButtonRow->addWidget(pInstallButton);
    pCloseButton = new QPushButton(tr("Close\nWindow"), pCentral);
    pCloseButton->setObjectName(QStringLiteral("Close"));
    FixToSizeHint(pCloseButton);
    pButtonRow->addWidget(pCloseButton);
    pBox->addLayout(pButtonRow);

    setCentralWidget(pCentral);
    setMinimumSize(540, 300);
    resize(680, 340);

    connect(pBrowseButton, &QPushButton::clicked, this, &guiMicrocodeConfig::ShowFileChoices);
    connect(pInstallButton, &QPushButton::clicked, this, &guiMicrocodeConfig::Download);
    connect(pCloseButton, &QPushButton::clicked, this, &guiMicrocodeConfig::CloseSelected);
}

void guiMicrocodeConfig::SetSystem(const OxSystem *pSystem)
{
    if (!pSystem)
        return;
    // Each box is copied into the new system separately. The old copy is replaced only once the
    // new one is complete, and the unique_ptr releases it at that point.
    auto pCopy = std::make_unique<OxSystem>(*pSystem);
    for (unsigned i = 0; i < pSystem->GetNumBoxes(); ++i)
        pCopy->AddBox(new OxBox(*pSystem->GetBoxAt(int(i))));
    pSystemCopy = std::move(pCopy);
    UpdateBoxList();
}

QString guiMicrocodeConfig::CopyrightNotice() const
{
    return tr("(C) 2026 %1").arg(ProductInfo::GetMakerName());
}

void guiMicrocodeConfig::UpdateBoxList()
{
    OX_ASSERT(pLV != 0);
    // A refresh keeps the user's choice of boxes.
    QSet<QString> selected;
    // Only box rows count; a selected system row is not kept. Serial numbers are saved because
    // clear() below deletes the items themselves.
    for (const QTreeWidgetItem *pItem : pLV->selectedItems()) {
        if (pItem->data(0, ROLE_IS_BOX).toBool())
            selected.insert(pItem->data(0, ROLE_SERIAL).toString());
    }
    pLV->clear();
    // Without a system the tree stays empty, and the saved selection is lost.
    if (!pSystemCopy)
        return;

    auto *pSystemRow = new QTreeWidgetItem(pLV, { pSystemCopy->GetName() });
    QTreeWidgetItem *pFirstBoxRow = nullptr;
    bool bAnyKept = false;
    for (unsigned i = 0; i < pSystemCopy->GetNumBoxes(); ++i) {
        const OxBox *pBox = pSystemCopy->GetBoxAt(int(i));
        auto *pRow = new QTreeWidgetItem(pSystemRow,
            { ProductInfo::GetProductName() + QStringLiteral(" #") + pBox->GetSerialNumber(),
                pBox->GetICRevisionNum(), pBox->GetMicrocodeVersion0(), CopyrightNotice() });
        pRow->setData(0, ROLE_SERIAL, pBox->GetSerialNumber());
        pRow->setData(0, ROLE_IS_BOX, true);
        if (!pFirstBoxRow)
            pFirstBoxRow = pRow;
        // Example: with boxes A and C selected and a new system holding B and C, C stays selected.
        // If the new system holds only B, nothing is kept and B, as the first box, is selected
        // below.
        if (selected.contains(pBox->GetSerialNumber())) {
            pRow->setSelected(true);
            bAnyKept = true;
        }
    }
    if (!bAnyKept && pFirstBoxRow)
        pFirstBoxRow->setSelected(true);
    pSystemRow->setExpanded(true);
}

void guiMicrocodeConfig::ShowFileChoices()
{
    const QString file = guiPrompter::Instance()->GetOpenFileName(
        this, tr("Select a Firmware File"), QStringLiteral("."), tr("Firmware files (*.bin)"));
    // A cancelled dialog leaves the file field and the install state as they were.
    if (file.isEmpty())
        return;
    pFilenameField->setText(file);
    // A newly chosen file has not been sent, so closing will now ask before hiding.
    bDownloaded = false;
    pInstallButton->setEnabled(true);
}

void guiMicrocodeConfig::Download()
{
    OX_ASSERT(pFilenameField != 0);
    OX_ASSERT(pLV != 0);
    const QString file = pFilenameField->text();
    guiPrompter *pPrompter = guiPrompter::Instance();
    // The field can also be typed into, so it can be empty even though Install is enabled.
    if (file.isEmpty()) {
        pPrompter->Warning(
            this, ProductInfo::GetProductName(), tr("No filename specified to download."));
        return;
    }
    OxSystem targets;
    // Only selected rows are visited. The system row, and any serial no longer in the copy, are
    // skipped.
    for (QTreeWidgetItemIterator it(pLV, QTreeWidgetItemIterator::Selected); *it; ++it) {
        if (!(*it)->data(0, ROLE_IS_BOX).toBool() || !pSystemCopy)
            continue;
        const OxBox *pBox
            = pSystemCopy->FindBoxBySerialNumber((*it)->data(0, ROLE_SERIAL).toString());
        if (!pBox)
            continue;
        // Only the id, serial number, both microcode versions and IC revision are carried over to
        // the target.
        auto *pTarget = new OxBox;
        pTarget->SetId(pBox->GetId());
        pTarget->SetSerialNumber(pBox->GetSerialNumber());
        pTarget->SetMicrocodeVersion0(pBox->GetMicrocodeVersion0());
        pTarget->SetMicrocodeVersion1(pBox->GetMicrocodeVersion1());
        pTarget->SetICRevisionNum(pBox->GetICRevisionNum());
        targets.AddBox(pTarget);
    }
    if (targets.GetNumBoxes() == 0) {
        pPrompter->Information(this, ProductInfo::GetProductName(),
            tr("No devices were selected in the list to download their") + QLatin1Char('\n')
                + tr("firmware."));
        return;
    }
    // targets exists only for this call, so receivers must copy it before they return; the bank is
    // always 0 here.
    Q_EMIT InstallMicrocodeSignal(targets, file, 0);
    bDownloaded = true;
}

void guiMicrocodeConfig::CloseSelected()
{
    // bDownloaded starts true, so the question comes only after a file was chosen and not yet
    // installed.
    if (!bDownloaded) {
        const int answer = guiPrompter::Instance()->Ask(this, QMessageBox::Information,
            ProductInfo::GetProductName(),
            tr("The firmware file has been selected but not downloaded.")
                + tr("Do you still want to quit?"),
            { tr("Yes"), tr("No") });
        // An answer of 1 keeps the window open; any other answer hides it.
        if (answer == 1)
            return;
    }
    // The window is hidden, not closed, so the system copy and the chosen file remain.
    hide();
}
