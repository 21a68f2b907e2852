/*
 * Keeps the record as raw bytes: an eight-byte marker whose presence says the record was written,
 * then the ten entries (8 + 10 = SIZE). Clear zeroes everything, so a cleared record reads as
 * unwritten until SetWritten copies the marker in.
 */
#include "HotSpareRecord.h"

#include "OxAssert.h"

#include <cstring>

namespace {
const char MARKER[] = "abcdefgh";
constexpr int MARKER_LENGTH = 8;
} // namespace

HotSpareRecord::HotSpareRecord()
{
    Clear();
}

void HotSpareRecord::Clear()
{
    std::memset(m_data, 0, sizeof(m_data));
}

bool HotSpareRecord::IsWritten() const
{
    return std::memcmp(m_data, MARKER, MARKER_LENGTH) == 0;
}

void HotSpareRecord::SetWritten()
{
    std::memcpy(m_data, MARKER, MARKER_LENGTH);
}

uchar HotSpareRecord::GetEntry(int iIndex) const
{
    OX_ASSERT(iIndex >= 0 && iIndex < NUM_ENTRIES);
    return m_data[MARKER_LENGTH + iIndex];
}

void HotSpareRecord::SetEntry(int iIndex, uchar cEntry)
{
    OX_ASSERT(iIndex >= 0 && iIndex < NUM_ENTRIES);
    m_data[MARKER_LENGTH + iIndex] = cEntry;
}

QByteArray HotSpareRecord::GetEntries() const
{
    return QByteArray(reinterpret_cast<const char *>(m_data + MARKER_LENGTH), NUM_ENTRIES);
}

// Drive 2 guarding volume 5 gives (3 << 4) | 5 = 0x35. Volume ids above 15 keep only their low
// nibble.
uchar HotSpareRecord::MakeEntry(int iDriveId, int iVolumeId)
{
    return uchar(((iDriveId + 1) << 4) | (iVolumeId & 0xF));
}
