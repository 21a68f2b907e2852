/*
 * Shows one drive of the box as a column: a painted bar of its partitions, Hot Spare and Use
 * boxes, a slider with a numeric field for this drive's share of a volume, and capacity and volume
 * labels. The editor drives it through SetMode, ShowVolume, EditVolume, EndEdit and SetVolumeSize.
 * The column reports back through its UseDriveChanged and SliderChanged signals. pEditedVolume is
 * set only between EditVolume and EndEdit or ShowVolume, and it lets SetVolumeSize count that
 * volume's existing share as available space. bEmitSliderChange separates the user's slider moves
 * from moves made by the program.
 */
#include "guiDriveDisplay.h"

#include "guiPrompter.h"
#include "guiSystemDisplay.h"

#include "OxBox.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxPolicy.h"
#include "OxSizes.h"
#include "ProductInfo.h"

#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {
const QColor BAR_BACKGROUND(226, 231, 255);
const QColor UNPLUGGED_GREY(208, 208, 208);

// Sizes are shown with up to six significant digits.
QString GBText(quint64 sectors)
{
    return QString::number(SectorsToGB(sectors), 'g', 6);
}

// QSlider works in int, so a chunk count too large for int is capped at INT_MAX instead of
// wrapping.
int ChunksOf(quint64 sectors)
{
    return int(std::min<quint64>(SectorsToChunks(sectors), quint64(INT_MAX)));
}

bool IsHotSparePartition(const OxPhysPartition *pPartition)
{
    return pPartition->GetType() == OxObject::TYPE_HOT_SPARE_PARTITION;
}
} // namespace

guiDriveDisplay::guiDriveDisplay(QWidget *parent, OxPhysDrive *pDrive,
                                 guiSystemDisplay *pSystemDisplay)
    : QFrame(parent), pDrive(pDrive), pSystemDisplay(pSystemDisplay)
{
    setObjectName(QStringLiteral("Drive Display"));
    setFrameStyle(QFrame::Box | QFrame::Sunken);
    // The controls are reset after all widgets exist, because ResetControls touches every one of
    // them.
    BuildColumn();
    ResetControls(false);
    resize(100, 200);
}

guiDriveDisplay::~guiDriveDisplay() = default;

void guiDriveDisplay::BuildColumn()
{
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setSpacing(5);
    pLayout->setContentsMargins(3, 3, 3, 3);

    pTitle = new QLabel(pDrive ? tr("Drive ") + QString::number(pDrive->GetId()) : tr("Unknown"),
                        this);
    pTitle->setMaximumHeight(pTitle->sizeHint().height());
    pLayout->addWidget(pTitle);

    pDriveDisplay = new QWidget(this);
    pDriveDisplay->setObjectName(QStringLiteral("drive"));
    // The bar paints every pixel itself.
    pDriveDisplay->setAttribute(Qt::WA_OpaquePaintEvent);
    // The filter lets this class paint the bar in eventFilter without a widget subclass.
    pDriveDisplay->installEventFilter(this);
    pLayout->addWidget(pDriveDisplay, 1);

    pHotSpareButton = new QCheckBox(tr("Hot Spare"), this);
    pHotSpareButton->setObjectName(QStringLiteral("Hot Spare"));
    pHotSpareButton->setEnabled(false);
    connect(pHotSpareButton, &QCheckBox::toggled, this, &guiDriveDisplay::HotSpareChangedSlot);
    pLayout->addWidget(pHotSpareButton);

    pUseButton = new QCheckBox(tr("Use      "), this);
    pUseButton->setObjectName(QStringLiteral("Use"));
    pUseButton->setEnabled(false);
    connect(pUseButton, &QCheckBox::toggled, this, &guiDriveDisplay::UseButtonChangedSlot);
    pLayout->addWidget(pUseButton);

    pSlider = new QSlider(Qt::Horizontal, this);
    pSlider->setObjectName(QStringLiteral("Slider"));
    pSlider->setMinimum(0);
    // The slider is in chunks, and its maximum is the drive's free capacity.
    pSlider->setMaximum(ChunksOf(GetFreeCapacity()));
    pSlider->setSingleStep(1);
    pSlider->setPageStep(1);
    pSlider->setToolTip(tr("Click for minor changes"));
    pSlider->setEnabled(false);
    pSlider->setMaximumHeight(pSlider->sizeHint().height());
    connect(pSlider, &QSlider::valueChanged, this, &guiDriveDisplay::SliderValueChangedSlot);
    pLayout->addWidget(pSlider);

    pSliderNum = new QLineEdit(QStringLiteral("0"), this);
    pSliderNum->setObjectName(QStringLiteral("slider num"));
    // The validator accepts whole numbers up to the free chunk count.
    pValidator = new QIntValidator(0, ChunksOf(GetFreeCapacity()), pSliderNum);
    pSliderNum->setValidator(pValidator);
    pSliderNum->setEnabled(false);
    pSliderNum->setMaximumHeight(pSliderNum->sizeHint().height());
    connect(pSliderNum, &QLineEdit::textChanged, this, &guiDriveDisplay::SliderNumChanged);
    // Leaving the field must also end what the validator let stand.
    pSliderNum->installEventFilter(this);
    pLayout->addWidget(pSliderNum);

    pCapacityLabel = new QLabel(this);
    pCapacityLabel->setObjectName(QStringLiteral("capacity"));
    pVolumeSize = new QLabel(this);
    pVolumeSize->setObjectName(QStringLiteral("volume size"));
    // Both labels are sized with "0" in them, so their height is fixed before real text arrives.
    for (QLabel *pLabel : {pCapacityLabel, pVolumeSize}) {
        pLabel->setFrameStyle(QFrame::Box | QFrame::Sunken);
        pLabel->setText(QStringLiteral("0"));
        pLabel->setMaximumHeight(pLabel->sizeHint().height() + 5);
        pLabel->setTextFormat(Qt::PlainText);
        pLayout->addWidget(pLabel);
    }
    // The volume label starts empty, and UpdateCapacityLabel fills the capacity label from the
    // drive.
    pVolumeSize->clear();
    UpdateCapacityLabel();
}

int guiDriveDisplay::GetDriveId() const
{
    // With no drive attached, the id is -1, the same value GetHotSpareDrive uses for "none".
    return pDrive ? pDrive->GetId() : -1;
}

quint64 guiDriveDisplay::GetFreeCapacity() const
{
    // With no drive attached, there is no free space, so every request is clamped to 0.
    return pDrive ? pDrive->GetFreeCapacity(false) : 0;
}

bool guiDriveDisplay::IsUsed() const
{
    return pUseButton->isChecked();
}

void guiDriveDisplay::SetUsed(bool bUse)
{
    pUseButton->setChecked(bUse);
}

bool guiDriveDisplay::IsHotSpare() const
{
    return pHotSpareButton->isChecked();
}

void guiDriveDisplay::SetHotSpare(bool bHotSpare)
{
    pHotSpareButton->setChecked(bHotSpare);
}

void guiDriveDisplay::UpdateCapacityLabel()
{
    QString size = QStringLiteral("0");
    // JBOD uses a whole drive, so it shows the drive's actual capacity; other modes show
    // GetCapacity.
    if (pDrive)
        size = GBText(iMode == OxPolicy::MODE_JBOD ? pDrive->GetActualCapacity()
                                                     : pDrive->GetCapacity());
    pCapacityLabel->setText(tr("Cap. = ") + size + QStringLiteral(" GB"));
}

void guiDriveDisplay::SetDrive(OxPhysDrive *pNewDrive)
{
    pDrive = pNewDrive;
    pTitle->setText(pDrive ? tr("Drive ") + QString::number(pDrive->GetId()) : tr("Unknown"));
    // The slider range follows the new drive's free capacity; the slider value is left to the
    // later calls.
    pSlider->setMaximum(ChunksOf(GetFreeCapacity()));
    UpdateCapacityLabel();
}

void guiDriveDisplay::Refresh()
{
    if (!pDrive)
        return;
    // The slider range is recomputed because a new volume may have changed the drive's free space.
    pSlider->setMaximum(ChunksOf(GetFreeCapacity()));
    pVolumeSize->clear();
    UpdateCapacityLabel();
    pDriveDisplay->update();
}

void guiDriveDisplay::ResetControls(bool bEnableUse)
{
    pHotSpareButton->setChecked(false); // re-enables Use, so first
    pUseButton->setChecked(false);
    MoveSliderByProgram(0);
    pUseButton->setEnabled(bEnableUse);
    pSlider->setEnabled(false);
    pSliderNum->setEnabled(false);
    pVolumeSize->clear();
    // When Use stays disabled, the Hot Spare box is disabled too, unless the mode check below
    // enables it again.
    if (!bEnableUse)
        pHotSpareButton->setEnabled(false);
    OxPolicy policy;
    // A negative mode means no mode has been set yet. Otherwise a mode that allows a hot spare
    // keeps the box available.
    if (iMode >= 0 && policy.AllowsHotSpare(iMode))
        pHotSpareButton->setEnabled(true);
}

void guiDriveDisplay::SetMode(int mode)
{
    OxPolicy policy;
    // An unplugged drive, or a missing one, can be neither used nor a hot spare.
    const bool bPlugged = pDrive && pDrive->IsPluggedIn();
    pHotSpareButton->setEnabled(policy.AllowsHotSpare(mode) && bPlugged);
    pUseButton->setEnabled(bPlugged);
    iMode = mode;
    // The free capacity is offered first; this has an effect only when Use is already ticked.
    SetVolumeSize(GetFreeCapacity());
    if (mode == OxPolicy::MODE_JBOD) {
        CheckWholeDrive();
    } else {
        pSlider->setEnabled(true);
        pSliderNum->setEnabled(true);
        pSliderNum->setReadOnly(false);
    }
    UpdateCapacityLabel();
}

void guiDriveDisplay::CheckWholeDrive()
{
    // The check applies only to a ticked Use box.
    if (!pDrive || !pUseButton->isChecked())
        return;
    // A drive without partitions is given whole. The slider is disabled, and the read-only field
    // holds the drive's actual capacity in GB, which GetVolumeSize reads back.
    if (pDrive->GetNumPartitions() == 0) {
        pSlider->setEnabled(false);
        pSliderNum->setReadOnly(true);
        pSliderNum->setText(GBText(pDrive->GetActualCapacity()));
        return;
    }
    guiPrompter::Instance()->Warning(
        this, ProductInfo::GetProductName(),
        tr("This mode requires that the entire drive be "
           " available to\n create a new partition, but this"
           " drive already has a partition.\n  Thus, this drive"
           " cannot be used for this mode."));
    // Unticking runs UseButtonChangedSlot(false), which clears the slider and reports the drive as
    // unused.
    pUseButton->setChecked(false);
}

void guiDriveDisplay::MoveSliderByProgram(int iChunks)
{
    // The value is clamped to the slider's range. For example, 500 chunks on a slider with a
    // maximum of 400 becomes 400, and an unchanged value returns early.
    const int target = std::clamp(iChunks, pSlider->minimum(), pSlider->maximum());
    if (target == pSlider->value())
        return;
    // While the flag is false, valueChanged still updates the field but SliderChanged is not sent,
    // so the editor does not re-equalize its own moves.
    bEmitSliderChange = false;
    pSlider->setValue(target);
    bEmitSliderChange = true;
}

void guiDriveDisplay::UseButtonChangedSlot(bool bChecked)
{
    if (!pDrive)
        return;
    if (bChecked) {
        // A drive already holds two volumes and the edited volume has no share on it. The limit
        // refuses the tick.
        if (pEditedVolume && pEditedVolume->GetCapacityOnDrive(pDrive) == 0
            && pDrive->GetNumLogicalVolumes() >= 2) {
            guiPrompter::Instance()->Ask(
                this, QMessageBox::Information, ProductInfo::GetProductName(),
                tr("Maximum number of volumes, which is %1 per drive, has been reached.").arg(2),
                {tr("OK")});
            // The nested call to this slot with false has already cleared the slider and emitted
            // UseDriveChanged(false), so nothing more is reported here.
            pUseButton->setChecked(false); // reports the drive as unused
            MoveSliderByProgram(0);
            pSlider->setEnabled(false);
            pSliderNum->setEnabled(false);
            return;
        }
        // A newly ticked drive starts with all the free space it can offer, including the edited
        // volume's old share.
        SetVolumeSize(GetFreeCapacity());
        // CheckWholeDrive may refuse the drive by unticking it, and that refusal has already been
        // reported.
        if (iMode == OxPolicy::MODE_JBOD) {
            CheckWholeDrive();
            if (!pUseButton->isChecked())
                return; // refused: the unchecking already reported it
            // In JBOD a used drive cannot also be the hot spare.
            pHotSpareButton->setEnabled(false);
        } else if (iMode != OxPolicy::MODE_NONE && iMode != OxPolicy::MODE_UNKNOWN) {
            pSlider->setEnabled(true);
            pSliderNum->setEnabled(true);
            pSliderNum->setReadOnly(false);
            pHotSpareButton->setEnabled(false);
        }
    } else {
        MoveSliderByProgram(0);
        pSlider->setEnabled(false);
        pSliderNum->setEnabled(false);
    }
    // The drive id is sent, not the slot; the editor uses it as the column index.
    Q_EMIT UseDriveChanged(quint32(pDrive->GetId()), bChecked);
}

void guiDriveDisplay::SliderValueChangedSlot(int iValue)
{
    if (!pDrive)
        return;
    // In JBOD the field holds the whole drive size, so the slider's value must not overwrite it.
    if (iMode != OxPolicy::MODE_JBOD)
        pSliderNum->setText(QString::number(iValue / 2.0, 'g', 6));
    // Only moves made by the user reach the editor.
    if (bEmitSliderChange)
        Q_EMIT SliderChanged(quint32(pDrive->GetId()), iValue);
}

void guiDriveDisplay::SliderNumChanged(const QString &text)
{
    bool bOk = false;
    // The field counts one unit for every two slider steps. Typing 7.5 moves the slider to 15, and
    // QSlider clamps the result to its range.
    const double gb = text.toDouble(&bOk);
    if (bOk) {
        // If the value changes, valueChanged rewrites the field through SliderValueChangedSlot.
        // The rewritten text parses to the same value, so the exchange stops after one round.
        pSlider->setValue(int(gb * 2));
        return;
    }
    // The user may be half-way through typing; only junk is replaced.
    if (text.isEmpty())
        return;
    // Text that does not parse is replaced by the slider's current value.
    pSliderNum->setText(QString::number(pSlider->value() / 2.0, 'g', 6));
}

void guiDriveDisplay::HotSpareChangedSlot(bool bChecked)
{
    // A hot spare cannot also carry the volume, so ticking it clears and locks Use.
    if (bChecked) {
        pUseButton->setChecked(false);
        pUseButton->setEnabled(false);
    } else {
        pUseButton->setEnabled(true);
    }
}

quint64 guiDriveDisplay::SetVolumeSize(quint64 requested)
{
    if (!pDrive || !pUseButton->isChecked())
        return 0;
    // While editing, the edited volume's own share on this drive counts as available, since
    // rebuilding the volume frees that share first.
    quint64 available = GetFreeCapacity();
    if (pEditedVolume)
        available += pEditedVolume->GetCapacityOnDrive(pDrive);
    // For example, with 10 free and a share of 30, a request of 50 gives 40, and 40 is returned.
    const quint64 size = std::min(requested, available);
    // The slider keeps whole chunks only. The returned value is the unrounded size that
    // EqualizeSizes compares.
    MoveSliderByProgram(ChunksOf(size));
    return size;
}

quint64 guiDriveDisplay::GetVolumeSize() const
{
    if (!pUseButton->isChecked())
        return 0;
    // JBOD takes the size from the field in GB, as CheckWholeDrive wrote it. If the text does not
    // parse, the slider value is used instead.
    if (iMode == OxPolicy::MODE_JBOD) {
        bool bOk = false;
        const double gb = pSliderNum->text().toDouble(&bOk);
        if (bOk)
            return GBToSectors(gb);
    }
    return ChunksToSectors(quint64(pSlider->value()));
}

QString guiDriveDisplay::VolumeText(const OxLogicalVolume *pVolume) const
{
    // A share on this drive is shown first, and the hot-spare text only when there is none. A
    // drive with neither gets an empty text.
    const quint64 share = pVolume->GetCapacityOnDrive(pDrive);
    if (share != 0)
        return tr("Vol") + QStringLiteral(" #") + QString::number(pVolume->GetId())
            + QStringLiteral(" = ") + GBText(share) + QStringLiteral(" GB");
    if (pVolume->GetHotSpareDrive() == pDrive)
        return QStringLiteral("HS = ") + GBText(pDrive->GetHotSpareCapacity())
            + QStringLiteral(" GB");
    return QString();
}

void guiDriveDisplay::ShowVolume(OxLogicalVolume *pVolume)
{
    if (!pDrive)
        return;
    // Unchecking runs the editor's reset, so the label comes after it.
    pEditedVolume = nullptr;
    pHotSpareButton->setChecked(false); // re-enables Use, so first
    pUseButton->setChecked(false);
    // Viewing a volume is display-only; editing it needs EditVolume.
    pUseButton->setEnabled(false);
    pHotSpareButton->setEnabled(false);
    const QString text = pVolume ? VolumeText(pVolume) : QString();
    pVolumeSize->setText(text);
    // Without any text for this drive, the slider and field go back to zero so they cannot show an
    // old share.
    if (text.isEmpty()) {
        MoveSliderByProgram(0);
        pSliderNum->setText(QStringLiteral("0"));
    }
    pSlider->setEnabled(false);
    pSliderNum->setEnabled(false);
}

void guiDriveDisplay::EditVolume(OxLogicalVolume *pVolume)
{
    if (!pDrive || !pVolume)
        return;
    pEditedVolume = pVolume;
    OxPolicy policy;
    const quint64 share = pVolume->GetCapacityOnDrive(pDrive);
    if (share != 0) {
        // The maximum first, so the share fits and the Use slot keeps it.
        pSlider->setMaximum(ChunksOf(GetFreeCapacity() + share));
        pUseButton->setEnabled(true);
        pUseButton->setChecked(true);
        MoveSliderByProgram(ChunksOf(share));
        pSlider->setEnabled(true);
        pSliderNum->setText(GBText(share));
        pSliderNum->setEnabled(true);
        pVolumeSize->setText(VolumeText(pVolume));
    } else if (pVolume->GetHotSpareDrive() == pDrive) {
        pHotSpareButton->setEnabled(true);
        pHotSpareButton->setChecked(true);
        pVolumeSize->setText(VolumeText(pVolume));
    } else {
        // On a drive the volume does not touch, Use is offered for any real mode, and Hot Spare
        // only where the mode allows one.
        const int mode = policy.GetVolumeMode(pVolume);
        pUseButton->setEnabled(mode != OxPolicy::MODE_NONE && mode != OxPolicy::MODE_UNKNOWN);
        pHotSpareButton->setEnabled(policy.AllowsHotSpare(mode));
    }
}

void guiDriveDisplay::EndEdit()
{
    if (!pDrive)
        return;
    // The edited volume is cleared before the reset. Otherwise SetVolumeSize would still count its
    // share as available.
    pEditedVolume = nullptr;
    ResetControls(false);
    pDriveDisplay->update();
}

void guiDriveDisplay::HideVolumeControls()
{
    for (QWidget *pWidget : std::initializer_list<QWidget *>{
             pHotSpareButton, pUseButton, pSlider, pSliderNum, pVolumeSize})
        pWidget->hide();
}

void guiDriveDisplay::ShowVolumeControls()
{
    for (QWidget *pWidget : std::initializer_list<QWidget *>{
             pHotSpareButton, pUseButton, pSlider, pSliderNum, pVolumeSize})
        pWidget->show();
}

int guiDriveDisplay::GetVolumeControlsHeight() const
{
    // The total is the sum of the five controls' size hints plus a fixed 20 pixels.
    int height = 20;
    for (const QWidget *pWidget : std::initializer_list<const QWidget *>{
             pHotSpareButton, pUseButton, pSlider, pSliderNum, pVolumeSize})
        height += pWidget->sizeHint().height();
    return height;
}

// Editing ended: the field shows the size the slider holds, so a field left
// empty, or past the slider's end, never hides what the volume gets.
void guiDriveDisplay::EndNumberEdit()
{
    // A JBOD field, or a read-only one, holds the whole drive size and not the slider's value, so
    // it is left alone.
    if (iMode == OxPolicy::MODE_JBOD || pSliderNum->isReadOnly())
        return;
    const QString text = QString::number(pSlider->value() / 2.0, 'g', 6);
    if (pSliderNum->text() != text)
        pSliderNum->setText(text);
}

bool guiDriveDisplay::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    // The bar is painted entirely here, so returning true keeps the default paint from running.
    if (pWatched == pDriveDisplay && pEvent->type() == QEvent::Paint) {
        QPainter painter(pDriveDisplay);
        DrawDrive(painter, pDriveDisplay->width(), pDriveDisplay->height());
        return true;
    }
    if (pWatched == pSliderNum) {
        // Both focus loss and Return or Enter tidy the field. The event is still passed on, so the
        // line edit handles it as usual.
        if (pEvent->type() == QEvent::FocusOut)
            EndNumberEdit();
        else if (pEvent->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(pEvent)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                EndNumberEdit();
        }
    }
    return QFrame::eventFilter(pWatched, pEvent);
}

void guiDriveDisplay::DrawLabel(QPainter &painter, int iTop, int iHeight, const QString &first,
                                const QString &second, bool bHotSpare) const
{
    // A slice too short for text gets no label.
    if (iHeight <= MIN_LABEL_HEIGHT)
        return;
    const int middle = iTop + iHeight / 2;
    // A medium slice gets a single line, which holds the volume name. A hot spare's one-line label
    // is left out.
    if (iHeight < TWO_LINE_HEIGHT) {
        if (!bHotSpare)
            painter.drawText(5, middle, first);
        return;
    }
    // A tall slice gets two lines, 7 pixels above and below its middle.
    painter.drawText(5, middle - 7, first);
    painter.drawText(5, middle + 7, second);
}

void guiDriveDisplay::DrawDrive(QPainter &painter, int iWidth, int iHeight) const
{
    // The colours are class-level: the bar needs no main window to draw.
    painter.fillRect(0, 0, iWidth, iHeight, BAR_BACKGROUND);
    painter.setPen(Qt::black);
    if (!pDrive) {
        painter.drawText(5, iHeight / 2, tr("Unknown"));
        return;
    }
    const quint64 capacity = pDrive->GetCapacity();
    // A drive reporting zero capacity is drawn grey as unplugged. This also avoids dividing by
    // zero in the scaling below.
    if (capacity == 0) {
        painter.fillRect(0, 0, iWidth, iHeight, UNPLUGGED_GREY);
        painter.drawText(5, iHeight / 2, tr("Unplugged"));
        return;
    }
    // This maps sectors to pixels in proportion to the drive. For example, a height of 200, a
    // capacity of 1000 and 250 sectors give 50 pixels.
    const auto pixels = [&](quint64 sectors) {
        return int(double(iHeight) * double(sectors) / double(capacity));
    };

    // The hot spare places itself at the end of the drive, so sort afresh.
    std::vector<OxPhysPartition *> partitions;
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i)
        partitions.push_back(pDrive->GetPartitionAt(int(i)));
    std::stable_sort(partitions.begin(), partitions.end(),
                     [](const OxPhysPartition *a, const OxPhysPartition *b) {
                         return a->GetStartLBA() < b->GetStartLBA();
                     });

    // The colours are keyed by box id and by volume or drive id. A drive without a box uses 0.
    const int boxId = pDrive->GetBox() ? pDrive->GetBox()->GetId() : 0;
    quint64 end = 0;
    for (const OxPhysPartition *pPartition : partitions) {
        const quint64 size = pPartition->GetCapacity();
        // Zero-size partitions are skipped and do not move end.
        if (size == 0)
            continue;
        const quint64 start = pPartition->GetStartLBA();
        // Space before this partition that no earlier drawn partition covers is labelled with its
        // free size.
        if (start > end) {
            const int top = pixels(end);
            const int height = pixels(start - end);
            if (height > MIN_LABEL_HEIGHT)
                painter.drawText(5, top + height / 2, GBText(start - end) + QStringLiteral(" GB"));
        }
        const bool bHotSpare = IsHotSparePartition(pPartition);
        const OxLogicalVolume *pVolume = pPartition->GetLogicalVolume();
        // A partition that has neither a volume nor a hot spare is not drawn and does not move
        // end.
        if (!bHotSpare && !pVolume)
            continue;
        const QColor color = bHotSpare
            ? guiSystemDisplay::GetHotSpareColor(boxId, pDrive->GetId())
            : guiSystemDisplay::GetVolumeColor(boxId, pVolume->GetId());
        const int top = pixels(start);
        const int height = pixels(size);
        // Hatched until the box holds it.
        painter.fillRect(0, top, iWidth, height,
                         QBrush(color, pPartition->IsModified() ? Qt::DiagCrossPattern
                                                                : Qt::SolidPattern));
        const QString first = bHotSpare ? QStringLiteral("HS")
                                        : tr("Volume ") + QString::number(pVolume->GetId());
        DrawLabel(painter, top, height, first, GBText(size) + QStringLiteral(" GB"), bHotSpare);
        // The next free space is taken to start one chunk past the partition's end LBA.
        end = pPartition->GetEndLBA() + SECTORS_PER_CHUNK;
    }
    // Space left after the last drawn partition is labelled with its free size, without a minimum
    // height check.
    if (end < capacity) {
        const int top = pixels(end);
        const int height = pixels(capacity - end);
        painter.drawText(5, top + height / 2, GBText(capacity - end) + QStringLiteral(" GB"));
    }
}
