#include "OpenDescriptors.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsOn(const struct stat &status, const FileIdentity &file)
{
    return status.st_dev == file.device && status.st_ino == file.inode;
}

// Finds a descriptor of the process open on the file, and gives the file's
// status through it; -1 when there is none.
int FindOpen(const FileIdentity &file, qint64 iPid, struct stat *pStatus)
{
    if (!file.bValid)
        return -1;
    const QDir descriptors(
        iPid > 0 ? QStringLiteral("/proc/%1/fd").arg(iPid) : QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        // stat(2) follows the descriptor's link to its file, even a deleted one.
        if (::stat(QFile::encodeName(descriptors.filePath(name)).constData(), pStatus) == 0
            && IsOn(*pStatus, file))
            return name.toInt();
    }
    return -1;
}

} // namespace

bool OpenDescriptors::IsOpen(const QString &path, qint64 iPid)
{
    struct stat status = {};
    return FindOpen(FileIdentity::Of(path), iPid, &status) >= 0;
}

int OpenDescriptors::LinkCount(const FileIdentity &file)
{
    struct stat status = {};
    return FindOpen(file, 0, &status) >= 0 ? int(status.st_nlink) : -1;
}

QByteArray OpenDescriptors::ReadStart(
    const FileIdentity &file, int iBytes, int *pDescriptor, int *pError)
{
    if (pError)
        *pError = 0;
    // Read in place, never through a descriptor of its own: its close would
    // drop SQLite's locks on the file.
    struct stat status = {};
    if (*pDescriptor < 0 || ::fstat(*pDescriptor, &status) != 0 || !IsOn(status, file))
        *pDescriptor = FindOpen(file, 0, &status);
    if (*pDescriptor < 0)
        return QByteArray();
    QByteArray start(iBytes, '\0');
    const ssize_t iRead = ::pread(*pDescriptor, start.data(), size_t(iBytes), 0);
    if (iRead < 0) {
        if (pError)
            *pError = errno;
        return QByteArray();
    }
    start.resize(qsizetype(iRead));
    return start;
}
