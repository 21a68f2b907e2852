/*
 * Tests the per-slot plug flags: five 16-byte entries, where bit 0x02 or 0x08 of each entry's byte
 * 2 marks a plugged-in drive.
 */
#include "DriveStatusRecord.h"

#include <cstring>

namespace {
constexpr int ENTRY_SIZE = 16;
constexpr int FLAGS_BYTE = 2;
constexpr uchar PLUGGED_IN_FLAGS = 0x02 | 0x08;
constexpr uint NUM_SLOTS = 5;
} // namespace

DriveStatusRecord::DriveStatusRecord()
{
    Clear();
}

void DriveStatusRecord::Clear()
{
    std::memset(m_data, 0, sizeof(m_data));
}

bool DriveStatusRecord::IsPluggedIn(uint uiSlot) const
{
    if (uiSlot >= NUM_SLOTS)
        return false;
    // Slot 3 tests byte 50; slots from 5 up report false.
    return (m_data[ENTRY_SIZE * uiSlot + FLAGS_BYTE] & PLUGGED_IN_FLAGS) != 0;
}
