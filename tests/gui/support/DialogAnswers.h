#pragma once

#include <QString>

#include <functional>

class QDialog;

// Answers for guiScriptedPrompter::AnswerDialog that fill a manager dialog
// as a user would.
class DialogAnswers
{
public:
    // Fills the connect dialog with a host and port and accepts it.
    static std::function<int(QDialog *)> ConnectTo(
        const QString &host, quint16 port, const QString &screenshot = QString());
    // Types both entries into the new password dialog and presses OK.
    static std::function<int(QDialog *)> TypeNewPassword(
        const QString &first, const QString &second, const QString &screenshot = QString());
};
