#ifndef COUNTINGDISKBACKEND_H
#define COUNTINGDISKBACKEND_H

#include "DiskBackend.h"

#include <memory>

// Passes every call to the backend the device would have used and counts
// what crosses: opens, seeks, sector writes and reads and their bytes. On
// the chip every command is one sector written, and a command with a reply
// one sector read after it.
class CountingDiskBackend : public DiskBackend
{
public:
    struct Traffic
    {
        qint64 iOpens = 0;
        qint64 iSeeks = 0;
        qint64 iWrites = 0;
        qint64 iReads = 0;
        qint64 iBytesWritten = 0;
        qint64 iBytesRead = 0;

        qint64 BytesMoved() const { return iBytesWritten + iBytesRead; }
    };

    CountingDiskBackend(std::unique_ptr<DiskBackend> pInner, Traffic *pTraffic);
    ~CountingDiskBackend() override;

    bool Open(const QString &deviceName) override;
    void Close() override;
    bool IsOpen() const override;
    qint64 Seek(qint64 offset) override;
    int Read(void *buffer, int n) override;
    int Write(const void *buffer, int n) override;

    // Every raw device made from now on counts into pTraffic, which must
    // outlive them; Uninstall restores the plain backends.
    static void Install(Traffic *pTraffic);
    static void Uninstall();

private:
    std::unique_ptr<DiskBackend> pInner;
    Traffic *pTraffic;
};

#endif // COUNTINGDISKBACKEND_H
