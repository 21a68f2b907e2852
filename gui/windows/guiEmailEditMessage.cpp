/*
 * Builds the modal dialog that edits one event's mail text: a plain-text editor filled with the
 * message, a two-column legend of message codes, and Accept and Cancel buttons. Accept closes the
 * dialog as accepted and Cancel rejects it; the caller then reads GetMessage and stores the text
 * itself.
 */
#include "guiEmailEditMessage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

void FixToSizeHint(QPushButton *pButton)
{
    // Fixed at its hint, so the stretch in the button row takes the spare width, not the buttons.
    pButton->setFixedSize(pButton->sizeHint());
}

QVBoxLayout *LegendColumn(const QStringList &lines, QWidget *parent)
{
    // Returned without a parent; the caller's addLayout takes ownership of it.
    auto *pColumn = new QVBoxLayout;
    for (const QString &line : lines)
        pColumn->addWidget(new QLabel(line, parent));
    return pColumn;
}

} // namespace

guiEmailEditMessage::guiEmailEditMessage(
    const QString &typeName, const QString &message, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Email Edit-Email Dialog"));
    setModal(true);
    BuildUserInterface(typeName, message);
    resize(500, 400);
}

guiEmailEditMessage::~guiEmailEditMessage() = default;

void guiEmailEditMessage::BuildUserInterface(const QString &typeName, const QString &message)
{
    setWindowTitle(QStringLiteral("Email Message for ") + typeName);
    auto *pBox = new QVBoxLayout(this);
    pBox->setSpacing(10);

    pTextEdit = new QTextEdit(this);
    pTextEdit->setObjectName(QStringLiteral("Message"));
    // Pasted formatting arrives as plain text, matching what GetMessage reads back through
    // toPlainText.
    pTextEdit->setAcceptRichText(false);
    pTextEdit->setPlainText(message);
    // Stretch 1: the editor takes any height the dialog gains when it is resized.
    pBox->addWidget(pTextEdit, 1);

    pBox->addWidget(new QLabel(QStringLiteral("Context-sensitive Message Codes"), this));
    auto *pLegend = new QHBoxLayout;
    pLegend->addLayout(LegendColumn({ QStringLiteral("$B   --> Box serial number"),
                                        QStringLiteral("$DS --> Drive serial number"),
                                        QStringLiteral("$DN --> Drive id (slot #)"),
                                        QStringLiteral("$V   --> Current Volume") },
        this));
    // The empty fourth entry gives this column as many lines as the first, so the rows line up.
    pLegend->addLayout(
        LegendColumn({ QStringLiteral("$T    --> Current Temperature"),
                         QStringLiteral("$SF   --> System Fan OK Flag"),
                         QStringLiteral("$PSF --> Power Supply Fan OK Flag"), QString() },
            this));
    pBox->addLayout(pLegend);

    auto *pButtonRow = new QHBoxLayout;
    pButtonRow->setSpacing(10);
    pButtonRow->addStretch(1);
    auto *pAccept = new QPushButton(QStringLiteral("Accept"), this);
    pAccept->setObjectName(QStringLiteral("Accept"));
    FixToSizeHint(pAccept);
    pButtonRow->addWidget(pAccept);
    auto *pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    pCancel->setObjectName(QStringLiteral("Cancel"));
    FixToSizeHint(pCancel);
    pButtonRow->addWidget(pCancel);
    pBox->addLayout(pButtonRow);

    // Accept only calls accept(); nothing is checked here, and the caller decides whether the text
    // can be stored.
    connect(pAccept, &QPushButton::clicked, this, &guiEmailEditMessage::Accept);
    connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString guiEmailEditMessage::GetMessage() const
{
    // Still readable after exec returns, since the editor is a child of the dialog and lives as
    // long as the dialog does.
    return pTextEdit->toPlainText();
}

void guiEmailEditMessage::Accept()
{
    accept();
}
