#ifndef OXBOXREADERS_H
#define OXBOXREADERS_H

#include <memory>
#include <vector>

class HardwareInterface;
class OxBox;

// Reads the inventories of several boxes side by side. Each read
// (HardwareInterface::GetBoxInfo) touches only its own device, and the
// caller holds the daemon's device-list lock throughout, so that no other
// thread uses the devices meanwhile. At most GetNumReaders() boxes are read
// at once, the calling thread being one of the readers; the others wait
// their turn in the devices' order.
class OxBoxReaders
{
public:
    static constexpr int DEFAULT_READERS = 8;

    explicit OxBoxReaders(int iReaders = DEFAULT_READERS);

    int GetNumReaders() const { return iNumReaders; }
    // At least 1; 1 reads every box on the calling thread.
    void SetNumReaders(int iReaders);

    // The box of each device, in the devices' order; null where the read
    // failed.
    std::vector<std::unique_ptr<OxBox>> Read(
        const std::vector<HardwareInterface *> &apDevices) const;

private:
    int iNumReaders;
};

#endif // OXBOXREADERS_H
