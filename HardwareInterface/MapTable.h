#ifndef MAPTABLE_H
#define MAPTABLE_H

#include "MapEntry.h"

class HardwareInterface;

// The chip's volume layout: 32 entries, kept live in the data area and as two
// stored copies in EEPROM bank 0.
class MapTable
{
public:
    static constexpr int NUM_ENTRIES = 32;
    static constexpr int SIZE = NUM_ENTRIES * MapEntry::NUM_WORDS * 4; // 1024 bytes

    explicit MapTable(HardwareInterface *pDevice);
    virtual ~MapTable();

    void Clear();
    int GetNumEntries() const { return NUM_ENTRIES; }
    MapEntry *GetEntry(int iIndex);
    const MapEntry *GetEntry(int iIndex) const;

    // The entry holding a member on that drive from that sector on, and the
    // member's position in it; null when none does.
    MapEntry *FindMember(int iDriveId, quint64 uiStartLBA, int &iMember);
    const MapEntry *FindMember(int iDriveId, quint64 uiStartLBA, int &iMember) const;

    // From the live copy.
    bool Read();
    // To the live copy (when bLive) and both stored copies, stopping at the
    // first failure.
    bool Write(bool bLive);
    void Dump() const;

    // Host form <-> the chip's bytes before the 16-bit swap: each word most
    // significant byte first.
    void Pack(uchar *pBuffer) const;
    void Unpack(const uchar *pBuffer);

private:
    HardwareInterface *m_pDevice;
    MapEntry m_entries[NUM_ENTRIES];

    MapTable(const MapTable &) = delete;
    MapTable &operator=(const MapTable &) = delete;
};

#endif // MAPTABLE_H
