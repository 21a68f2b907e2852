/*
 * Gets the sector count from a raw drive record: bit 0x04 of byte 47 selects the 64-bit field at
 * offset 80, else the 32-bit one at offset 0.
 */
#include "DriveInfoRecord.h"

#include <cstring>

namespace {
constexpr int CAPACITY_32 = 0;
constexpr int FLAGS = 47;
constexpr uchar FLAG_CAPACITY_64 = 0x04;
constexpr int CAPACITY_64 = 80;

quint64 ReadLittleEndian(const uchar *p, int iBytes)
{
    quint64 uiValue = 0;
    // Walks from the highest byte down, so bytes 10 00 00 00 give 16.
    for (int i = iBytes - 1; i >= 0; --i)
        uiValue = (uiValue << 8) | p[i];
    return uiValue;
}
} // namespace

DriveInfoRecord::DriveInfoRecord()
{
    Clear();
}

void DriveInfoRecord::Clear()
{
    std::memset(m_data, 0, sizeof(m_data));
}

quint64 DriveInfoRecord::GetCapacity() const
{
    if (m_data[FLAGS] & FLAG_CAPACITY_64)
        return ReadLittleEndian(m_data + CAPACITY_64, 8);
    return ReadLittleEndian(m_data + CAPACITY_32, 4);
}
