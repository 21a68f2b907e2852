#ifndef SHAREDMEMORYFILE_H
#define SHAREDMEMORYFILE_H

#include <QString>

// The -shm that SQLite keeps beside a database in write-ahead-log mode and
// maps into memory. On btrfs, which copies a file's blocks on write, a write
// into a mapped page needs new space, and on a full disk the kernel ends the
// process (SIGBUS). A -shm marked to take its writes in place (FS_NOCOW_FL,
// as `chattr +C` marks it) needs none once SQLite has sized it; on a full
// disk SQLite then fails to size one cleanly instead. The flag takes only on
// an empty file, and SQLite deletes the -shm as the last connection closes,
// so the file is made anew, marked, each time before SQLite would make it.
//
// On other file systems nothing is done.
class SharedMemoryFile
{
public:
    // databasePath: the path SQLite opens the database by (links followed).
    explicit SharedMemoryFile(const QString &databasePath);

    // Before SQLite opens the database: where no -shm is there, makes one,
    // empty and marked; a -shm not marked that no connection uses (left by
    // a daemon killed, or by another build) is replaced by one that is. One
    // this process has open, or another program uses, stays as it is. What
    // is done, or cannot be, is told to the system event log once for the
    // folder; a flag that cannot be set is no error.
    void Prepare() const;

private:
    // Makes the -shm empty and marked, in place of the one there when
    // bReplace, never replacing a file made meanwhile; 0, or errno (EEXIST:
    // another file took the name).
    int MakeMarked(bool bReplace) const;
    // Tells the system event log, once for the folder, that -shm files are
    // marked there (iError 0), or once for the file why it is not.
    void Tell(int iError) const;

    QString strPath; // the -shm
};

#endif // SHAREDMEMORYFILE_H
