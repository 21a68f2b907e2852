#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// Every question and message the manager shows goes through the installed
// prompter, so tests can answer them from a script and nothing modal ever
// opens under an offscreen test by surprise.
class guiPrompter
{
public:
    virtual ~guiPrompter();

    // Modal box with the given buttons, the one at iDefaultButton the default
    // (what Enter presses); returns the index of the button chosen, or -1
    // when the box was closed otherwise.
    virtual int Ask(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                    const QString &text, const QStringList &buttons,
                    int iDefaultButton = 0) = 0;
    // Non-modal box that deletes itself when closed; returns it (null when
    // none was shown), so its owner may close it once it no longer holds.
    virtual QWidget *Notice(QMessageBox::Icon icon, const QString &caption, const QString &text,
                            const QString &objectName) = 0;
    // One line of text; returns false when cancelled.
    virtual bool GetText(QWidget *parent, const QString &caption, const QString &label,
                         bool bPassword, QString &text) = 0;
    // Empty when cancelled.
    virtual QString GetOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter) = 0;
    virtual QString GetSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter) = 0;
    // Runs one of the manager's own modal dialogs; returns its result code.
    virtual int RunDialog(QDialog *dialog) = 0;

    // Convenience forms of Ask.
    void Warning(QWidget *parent, const QString &caption, const QString &text);
    void Information(QWidget *parent, const QString &caption, const QString &text);
    // "Yes" (0, the default) or "No" (1); closing the box counts as No.
    bool Question(QWidget *parent, const QString &caption, const QString &text,
                  QMessageBox::Icon icon = QMessageBox::Question);

    // The process-wide prompter; the real one until another is installed.
    // The caller keeps ownership of what it installs; null restores the real one.
    static guiPrompter *Instance();
    static void Install(guiPrompter *pPrompter);

    // True while a prompt is open whose parent is pWidget or lies within it,
    // following parents across windows: such a widget must outlive the
    // prompt, since the code that asked goes on once it is answered.
    static bool IsPromptOpenWithin(const QWidget *pWidget);
    // The window the manager's notices and questions are placed over.
    static void SetMainWindow(QWidget *pWindow);
    static QWidget *MainWindow();

    // Marks a prompt with that parent as open for as long as it lives.
    class OpenPrompt
    {
    public:
        explicit OpenPrompt(QWidget *pParent);
        ~OpenPrompt();
        OpenPrompt(const OpenPrompt &) = delete;
        OpenPrompt &operator=(const OpenPrompt &) = delete;

    private:
        friend class guiPrompter;
        QPointer<QWidget> pParent;
    };
};
