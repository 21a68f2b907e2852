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
    // The new file's name; empty when it could not be made.
    QString Make(QString *pProblem);
    Placed Exchange(const QString &made, QString *pProblem);

    const QString strPath;
    const QString strConnection;
    QString strDisplaced;
};

#endif // NEWEVENTSFILE_H
