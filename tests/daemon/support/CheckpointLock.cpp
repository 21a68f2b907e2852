/*
 * Holds a POSIX lock on byte 121 of a -shm in a python3 child that takes it without waiting,
 * prints "held" and blocks on its input. Release closes that input so the child exits and frees
 * the lock, killing it if it lingers.
 */
#include "CheckpointLock.h"

#include "DaemonTestSupport.h"

CheckpointLock::CheckpointLock(const QString &sharedMemory)
{
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import fcntl, sys\n"
                           "f = open(sys.argv[1], 'r+b')\n"
                           "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 121)\n"
                           "print('held', flush=True)\n"
                           "sys.stdin.read()\n"),
            sharedMemory });
    // False when python3 did not start, printed nothing in time, or failed to lock (its error,
    // merged into the same channel, does not start with "held").
    bHeld = holder.waitForStarted(DaemonTest::WAIT_MS)
        && holder.waitForReadyRead(DaemonTest::WAIT_MS) && holder.readAll().startsWith("held");
}

CheckpointLock::~CheckpointLock()
{
    Release();
}

void CheckpointLock::Release()
{
    if (holder.state() == QProcess::NotRunning)
        return;
    holder.closeWriteChannel();
    if (!holder.waitForFinished(DaemonTest::WAIT_MS)) {
        holder.kill();
        holder.waitForFinished(DaemonTest::WAIT_MS);
    }
}
