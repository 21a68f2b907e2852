/*
 * Builds the modal change-password dialog with two masked fields and routes OK through Accept,
 * which checks the entries before the dialog may close. Cancel rejects through the shared button
 * row and leaves the stored password empty. A caller reads GetPassword after exec returns
 * Accepted.
 */
#include "guiNewPasswordDialog.h"

#include "guiOkCancelRow.h"

#include "ProductInfo.h"
#include "guiPrompter.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

guiNewPasswordDialog::guiNewPasswordDialog(QWidget *pParent)
    : QDialog(pParent)
{
    setObjectName(QStringLiteral("New Password Dialog"));
    setModal(true);
    setWindowTitle(tr("Change Password"));
    BuildUserInterface();
    resize(400, 200);
}

void guiNewPasswordDialog::BuildUserInterface()
{
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setSpacing(10);
    auto *pGrid = new QGridLayout;
    pPassword1 = new QLineEdit(this);
    pPassword1->setObjectName(QStringLiteral("password 1"));
    pPassword1->setEchoMode(QLineEdit::Password);
    pPassword2 = new QLineEdit(this);
    pPassword2->setObjectName(QStringLiteral("password 2"));
    pPassword2->setEchoMode(QLineEdit::Password);
    pGrid->addWidget(new QLabel(tr("   New password:"), this), 0, 0);
    pGrid->addWidget(pPassword1, 0, 1);
    pGrid->addWidget(new QLabel(tr("Retype password:"), this), 1, 0);
    pGrid->addWidget(pPassword2, 1, 1);
    pLayout->addStretch(1);
    pLayout->addLayout(pGrid);
    pLayout->addStretch(1);

    QPushButton *pOk = nullptr;
    pLayout->addLayout(guiOkCancelRow::Create(this, pOk));
    connect(pOk, &QPushButton::clicked, this, &guiNewPasswordDialog::Accept);
}

void guiNewPasswordDialog::Accept()
{
    const QString first = pPassword1->text();
    const QString second = pPassword2->text();
    QString warning;
    // The checks run in order, so only one warning shows: a mismatch first, then empty, then too
    // long. For example, two equal 17-character entries get the length warning. Length counts
    // UTF-16 code units.
    if (first != second)
        warning = tr("The passwords do not match.  Abort");
    else if (first.isEmpty())
        warning = tr("The new password cannot be the emptry string. ");
    else if (first.length() > MAX_PASSWORD_LENGTH)
        warning = tr("The new password can be at most ") + QString::number(MAX_PASSWORD_LENGTH)
            + tr(" characters.");
    if (!warning.isEmpty()) {
        // Returning without accept keeps the dialog open, so the user can retype.
        guiPrompter::Instance()->Warning(this, ProductInfo::GetProductName(), warning);
        return;
    }
    // The password is stored only after every check has passed, just before accept closes the
    // dialog.
    strPassword = first;
    accept();
}
