/*
 * Splits notification commands into whitespace-separated words and accepts a command only when it
 * has no words or its first word is an absolute path.
 */
#include "NotifyCommandLine.h"

#include <QDir>
#include <QObject>
#include <QRegularExpression>

QStringList NotifyCommandLine::SplitWords(const QString &command)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return command.split(whiteSpace, Qt::SkipEmptyParts);
}

bool NotifyCommandLine::Check(const QString &command, QString &message)
{
    const QStringList words = SplitWords(command);
    // Only failure writes message.
    if (words.isEmpty() || QDir::isAbsolutePath(words.first()))
        return true;
    message = QObject::tr("The notification program must be named by its absolute path "
                          "(for example /usr/local/bin/notify).");
    return false;
}
