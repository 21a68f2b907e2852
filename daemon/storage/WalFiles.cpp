/*
 * Acts on the -wal and -shm names beside one database path. ClearLeftovers runs before a new file
 * is made there. It removes the -shm and any -wal of header size or less. A -wal with frames is
 * either renamed to a stamped name, or removed, by what lies beside it and by birth times, and
 * either outcome goes to the system event log. LetGo and SetAsideOwnLog touch only names whose
 * files this process has open, as OpenDescriptors finds them.
 */
#include "WalFiles.h"

#include "FileRenames.h"
#include "OpenDescriptors.h"
#include "SystemEventLog.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

WalFiles::WalFiles(const QString &databasePath)
    : strDatabase(databasePath)
{
}

// Each pass reads one link's target; a path that is not a link ends the loop, so a path with no
// link comes back as given.
QString WalFiles::FollowLinks(const QString &path)
{
    // As SQLite follows them: hop by hop, a relative target from the link's
    // folder, up to its bound (a loop leaves the path at a link, which
    // SQLite refuses to open).
    constexpr int MAX_HOPS = 100;
    QString followed = path;
    for (int iHop = 0; iHop < MAX_HOPS; ++iHop) {
        const QFileInfo hop(followed);
        if (!hop.isSymLink())
            break;
        // symLinkTarget gives an absolute path, which takes a relative target from the link's
        // folder.
        followed = hop.symLinkTarget();
    }
    return followed;
}

QString WalFiles::WalPath() const
{
    return strDatabase + QLatin1String("-wal");
}

QString WalFiles::SharedMemoryPath() const
{
    return strDatabase + QLatin1String("-shm");
}

qint64 WalFiles::WalSize() const
{
    struct stat status = {};
    // Any stat failure, not only a missing file, gives -1.
    return ::stat(Encoded(WalPath()).constData(), &status) == 0 ? qint64(status.st_size) : -1;
}

void WalFiles::LetGo() const
{
    // A -wal or -shm that no descriptor here has open is left alone.
    for (const QString &path : { WalPath(), SharedMemoryPath() }) {
        if (OpenDescriptors::IsOpen(path))
            ::unlink(Encoded(path).constData());
    }
}

bool WalFiles::ClearLeftovers(Beside beside, QString *pProblem) const
{
    ::unlink(Encoded(SharedMemoryPath()).constData());
    // No -wal: nothing to clear, whatever the -shm unlink above gave.
    const qint64 iWalSize = WalSize();
    if (iWalSize < 0)
        return true;
    // 32 bytes or fewer holds no frame: a 32-byte -wal is removed, a 33-byte one is not. A file
    // gone meanwhile also counts as cleared.
    if (iWalSize <= WAL_HEADER_BYTES)
        return ::unlink(Encoded(WalPath()).constData()) == 0 || errno == ENOENT;
    // Beside no file, or beside a file born no later than the log, the frames may belong to a
    // moved file, so they are kept under another name.
    if (beside == Beside::NoFile || IsNoYoungerThanTheFile()) {
        const QString keptAs = SetAside(pProblem);
        // pProblem already says why; the -wal with frames is still there.
        if (keptAs.isEmpty())
            return false;
        TellSetAside(keptAs);
        return true;
    }
    // The file's pages in it were those of what the file held before it
    // was emptied: copied into anything, they make a damaged half of that.
    if (::unlink(Encoded(WalPath()).constData()) != 0 && errno != ENOENT) {
        // pProblem is optional; false still reports the failure.
        if (pProblem) {
            *pProblem = QObject::tr("the write-ahead log %1, left beside a database file that "
                                    "was emptied, could not be removed: %2")
                            .arg(WalPath(), ErrnoText(errno));
        }
        return false;
    }
    SystemEventLog::Report(
        QObject::tr("The write-ahead log of the events database (%1) was left beside the file "
                    "emptied in place (: > or logrotate's copytruncate, say) or found to be no "
                    "database: the events in it belonged to what the file held before, which is "
                    "gone, and can be given back to nothing, so the log was removed. The events "
                    "from now on go to %1 made anew.\n")
            .arg(strDatabase),
        SystemEventLog::Warning);
    return true;
}

void WalFiles::SetAsideOwnLog() const
{
    // Only a -wal this process has open is its own connection's log. LetGo then removes whichever
    // names still lead to files open here, the -shm among them.
    if (OpenDescriptors::IsOpen(WalPath())) {
        const QString keptAs = SetAside(nullptr);
        if (!keptAs.isEmpty())
            TellSetAside(keptAs);
    }
    LetGo();
}

QString WalFiles::SetAside(QString *pProblem) const
{
    int iError = 0;
    // The new name starts with the -wal's path and a dot; iError gets the errno of a failed
    // rename.
    const QString keptAs = RenameToStampedName(WalPath(), WalPath() + QLatin1Char('.'), &iError);
    if (keptAs.isEmpty() && pProblem) {
        *pProblem = QObject::tr("the write-ahead log %1, left by a database file that was moved "
                                "or deleted, could not be set aside: %2")
                        .arg(WalPath(), ErrnoText(iError));
    }
    return keptAs;
}

bool WalFiles::IsNoYoungerThanTheFile() const
{
    // A birth time counts only when statx sets STATX_BTIME in its mask; a file system may answer
    // without it.
    const auto birth = [](const QString &path, struct statx &status) {
        return ::statx(AT_FDCWD, Encoded(path).constData(), 0, STATX_BTIME, &status) == 0
            && (status.stx_mask & STATX_BTIME) != 0;
    };
    struct statx log = {};
    struct statx file = {};
    // With either birth time unknown this is false, so ClearLeftovers removes, rather than keeps,
    // a -wal beside an emptied file.
    if (!birth(WalPath(), log) || !birth(strDatabase, file))
        return false;
    // Seconds first, then nanoseconds; equal times count, so both at 100 s and 5 ns gives true.
    return log.stx_btime.tv_sec < file.stx_btime.tv_sec
        || (log.stx_btime.tv_sec == file.stx_btime.tv_sec
            && log.stx_btime.tv_nsec <= file.stx_btime.tv_nsec);
}

void WalFiles::TellSetAside(const QString &keptAs) const
{
    SystemEventLog::Report(
        QObject::tr("The write-ahead log of the events database (%1) was left without its "
                    "database, which was moved or deleted before the events in the log were "
                    "copied into it: the log is kept as %2. To give those events back to the "
                    "moved file, rename the log to that file's name followed by -wal (%1.1-wal "
                    "for %1.1) before the file is next opened.\n")
            .arg(strDatabase, keptAs),
        SystemEventLog::Warning);
}
