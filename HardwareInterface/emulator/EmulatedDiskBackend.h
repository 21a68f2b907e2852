#ifndef EMULATEDDISKBACKEND_H
#define EMULATEDDISKBACKEND_H

#include "DiskBackend.h"
#include "EmulatedStateFile.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The raw disk of an emulated box. Device names are "emu:" followed by the
// path of the box's state file (DIR/box<n>.img). A missing file is a missing
// device; a file without the emulator's header is a plain disk of the
// file's size with no chip; otherwise every read and write is a transaction
// on the state file, so changes made by another process are seen at the
// next command (a command and the read of its reply are one exchange).
class EmulatedDiskBackend : public DiskBackend
{
public:
    EmulatedDiskBackend();
    ~EmulatedDiskBackend() override;

    bool Open(const QString &deviceName) override;
    void Close() override;
    bool IsOpen() const override;
    qint64 Seek(qint64 offset) override;
    int Read(void *buffer, int n) override;
    int Write(const void *buffer, int n) override;

    // Whether the opened file is an emulated box rather than a plain disk.
    bool HasChip() const;

    static QString StatePathFromDeviceName(const QString &deviceName);

private:
    std::unique_ptr<EmulatedStateFile> pStateFile; // kept across Close: it caches the state
    qint64 iPosition = 0;
    // The chip's reply to the last command, until it is read. Like the chip
    // it outlives a close of the handle.
    QByteArray baPendingReply;
    // The last transfer was a command that queued a reply.
    bool bReplyQueued = false;
};

#endif // EMULATEDDISKBACKEND_H
