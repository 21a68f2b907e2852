/*
 * Turns a drive index into a device name and keeps one DiskBackend for it, made by a factory that
 * can be replaced. Open drops the old backend, checks that a new one opens, marks the device valid
 * and closes the handle again. Each later transaction calls Reopen, which reuses the backend while
 * the name and the factory generation are unchanged. Seek, Read and Write reach the backend only
 * while the device is valid.
 */
#include "RawDiskDevice.h"

#include "DiskBackend.h"

#include <QLatin1String>
#include <QtGlobal>

#include <atomic>

namespace {

const char DEVICES_VARIABLE[] = "OXDAEMON_DEVICES";

// A function-local static, so the factory exists on first use whatever the order of static setup.
RawDiskDevice::BackendFactory &InstalledFactory()
{
    static RawDiskDevice::BackendFactory factory;
    return factory;
}

// Counts factory changes, so that devices drop backends made by an old one.
std::atomic<int> s_iFactoryGeneration { 0 };

// The kernel's disk letters: a..z, then aa..zz, then aaa...
QString KernelDiskLetters(uint n)
{
    // Bijective base 26, e.g. n=25 gives index 26 and "z"; n=26 gives index 27, remainder 0 ("a"),
    // then quotient 1 becomes 0 ("a"), so "aa"; n=676 gives "za".
    QString letters;
    qint64 index = qint64(n) + 1;
    while (index > 0) {
        --index;
        letters.prepend(QChar(char('a' + index % 26)));
        index /= 26;
    }
    return letters;
}

} // namespace

void RawDiskDevice::SetBackendFactory(BackendFactory factory)
{
    InstalledFactory() = std::move(factory);
    // Each device compares this count on its next open and makes a new backend from the new
    // factory.
    ++s_iFactoryGeneration;
}

RawDiskDevice::RawDiskDevice() = default;

RawDiskDevice::~RawDiskDevice()
{
    Close();
}

bool RawDiskDevice::OpenBackend()
{
    // A negative drive number gives no name, which drops the backend and fails.
    const QString name = m_iDriveNumber < 0 ? QString() : GetDeviceName(uint(m_iDriveNumber));
    if (name.isEmpty()) {
        m_pBackend.reset();
        m_backendName.clear();
        return false;
    }
    // The same device keeps its backend (an emulated box caches its state
    // there); another name gets a new one.
    if (!m_pBackend || name != m_backendName || m_iBackendGeneration != s_iFactoryGeneration) {
        const BackendFactory &factory = InstalledFactory();
        // With no factory installed, the default backend is made for the name.
        m_pBackend = factory ? factory(name) : DiskBackend::Create(name);
        m_backendName = name;
        m_iBackendGeneration = s_iFactoryGeneration;
    }
    // A backend whose Open fails is kept, so the next attempt reuses it.
    return m_pBackend && m_pBackend->Open(name);
}

bool RawDiskDevice::Open(int n)
{
    Close();
    // A new open starts from a new backend, as a new file would.
    ForgetBackend();
    m_iDriveNumber = n;
    // The status stays NOT_OPEN if the backend fails to open.
    m_iStatus = DEVICE_NOT_OPEN;
    if (!OpenBackend())
        return false;
    m_iStatus = DEVICE_VALID;
    // The handle is closed straight away; each transaction reopens it through Reopen.
    ReleaseHandle();
    return true;
}

void RawDiskDevice::Close()
{
    ReleaseHandle();
    m_iStatus = DEVICE_CLOSED;
}

bool RawDiskDevice::Reopen()
{
    return OpenBackend();
}

void RawDiskDevice::ForgetBackend()
{
    m_pBackend.reset();
    m_backendName.clear();
}

void RawDiskDevice::ReleaseHandle()
{
    if (m_pBackend)
        m_pBackend->Close();
}

bool RawDiskDevice::IsHandleOpen() const
{
    return m_pBackend && m_pBackend->IsOpen();
}

bool RawDiskDevice::IsUsable() const
{
    // Also fails after Close, which sets CLOSED while keeping the backend.
    return m_iDriveNumber >= 0 && m_iStatus == DEVICE_VALID && m_pBackend;
}

qint64 RawDiskDevice::Seek(qint64 offset)
{
    if (!IsUsable())
        return -1;
    return m_pBackend->Seek(offset);
}

int RawDiskDevice::Read(void *buffer, int n)
{
    if (!IsUsable())
        return -1;
    return m_pBackend->Read(buffer, n);
}

int RawDiskDevice::Write(const void *buffer, int n)
{
    if (!IsUsable())
        return -1;
    return m_pBackend->Write(buffer, n);
}

QString RawDiskDevice::GetDeviceName(uint n) const
{
    // An index above 676 gives an empty name, which OpenBackend treats as failure.
    if (n > MAX_DEVICE_INDEX)
        return QString();

    const QString pattern = qEnvironmentVariable(DEVICES_VARIABLE);
    if (pattern.isEmpty())
        return QLatin1String("/dev/sd") + KernelDiskLetters(n);
    // An emu: pattern without %1 names a directory, and a trailing slash is not doubled, e.g.
    // emu:/img with n=2 gives emu:/img/box2.img.
    if (pattern.startsWith(QLatin1String("emu:")) && !pattern.contains(QLatin1String("%1"))) {
        const QString separator
            = pattern.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
        return pattern + separator + QLatin1String("box") + QString::number(n)
            + QLatin1String(".img");
    }
    // Otherwise every %1 becomes the decimal index, e.g. /dev/disk%1 with n=3 gives /dev/disk3.
    return QString(pattern).replace(QLatin1String("%1"), QString::number(n));
}
