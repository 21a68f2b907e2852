#ifndef HOTSPARERECORD_H
#define HOTSPARERECORD_H

#include <QByteArray>

// Which drive guards which logical volume (18 bytes, raw): a marker and up to
// ten entries, high nibble the drive id + 1, low nibble the volume id.
class HotSpareRecord
{
public:
    static constexpr int SIZE = 18;
    static constexpr int NUM_ENTRIES = 10;

    HotSpareRecord();
    void Clear();

    // Whether the record carries the marker that says it was written.
    bool IsWritten() const;
    void SetWritten();

    uchar GetEntry(int iIndex) const;
    void SetEntry(int iIndex, uchar cEntry);
    QByteArray GetEntries() const;

    static uchar MakeEntry(int iDriveId, int iVolumeId);

    uchar *Data() { return m_data; }
    const uchar *Data() const { return m_data; }

private:
    uchar m_data[SIZE];
};

#endif // HOTSPARERECORD_H
