#ifndef REBUILDSTATUSRECORD_H
#define REBUILDSTATUSRECORD_H

#include <QtGlobal>

// The chip's answer to the rebuild-status command (18 bytes of the reply's
// data area).
class RebuildStatusRecord
{
public:
    static constexpr int SIZE = 18;

    RebuildStatusRecord();
    void Clear();

    quint64 GetAmountRemaining() const;
    quint64 GetAmountRequested() const;
    uchar GetStatusByte() const { return m_data[16]; }
    uchar GetCommandID() const { return m_data[17]; }
    // 100 - remaining x 100 / requested; 0 when nothing was requested.
    double GetPercentage() const;

    uchar *Data() { return m_data; }
    const uchar *Data() const { return m_data; }

private:
    uchar m_data[SIZE];
};

#endif // REBUILDSTATUSRECORD_H
