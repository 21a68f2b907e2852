#include "OpenDescriptors.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

// Finds a descriptor of the process open on the file, and gives the file's
// status through it; false when there is none.
bool FindOpen(const FileIdentity &file, qint64 iPid, struct stat *pStatus)
{
    if (!file.bValid)
        return false;
    const QDir descriptors(
        iPid > 0 ? QStringLiteral("/proc/%1/fd").arg(iPid) : QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        // stat(2) follows the descriptor's link to its file, even a deleted one.
        if (::stat(QFile::encodeName(descriptors.filePath(name)).constData(), pStatus) == 0
            && pStatus->st_dev == file.device && pStatus->st_ino == file.inode)
            return true;
    }
    return false;
}

} // namespace

bool OpenDescriptors::IsOpen(const QString &path, qint64 iPid)
{
    struct stat status = {};
    return FindOpen(FileIdentity::Of(path), iPid, &status);
}

int OpenDescriptors::LinkCount(const FileIdentity &file)
{
    struct stat status = {};
    return FindOpen(file, 0, &status) ? int(status.st_nlink) : -1;
}
