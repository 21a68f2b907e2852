/*
 * Opens the path without blocking, checks through fstat on the open descriptor that it is a
 * regular file inside the size range, and reads exactly st_size bytes. FileDescriptor closes the
 * descriptor on every return, and ReadAll repeats reads until the buffer is full.
 */
#include "OxRegularFile.h"

#include <QFile>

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

bool ReadAll(int fd, QByteArray &buffer)
{
    qsizetype done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, size_t(buffer.size() - done));
        // A read interrupted by a signal is simply retried from the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of file before st_size bytes arrived, as when the file shrinks after
        // fstat; that counts as failure rather than returning short data.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

OxRegularFile::ReadResult OxRegularFile::Read(const QString &path, qint64 iMinSize,
    qint64 iMaxSize, QByteArray &data)
{
    // Cleared first so that every early return leaves data empty.
    data.clear();
    if (path.isEmpty())
        return READ_FAILED;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0)
        return READ_FAILED;
    struct stat info
    {
    };
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return READ_FAILED;
    // Both bounds are inclusive: with iMinSize 0 and iMaxSize 1024, an empty file and a 1024-byte
    // file pass, a 1025-byte one gives READ_WRONG_SIZE.
    if (info.st_size < iMinSize || info.st_size > iMaxSize)
        return READ_WRONG_SIZE;
    // Sized from st_size, which the check above keeps at most iMaxSize.
    QByteArray buffer(qsizetype(info.st_size), '\0');
    if (!ReadAll(fd.Get(), buffer))
        return READ_FAILED;
    // Copied out only after a complete read, so a partial read never reaches the caller.
    data = buffer;
    return READ_OK;
}
