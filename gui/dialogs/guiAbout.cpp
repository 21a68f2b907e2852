/*
 * Builds the non-modal about dialog: a large title, the version and legal notice in plain text,
 * and a Close button pushed to the right. It is created with WA_DeleteOnClose, and its Close slot
 * also schedules deletion, so a caller keeps no raw pointer to it once it is closed.
 */
#include "guiAbout.h"

#include "ProductInfo.h"
#include "guiSystemDisplay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

guiAbout::guiAbout(QWidget *pParent)
    : QDialog(pParent)
{
    setObjectName(QStringLiteral("About Dialog"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    BuildUserInterface();
    resize(400, 200);
}

void guiAbout::BuildUserInterface()
{
    setWindowTitle(tr("About ") + ProductInfo::GetProductName());
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setSpacing(20);
    auto *pTitle = new QLabel(ProductInfo::GetProductName() + tr(" Configuration Tool"), this);
    pTitle->setObjectName(QStringLiteral("title"));
    // Plain text, so product strings are never read as rich-text markup.
    pTitle->setTextFormat(Qt::PlainText);
    guiSystemDisplay::SetWidgetFontSize(pTitle, 14);
    pTitle->setAlignment(Qt::AlignHCenter);
    pLayout->addWidget(pTitle);
    auto *pNotice = new QLabel(tr("Version: ") + ProductInfo::GetVersion() + QStringLiteral("\n\n")
            + ProductInfo::GetLegalNotice(),
        this);
    pNotice->setObjectName(QStringLiteral("notice"));
    pNotice->setTextFormat(Qt::PlainText);
    pNotice->setWordWrap(true);
    guiSystemDisplay::SetWidgetFontSize(pNotice, 12);
    pNotice->setAlignment(Qt::AlignHCenter);
    // Stretch factor 1 gives the notice the spare height and keeps the button row at the foot.
    pLayout->addWidget(pNotice, 1);

    auto *pButtons = new QHBoxLayout;
    pButtons->addStretch(1);
    auto *pClose = new QPushButton(tr("Close"), this);
    pClose->setObjectName(QStringLiteral("Close"));
    pClose->setFixedSize(pClose->sizeHint());
    pButtons->addWidget(pClose);
    pLayout->addLayout(pButtons);
    connect(pClose, &QPushButton::clicked, this, &guiAbout::Close);
}

void guiAbout::Close()
{
    hide();
    // hide() sends no close event, so WA_DeleteOnClose alone would not free the dialog here;
    // deleteLater frees it once control returns to the event loop.
    deleteLater();
}
