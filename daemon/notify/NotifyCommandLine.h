#ifndef NOTIFYCOMMANDLINE_H
#define NOTIFYCOMMANDLINE_H

#include <QString>
#include <QStringList>

// The notification program's command line: words split on white space (no
// quoting), the first one the program. The program is started directly,
// never through a shell, so it must be named by an absolute path.
class NotifyCommandLine
{
public:
    // The words of the command, empty ones dropped.
    static QStringList SplitWords(const QString &command);
    // True for an empty command (no program) and for one whose first word is
    // an absolute path; otherwise false with a message for the user.
    static bool Check(const QString &command, QString &message);
};

#endif // NOTIFYCOMMANDLINE_H
