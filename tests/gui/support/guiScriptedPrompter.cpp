/*
 * Stands in for the manager's prompter during a test. It installs itself globally, records every
 * prompt and answers prompts from a queue in order. Take matches the head of the queue against the
 * prompt's kind. When the queue is empty or the kinds differ, the prompt goes into unexpected and
 * the queue is left untouched. Multi-button Ask, GetText, both file dialogs and RunDialog go
 * through Take, while Notice and single-button Ask only record the prompt.
 */
#include "guiScriptedPrompter.h"

#include "guiMessagePrompter.h"

#include <QDialog>

guiScriptedPrompter::guiScriptedPrompter()
{
    guiPrompter::Install(this);
}

guiScriptedPrompter::~guiScriptedPrompter()
{
    // Passing null means the manager no longer reaches this object once it is destroyed.
    guiPrompter::Install(nullptr);
}

void guiScriptedPrompter::AnswerButton(int button)
{
    Answer a;
    a.kind = AskKind;
    a.button = button;
    answers.append(a);
}

void guiScriptedPrompter::AnswerText(const QString &text, bool bAccept)
{
    Answer a;
    a.kind = TextKind;
    a.text = text;
    a.bAccept = bAccept;
    answers.append(a);
}

// The kind picks which prompt takes the path: OpenFileKind for GetOpenFileName, SaveFileKind for
// GetSaveFileName.
void guiScriptedPrompter::AnswerFile(const QString &path, Kind kind)
{
    Answer a;
    a.kind = kind;
    a.text = path;
    answers.append(a);
}

void guiScriptedPrompter::AnswerDialog(std::function<int(QDialog *)> fill)
{
    Answer a;
    a.kind = DialogKind;
    a.fill = std::move(fill);
    answers.append(a);
}

QString guiScriptedPrompter::LastText() const
{
    return prompts.isEmpty() ? QString() : prompts.last().text;
}

bool guiScriptedPrompter::Saw(const QString &s) const
{
    // The search covers every recorded prompt as a substring match, including notices and
    // unexpected prompts.
    for (const Prompt &p : prompts)
        if (p.text.contains(s))
            return true;
    return false;
}

QString guiScriptedPrompter::UnexpectedTexts() const
{
    QStringList texts;
    for (const Prompt &p : unexpected)
        texts << p.caption + QStringLiteral(": ") + p.text;
    return texts.join(QLatin1Char('\n'));
}

bool guiScriptedPrompter::Take(QWidget *parent, Kind kind, const Prompt &prompt, Answer &answer)
{
    // Every prompt is recorded first, whether or not an answer is queued for it.
    prompts.append(prompt);
    if (onPrompt) {
        // onPrompt runs before the queue is checked, so it can see updates arrive or queue further
        // answers while the prompt is open.
        OpenPrompt open(parent);
        onPrompt(prompt);
    }
    // An answer of another kind at the head stays queued, so a misordered script makes later
    // prompts unexpected as well, until a prompt of that kind comes.
    if (answers.isEmpty() || answers.first().kind != kind) {
        unexpected.append(prompt);
        return false;
    }
    answer = answers.takeFirst();
    return true;
}

int guiScriptedPrompter::Ask(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                             const QString &text, const QStringList &buttons,
                             int iDefaultButton)
{
    Prompt p{AskKind, int(icon), caption, text, buttons, {}, iDefaultButton};
    // Single-button boxes (warnings, information) need no scripted answer.
    if (buttons.size() <= 1) {
        prompts.append(p);
        return 0;
    }
    Answer a;
    if (!Take(parent, AskKind, p, a))
        return int(buttons.size()) - 1;
    return a.button;
}

QWidget *guiScriptedPrompter::Notice(
    QMessageBox::Icon icon, const QString &caption, const QString &text, const QString &objectName)
{
    prompts.append(Prompt{NoticeKind, int(icon), caption, text, {}, objectName});
    // One real prompter is made on first use and reused for every notice shown afterwards.
    static guiMessagePrompter real;
    return bShowNotices ? real.Notice(icon, caption, text, objectName) : nullptr;
}

bool guiScriptedPrompter::GetText(QWidget *parent, const QString &caption, const QString &label, bool,
                                  QString &text)
{
    Answer a;
    if (!Take(parent, TextKind, Prompt{TextKind, 0, caption, label, {}, {}}, a))
        return false;
    text = a.text;
    // The text is set even when bAccept is false, while the caller is told the prompt was
    // cancelled.
    return a.bAccept;
}

QString guiScriptedPrompter::GetOpenFileName(QWidget *parent, const QString &caption, const QString &,
                                             const QString &)
{
    Answer a;
    return Take(parent, OpenFileKind, Prompt{OpenFileKind, 0, caption, {}, {}, {}}, a) ? a.text
                                                                              : QString();
}

QString guiScriptedPrompter::GetSaveFileName(QWidget *parent, const QString &caption, const QString &,
                                             const QString &)
{
    Answer a;
    return Take(parent, SaveFileKind, Prompt{SaveFileKind, 0, caption, {}, {}, {}}, a) ? a.text
                                                                              : QString();
}

int guiScriptedPrompter::RunDialog(QDialog *dialog)
{
    Answer a;
    // The dialog's window title is recorded as the caption, so tests can compare it.
    if (!Take(dialog->parentWidget(), DialogKind,
              Prompt{DialogKind, 0, dialog->windowTitle(), {}, {}, dialog->objectName()}, a))
        return QDialog::Rejected;
    // Filling the dialog may wait for replies, as a user would.
    OpenPrompt open(dialog->parentWidget());
    // An answer queued without a fill callback rejects the dialog.
    const int result = a.fill ? a.fill(dialog) : int(QDialog::Rejected);
    // The result is stored on the dialog as well, so code that reads dialog->result() sees the
    // scripted answer.
    dialog->setResult(result);
    return result;
}
