#ifndef CHECKPOINTLOCK_H
#define CHECKPOINTLOCK_H

#include <QProcess>
#include <QString>

// Another program holds SQLite's checkpoint lock on a database (a POSIX lock
// on byte 121 of its -shm: the checkpointer's lock after the index's lock
// bytes at 120), as a program that copies the -wal into the file itself
// does while it runs. A separate process, since POSIX locks are the
// process's.
class CheckpointLock
{
public:
    explicit CheckpointLock(const QString &sharedMemory);
    ~CheckpointLock();
    CheckpointLock(const CheckpointLock &) = delete;
    CheckpointLock &operator=(const CheckpointLock &) = delete;

    bool IsHeld() const { return bHeld; }
    // Lets go of the lock: the holder ends.
    void Release();

private:
    QProcess holder;
    bool bHeld = false;
};

#endif // CHECKPOINTLOCK_H
