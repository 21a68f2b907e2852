/*
 * Builds a non-modal dialog with an information icon, a word-wrapped plain-text label and one
 * centred button. The setters change the texts afterwards. A click only re-emits
 * ButtonClickedSignal, so the dialog stays open until its owner acts.
 */
#include "NonModalInfoBox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

NonModalInfoBox::NonModalInfoBox(const QString &text, QWidget *pParent)
    : QDialog(pParent)
{
    setObjectName(QStringLiteral("NonModalInfoBox"));
    setModal(false);
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setSpacing(15);

    auto *pTextRow = new QHBoxLayout;
    pTextRow->setSpacing(10);
    auto *pIcon = new QLabel(this);
    // The icon is scaled to the style's message-box icon size, so it matches standard message
    // boxes.
    const int iSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    pIcon->setPixmap(style()
                         ->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this)
                         .pixmap(iSize, iSize));
    pTextRow->addWidget(pIcon);
    pTextLabel = new QLabel(text, this);
    pTextLabel->setObjectName(QStringLiteral("text"));
    // Plain text: any markup in the message is shown as written, not rendered.
    pTextLabel->setTextFormat(Qt::PlainText);
    pTextLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A long host name would be cut off at the fixed width.
    pTextLabel->setWordWrap(true);
    pTextRow->addWidget(pTextLabel, 1);
    pLayout->addLayout(pTextRow);

    auto *pButtonRow = new QHBoxLayout;
    // Stretches on both sides of the button centre it in the row.
    pButtonRow->addStretch(1);
    pButton = new QPushButton(tr("OK"), this);
    pButton->setObjectName(QStringLiteral("button"));
    connect(pButton, &QPushButton::clicked, this, &NonModalInfoBox::ButtonClickedSlot);
    pButtonRow->addWidget(pButton);
    pButtonRow->addStretch(1);
    pLayout->addLayout(pButtonRow);

    // The width is fixed, so the wrapped text decides the height; adjustSize then applies it,
    // never below 100.
    setFixedWidth(350);
    setMinimumHeight(100);
    adjustSize();
}

QString NonModalInfoBox::GetText() const
{
    return pTextLabel->text();
}

void NonModalInfoBox::SetText(const QString &text)
{
    pTextLabel->setText(text);
    // New text may wrap onto more or fewer lines, so the height is fitted again; SetButtonText
    // does not do this.
    adjustSize();
}

QString NonModalInfoBox::GetButtonText() const
{
    return pButton->text();
}

void NonModalInfoBox::SetButtonText(const QString &text)
{
    pButton->setText(text);
}

void NonModalInfoBox::ButtonClickedSlot()
{
    Q_EMIT ButtonClickedSignal();
}
