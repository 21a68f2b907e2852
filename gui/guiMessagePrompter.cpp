/*
 * Wraps Qt's message, input and file dialogs. Ask blocks on a box of custom buttons and reports
 * the index of the one clicked. Notice shows a box that does not block and deletes itself when
 * closed. The other methods pass straight through to Qt's static dialogs or to exec.
 */
#include "guiMessagePrompter.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>

int guiMessagePrompter::Ask(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                            const QString &text, const QStringList &buttons, int iDefaultButton)
{
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton *> added;
    for (const QString &label : buttons)
        added.append(box.addButton(label, QMessageBox::AcceptRole));
    if (!added.isEmpty()) {
        box.setDefaultButton(
            qobject_cast<QPushButton *>(added.value(iDefaultButton, added.first())));
        // Escape, or closing the window, counts as a click on the last button.
        box.setEscapeButton(added.last());
    }
    box.exec();
    // With no buttons given, whatever closes the box is not in the list, so the result is -1.
    return int(added.indexOf(box.clickedButton()));
}

void guiMessagePrompter::Notice(QMessageBox::Icon icon, const QString &caption,
                                const QString &text, const QString &objectName)
{
    // With no parent the box stands on its own until the user closes it; WA_DeleteOnClose then
    // frees it.
    auto *box = new QMessageBox(icon, caption, text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(objectName);
    box->setModal(false);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

bool guiMessagePrompter::GetText(QWidget *parent, const QString &caption, const QString &label,
                                 bool bPassword, QString &text)
{
    bool bOk = false;
    text = QInputDialog::getText(parent, caption, label,
                                 bPassword ? QLineEdit::Password : QLineEdit::Normal, text, &bOk);
    return bOk;
}

QString guiMessagePrompter::GetOpenFileName(QWidget *parent, const QString &caption,
                                            const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString guiMessagePrompter::GetSaveFileName(QWidget *parent, const QString &caption,
                                            const QString &dir, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

int guiMessagePrompter::RunDialog(QDialog *dialog)
{
    return dialog->exec();
}
