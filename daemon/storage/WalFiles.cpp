#include "WalFiles.h"

#include "OxClock.h"
#include "SystemEventLog.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QObject>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString ErrnoText(int iError)
{
    return QString::fromLocal8Bit(std::strerror(iError));
}

// Whether the name leads to a file that a descriptor of this process has
// open. stat(2) through /proc/self/fd follows a descriptor to its file
// without opening it: closing a descriptor of a database file would drop
// SQLite's locks.
bool IsOpenHere(const QString &path)
{
    struct stat named = {};
    if (::stat(Encoded(path).constData(), &named) != 0)
        return false;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        struct stat open = {};
        if (::stat(Encoded(descriptors.filePath(name)).constData(), &open) == 0
            && open.st_dev == named.st_dev && open.st_ino == named.st_ino)
            return true;
    }
    return false;
}

// Renames without replacing a file that has the new name; errno on failure.
int RenameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = Encoded(from);
    const QByteArray target = Encoded(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a second link fails on an existing
    // name too.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    return ::unlink(source.constData()) == 0 ? 0 : errno;
}

} // namespace

WalFiles::WalFiles(const QString &databasePath)
    : strDatabase(databasePath)
{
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
    return ::stat(Encoded(WalPath()).constData(), &status) == 0 ? qint64(status.st_size) : -1;
}

void WalFiles::LetGo() const
{
    for (const QString &path : { WalPath(), SharedMemoryPath() }) {
        if (IsOpenHere(path))
            ::unlink(Encoded(path).constData());
    }
}

bool WalFiles::ClearLeftovers(QString *pProblem) const
{
    ::unlink(Encoded(SharedMemoryPath()).constData());
    const qint64 iWalSize = WalSize();
    if (iWalSize < 0)
        return true;
    if (iWalSize <= WAL_HEADER_BYTES)
        return ::unlink(Encoded(WalPath()).constData()) == 0 || errno == ENOENT;
    const QString keptAs = SetAside(pProblem);
    if (keptAs.isEmpty())
        return false;
    TellSetAside(keptAs);
    return true;
}

void WalFiles::SetAsideOwnLog() const
{
    if (IsOpenHere(WalPath())) {
        const QString keptAs = SetAside(nullptr);
        if (!keptAs.isEmpty())
            TellSetAside(keptAs);
    }
    LetGo();
}

QString WalFiles::SetAside(QString *pProblem) const
{
    const QString stamp
        = QLocale::c().toString(OxClock::CurrentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    constexpr int MAX_TRIES = 100;
    int iError = 0;
    for (int iTry = 0; iTry < MAX_TRIES; ++iTry) {
        const QString keptAs = WalPath() + QLatin1Char('.') + stamp
            + (iTry == 0 ? QString() : QLatin1Char('-') + QString::number(iTry + 1));
        iError = RenameNoReplace(WalPath(), keptAs);
        if (iError == 0)
            return keptAs;
        if (iError != EEXIST)
            break;
    }
    if (pProblem) {
        *pProblem = QObject::tr("the write-ahead log %1, left by a database file that was moved "
                                "or deleted, could not be set aside: %2")
                        .arg(WalPath(), ErrnoText(iError));
    }
    return QString();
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
