#ifndef DRIVESTATUSRECORD_H
#define DRIVESTATUSRECORD_H

#include <QtGlobal>

// The chip's per-slot drive flags (80 bytes, raw): tells a plugged-in drive
// even when it is not ready.
class DriveStatusRecord
{
public:
    static constexpr int SIZE = 80;

    DriveStatusRecord();
    void Clear();
    bool IsPluggedIn(uint uiSlot) const;

    uchar *Data() { return m_data; }
    const uchar *Data() const { return m_data; }

private:
    uchar m_data[SIZE];
};

#endif // DRIVESTATUSRECORD_H
