/*
 * Reads a firmware file into memory only after checking, on the open descriptor, that it is a
 * regular file whose size lies in the image's accepted range. The version is taken from two
 * big-endian 16-bit words. VersionNumber parses that text back with the same hex base, so versions
 * can be compared. A small RAII wrapper closes the descriptor on every return.
 */
#include "guiFirmwareImage.h"

#include "OxMicrocodeCmd.h"

#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every way out.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : iFd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (iFd >= 0)
            ::close(iFd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int Get() const { return iFd; }

private:
    int iFd;
};

// Fills the whole buffer. It retries a read interrupted by a signal and loops over short reads;
// end of file before the buffer is full, or an error, returns false.
bool ReadAll(int fd, QByteArray &buffer)
{
    qsizetype done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, size_t(buffer.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

guiFirmwareImage::ReadResult guiFirmwareImage::Read(const QString &path, QByteArray &image)
{
    // Cleared first, so image is empty on every failure; it is filled only at the end.
    image.clear();
    if (path.isEmpty())
        return READ_FAILED;
    // O_NONBLOCK: opening a FIFO must not wait for a writer. The checks run
    // on the opened descriptor, so the path cannot change under them.
    FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0)
        return READ_FAILED;
    struct stat info
    {
    };
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return READ_FAILED;
    if (info.st_size < OxMicrocodeCmd::IMAGE_SIZE
        || info.st_size > OxMicrocodeCmd::IMAGE_SIZE + OxMicrocodeCmd::IMAGE_SIZE_TOLERANCE)
        return READ_WRONG_SIZE;
    QByteArray buffer(qsizetype(info.st_size), '\0');
    if (!ReadAll(fd.Get(), buffer))
        return READ_FAILED;
    image = buffer;
    return READ_OK;
}

QString guiFirmwareImage::VersionText(const QByteArray &image)
{
    if (image.size() < OxMicrocodeCmd::VERSION_OFFSET + 4)
        return QString();
    const char *p = image.constData() + OxMicrocodeCmd::VERSION_OFFSET;
    // Example: words 0x0002 and 0x000a give "2.a".
    return QStringLiteral("%1.%2")
        .arg(qFromBigEndian<quint16>(p), 0, 16)
        .arg(qFromBigEndian<quint16>(p + 2), 0, 16);
}

quint32 guiFirmwareImage::VersionNumber(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 2)
        return 0;
    bool bMajor = false;
    bool bMinor = false;
    const uint major = parts.at(0).toUInt(&bMajor, 16);
    const uint minor = parts.at(1).toUInt(&bMinor, 16);
    if (!bMajor || !bMinor || major > 0xFFFF || minor > 0xFFFF)
        return 0;
    // The major part in the high half keeps the order: "2.a" becomes 0x0002000A, above "2.9" at
    // 0x00020009.
    return (quint32(major) << 16) | quint32(minor);
}
