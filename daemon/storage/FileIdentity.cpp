#include "FileIdentity.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace {

FileIdentity FromStatus(const struct stat &status)
{
    return { status.st_dev, status.st_ino, true, qint64(status.st_size) };
}

} // namespace

FileIdentity FileIdentity::Of(const QString &path, int *pError)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (pError)
            *pError = errno;
        return FileIdentity();
    }
    return FromStatus(status);
}

FileIdentity FileIdentity::OfDescriptor(int iDescriptor)
{
    struct stat status = {};
    return ::fstat(iDescriptor, &status) == 0 ? FromStatus(status) : FileIdentity();
}
