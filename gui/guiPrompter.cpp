/*
 * Chooses which prompter shows the program's dialogs. Instance returns the prompter passed to
 * Install, or else a static guiMessagePrompter that is built on first use. The Warning,
 * Information and Question helpers build their button lists and pass them to Ask.
 */
#include "guiPrompter.h"

#include "guiMessagePrompter.h"

#include <QCoreApplication>

namespace {
guiPrompter *g_pInstalled = nullptr;
} // namespace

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
    // True only when Ask returns 0, which is the position of Yes in the button list.
    return Ask(parent, icon, caption, text,
               {QCoreApplication::translate("guiPrompter", "Yes"),
                QCoreApplication::translate("guiPrompter", "No")})
           == 0;
}

guiPrompter *guiPrompter::Instance()
{
    static guiMessagePrompter real;
    return g_pInstalled ? g_pInstalled : &real;
}

void guiPrompter::Install(guiPrompter *pPrompter)
{
    // Passing nullptr goes back to the built-in prompter.
    g_pInstalled = pPrompter;
}
