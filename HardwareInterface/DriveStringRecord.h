#ifndef DRIVESTRINGRECORD_H
#define DRIVESTRINGRECORD_H

#include <QString>

// The serial number and model name the drive in one slot reports (76 bytes,
// 16-bit swapped on the chip; the caller swaps after reading).
class DriveStringRecord
{
public:
    static constexpr int SIZE = 76;

    DriveStringRecord();
    void Clear();
    QString GetSerialNumber() const;
    QString GetModelName() const;

    uchar *Data() { return m_data; }
    const uchar *Data() const { return m_data; }

private:
    uchar m_data[SIZE];
};

#endif // DRIVESTRINGRECORD_H
