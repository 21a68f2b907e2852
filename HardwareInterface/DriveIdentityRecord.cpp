/*
 * Reads and writes the fields of one 64-byte expected-drive record in place: text fields through
 * ChipText at fixed offsets, and a big-endian checksum in the last four bytes. Set the serial
 * number and model name before calling UpdateChecksum, because the checksum covers both of them.
 */
#include "DriveIdentityRecord.h"

#include "ChipText.h"
#include "HardwareInterface.h"

#include <cstring>

namespace {
// Byte offsets: serial number 0-19, model name 20-59, checksum 60-63.
constexpr int SERIAL_NUMBER = 0;
constexpr int MODEL_NAME = 20;
constexpr int CHECKSUM = 60;
constexpr int BYPASS_ZEROED_BYTES = 4;
} // namespace

DriveIdentityRecord::DriveIdentityRecord()
{
    Clear();
}

void DriveIdentityRecord::Clear()
{
    std::memset(m_data, 0, sizeof(m_data));
}

QString DriveIdentityRecord::GetExpectedSerialNumber() const
{
    return ChipText::FromBytes(m_data + SERIAL_NUMBER, SERIAL_NUMBER_LENGTH);
}

void DriveIdentityRecord::SetExpectedSerialNumber(const QString &serialNumber, bool bBypass)
{
    ChipText::ToBytes(serialNumber, m_data + SERIAL_NUMBER, SERIAL_NUMBER_LENGTH);
    // Applied after the text is written, so it overrides the first four characters.
    if (bBypass)
        std::memset(m_data + SERIAL_NUMBER, 0, BYPASS_ZEROED_BYTES);
}

QString DriveIdentityRecord::GetModelName() const
{
    return ChipText::FromBytes(m_data + MODEL_NAME, MODEL_NAME_LENGTH);
}

void DriveIdentityRecord::SetModelName(const QString &modelName)
{
    ChipText::ToBytes(modelName, m_data + MODEL_NAME, MODEL_NAME_LENGTH);
}

quint32 DriveIdentityRecord::GetChecksum() const
{
    const uchar *p = m_data + CHECKSUM;
    // Big-endian: bytes 12 34 56 78 read as 0x12345678.
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

void DriveIdentityRecord::SetChecksum(quint32 uiChecksum)
{
    uchar *p = m_data + CHECKSUM;
    p[0] = uchar(uiChecksum >> 24);
    p[1] = uchar(uiChecksum >> 16);
    p[2] = uchar(uiChecksum >> 8);
    p[3] = uchar(uiChecksum);
}

void DriveIdentityRecord::UpdateChecksum()
{
    SetChecksum(quint32(HardwareInterface::ComputeChecksum(m_data, CHECKED_LENGTH)));
}
