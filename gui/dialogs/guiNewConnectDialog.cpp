/*
 * Builds the modal dialog for another host and port. The host field takes any text, while the port
 * field's validator decides on each keystroke whether the text may stand and whether it names a
 * port to connect to. OK stays disabled unless the port text is acceptable. The getters read the
 * fields after exec returns.
 */
#include "guiNewConnectDialog.h"

#include "guiOkCancelRow.h"

#include "ProductInfo.h"
#include "guiSystemDisplay.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

namespace {

// Decimal port numbers up to 65535. Unlike QIntValidator, which lets a
// number with as many digits as the top through as "intermediate", it
// refuses 70000 outright; an empty field or 0 is no port to connect to yet.
class PortValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString &input, int &) const override
    {
        // Empty text may stand while typing, but it leaves OK disabled.
        if (input.isEmpty())
            return Intermediate;
        // Only digits pass, so signs, spaces and hex letters are refused before any number is
        // parsed.
        for (const QChar c : input)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return Invalid;
        bool bOk = false;
        const uint uiPort = input.toUInt(&bOk, 10);
        // A digit string too long for toUInt clears bOk and is refused just like 70000.
        if (!bOk || uiPort > 65535)
            return Invalid;
        // Example: "0" is intermediate and keeps OK disabled, while "8080" is acceptable.
        return uiPort == 0 ? Intermediate : Acceptable;
    }
};

} // namespace

guiNewConnectDialog::guiNewConnectDialog(QWidget *pParent, const QString &host, quint16 port)
    : QDialog(pParent)
{
    setObjectName(QStringLiteral("New Connect Dialog"));
    setModal(true);
    setWindowTitle(ProductInfo::GetProductName());
    BuildUserInterface(host, port);
    resize(400, 200);
}

void guiNewConnectDialog::BuildUserInterface(const QString &host, quint16 port)
{
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setSpacing(10);
    auto *pTitle = new QLabel(tr("Remote Connection"), this);
    guiSystemDisplay::SetWidgetFontSize(pTitle, 14);
    pTitle->setAlignment(Qt::AlignHCenter);
    pLayout->addWidget(pTitle);

    auto *pGrid = new QGridLayout;
    pHostName = new QLineEdit(host, this);
    pHostName->setObjectName(QStringLiteral("host name"));
    pPortNumber = new QLineEdit(QString::number(port), this);
    pPortNumber->setObjectName(QStringLiteral("port number"));
    // The validator is parented to the field, which deletes it.
    pPortNumber->setValidator(new PortValidator(pPortNumber));
    pGrid->addWidget(new QLabel(tr("HostName:   "), this), 0, 0);
    pGrid->addWidget(pHostName, 0, 1);
    pGrid->addWidget(new QLabel(tr("Port Number:"), this), 1, 0);
    pGrid->addWidget(pPortNumber, 1, 1);
    pLayout->addLayout(pGrid);
    pLayout->addStretch(1);

    QPushButton *pOk = nullptr;
    pLayout->addLayout(guiOkCancelRow::Create(this, pOk));
    connect(pOk, &QPushButton::clicked, this, &QDialog::accept);
    // No connecting to port 0.
    const auto enableOk = [this, pOk] { pOk->setEnabled(pPortNumber->hasAcceptableInput()); };
    connect(pPortNumber, &QLineEdit::textChanged, this, enableOk);
    // Runs once now so OK matches the port passed in; a caller's port 0 starts with OK disabled.
    enableOk();
}

QString guiNewConnectDialog::GetHostName() const
{
    return pHostName->text();
}

quint16 guiNewConnectDialog::GetPortNumber() const
{
    bool bOk = false;
    const uint uiPort = pPortNumber->text().toUInt(&bOk, 10);
    // The range check keeps the cast to quint16 from wrapping; empty or non-decimal text gives 0.
    return bOk && uiPort <= 65535 ? quint16(uiPort) : 0;
}
