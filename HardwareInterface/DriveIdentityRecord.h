#ifndef DRIVEIDENTITYRECORD_H
#define DRIVEIDENTITYRECORD_H

#include <QString>

// What the chip stores about the drive a slot is expected to hold (64 bytes;
// five of them form the identity block, 16-bit swapped on the chip). All
// zeros means no expected drive.
class DriveIdentityRecord
{
public:
    static constexpr int SIZE = 64;
    static constexpr int SERIAL_NUMBER_LENGTH = 20;
    static constexpr int MODEL_NAME_LENGTH = 40;
    static constexpr int CHECKED_LENGTH = 60;

    DriveIdentityRecord();
    void Clear();

    QString GetExpectedSerialNumber() const;
    // bBypass zeroes the first four bytes: the record of a drive that is a
    // bypass volume of its own.
    void SetExpectedSerialNumber(const QString &serialNumber, bool bBypass = false);
    QString GetModelName() const;
    void SetModelName(const QString &modelName);
    quint32 GetChecksum() const;
    void SetChecksum(quint32 uiChecksum);
    // Checksum of bytes 0-59, so that the record's 16 big-endian words sum to 0.
    void UpdateChecksum();

    uchar *Data() { return m_data; }
    const uchar *Data() const { return m_data; }

private:
    uchar m_data[SIZE];
};

#endif // DRIVEIDENTITYRECORD_H
