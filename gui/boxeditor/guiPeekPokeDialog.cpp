/*
 * A modeless dialog for reading and writing raw bytes of one box, named by serial, through
 * guiSystemDisplay. The user picks an area in a combo box, types a hex address and a decimal
 * length, and edits a grid of hex byte cells. ReadData checks the fields and asks PeekBox for the
 * bytes, passing the dialog along; ShowData puts bytes it is given into the grid, row labels and
 * fields. WriteData collects the first length cells in row-major order, checks that each is one
 * byte, asks the user to confirm and hands the bytes to PokeBox. Prompts open over the system
 * display, and QPointer guards notice if the dialog is deleted while a prompt is open.
 */
#include "guiPeekPokeDialog.h"

#include "guiBoundedIntValidator.h"
#include "guiColorTableItem.h"
#include "guiPrompter.h"
#include "guiSystemDisplay.h"

#include "ProductInfo.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The combo index doubles as the mode number sent to PeekBox and PokeBox; AreaQuestion words the
// same indices for the write confirmation.
const char *const AREA_NAMES[] = {"Eprom 0 Bank", "Data Area", "Scp Area", "Eprom 1 Area"};

// Any index outside 0 to 3 gets a generic wording.
QString AreaQuestion(int mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("Eprom Bank #0?");
    case 1:
        return QStringLiteral("Data Mode?");
    case 2:
        return QStringLiteral("Scp Mode?");
    case 3:
        return QStringLiteral("Eprom Bank #1?");
    default:
        return QStringLiteral("Unknown Mode?");
    }
}

// Hexadecimal with or without the "0x" the dialog writes itself.
bool ParseHex(QString text, quint32 &value)
{
    text = text.trimmed();
    // The prefix is dropped in either case, so "0X1f" and "1f" both give 31.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool bOk = false;
    value = text.toUInt(&bOk, 16);
    // A bare "0x" leaves empty text and fails.
    return bOk && !text.isEmpty();
}
} // namespace

guiPeekPokeDialog::guiPeekPokeDialog(guiSystemDisplay *pSystemDisplay, const QString &boxSerial)
    : QDialog(nullptr), pSystemDisplay(pSystemDisplay), strBoxSerial(boxSerial)
{
    setObjectName(QStringLiteral("PeekPoke Dialog"));
    // Modeless, so the rest of the program stays usable while the dialog is open.
    setModal(false);
    setWindowTitle(ProductInfo::GetProductName());
    BuildUserInterface();
    resize(500, 500);
}

guiPeekPokeDialog::~guiPeekPokeDialog() = default;

void guiPeekPokeDialog::BuildUserInterface()
{
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setSpacing(15);
    auto *pTitle = new QLabel(tr("Peek/Poke at ") + ProductInfo::GetProductName()
                                  + QStringLiteral("#") + strBoxSerial,
                              this);
    QFont font = pTitle->font();
    font.setPointSize(14);
    pTitle->setFont(font);
    pTitle->setAlignment(Qt::AlignHCenter);
    // Plain text so the serial is never read as rich-text markup.
    pTitle->setTextFormat(Qt::PlainText);
    pLayout->addWidget(pTitle);

    auto *pRow = new QHBoxLayout;
    pAreaChoice = new QComboBox(this);
    pAreaChoice->setObjectName(QStringLiteral("Combo box"));
    pAreaChoice->setEditable(false);
    for (const char *pName : AREA_NAMES)
        pAreaChoice->addItem(QLatin1String(pName));
    pRow->addWidget(pAreaChoice);
    pRow->addWidget(new QLabel(this));
    pRow->addWidget(new QLabel(QStringLiteral("Address:"), this));
    pAddressField = new QLineEdit(this);
    pAddressField->setObjectName(QStringLiteral("Address field"));
    pRow->addWidget(pAddressField);
    pRow->addWidget(new QLabel(this));
    pRow->addWidget(new QLabel(QStringLiteral("Length:"), this));
    pLengthField = new QLineEdit(this);
    pLengthField->setObjectName(QStringLiteral("Length field"));
    // Keeps typed lengths within 0 to MAX_LENGTH.
    pLengthField->setValidator(new guiBoundedIntValidator(0, int(MAX_LENGTH), pLengthField));
    pRow->addWidget(pLengthField);
    pLayout->addLayout(pRow);

    pTable = new QTableWidget(NUM_ROWS, NUM_COLUMNS, this);
    pTable->setObjectName(QStringLiteral("byte table"));
    QStringList labels;
    for (int column = 0; column < NUM_COLUMNS; ++column) {
        labels << QString::number(column);
        pTable->setColumnWidth(column, 50);
    }
    pTable->setHorizontalHeaderLabels(labels);
    pTable->horizontalHeader()->setSectionsMovable(false);
    pTable->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked
                            | QAbstractItemView::EditKeyPressed);
    for (int row = 0; row < NUM_ROWS; ++row) {
        for (int column = 0; column < NUM_COLUMNS; ++column)
            pTable->setItem(row, column,
                            new guiColorTableItem(QStringLiteral("0x0"),
                                                  guiColorTableItem::OnTyping));
    }
    pLayout->addWidget(pTable, 1);
    pLayout->addWidget(new QLabel(this));

    auto *pButtons = new QHBoxLayout;
    pButtons->setSpacing(10);
    pButtons->addWidget(new QLabel(this), 1);
    auto *pRead = new QPushButton(tr("Read"), this);
    auto *pWrite = new QPushButton(tr("Write"), this);
    auto *pClose = new QPushButton(tr("Close"), this);
    pRead->setObjectName(QStringLiteral("Read"));
    pWrite->setObjectName(QStringLiteral("Write"));
    pClose->setObjectName(QStringLiteral("Close"));
    for (QPushButton *pButton : {pRead, pWrite, pClose}) {
        pButton->setFixedSize(pButton->sizeHint());
        pButton->setAutoDefault(false);
        pButtons->addWidget(pButton);
    }
    connect(pRead, &QPushButton::clicked, this, &guiPeekPokeDialog::ReadData);
    connect(pWrite, &QPushButton::clicked, this, &guiPeekPokeDialog::WriteData);
    connect(pClose, &QPushButton::clicked, this, &guiPeekPokeDialog::Close);
    pLayout->addLayout(pButtons);
    // Reset needs the fields and every table item created above, so it runs last.
    Reset();
}

void guiPeekPokeDialog::Reset()
{
    pAddressField->setText(QStringLiteral("0x0"));
    pLengthField->setText(QStringLiteral("0"));
    SetRowLabels(0);
    for (int row = 0; row < NUM_ROWS; ++row) {
        for (int column = 0; column < NUM_COLUMNS; ++column)
            pTable->item(row, column)->setText(QStringLiteral("0x0"));
    }
}

void guiPeekPokeDialog::SetRowLabels(quint32 uiBase)
{
    QStringList labels;
    for (int row = 0; row < NUM_ROWS; ++row)
        labels << QStringLiteral("0x")
                      + QString::number(uiBase + quint32(8 * row), 16)
                            .rightJustified(4, QLatin1Char('0'));
    pTable->setVerticalHeaderLabels(labels);
}

// Over the main window: the box window that owns this dialog may go with its
// box while a message is open.
QWidget *guiPeekPokeDialog::PromptParent()
{
    // Falls back to the dialog itself once the system display has been destroyed.
    return pSystemDisplay ? static_cast<QWidget *>(pSystemDisplay.data()) : this;
}

void guiPeekPokeDialog::Warn(const QString &text)
{
    guiPrompter::Instance()->Warning(PromptParent(), ProductInfo::GetProductName(), text);
}

bool guiPeekPokeDialog::GetAddress(quint32 &uiAddress)
{
    if (ParseHex(pAddressField->text(), uiAddress))
        return true;
    uiAddress = 0;
    // pSelf turns null if the dialog is deleted while the warning is open; the field is only reset
    // while the dialog still exists.
    const QPointer<guiPeekPokeDialog> pSelf(this);
    Warn(tr("The address is invalid.  Reset to 0"));
    if (pSelf)
        pAddressField->setText(QStringLiteral("0x0"));
    return false;
}

void guiPeekPokeDialog::SetAddress(quint32 uiAddress)
{
    pAddressField->setText(QStringLiteral("0x") + QString::number(uiAddress, 16));
}

bool guiPeekPokeDialog::GetLength(quint32 &uiLength)
{
    bool bOk = false;
    // Read as decimal; empty or non-numeric text fails without a warning.
    uiLength = pLengthField->text().toUInt(&bOk, 10);
    if (!bOk)
        return false;
    // Typing cannot get past the validator; a length set otherwise is not
    // cut down unseen.
    if (uiLength > MAX_LENGTH) {
        Warn(tr("The length can be at most %1 bytes.").arg(MAX_LENGTH));
        return false;
    }
    return true;
}

void guiPeekPokeDialog::SetLength(quint32 uiLength)
{
    pLengthField->setText(QString::number(uiLength));
}

int guiPeekPokeDialog::GetAddressMode() const
{
    // 4 lies outside the 0 to 3 range that ReadData and WriteData accept, so without a combo box
    // both do nothing; an empty combo's -1 is rejected the same way.
    return pAreaChoice ? pAreaChoice->currentIndex() : 4;
}

void guiPeekPokeDialog::SetAddressMode(int mode)
{
    // Out-of-range modes are ignored and the current choice stays.
    if (mode >= 0 && mode <= 3)
        pAreaChoice->setCurrentIndex(mode);
}

void guiPeekPokeDialog::ReadData()
{
    quint32 address = 0;
    quint32 length = 0;
    if (!GetAddress(address) || !GetLength(length))
        return;
    const int mode = GetAddressMode();
    // A missing system display ends the read without a message.
    if (mode < 0 || mode > 3 || !pSystemDisplay)
        return;
    // length has passed the MAX_LENGTH check, so it reaches PeekBox unchanged.
    pSystemDisplay->PeekBox(this, strBoxSerial, unsigned(mode), address, int(length));
}

void guiPeekPokeDialog::WriteData()
{
    quint32 address = 0;
    quint32 length = 0;
    if (!GetAddress(address) || !GetLength(length))
        return;
    if (length == 0) {
        Warn(tr("The length is 0, so no data to write."));
        return;
    }
    const int mode = GetAddressMode();
    if (mode < 0 || mode > 3)
        return;
    QByteArray data;
    for (quint32 i = 0; i < length; ++i) {
        // Byte i comes from row i / NUM_COLUMNS, column i % NUM_COLUMNS; with NUM_COLUMNS of 8,
        // byte 10 is row 1, column 2.
        const int row = int(i / NUM_COLUMNS);
        const int column = int(i % NUM_COLUMNS);
        quint32 value = 0;
        const QString where = QString::number(row) + QStringLiteral(", ") + QString::number(column);
        // The first cell that fails either check stops the write, and nothing is sent.
        if (!ParseHex(pTable->item(row, column)->text(), value)) {
            Warn(QStringLiteral("Unable to convert the text at (") + where
                 + QStringLiteral(") to an hexidecimal byte"));
            return;
        }
        if (value > 255) {
            Warn(QStringLiteral("The value at (") + where
                 + QStringLiteral(") is too big (1 byte of data allowed)"));
            return;
        }
        // value is at most 255 here, so the char keeps the byte's bits.
        data.append(char(value));
    }
    const QString question = QStringLiteral("Do you really want to write ") + QString::number(length)
        + QStringLiteral(" bytes at address 0x") + QString::number(address, 16)
        + QStringLiteral(" at address mode = ") + AreaQuestion(mode);
    const QPointer<guiPeekPokeDialog> pSelf(this);
    const int answer = guiPrompter::Instance()->Ask(PromptParent(), QMessageBox::Information,
                                                    ProductInfo::GetProductName(), question,
                                                    {tr("Yes"), tr("No")});
    // Answer 1 is the No button; a dialog deleted during the prompt also stops here, before any
    // member is touched.
    if (!pSelf || answer == 1)
        return;
    if (pSystemDisplay)
        pSystemDisplay->PokeBox(strBoxSerial, unsigned(mode), address, int(data.size()), data);
}

void guiPeekPokeDialog::Close()
{
    // Only hides, so the dialog and its contents stay for the next time it is shown.
    hide();
}

void guiPeekPokeDialog::ShowData(const QByteArray &data, quint32 uiAddress)
{
    // Empty data leaves the grid and the fields as they were.
    if (data.isEmpty())
        return;
    SetRowLabels(uiAddress);
    SetAddress(uiAddress);
    SetLength(quint32(data.size()));
    // Cells past the end of the data are cleared, and bytes beyond MAX_LENGTH are not drawn.
    const int shown = std::min<int>(int(data.size()), int(MAX_LENGTH));
    for (int i = 0; i < int(MAX_LENGTH); ++i) {
        const QString text = i < shown
            ? QStringLiteral("0x")
                + QString::number(quint8(data[i]), 16).rightJustified(2, QLatin1Char('0'))
            : QString();
        pTable->item(i / NUM_COLUMNS, i % NUM_COLUMNS)->setText(text);
    }
}
