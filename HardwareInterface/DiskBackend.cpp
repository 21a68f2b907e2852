/*
 * Picks the disk backend for a device name: an emulated box for names beginning "emu:", otherwise
 * the Linux device backend.
 */
#include "DiskBackend.h"

#include "EmulatedDiskBackend.h"
#include "LinuxDiskBackend.h"

DiskBackend::~DiskBackend() = default;

std::unique_ptr<DiskBackend> DiskBackend::Create(const QString &deviceName)
{
    if (deviceName.startsWith(QLatin1String("emu:")))
        return std::make_unique<EmulatedDiskBackend>();
    return std::make_unique<LinuxDiskBackend>();
}
