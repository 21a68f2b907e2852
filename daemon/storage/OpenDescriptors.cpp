#include "OpenDescriptors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

const QString DESCRIPTORS = QStringLiteral("/proc/self/fd");

} // namespace

int OpenDescriptors::Find(const FileIdentity &file)
{
    if (!file.bValid)
        return -1;
    const QDir descriptors(DESCRIPTORS);
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        // stat(2) follows the descriptor's link to its file, even a deleted one.
        struct stat open = {};
        if (::stat(QFile::encodeName(descriptors.filePath(name)).constData(), &open) == 0
            && open.st_dev == file.device && open.st_ino == file.inode) {
            bool bNumber = false;
            const int iDescriptor = name.toInt(&bNumber);
            if (bNumber)
                return iDescriptor;
        }
    }
    return -1;
}

bool OpenDescriptors::IsOpen(const QString &path)
{
    const FileIdentity named = FileIdentity::Of(path);
    return named.bValid && Find(named) >= 0;
}

int OpenDescriptors::LinkCount(const FileIdentity &file)
{
    const int iDescriptor = Find(file);
    struct stat status = {};
    if (iDescriptor < 0 || ::fstat(iDescriptor, &status) != 0)
        return -1;
    return int(status.st_nlink);
}
