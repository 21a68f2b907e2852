#pragma once

#include "guiPrompter.h"

#include <QList>
#include <functional>
#include <QString>

// Answers the manager's prompts from a queue and records every prompt. A
// prompt with no answer queued is recorded as unexpected and answered with
// the last button (No, Cancel) or an empty text.
class guiScriptedPrompter : public guiPrompter
{
public:
    enum Kind { AskKind, NoticeKind, TextKind, OpenFileKind, SaveFileKind, DialogKind };

    struct Prompt
    {
        Kind kind;
        int icon; // QMessageBox::Icon for Ask and Notice
        QString caption;
        QString text;
        QStringList buttons;
        QString objectName;
        int defaultButton = 0; // Ask
    };

    struct Answer
    {
        Kind kind = AskKind;
        int button = 0;      // Ask
        bool bAccept = true; // Text, Dialog
        QString text;        // Text, file names
        // Dialog: fills in the dialog's widgets as a user would and returns
        // its result code (QDialog::Accepted or Rejected).
        std::function<int(QDialog *)> fill;
    };

    guiScriptedPrompter();  // installs itself
    ~guiScriptedPrompter() override; // restores the real prompter

    // Queue answers in the order the prompts will come.
    void AnswerButton(int button);
    void AnswerYes() { AnswerButton(0); }
    void AnswerNo() { AnswerButton(1); }
    void AnswerText(const QString &text, bool bAccept = true);
    void AnswerFile(const QString &path, Kind kind);
    void AnswerDialog(std::function<int(QDialog *)> fill);

    // Runs inside every prompt before it is answered, as a modal box's own
    // event loop would: status updates may arrive meanwhile.
    std::function<void(const Prompt &)> onPrompt;
    // Notices are also shown as the program shows them, for tests that look
    // at the boxes left open.
    bool bShowNotices = false;

    QList<Prompt> prompts;
    QList<Prompt> unexpected;
    QList<Answer> answers;

    // The last prompt's text (empty when none), and whether any prompt's text contains s.
    QString LastText() const;
    bool Saw(const QString &s) const;
    int UnansweredCount() const { return int(answers.size()); }
    // The unexpected prompts' texts, one a line (for failure messages).
    QString UnexpectedTexts() const;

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

private:
    // Marks the prompt open, with its parent, while onPrompt runs.
    bool Take(QWidget *parent, Kind kind, const Prompt &prompt, Answer &answer);
};
