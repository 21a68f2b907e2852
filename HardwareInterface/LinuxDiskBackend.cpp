/*
 * Opens a device or file read-write and serves reads and writes at its own tracked byte position
 * through pread and pwrite, retrying calls interrupted by EINTR. On a block device it switches to
 * O_DIRECT. It then widens each request to whole sectors in a page-aligned buffer and copies out
 * only the caller's bytes. A write that starts or ends inside a sector first reads the surrounding
 * sectors so their other bytes survive. Seek sets the position, Read and Write advance it by what
 * they moved, and Close resets it.
 */
#include "LinuxDiskBackend.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_DIRECT wants the buffer aligned as well; a page covers every sector size.
constexpr size_t BUFFER_ALIGNMENT = 4096;

// posix_memalign memory must be released with free, not delete.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uchar, FreeDeleter>;

AlignedBuffer AllocateAligned(qint64 iSize)
{
    void *p = nullptr;
    // A failed allocation gives an empty buffer, which the direct paths turn into -1.
    if (posix_memalign(&p, BUFFER_ALIGNMENT, size_t(iSize)) != 0)
        return AlignedBuffer();
    return AlignedBuffer(static_cast<uchar *>(p));
}

} // namespace

LinuxDiskBackend::~LinuxDiskBackend()
{
    Close();
}

bool LinuxDiskBackend::Open(const QString &deviceName)
{
    // Any earlier descriptor is closed first, so a failed Open leaves the backend closed.
    Close();
    if (deviceName.isEmpty())
        return false;

    const QByteArray path = QFile::encodeName(deviceName);
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;

    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }

    bool bDirect = false;
    int iSectorSize = 512;
    // Only block devices go direct; a regular file stays on buffered I/O with 512 as its nominal
    // sector size.
    if (S_ISBLK(st.st_mode)) {
        int iLogical = 0;
        // A reported size outside 512..4096 is ignored and 512 kept, so one page of alignment
        // always covers a sector.
        if (::ioctl(fd, BLKSSZGET, &iLogical) == 0 && iLogical >= 512
            && size_t(iLogical) <= BUFFER_ALIGNMENT)
            iSectorSize = iLogical;
        // Without O_DIRECT a reply sector could come from the page cache.
        const int iFlags = ::fcntl(fd, F_GETFL);
        // When O_DIRECT cannot be set the open fails rather than falling back to cached I/O.
        if (iFlags < 0 || ::fcntl(fd, F_SETFL, iFlags | O_DIRECT) != 0) {
            ::close(fd);
            return false;
        }
        bDirect = true;
    }

    m_fd = fd;
    m_bDirect = bDirect;
    m_iSectorSize = iSectorSize;
    m_qiPosition = 0;
    return true;
}

void LinuxDiskBackend::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // The sector size is left as it is; the next successful Open sets it again.
    m_fd = -1;
    m_bDirect = false;
    m_qiPosition = 0;
}

bool LinuxDiskBackend::IsOpen() const
{
    return m_fd >= 0;
}

qint64 LinuxDiskBackend::Seek(qint64 offset)
{
    // A negative offset or a refused lseek leaves the tracked position unchanged.
    if (m_fd < 0 || offset < 0)
        return -1;
    // lseek itself tells whether the position exists (block devices refuse
    // positions past their end).
    const off_t result = ::lseek(m_fd, off_t(offset), SEEK_SET);
    if (result < 0)
        return -1;
    m_qiPosition = qint64(result);
    return m_qiPosition;
}

int LinuxDiskBackend::Read(void *buffer, int n)
{
    if (m_fd < 0 || !buffer || n < 0)
        return -1;
    if (n == 0)
        return 0;
    if (m_bDirect)
        return ReadDirect(buffer, n);

    ssize_t iDone;
    do {
        // A short read is returned as it is, and the position moves only by the bytes actually
        // read.
        iDone = ::pread(m_fd, buffer, size_t(n), off_t(m_qiPosition));
    } while (iDone < 0 && errno == EINTR);
    if (iDone < 0)
        return -1;
    m_qiPosition += iDone;
    return int(iDone);
}

int LinuxDiskBackend::Write(const void *buffer, int n)
{
    if (m_fd < 0 || !buffer || n < 0)
        return -1;
    if (n == 0)
        return 0;
    if (m_bDirect)
        return WriteDirect(buffer, n);

    ssize_t iDone;
    do {
        iDone = ::pwrite(m_fd, buffer, size_t(n), off_t(m_qiPosition));
    } while (iDone < 0 && errno == EINTR);
    if (iDone < 0)
        return -1;
    m_qiPosition += iDone;
    return int(iDone);
}

// Loops until the span is filled or the device ends (pread returns 0). It returns the count read,
// which may be short, or -1 on error.
qint64 LinuxDiskBackend::ReadSpan(void *pAligned, qint64 qiStart, qint64 iLength)
{
    qint64 iDone = 0;
    while (iDone < iLength) {
        const ssize_t iRead = ::pread(m_fd, static_cast<uchar *>(pAligned) + iDone,
            size_t(iLength - iDone), off_t(qiStart + iDone));
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead < 0)
            return -1;
        if (iRead == 0)
            break;
        iDone += iRead;
    }
    return iDone;
}

int LinuxDiskBackend::ReadDirect(void *buffer, int n)
{
    const qint64 qiSector = m_iSectorSize;
    // With 512-byte sectors, position 1000 and n 100: start 512, end 1100, rounded up to 1536, so
    // the span is 1024 bytes and 488 are skipped.
    const qint64 qiStart = m_qiPosition - m_qiPosition % qiSector;
    const qint64 qiEnd = m_qiPosition + n;
    const qint64 iSpan = ((qiEnd + qiSector - 1) / qiSector) * qiSector - qiStart;

    AlignedBuffer pAligned = AllocateAligned(iSpan);
    if (!pAligned)
        return -1;
    const qint64 iRead = ReadSpan(pAligned.get(), qiStart, iSpan);
    if (iRead < 0)
        return -1;

    const qint64 iSkip = m_qiPosition - qiStart;
    // Past the device's end fewer than n bytes come back, and none when the read stops before the
    // position.
    const qint64 iAvailable = qMax<qint64>(0, qMin<qint64>(iRead - iSkip, n));
    if (iAvailable > 0)
        std::memcpy(buffer, pAligned.get() + iSkip, size_t(iAvailable));
    m_qiPosition += iAvailable;
    return int(iAvailable);
}

int LinuxDiskBackend::WriteDirect(const void *buffer, int n)
{
    const qint64 qiSector = m_iSectorSize;
    const qint64 qiStart = m_qiPosition - m_qiPosition % qiSector;
    const qint64 qiEnd = m_qiPosition + n;
    const qint64 iSpan = ((qiEnd + qiSector - 1) / qiSector) * qiSector - qiStart;
    const qint64 iSkip = m_qiPosition - qiStart;

    AlignedBuffer pAligned = AllocateAligned(iSpan);
    if (!pAligned)
        return -1;
    // Partial sectors keep the bytes around the written ones.
    if (iSkip != 0 || iSpan != n) {
        const qint64 iRead = ReadSpan(pAligned.get(), qiStart, iSpan);
        // A short read of the surrounding sectors fails the whole write before anything reaches
        // the device.
        if (iRead < iSpan)
            return -1;
    }
    std::memcpy(pAligned.get() + iSkip, buffer, size_t(n));

    qint64 iWritten = 0;
    while (iWritten < iSpan) {
        const ssize_t iDone = ::pwrite(
            m_fd, pAligned.get() + iWritten, size_t(iSpan - iWritten), off_t(qiStart + iWritten));
        if (iDone < 0 && errno == EINTR)
            continue;
        if (iDone < 0)
            return -1;
        // A pwrite that writes nothing ends the loop, so the write comes back short instead of
        // spinning.
        if (iDone == 0)
            break;
        iWritten += iDone;
    }

    // Only the caller's bytes count: in the example above, 1024 written minus 488 skipped, capped
    // at n, gives 100.
    const qint64 iCovered = qMax<qint64>(0, qMin<qint64>(iWritten - iSkip, n));
    m_qiPosition += iCovered;
    return int(iCovered);
}
