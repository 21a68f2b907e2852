/*
 * Wraps the backend a raw device would otherwise get and adds each call to a shared Traffic
 * record. Install sets a device factory that builds this wrapper around DiskBackend::Create;
 * Uninstall sets an empty factory.
 */
#include "CountingDiskBackend.h"

#include "RawDiskDevice.h"

CountingDiskBackend::CountingDiskBackend(
    std::unique_ptr<DiskBackend> pInnerBackend, Traffic *pCounts)
    : pInner(std::move(pInnerBackend))
    , pTraffic(pCounts)
{
}

CountingDiskBackend::~CountingDiskBackend() = default;

bool CountingDiskBackend::Open(const QString &deviceName)
{
    // Opens and seeks are counted even when there is no inner backend and the call fails.
    ++pTraffic->iOpens;
    return pInner && pInner->Open(deviceName);
}

void CountingDiskBackend::Close()
{
    if (pInner)
        pInner->Close();
}

bool CountingDiskBackend::IsOpen() const
{
    return pInner && pInner->IsOpen();
}

qint64 CountingDiskBackend::Seek(qint64 offset)
{
    ++pTraffic->iSeeks;
    return pInner ? pInner->Seek(offset) : -1;
}

int CountingDiskBackend::Read(void *buffer, int n)
{
    const int iDone = pInner ? pInner->Read(buffer, n) : -1;
    // Every read call is counted, but only bytes actually moved add to the byte total; failed and
    // zero-length reads add nothing.
    ++pTraffic->iReads;
    if (iDone > 0)
        pTraffic->iBytesRead += iDone;
    return iDone;
}

int CountingDiskBackend::Write(const void *buffer, int n)
{
    const int iDone = pInner ? pInner->Write(buffer, n) : -1;
    ++pTraffic->iWrites;
    if (iDone > 0)
        pTraffic->iBytesWritten += iDone;
    return iDone;
}

void CountingDiskBackend::Install(Traffic *pTraffic)
{
    RawDiskDevice::SetBackendFactory([pTraffic](const QString &deviceName) {
        return std::unique_ptr<DiskBackend>(
            new CountingDiskBackend(DiskBackend::Create(deviceName), pTraffic));
    });
}

void CountingDiskBackend::Uninstall()
{
    RawDiskDevice::SetBackendFactory(RawDiskDevice::BackendFactory());
}
