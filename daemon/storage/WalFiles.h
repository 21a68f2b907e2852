#ifndef WALFILES_H
#define WALFILES_H

#include <QString>

// The -wal and -shm that SQLite finds beside a database file by its name,
// whichever file the name leads to then.
//
// When the events file is moved or deleted while open, the daemon's
// connection, another program's and any later opening at the path would all
// find one pair by those names: a program that still has the old file open
// would write into the new file's log, and the new file would take the old
// one's. So the names are let go of before a new file is opened there, and
// a log left beside no database is never handed to a new one.
class WalFiles
{
public:
    // A -wal longer than its header holds frames.
    static constexpr qint64 WAL_HEADER_BYTES = 32;

    explicit WalFiles(const QString &databasePath);

    // The path SQLite opens a database by, and finds its -wal and -shm
    // beside: where a chain of symbolic links at the path ends, even at no
    // file, otherwise the path.
    static QString FollowLinks(const QString &path);

    QString WalPath() const;
    QString SharedMemoryPath() const;
    // The size of the -wal; -1 when there is none.
    qint64 WalSize() const;

    // Removes the names -wal and -shm where they lead to files a descriptor
    // of this process has open (a connection still open on the file that
    // went away, which keeps them from being freed and their numbers from
    // being given out again). Whoever else has them open keeps them.
    void LetGo() const;

    // What the path has beside the -wal where a new database file is to be
    // made: no file, or an empty one (emptied in place, just made by an
    // opening, or left by the daemon as emptied or no database).
    enum class Beside { NoFile, EmptyFile };

    // Where a new database file is to be made at the path: removes the -shm
    // and an empty -wal, and clears a -wal with frames, which SQLite would
    // delete as the new file is made, telling the system event log what
    // became of it. Beside no file, or beside a file made no earlier than it
    // (a rotation's `create`, a file moved away as it was opened), it may
    // give its events back to a file that was moved, and is set aside.
    // Beside a file emptied in place, or left as no database, it can give
    // them back to nothing, and is removed. False, and pProblem saying why,
    // when a -wal with frames is still there.
    bool ClearLeftovers(Beside beside, QString *pProblem) const;

    // Renames the -wal this process has open to a name of its own and
    // removes the -shm it has open, telling the system event log; for a
    // file that went away before its log could be copied into it.
    void SetAsideOwnLog() const;

private:
    // Renames the -wal to a free name beside it, which it gives; empty
    // when that fails, pProblem then saying why.
    QString SetAside(QString *pProblem) const;
    void TellSetAside(const QString &keptAs) const;
    // Whether the -wal was made no later than the database file, by their
    // birth times (to the file system clock's tick): a -wal is made after
    // its file, so this one is the log of a file that went away, or was
    // made in the same moment. False when the file system does not tell.
    bool IsNoYoungerThanTheFile() const;

    QString strDatabase;
};

#endif // WALFILES_H
