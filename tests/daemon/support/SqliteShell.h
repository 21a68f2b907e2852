#ifndef SQLITESHELL_H
#define SQLITESHELL_H

// Debian's sqlite3 shell on a database file, as an administrator leaves it
// open in a terminal: a program of its own that holds the file between the
// statements it is given, idle and in no transaction.

#include <QProcess>
#include <QString>
#include <QStringList>

class SqliteShell
{
public:
    explicit SqliteShell(const QString &path);
    // Ends the shell if it still runs.
    ~SqliteShell();
    SqliteShell(const SqliteShell &) = delete;
    SqliteShell &operator=(const SqliteShell &) = delete;

    // Whether the shell runs.
    bool IsRunning();
    // Runs the statements and gives the lines they print, errors included.
    QStringList Run(const QString &statements);
    // Lets go of the file as the shell's .quit does; true once it ended.
    bool Quit();
    qint64 ProcessId() const { return shell.processId(); }

private:
    QProcess shell;
};

#endif // SQLITESHELL_H
