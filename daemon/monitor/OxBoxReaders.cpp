#include "OxBoxReaders.h"

#include "HardwareInterface.h"
#include "OxBox.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

OxBoxReaders::OxBoxReaders(int iReaders)
    : iNumReaders(std::max(iReaders, 1))
{
}

void OxBoxReaders::SetNumReaders(int iReaders)
{
    iNumReaders = std::max(iReaders, 1);
}

std::vector<std::unique_ptr<OxBox>> OxBoxReaders::Read(
    const std::vector<HardwareInterface *> &apDevices) const
{
    std::vector<std::unique_ptr<OxBox>> apBoxes(apDevices.size());
    // Each reader takes the next device not yet taken; a slot of apBoxes is
    // written by one reader only, and read after the join.
    std::atomic<size_t> uiNext { 0 };
    const auto readAll = [&apDevices, &apBoxes, &uiNext] {
        for (size_t i = uiNext++; i < apDevices.size(); i = uiNext++)
            apBoxes[i].reset(apDevices[i]->GetBoxInfo());
    };

    // Threads are made for each read rather than kept: a refresh comes every
    // few seconds and starting seven costs well under a millisecond, and
    // their start and join hand the devices over and back in a way that
    // ThreadSanitizer sees too.
    const size_t uiThreads = std::min(size_t(iNumReaders), apDevices.size());
    std::vector<std::thread> readers;
    readers.reserve(uiThreads);
    for (size_t i = 1; i < uiThreads; ++i) {
        try {
            readers.emplace_back(readAll);
        } catch (const std::system_error &) {
            break; // fewer readers: the ones there are read the rest
        }
    }
    readAll();
    for (std::thread &reader : readers)
        reader.join();
    return apBoxes;
}
