#include "SharedMemoryFile.h"

#include "FileRenames.h"
#include "OpenDescriptors.h"
#include "SystemEventLog.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSet>

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// The byte of the -shm that every connection using it holds a read lock on
// (SQLite's unix layer: its lock bytes start at (22 + locks) * 4, and this
// one follows them). Whoever holds it for writing keeps any from starting.
constexpr off_t IN_USE_BYTE = (22 + SQLITE_SHM_NLOCK) * 4 + SQLITE_SHM_NLOCK;

QMutex s_toldMutex;
QSet<QString> s_told; // folders told marked, files told not

// Whether what was not yet told is to be told now.
bool FirstTime(const QString &key)
{
    QMutexLocker locker(&s_toldMutex);
    if (s_told.contains(key))
        return false;
    s_told.insert(key);
    return true;
}

bool IsOnBtrfs(const QString &path)
{
    struct statfs status = {};
    return ::statfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &status) == 0
        && status.f_type == BTRFS_SUPER_MAGIC;
}

bool IsMarked(int iDescriptor)
{
    int iFlags = 0;
    return ::ioctl(iDescriptor, FS_IOC_GETFLAGS, &iFlags) == 0 && (iFlags & FS_NOCOW_FL) != 0;
}

// 0, or errno.
int Mark(int iDescriptor)
{
    int iFlags = 0;
    if (::ioctl(iDescriptor, FS_IOC_GETFLAGS, &iFlags) != 0)
        return errno;
    iFlags |= FS_NOCOW_FL;
    if (::ioctl(iDescriptor, FS_IOC_SETFLAGS, &iFlags) != 0)
        return errno;
    // btrfs leaves a flag it cannot take unset without a word.
    return IsMarked(iDescriptor) ? 0 : EINVAL;
}

bool KeepsConnectionsOut(int iDescriptor)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = IN_USE_BYTE;
    lock.l_len = 1;
    return ::fcntl(iDescriptor, F_SETLK, &lock) == 0;
}

} // namespace

SharedMemoryFile::SharedMemoryFile(const QString &databasePath)
    : strPath(databasePath + QLatin1String("-shm"))
{
}

void SharedMemoryFile::Prepare() const
{
    // Closing a descriptor of a file drops every lock this process holds on
    // it: one SQLite here has open is never touched.
    if (!IsOnBtrfs(strPath) || OpenDescriptors::IsOpen(strPath))
        return;
    const QByteArray name = QFile::encodeName(strPath);
    const int iExisting = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (iExisting < 0) {
        Tell(errno == ENOENT ? MakeMarked(false) : errno);
        return;
    }
    struct stat status = {};
    if (::fstat(iExisting, &status) != 0 || !S_ISREG(status.st_mode) || IsMarked(iExisting)) {
        ::close(iExisting);
        return;
    }
    // Replaced only while no connection uses it, and none can start to:
    // two connections on two -shm of one database would damage it.
    Tell(KeepsConnectionsOut(iExisting) ? MakeMarked(true) : EBUSY);
    ::close(iExisting);
}

int SharedMemoryFile::MakeMarked(bool bReplace) const
{
    // Nameless until marked, so SQLite never finds it unmarked; the file it
    // replaces stays should it not be made.
    const QByteArray folder = QFile::encodeName(QFileInfo(strPath).absolutePath());
    const int iFile = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (iFile < 0)
        return errno;
    const QByteArray name = QFile::encodeName(strPath);
    int iError = Mark(iFile);
    if (iError == 0 && bReplace)
        ::unlink(name.constData());
    // A file that took the name meanwhile is left as it is.
    const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(iFile);
    if (iError == 0
        && ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0)
        iError = errno;
    ::close(iFile);
    return iError;
}

void SharedMemoryFile::Tell(int iError) const
{
    if (iError == EEXIST)
        return;
    if (iError == 0) {
        const QString folder = QFileInfo(strPath).absolutePath();
        if (FirstTime(folder)) {
            SystemEventLog::Report(
                QObject::tr(
                    "The daemon makes the shared-memory files (-shm) of its databases in %1 "
                    "take their writes in place (no copy-on-write, as chattr +C does): on "
                    "btrfs a full disk would otherwise end it.\n")
                    .arg(folder),
                SystemEventLog::Information);
        }
        return;
    }
    if (!FirstTime(strPath))
        return;
    SystemEventLog::Report(
        QObject::tr("The shared-memory file %1 could not be made to take its writes in place "
                    "(%2): should the btrfs disk it is on fill up, SQLite's writes into it can "
                    "end the daemon.\n")
            .arg(QFileInfo(strPath).absoluteFilePath(),
                iError == EBUSY ? QObject::tr("another program uses it") : ErrnoText(iError)),
        SystemEventLog::Warning);
}
