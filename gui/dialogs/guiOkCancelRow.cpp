/*
 * Builds the OK and Cancel row for a dialog and hands the OK button back through the reference, so
 * the caller can connect it.
 */
#include "guiOkCancelRow.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

QHBoxLayout *guiOkCancelRow::Create(QDialog *pDialog, QPushButton *&pOk)
{
    auto *pButtons = new QHBoxLayout;
    pButtons->addStretch(1);
    // translate with a fixed context, because this class is no QObject and so has no tr.
    pOk = new QPushButton(QCoreApplication::translate("guiOkCancelRow", "OK"), pDialog);
    pOk->setObjectName(QStringLiteral("OK"));
    pOk->setDefault(true);
    auto *pCancel = new QPushButton(QCoreApplication::translate("guiOkCancelRow", "Cancel"), pDialog);
    pCancel->setObjectName(QStringLiteral("Cancel"));
    for (QPushButton *pButton : { pOk, pCancel }) {
        // Fixed at their size hint, the buttons do not stretch, and the leading stretch pushes
        // them to the right.
        pButton->setFixedSize(pButton->sizeHint());
        pButtons->addWidget(pButton);
    }
    QObject::connect(pCancel, &QPushButton::clicked, pDialog, &QDialog::reject);
    return pButtons;
}
