/*
 * Builds the modal dialog that asks for a remote host name and port. OK accepts and Cancel rejects
 * through the shared button row, and the getters read the fields once exec returns.
 */
#include "guiNewConnectDialog.h"

#include "guiOkCancelRow.h"

#include "ProductInfo.h"
#include "guiSystemDisplay.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

guiNewConnectDialog::guiNewConnectDialog(QWidget *pParent, const QString &host, quint16 port)
    : QDialog(pParent)
{
    setObjectName(QStringLiteral("New Connect Dialog"));
    setModal(true);
    setWindowTitle(ProductInfo::GetProductName());
    BuildUserInterface(host, port);
    // A starting size only; the layout's minimum size may still make it larger.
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
    pPortNumber->setValidator(new QIntValidator(0, 65535, pPortNumber));
    pGrid->addWidget(new QLabel(tr("HostName:   "), this), 0, 0);
    pGrid->addWidget(pHostName, 0, 1);
    pGrid->addWidget(new QLabel(tr("Port Number:"), this), 1, 0);
    pGrid->addWidget(pPortNumber, 1, 1);
    pLayout->addLayout(pGrid);
    pLayout->addStretch(1);

    QPushButton *pOk = nullptr;
    pLayout->addLayout(guiOkCancelRow::Create(this, pOk));
    connect(pOk, &QPushButton::clicked, this, &QDialog::accept);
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
