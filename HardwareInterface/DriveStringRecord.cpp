/*
 * Decodes a drive's reported serial number (bytes 0-19) and model name (bytes 34-73) from a
 * 76-byte record that the caller has already put into host order.
 */
#include "DriveStringRecord.h"

#include "ChipText.h"

#include <cstring>

namespace {
constexpr int SERIAL_NUMBER = 0;
constexpr int SERIAL_NUMBER_LENGTH = 20;
constexpr int MODEL_NAME = 34;
constexpr int MODEL_NAME_LENGTH = 40;
} // namespace

DriveStringRecord::DriveStringRecord()
{
    Clear();
}

void DriveStringRecord::Clear()
{
    std::memset(m_data, 0, sizeof(m_data));
}

QString DriveStringRecord::GetSerialNumber() const
{
    return ChipText::FromBytes(m_data + SERIAL_NUMBER, SERIAL_NUMBER_LENGTH);
}

QString DriveStringRecord::GetModelName() const
{
    return ChipText::FromBytes(m_data + MODEL_NAME, MODEL_NAME_LENGTH);
}
