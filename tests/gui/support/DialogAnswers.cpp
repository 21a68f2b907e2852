/*
 * Builds the callbacks that guiScriptedPrompter::AnswerDialog queues. Each callback copies its
 * arguments, fills the dialog's line edits found by object name, saves a picture when a name is
 * given, and returns the QDialog result code that RunDialog then stores on the dialog.
 */
#include "DialogAnswers.h"

#include "Screenshot.h"
#include "guiNewPasswordDialog.h"

#include <QDialog>
#include <QLineEdit>

namespace {
// The prompter never shows the dialog; shown here only to take its picture.
void Picture(QDialog *pDialog, const QString &name)
{
    // An empty name means no picture, and then the dialog is never shown.
    if (name.isEmpty())
        return;
    pDialog->show();
    Screenshot::Save(pDialog, name);
}
} // namespace

std::function<int(QDialog *)> DialogAnswers::ConnectTo(
    const QString &host, quint16 port, const QString &screenshot)
{
    return [host, port, screenshot](QDialog *pDialog) {
        auto *pHost = pDialog->findChild<QLineEdit *>(QStringLiteral("host name"));
        auto *pPort = pDialog->findChild<QLineEdit *>(QStringLiteral("port number"));
        // Both fields must exist before either is touched; if one is missing, the dialog is
        // rejected unfilled.
        if (!pHost || !pPort)
            return int(QDialog::Rejected);
        pHost->setText(host);
        pPort->setText(QString::number(port));
        Picture(pDialog, screenshot);
        return int(QDialog::Accepted);
    };
}

std::function<int(QDialog *)> DialogAnswers::TypeNewPassword(
    const QString &first, const QString &second, const QString &screenshot)
{
    return [first, second, screenshot](QDialog *pDialog) {
        auto *pPassword = qobject_cast<guiNewPasswordDialog *>(pDialog);
        if (!pPassword)
            return int(QDialog::Rejected);
        pDialog->findChild<QLineEdit *>(QStringLiteral("password 1"))->setText(first);
        pDialog->findChild<QLineEdit *>(QStringLiteral("password 2"))->setText(second);
        Picture(pDialog, screenshot);
        // The dialog's own Accept decides the answer: when it leaves any result other than
        // Accepted, the callback reports Rejected.
        pPassword->Accept();
        return pDialog->result() == QDialog::Accepted ? int(QDialog::Accepted)
                                                      : int(QDialog::Rejected);
    };
}
