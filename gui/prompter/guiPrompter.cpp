/*
 * Holds the prompter state for the whole process: an installed prompter that Instance prefers over
 * a static real one, the main window, and a list of open prompts. OpenPrompt objects add
 * themselves to that list while they live, and IsPromptOpenWithin walks each open prompt's parent
 * chain to find a widget that still has a prompt waiting on it.
 */
#include "guiPrompter.h"

#include "guiMessagePrompter.h"

#include <QCoreApplication>
#include <QList>
#include <QWidget>

namespace {
guiPrompter *g_pInstalled = nullptr;
// As a QPointer, this makes MainWindow return null once the window is destroyed.
QPointer<QWidget> g_pMainWindow;
} // namespace

// The prompts open now, innermost last.
static QList<const guiPrompter::OpenPrompt *> &OpenPrompts()
{
    static QList<const guiPrompter::OpenPrompt *> prompts;
    return prompts;
}

guiPrompter::~guiPrompter() = default;

void guiPrompter::Warning(QWidget *parent, const QString &caption, const QString &text)
{
    Ask(parent, QMessageBox::Warning, caption, text,
        {QCoreApplication::translate("guiPrompter", "OK")});
}

void guiPrompter::Information(QWidget *parent, const QString &caption, const QString &text)
{
    Ask(parent, QMessageBox::Information, caption, text,
        {QCoreApplication::translate("guiPrompter", "OK")});
}

bool guiPrompter::Question(QWidget *parent, const QString &caption, const QString &text,
                           QMessageBox::Icon icon)
{
    // Yes is button 0, so No (1) and a closed box (-1) both give false.
    return Ask(parent, icon, caption, text,
               {QCoreApplication::translate("guiPrompter", "Yes"),
                QCoreApplication::translate("guiPrompter", "No")})
           == 0;
}

guiPrompter *guiPrompter::Instance()
{
    // Built on the first call and kept until exit; Install(nullptr) falls back to it.
    static guiMessagePrompter real;
    return g_pInstalled ? g_pInstalled : &real;
}

void guiPrompter::Install(guiPrompter *pPrompter)
{
    g_pInstalled = pPrompter;
}

guiPrompter::OpenPrompt::OpenPrompt(QWidget *pParentWidget)
    : pParent(pParentWidget)
{
    OpenPrompts().append(this);
}

guiPrompter::OpenPrompt::~OpenPrompt()
{
    // Removed by address, so prompts that end out of order leave the others listed.
    OpenPrompts().removeOne(this);
}

bool guiPrompter::IsPromptOpenWithin(const QWidget *pWidget)
{
    if (!pWidget)
        return false;
    for (const OpenPrompt *pPrompt : OpenPrompts()) {
        // pParent is a QPointer: a parent deleted while its prompt is open reads as null and
        // matches nothing.
        for (const QWidget *p = pPrompt->pParent; p; p = p->parentWidget())
            if (p == pWidget)
                return true;
    }
    return false;
}

void guiPrompter::SetMainWindow(QWidget *pWindow)
{
    g_pMainWindow = pWindow;
}

QWidget *guiPrompter::MainWindow()
{
    return g_pMainWindow;
}
