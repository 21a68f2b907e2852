/*
 * Shows one box's state in two tables. The status table holds temperature, fans, and each drive's
 * state and serials; the volumes table holds drive capacities and each volume's policy, size and
 * share of every drive. The tab keeps its own clone of the latest box. SetBox skips unchanged
 * states, refills the tables once they exist, checks the drives and passes the box on to the box
 * window. Column widths come from the texts of both tables so the columns line up, and spare width
 * is spread again whenever a table is resized.
 */
#include "guiStatusConfig.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxPolicy.h"
#include "OxSizes.h"
#include "guiBoxConfigWindow.h"
#include "guiColorTableItem.h"
#include "guiPrompter.h"
#include "guiSystemDisplay.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Green, yellow and red mark the temperature bands; green and red also mark normal drives and
// drives needing a rebuild.
const QColor COLOR_GREEN(0, 255, 0);
const QColor COLOR_YELLOW(255, 255, 0);
const QColor COLOR_RED(255, 0, 0);
const QColor COLOR_REBUILDING(242, 175, 0);
const QColor COLOR_UNPLUGGED(208, 208, 208);
const QColor COLOR_WRONG_SLOT(200, 100, 200);
const QColor COLOR_NEW(204, 255, 255);
// Narrowest column, and the room a cell needs beside its text.
constexpr int MIN_COLUMN_WIDTH = 70;
constexpr int CELL_PADDING = 12;

// Six significant digits in the shortest form: 1234.5678 gives "1234.57", while a value of a
// million or more switches to exponent form, such as "1.23457e+06".
QString GBText(quint64 uiSectors)
{
    return QString::number(SectorsToGB(uiSectors), 'g', 6);
}

// A table that shows an old state (not connected, box missing) is disabled:
// its cell colours turn grey, so a green cell no longer reads as well.
class StaleCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Enabled cells and cells without a background keep the normal styling. Otherwise the
    // background becomes the grey of equal qGray luminance: COLOR_GREEN (0, 255, 0) gives
    // (255*16)/32 = 127.
    void initStyleOption(QStyleOptionViewItem *pOption, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(pOption, index);
        if ((pOption->state & QStyle::State_Enabled)
            || pOption->backgroundBrush.style() == Qt::NoBrush)
            return;
        const int iGrey = qGray(pOption->backgroundBrush.color().rgb());
        pOption->backgroundBrush = QColor(iGrey, iGrey, iGrey);
    }
};

// Builds a read-only table with no selection and no focus. The delegate is parented to the table,
// which owns it.
QTableWidget *NewTable(QWidget *pParent, const char *name)
{
    auto *pTable = new QTableWidget(pParent);
    pTable->setObjectName(QLatin1String(name));
    pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pTable->setSelectionMode(QAbstractItemView::NoSelection);
    pTable->setFocusPolicy(Qt::NoFocus);
    pTable->setItemDelegate(new StaleCellDelegate(pTable));
    // Both headers get bold white text.
    for (QHeaderView *pHeader : { pTable->horizontalHeader(), pTable->verticalHeader() }) {
        QFont bold = pHeader->font();
        bold.setBold(true);
        pHeader->setFont(bold);
        QPalette palette = pHeader->palette();
        palette.setColor(QPalette::ButtonText, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::white);
        pHeader->setPalette(palette);
    }
    // Sized by the tab to their texts (FitColumnsToText); the window
    // scrolls sideways when the screen is too narrow, never the table.
    pTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    pTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are one font line plus 10 pixels high, so rows follow the font; HeightOfAllRows relies
    // on these fixed sizes.
    pTable->verticalHeader()->setDefaultSectionSize(pTable->fontMetrics().height() + 10);
    return pTable;
}

} // namespace

// The serial number is set before SetBox. Forcing makes the first box count even if it reports no
// change. No tables exist yet, so only the copy, the drive check and the window see it.
guiStatusConfig::guiStatusConfig(QWidget *pParent, OxBox *pBox, guiSystemDisplay *pDisplay)
    : QWidget(pParent)
    , pSystemDisplay(pDisplay)
{
    setObjectName(QStringLiteral("Status Tab"));
    if (pBox) {
        strSerialNumber = pBox->GetSerialNumber();
        SetBox(pBox, true);
    }
}

// A daemon with hundreds of boxes: the tables of a tab are made when it is
// first shown (or asked for), from the box it holds then. Its notices and
// questions never wait for them.
void guiStatusConfig::BuildTables()
{
    // The existence of pVGroup marks the tables as built, so repeated calls return at once.
    if (pVGroup)
        return;
    pVGroup = new QWidget(this);
    pVGroup->setObjectName(QStringLiteral("vgroup"));
    // The tab's own layout is created only here, so a tab that is never shown or asked has none.
    auto *pOuter = new QVBoxLayout(this);
    pOuter->setContentsMargins(0, 0, 0, 0);
    pOuter->addWidget(pVGroup);
    auto *pLayout = new QVBoxLayout(pVGroup);
    pLayout->setContentsMargins(15, 15, 15, 15);
    auto *pSpacer = new QLabel(pVGroup);
    pSpacer->setFixedHeight(5);
    pLayout->addWidget(pSpacer);
    pStatusTable = NewTable(pVGroup, "status table");
    pLayout->addWidget(pStatusTable);
    pVolumesTable = NewTable(pVGroup, "volumes table");
    pLayout->addWidget(pVolumesTable, 10);
    // The filter routes each table's resize events to eventFilter, which spreads that table's
    // spare width.
    for (QTableWidget *pTable : { pStatusTable, pVolumesTable })
        pTable->installEventFilter(this);
    FillTables();
    // Made while the tab shows: its children were shown before.
    if (isVisible())
        pVGroup->show();
}

// Both builds must run before FitColumnsToText, because it measures the texts they write.
void guiStatusConfig::FillTables()
{
    BuildStatusTable();
    BuildVolumesTable();
    FitColumnsToText();
}

void guiStatusConfig::showEvent(QShowEvent *pEvent)
{
    // Tables are built before the base handler runs, so they exist when the tab appears.
    BuildTables();
    QWidget::showEvent(pEvent);
}

QTableWidget *guiStatusConfig::GetStatusTable()
{
    // Asking for a table builds it, even on a tab that has never been shown.
    BuildTables();
    return pStatusTable;
}

QTableWidget *guiStatusConfig::GetVolumesTable()
{
    BuildTables();
    return pVolumesTable;
}

guiStatusConfig::~guiStatusConfig()
{
    DestroyBoxWindow();
}

void guiStatusConfig::ReplaceBox(OxBox *pBox, bool bForce)
{
    if (pBox)
        SetBox(pBox, bForce);
}

void guiStatusConfig::SetMissing(bool bNowMissing)
{
    // The tab is enabled only while it is neither missing nor stale; a disabled tab greys its cell
    // colours through StaleCellDelegate.
    bMissing = bNowMissing;
    setEnabled(!bMissing && !bStale);
}

void guiStatusConfig::SetStale(bool bNowStale)
{
    bStale = bNowStale;
    setEnabled(!bMissing && !bStale);
}

bool guiStatusConfig::IsPromptOpen() const
{
    // A prompt in the box window counts as well, not only prompts inside the tab.
    return guiPrompter::IsPromptOpenWithin(this)
        || (pBoxWindow && guiPrompter::IsPromptOpenWithin(pBoxWindow));
}

bool guiStatusConfig::IsLiveTab() const
{
    // False for a missing tab and for a tab the display no longer lists under this serial, such as
    // one that has been replaced.
    return !bMissing && pSystemDisplay && pSystemDisplay->FindStatusTab(strSerialNumber) == this;
}

void guiStatusConfig::SetBox(OxBox *pBox, bool bForce)
{
    if (!pBox)
        return;
    // The clone is taken even for an unchanged state, so the copy and serial always match the
    // latest box. The copy belongs to the tab alone.
    pBoxCopy.reset(pBox->Clone());
    strSerialNumber = pBoxCopy->GetSerialNumber();
    // The first state the tab or the connection sees: whatever it shows
    // going on (a rebuild) had started before, changed or not.
    const bool bFirst
        = bFirstState || (pSystemDisplay && pSystemDisplay->IsFirstStateOfConnection());
    bFirstState = false;
    // Unchanged states return early unless forced or first. An ongoing rebuild in a first state
    // must still reach CheckDrives.
    if (pBox->IsUnchanged() && !bForce && !bFirst)
        return;
    // A reconfigured box drops earlier prompts, which are checked against the new copy.
    if (pBox->IsReconfigured())
        ForgetPrompts(pBoxCopy.get());
    if (HasTables())
        FillTables();
    CheckDrives(bFirst);
    // The box window gets the caller's box, not the tab's clone.
    PassBoxToWindow(pBox);
}

guiColorTableItem *guiStatusConfig::Cell(QTableWidget *pTable, int iRow, int iColumn) const
{
    // The static_cast relies on every cell being a guiColorTableItem; both Build functions fill
    // each empty cell with one.
    return static_cast<guiColorTableItem *>(pTable->item(iRow, iColumn));
}

void guiStatusConfig::SetCellText(guiColorTableItem *pCell, const QString &text)
{
    pCell->setText(text);
    // The tooltip repeats the text so that clipped text can still be read on hover.
    pCell->setToolTip(text);
}

// Column c of both tables as wide as the widest text either shows in it,
// headers included: the two line up, no cell cuts off what it reports, and
// each table asks for that much room (the window grows or scrolls).
void guiStatusConfig::FitColumnsToText()
{
    if (!HasTables())
        return;
    // Every column starts at MIN_COLUMN_WIDTH. With a header "Drive #3" 55 pixels wide plus 12
    // padding (67), the column stays at 70.
    aiColumnWidths.fill(
        MIN_COLUMN_WIDTH, qMax(pStatusTable->columnCount(), pVolumesTable->columnCount()));
    for (const QTableWidget *pTable : { pStatusTable, pVolumesTable }) {
        const QFontMetrics cellMetrics(pTable->font());
        const QFontMetrics headerMetrics(pTable->horizontalHeader()->font());
        for (int c = 0; c < pTable->columnCount(); ++c) {
            // Column c is shared by both tables, so it ends as wide as the widest text in either
            // table.
            int &iWidth = aiColumnWidths[c];
            if (const QTableWidgetItem *pHeader = pTable->horizontalHeaderItem(c))
                iWidth
                    = qMax(iWidth, headerMetrics.horizontalAdvance(pHeader->text()) + CELL_PADDING);
            for (int r = 0; r < pTable->rowCount(); ++r) {
                if (const QTableWidgetItem *pItem = pTable->item(r, c))
                    iWidth
                        = qMax(iWidth, cellMetrics.horizontalAdvance(pItem->text()) + CELL_PADDING);
            }
        }
    }
    // Giving both vertical headers the larger width makes the columns of the two tables start at
    // the same x.
    const int iHeaderWidth = qMax(pStatusTable->verticalHeader()->sizeHint().width(),
        pVolumesTable->verticalHeader()->sizeHint().width());
    for (QTableWidget *pTable : { pStatusTable, pVolumesTable }) {
        int iColumns = 0;
        for (int c = 0; c < pTable->columnCount(); ++c)
            iColumns += aiColumnWidths.at(c);
        pTable->verticalHeader()->setFixedWidth(iHeaderWidth);
        // Example: a header 90 wide, six columns of 70 and a frame of 1 give a minimum width of 90
        // + 420 + 2 = 512.
        pTable->setMinimumWidth(iHeaderWidth + iColumns + 2 * pTable->frameWidth());
        SpreadColumns(pTable);
    }
}

// Room to spare goes to the columns evenly. The room is taken from the
// table's own width: its viewport follows only once the table has laid
// itself out, which a section resized here may start.
void guiStatusConfig::SpreadColumns(QTableWidget *pTable)
{
    // Clamping keeps the loop inside aiColumnWidths. With no columns the loops do not run, so the
    // divisions below never divide by zero.
    const int iColumns = qMin(pTable->columnCount(), int(aiColumnWidths.size()));
    int iNeeded = 0;
    for (int c = 0; c < iColumns; ++c)
        iNeeded += aiColumnWidths.at(c);
    // The room is the contents width minus the vertical header, and minus the vertical scroll bar
    // when it shows.
    int iRoom = pTable->contentsRect().width() - pTable->verticalHeader()->width();
    if (pTable->verticalScrollBar()->isVisible())
        iRoom -= pTable->verticalScrollBar()->width();
    const int iSpare = qMax(0, iRoom - iNeeded);
    QHeaderView *pColumns = pTable->horizontalHeader();
    for (int c = 0; c < iColumns; ++c) {
        // Each column gets the difference of two running shares, so the remainder is not lost. For
        // 10 spare pixels over three columns: 3, 6−3 = 3 and 10−6 = 4, which total 10.
        const int iSize
            = aiColumnWidths.at(c) + iSpare * (c + 1) / iColumns - iSpare * c / iColumns;
        // Sections are resized only when their size differs, so no needless relayout is started.
        if (pColumns->sectionSize(c) != iSize)
            pColumns->resizeSection(c, iSize);
    }
}

bool guiStatusConfig::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    // Only resizes of the two tables matter. The event is passed on and never consumed.
    if (pEvent->type() == QEvent::Resize) {
        for (QTableWidget *pTable : { pStatusTable, pVolumesTable }) {
            if (pWatched == pTable)
                SpreadColumns(pTable);
        }
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

// ---- status table --------------------------------------------------------------------

void guiStatusConfig::BuildStatusTable()
{
    if (!pBoxCopy)
        return;
    // There are two fixed columns, Temp and Fan Speed, then one column per drive; for example, 4
    // drives give 6 columns up to "Drive #3". Labels are rewritten only when the count changes.
    const int iColumns = int(pBoxCopy->GetNumDrives()) + 2;
    if (pStatusTable->columnCount() != iColumns) {
        pStatusTable->setColumnCount(iColumns);
        QStringList labels { tr("Temp"), tr("Fan Speed") };
        for (int n = 0; n + 2 < iColumns; ++n)
            labels << tr("Drive #") + QString::number(n);
        pStatusTable->setHorizontalHeaderLabels(labels);
    }
    // The row count is fixed at three, so its height is fitted only when the rows are first set.
    if (pStatusTable->rowCount() != 3) {
        pStatusTable->setRowCount(3);
        pStatusTable->setVerticalHeaderLabels(
            { tr("Box Status"), tr("Drive S/N"), tr("Exp.  S/N") });
        FitStatusTableHeight();
    }
    // Existing items are kept; only empty cells get a new guiColorTableItem, which Cell's cast
    // requires.
    for (int r = 0; r < pStatusTable->rowCount(); ++r)
        for (int c = 0; c < pStatusTable->columnCount(); ++c)
            if (!pStatusTable->item(r, c))
                pStatusTable->setItem(r, c, new guiColorTableItem);
    UpdateStatusTable();
}

int guiStatusConfig::HeightOfAllRows(const QTableWidget *pTable)
{
    // Example: a header of 24, a frame of 1 and three rows of 26 give 24 + 2 + 78 = 104.
    int iHeight = pTable->horizontalHeader()->sizeHint().height() + 2 * pTable->frameWidth();
    for (int r = 0; r < pTable->rowCount(); ++r)
        iHeight += pTable->verticalHeader()->sectionSize(r);
    return iHeight;
}

void guiStatusConfig::FitStatusTableHeight()
{
    // Three rows and the header, without a scroll bar, whatever the font.
    pStatusTable->setFixedHeight(HeightOfAllRows(pStatusTable));
    pStatusTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void guiStatusConfig::UpdateStatusTable()
{
    // Does nothing before the tables are built or before the status table has its three rows.
    if (!pBoxCopy || !pStatusTable || pStatusTable->rowCount() < 3)
        return;
    const int iTemperature = pBoxCopy->GetTemperature();
    guiColorTableItem *pTemp = Cell(pStatusTable, 0, 0);
    // Below 40 is green, 40 to 44 yellow, and 45 and up red.
    pTemp->SetBackgroundColor(iTemperature < 40 ? COLOR_GREEN
            : iTemperature < 45                 ? COLOR_YELLOW
                                                : COLOR_RED);
    // Adding 0.5 before truncating rounds the result: 41 C gives 105.8 + 0.5, which truncates to
    // 106 F.
    const int iFahrenheit = int(iTemperature * 9.0 / 5.0 + 32.0 + 0.5);
    SetCellText(pTemp,
        QString::number(iTemperature) + QStringLiteral(" C / ") + QString::number(iFahrenheit)
            + QStringLiteral(" F"));

    const bool bSystemOK = pBoxCopy->GetSystemFanSpeedOK();
    const bool bPowerOK = pBoxCopy->GetPowerSupplyFanSpeedOK();
    guiColorTableItem *pFans = Cell(pStatusTable, 0, 1);
    // The named colour "green" is (0, 128, 0), darker than COLOR_GREEN. On red, the text names the
    // failing fans: "PS" when only the power-supply fan is failing, "System" when only the system
    // fan is, and both when both are.
    if (bSystemOK && bPowerOK) {
        SetCellText(pFans, QStringLiteral("System + PS"));
        pFans->SetBackgroundColor(QColor(QStringLiteral("green")));
    } else {
        SetCellText(pFans,
            bSystemOK      ? QStringLiteral("PS")
                : bPowerOK ? QStringLiteral("System")
                           : QStringLiteral("System + PS"));
        pFans->SetBackgroundColor(QColor(QStringLiteral("red")));
    }

    // Clamped so that no drive column beyond the table's own columns is asked for.
    const int iDrives = qMin(int(pBoxCopy->GetNumDrives()), pStatusTable->columnCount() - 2);
    for (int n = 0; n < iDrives; ++n) {
        OxPhysDrive *pDrive = pBoxCopy->GetDrive(n);
        guiColorTableItem *pState = Cell(pStatusTable, 0, n + 2);
        // An unknown drive leaves its serial cells as they were.
        if (!pDrive) {
            SetCellText(pState, tr("Unknown"));
            pState->ClearBackgroundColor();
            continue;
        }
        SetCellText(Cell(pStatusTable, 1, n + 2), pDrive->GetSerialNumber().trimmed());
        SetCellText(Cell(pStatusTable, 2, n + 2), pDrive->GetExpectedSerialNumber().trimmed());
        WriteDriveState(pState, pDrive);
    }
}

void guiStatusConfig::WriteDriveState(guiColorTableItem *pCell, OxPhysDrive *pDrive)
{
    // Example: a rebuild progress of 37.6 shows "Rebuilding --38%". Both unplugged states read
    // "Unplugged" and differ only in colour, grey or red.
    switch (GetDriveState(pDrive)) {
    case DRIVE_NORMAL:
        SetCellText(pCell, tr("Normal"));
        pCell->SetBackgroundColor(COLOR_GREEN);
        break;
    case DRIVE_REBUILDING:
        SetCellText(pCell,
            tr("Rebuilding --") + QString::number(int(pDrive->GetRebuildProgress() + 0.5))
                + QLatin1Char('%'));
        pCell->SetBackgroundColor(COLOR_REBUILDING);
        break;
    case DRIVE_UNPLUGGED:
        SetCellText(pCell, tr("Unplugged"));
        pCell->SetBackgroundColor(COLOR_UNPLUGGED);
        break;
    case DRIVE_UNPLUGGED_NEEDS_REBUILD:
        SetCellText(pCell, tr("Unplugged"));
        pCell->SetBackgroundColor(COLOR_RED);
        break;
    case DRIVE_NEEDS_REBUILD:
        SetCellText(pCell, tr("Needs Rebuild"));
        pCell->SetBackgroundColor(COLOR_RED);
        break;
    case DRIVE_WRONG_SLOT:
        SetCellText(pCell, tr("Wrong slot"));
        pCell->SetBackgroundColor(COLOR_WRONG_SLOT);
        break;
    case DRIVE_NEW:
        SetCellText(pCell, tr("New Drive"));
        pCell->SetBackgroundColor(COLOR_NEW);
        break;
    }
}

guiStatusConfig::DriveState guiStatusConfig::GetDriveState(const OxPhysDrive *pDrive)
{
    const QString serial = pDrive->GetSerialNumber();
    const QString expected = pDrive->GetExpectedSerialNumber();
    // A serial mismatch outranks partition state. Both serials must be present and differ. The
    // drive itself never matches in the loop, because its own expected serial differs from its
    // serial.
    if (!serial.isEmpty() && !expected.isEmpty() && serial != expected) {
        const OxBox *pBox = pDrive->GetBox();
        if (!pBox)
            return DRIVE_NEW;
        for (unsigned n = 0; n < pBox->GetNumDrives(); ++n) {
            const OxPhysDrive *pOther = pBox->GetDrive(int(n));
            if (pOther && pOther->GetExpectedSerialNumber() == serial)
                return DRIVE_WRONG_SLOT;
        }
        return DRIVE_NEW;
    }
    bool bFailed = false;
    // A rebuilding partition returns at once, so it outranks a failed one. A failed partition only
    // counts once every partition has been seen.
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        const int iStatus = pDrive->GetPartitionAt(int(i))->GetStatus();
        if (iStatus == OxPhysPartition::STATUS_REBUILDING)
            return DRIVE_REBUILDING;
        if (iStatus == OxPhysPartition::STATUS_FAILED)
            bFailed = true;
    }
    if (bFailed)
        return pDrive->IsPluggedIn() ? DRIVE_NEEDS_REBUILD : DRIVE_UNPLUGGED_NEEDS_REBUILD;
    return pDrive->IsPluggedIn() ? DRIVE_NORMAL : DRIVE_UNPLUGGED;
}

// ---- volumes table ------------------------------------------------------------------

void guiStatusConfig::BuildVolumesTable()
{
    if (!pBoxCopy)
        return;
    // Two fixed columns, Policy and Total, then one column per drive. Row 0 holds drive
    // capacities. Row 1 has an empty label and no text is written to it, so it stays a blank row
    // above the Volume #k rows.
    const int iColumns = int(pBoxCopy->GetNumDrives()) + 2;
    const int iRows = int(pBoxCopy->GetNumLogicalVolumes()) + 2;
    if (pVolumesTable->columnCount() != iColumns) {
        pVolumesTable->setColumnCount(iColumns);
        QStringList labels { tr("Policy"), tr("Total") };
        for (int n = 0; n + 2 < iColumns; ++n)
            labels << tr("Drive #") + QString::number(n);
        pVolumesTable->setHorizontalHeaderLabels(labels);
    }
    if (pVolumesTable->rowCount() != iRows) {
        pVolumesTable->setRowCount(iRows);
        QStringList labels { tr("Capacity"), QString() };
        for (int k = 0; k + 2 < iRows; ++k)
            labels << tr("Volume #") + QString::number(k);
        pVolumesTable->setVerticalHeaderLabels(labels);
        // Every volume in sight: the window grows to it where the screen
        // allows, and scrolls otherwise.
        pVolumesTable->setMinimumHeight(HeightOfAllRows(pVolumesTable));
    }
    for (int r = 0; r < pVolumesTable->rowCount(); ++r)
        for (int c = 0; c < pVolumesTable->columnCount(); ++c)
            if (!pVolumesTable->item(r, c))
                pVolumesTable->setItem(r, c, new guiColorTableItem);
    UpdateVolumesTable();
}

void guiStatusConfig::UpdateVolumesTable()
{
    if (!pBoxCopy || !pVolumesTable)
        return;
    // A null drive leaves its capacity cell untouched.
    const int iDrives = qMin(int(pBoxCopy->GetNumDrives()), pVolumesTable->columnCount() - 2);
    for (int n = 0; n < iDrives; ++n) {
        if (const OxPhysDrive *pDrive = pBoxCopy->GetDrive(n))
            SetCellText(Cell(pVolumesTable, 0, n + 2),
                GBText(pDrive->GetCapacity()) + QStringLiteral(" GB"));
    }
    // A local OxPolicy turns each volume's mode into its display name.
    OxPolicy policy;
    const int iVolumes = qMin(int(pBoxCopy->GetNumLogicalVolumes()), pVolumesTable->rowCount() - 2);
    for (int k = 0; k < iVolumes; ++k) {
        const OxLogicalVolume *pVolume = pBoxCopy->GetLogicalVolumeAt(k);
        if (!pVolume)
            continue;
        const int iRow = k + 2;
        SetCellText(
            Cell(pVolumesTable, iRow, 0), policy.GetModeName(policy.GetVolumeMode(pVolume)));
        SetCellText(
            Cell(pVolumesTable, iRow, 1), GBText(pVolume->GetCapacity()) + QStringLiteral(" GB"));
        for (int n = 0; n < iDrives; ++n) {
            const OxPhysDrive *pDrive = pBoxCopy->GetDrive(n);
            guiColorTableItem *pCell = Cell(pVolumesTable, iRow, n + 2);
            // A drive that is absent counts as holding no share.
            const quint64 uiShare = pDrive ? pVolume->GetCapacityOnDrive(pDrive) : 0;
            // A share shows the volume colour keyed by the volume id. Otherwise, this volume's hot
            // spare with a nonzero hot-spare capacity shows "(HS)" in a colour keyed by row index
            // k. Any other cell is cleared of text and colour so that nothing from an earlier
            // state remains.
            if (uiShare != 0) {
                SetCellText(pCell, GBText(uiShare) + QStringLiteral(" GB "));
                pCell->SetBackgroundColor(
                    guiSystemDisplay::GetVolumeColor(pBoxCopy->GetId(), pVolume->GetId()));
            } else if (pDrive && pVolume->GetHotSpareDrive() == pDrive
                && pDrive->GetHotSpareCapacity() != 0) {
                SetCellText(
                    pCell, GBText(pDrive->GetHotSpareCapacity()) + QStringLiteral(" GB (HS)"));
                pCell->SetBackgroundColor(guiSystemDisplay::GetHotSpareColor(pBoxCopy->GetId(), k));
            } else {
                SetCellText(pCell, QString());
                pCell->ClearBackgroundColor();
            }
        }
    }
}
