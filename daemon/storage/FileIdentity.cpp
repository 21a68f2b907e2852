/*
 * Looks a path up with stat(2) and gives its device, inode and size, or an invalid identity with
 * errno on failure.
 */
#include "FileIdentity.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

FileIdentity FileIdentity::Of(const QString &path, int *pError)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (pError)
            *pError = errno;
        return FileIdentity();
    }
    return { status.st_dev, status.st_ino, true, qint64(status.st_size) };
}
