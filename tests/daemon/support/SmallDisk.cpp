/*
 * Mounts a size-limited tmpfs on a folder for a test and detaches it on destruction, so the code
 * under test meets a disk that fills up or turns read-only. The options are kept so each remount
 * keeps the same size. FillUp writes 4096-byte blocks until a write returns zero or fails.
 */
#include "SmallDisk.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace DaemonTest {

SmallDisk::SmallDisk(const QString &folder, const char *pSize)
    : strFolder(folder)
{
    options = QByteArrayLiteral("size=") + pSize;
    bMounted
        = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData())
        == 0;
    // Read at once, before another call can change errno. Refusal turns it into text.
    iError = bMounted ? 0 : errno;
}

SmallDisk::~SmallDisk()
{
    if (bMounted)
        ::umount2(QFile::encodeName(strFolder).constData(), MNT_DETACH);
}

bool SmallDisk::SetReadOnly(bool bReadOnly) const
{
    return bMounted
        && ::mount("tmpfs", QFile::encodeName(strFolder).constData(), "tmpfs",
               MS_REMOUNT | (bReadOnly ? MS_RDONLY : 0), options.constData())
        == 0;
}

const char *SmallDisk::Refusal() const
{
    return std::strerror(iError);
}

bool FillUp(const QString &path)
{
    const int iDescriptor
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (iDescriptor < 0)
        return false;
    const QByteArray block(4096, 'x');
    qint64 iWritten = 0;
    for (;;) {
        const ssize_t iBytes = ::write(iDescriptor, block.constData(), size_t(block.size()));
        if (iBytes <= 0)
            break;
        iWritten += iBytes;
    }
    ::close(iDescriptor);
    return iWritten > 0;
}

} // namespace DaemonTest
