#ifndef NEWEVENTSFILE_H
#define NEWEVENTSFILE_H

#include <QString>

// A new events file for a path: a complete, empty database (write-ahead log,
// table and index) made beside it under a name of its own and closed, so
// that no -wal or -shm goes with it, then put at the path in one rename.
// Another program opening the path finds the old file or the whole new one,
// never one half made, and making it waits on no other program's lock,
// however long another program holds the file it replaces.
class NewEventsFile
{
public:
    enum class Placed {
        InPlace, // the path names the new file
        PathTaken, // a file came to the path meanwhile: nothing was put
        Failed,
    };

    NewEventsFile(const QString &path, const QString &connectionName);

    // Removes what making a new file for the path left behind in a process
    // that is gone (killed as it made one): the files named after the path,
    // ".new-" and a process number the kernel can give (then maybe "-" and
    // a number), with their -journal, -wal and -shm, where they hold no row.
    // Those of a process that still runs are left to it; those of this
    // process's own number are from an earlier one (a container's daemon
    // always has the same number), since this one makes none before. A file
    // that holds rows or is no database (one a new file had just displaced,
    // or someone else's) is kept whole as KeepDisplaced keeps it, its
    // companions renamed with it, and told. Once for each path in a
    // process, before Put makes the first file.
    static void RemoveLeftovers(const QString &path);

    // Puts a new file at the path: with bReplace in place of the file the
    // path names, which is then Displaced(), otherwise only where the path
    // names no file. pProblem says why it failed.
    Placed Put(bool bReplace, QString *pProblem);
    // The file the new one replaced, under a name of its own beside the
    // path (or the name of a file that came to the path meanwhile); empty
    // when none.
    const QString &Displaced() const { return strDisplaced; }
    // Removes the displaced file when it holds nothing, and otherwise keeps
    // it as the path followed by ".set-aside-" and the date and time: bytes
    // the daemon may not have written are never deleted. The name it is
    // kept under; empty when it was removed.
    QString KeepDisplaced();

private:
    // Removes a file left under a new file's name with its companions, or
    // keeps them aside.
    static void SettleLeftover(const QString &path, const QString &file);
    // The new file's name, made whole and flushed; empty when it could not
    // be, pProblem then saying why.
    QString Make(QString *pProblem);
    Placed Exchange(const QString &made, QString *pProblem);

    const QString strPath;
    const QString strConnection;
    QString strDisplaced;
};

#endif // NEWEVENTSFILE_H
