#ifndef LINUXDISKBACKEND_H
#define LINUXDISKBACKEND_H

#include "DiskBackend.h"

#include <QByteArray>

// A raw disk reached through open(2). Block devices are driven with O_DIRECT
// so that a command sector really reaches the chip and its reply is not served
// from the page cache; every transfer then goes through a sector-aligned
// buffer covering the requested bytes, with read-modify-write for partial
// sectors. Regular files (tests, images) are read and written plainly.
class LinuxDiskBackend : public DiskBackend
{
public:
    LinuxDiskBackend() = default;
    ~LinuxDiskBackend() override;

    bool Open(const QString &deviceName) override;
    void Close() override;
    bool IsOpen() const override;
    qint64 Seek(qint64 offset) override;
    int Read(void *buffer, int n) override;
    int Write(const void *buffer, int n) override;

    // Whether the open file is driven with O_DIRECT (a block device).
    bool IsDirect() const { return m_bDirect; }
    int GetSectorSize() const { return m_iSectorSize; }

private:
    int ReadDirect(void *buffer, int n);
    int WriteDirect(const void *buffer, int n);
    // Reads the aligned span [qiStart, qiStart + iLength) into pAligned;
    // bytes transferred or -1.
    qint64 ReadSpan(void *pAligned, qint64 qiStart, qint64 iLength);

    int m_fd = -1;
    bool m_bDirect = false;
    int m_iSectorSize = 512;
    qint64 m_qiPosition = 0;

    LinuxDiskBackend(const LinuxDiskBackend &) = delete;
    LinuxDiskBackend &operator=(const LinuxDiskBackend &) = delete;
};

#endif // LINUXDISKBACKEND_H
