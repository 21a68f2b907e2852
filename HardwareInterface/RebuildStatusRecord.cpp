/*
 * Decodes the chip's rebuild-status reply from its raw 18-byte buffer, where both amounts are
 * packed values at offsets 0 and 8.
 */
#include "RebuildStatusRecord.h"

#include "CommandSector.h"

#include <cstring>

RebuildStatusRecord::RebuildStatusRecord()
{
    Clear();
}

void RebuildStatusRecord::Clear()
{
    std::memset(m_data, 0, sizeof(m_data));
}

quint64 RebuildStatusRecord::GetAmountRemaining() const
{
    return CommandSector::UnpackValue(m_data);
}

quint64 RebuildStatusRecord::GetAmountRequested() const
{
    return CommandSector::UnpackValue(m_data + 8);
}

double RebuildStatusRecord::GetPercentage() const
{
    const quint64 uiRequested = GetAmountRequested();
    if (uiRequested == 0)
        return 0.0;
    // Example: requested 200 with 50 remaining gives 100 - 50 x 100 / 200 = 75.
    return 100.0 - double(GetAmountRemaining()) * 100.0 / double(uiRequested);
}
