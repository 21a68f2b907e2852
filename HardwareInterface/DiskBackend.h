#ifndef DISKBACKEND_H
#define DISKBACKEND_H

#include <QString>

#include <memory>

// The one small interface through which the hardware layer reaches a disk:
// a Linux block device (or regular file), or an emulated box.
class DiskBackend
{
public:
    virtual ~DiskBackend();

    // Opens for reading and writing; never creates anything. False when the
    // device is not there or cannot be opened.
    virtual bool Open(const QString &deviceName) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // New position from the start, or -1.
    virtual qint64 Seek(qint64 offset) = 0;
    // Bytes transferred at the current position (which advances), or -1.
    virtual int Read(void *buffer, int n) = 0;
    virtual int Write(const void *buffer, int n) = 0;

    // The backend for a device name: names starting with "emu:" are emulated
    // boxes, everything else a file opened with open(2).
    static std::unique_ptr<DiskBackend> Create(const QString &deviceName);
};

#endif // DISKBACKEND_H
