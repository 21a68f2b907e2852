/*
 * Declares the prompter that shows Qt's own message boxes, input dialogs and file dialogs. Ask,
 * GetText, the two file prompts and RunDialog mark their parent as having an open prompt for as
 * long as they run. Ask, GetText and the file prompts build their dialog on the heap and watch it,
 * so a dialog deleted during exec reads as a cancel.
 */
#pragma once

#include "guiPrompter.h"

// The prompter the program uses: Qt's message boxes, input and file dialogs.
class guiMessagePrompter : public guiPrompter
{
public:
    // A default index out of range falls back to the first button, and the last button answers
    // Escape; the result is -1 if the box was deleted while it ran.
    int Ask(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text,
            const QStringList &buttons, int iDefaultButton = 0) override;
    QWidget *Notice(QMessageBox::Icon icon, const QString &caption, const QString &text,
                    const QString &objectName) override;
    bool GetText(QWidget *parent, const QString &caption, const QString &label, bool bPassword,
                 QString &text) override;
    QString GetOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override;
    QString GetSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override;
    int RunDialog(QDialog *dialog) override;
};
