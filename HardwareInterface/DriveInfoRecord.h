#ifndef DRIVEINFORECORD_H
#define DRIVEINFORECORD_H

#include <QtGlobal>

// What the chip knows of the drive in one slot (88 bytes, raw); the system
// uses only its capacity.
class DriveInfoRecord
{
public:
    static constexpr int SIZE = 88;

    DriveInfoRecord();
    void Clear();
    // Sectors: the 64-bit field when the flags select it, else the 32-bit one.
    quint64 GetCapacity() const;

    uchar *Data() { return m_data; }
    const uchar *Data() const { return m_data; }

private:
    uchar m_data[SIZE];
};

#endif // DRIVEINFORECORD_H
