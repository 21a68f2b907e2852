#ifndef RAWDISKDEVICE_H
#define RAWDISKDEVICE_H

#include <QString>

#include <functional>
#include <memory>

class DiskBackend;

// Status of a raw device, and of the device object that owns it.
enum DeviceStatus {
    DEVICE_NOT_OPEN = 0, // opening failed, or never opened
    DEVICE_CLOSED = 1, // closed, or no chip found
    DEVICE_VALID = 2, // opened (and, for the device object, the chip found)
    DEVICE_FAILED = 3 // an input or output operation failed
};

// The raw disk device of one box, by drive index. No handle is kept between
// transactions: the device object re-opens before each one and releases after.
class RawDiskDevice
{
public:
    RawDiskDevice();
    virtual ~RawDiskDevice();

    virtual bool Open(int n);
    virtual void Close();
    virtual bool Reopen();
    virtual void ReleaseHandle();
    virtual qint64 Seek(qint64 offset);
    virtual int Read(void *buffer, int n);
    virtual int Write(const void *buffer, int n);
    // "/dev/sd" plus the kernel's letters, or the OXDAEMON_DEVICES pattern
    // with %1 standing for n ("emu:DIR" means DIR/box<n>.img of the emulated
    // chip). Empty above 676.
    virtual QString GetDeviceName(uint n) const;

    int GetDriveNumber() const { return m_iDriveNumber; }
    void SetDriveNumber(int n) { m_iDriveNumber = n; }
    int GetStatus() const { return m_iStatus; }
    void SetStatus(int iStatus) { m_iStatus = iStatus; }
    bool IsHandleOpen() const;

    static constexpr uint MAX_DEVICE_INDEX = 676;

    // Makes the backends for every raw device from now on; an empty function
    // restores DiskBackend::Create. For tests that watch or break transfers.
    using BackendFactory = std::function<std::unique_ptr<DiskBackend>(const QString &deviceName)>;
    static void SetBackendFactory(BackendFactory factory);

private:
    bool OpenBackend();
    void ForgetBackend();
    bool IsUsable() const;

    std::unique_ptr<DiskBackend> m_pBackend;
    QString m_backendName;
    int m_iBackendGeneration = 0;
    int m_iDriveNumber = -1;
    int m_iStatus = DEVICE_NOT_OPEN;

    RawDiskDevice(const RawDiskDevice &) = delete;
    RawDiskDevice &operator=(const RawDiskDevice &) = delete;
};

#endif // RAWDISKDEVICE_H
