/*
 * Holds the 32 map entries in host form and moves them to and from the chip as one 1024-byte
 * block. Read fetches the live copy from the data space. Write packs and byte-swaps once, then
 * writes the same bytes to the live copy when asked and to both EEPROM copies. Each transfer
 * reopens the device just before and releases it right after. FindMember turns a sector address
 * into a chunk and asks each entry in turn.
 */
#include "MapTable.h"

#include "ByteOrder.h"
#include "CommandSector.h"
#include "HardwareInterface.h"
#include "OxSizes.h"

#include <utility>

namespace {

// Where one copy of the table lives on the chip: the memory space and the address within it.
struct TableCopy
{
    int iSpace;
    int iAddress;
};

// Written in this order; the first failure stops the rest.
const TableCopy LIVE_COPY = { SPACE_DATA, ChipMap::LIVE_MAP_TABLE };
const TableCopy STORED_COPIES[] = { { SPACE_EEPROM_BANK0, ChipMap::MAP_TABLE_COPY_1 },
    { SPACE_EEPROM_BANK0, ChipMap::MAP_TABLE_COPY_2 } };

bool WriteCopy(HardwareInterface *pDevice, const char *pBuffer, const TableCopy &copy)
{
    // The device keeps no handle between transactions, so each copy is its own reopen, write and
    // release.
    pDevice->ReopenDevice();
    const int iResult = pDevice->WriteMemory(pBuffer, MapTable::SIZE, copy.iAddress, copy.iSpace);
    pDevice->ReleaseDevice();
    return iResult >= 0;
}

} // namespace

MapTable::MapTable(HardwareInterface *pDevice)
    : m_pDevice(pDevice)
{
    Clear();
}

MapTable::~MapTable() = default;

void MapTable::Clear()
{
    for (MapEntry &entry : m_entries)
        entry = MapEntry();
}

MapEntry *MapTable::GetEntry(int iIndex)
{
    if (iIndex < 0 || iIndex >= NUM_ENTRIES)
        return nullptr;
    return &m_entries[iIndex];
}

const MapEntry *MapTable::GetEntry(int iIndex) const
{
    if (iIndex < 0 || iIndex >= NUM_ENTRIES)
        return nullptr;
    return &m_entries[iIndex];
}

MapEntry *MapTable::FindMember(int iDriveId, quint64 uiStartLBA, int &iMember)
{
    // Forwards to the const lookup so that both share one search; the cast is sound because this
    // object is itself non-const.
    return const_cast<MapEntry *>(std::as_const(*this).FindMember(iDriveId, uiStartLBA, iMember));
}

const MapEntry *MapTable::FindMember(int iDriveId, quint64 uiStartLBA, int &iMember) const
{
    const quint32 uiChunk = quint32(SectorsToChunks(uiStartLBA));
    // Entries count whole chunks in 28 bits: anything else lies in none.
    if (iDriveId < 0 || ChunksToSectors(uiChunk) != uiStartLBA || uiChunk > 0x0FFFFFFF)
        return nullptr;
    // The first entry holding such a member wins; when the guard above returns early, iMember
    // keeps whatever value the caller gave it.
    for (const MapEntry &entry : m_entries) {
        iMember = entry.FindMember(uint(iDriveId), uiChunk);
        if (iMember >= 0)
            return &entry;
    }
    return nullptr;
}

bool MapTable::Read()
{
    char buffer[SIZE] = {};
    m_pDevice->ReopenDevice();
    const int iResult = m_pDevice->ReadMemory(buffer, SIZE, ChipMap::LIVE_MAP_TABLE, SPACE_DATA);
    m_pDevice->ReleaseDevice();
    if (iResult < 0)
        return false;
    // The chip's bytes come 16-bit swapped; undoing the swap leaves each word most significant
    // byte first, as Unpack expects.
    ByteSwapBuffer16(buffer, SIZE);
    Unpack(reinterpret_cast<const uchar *>(buffer));
    return true;
}

bool MapTable::Write(bool bLive)
{
    char buffer[SIZE];
    Pack(reinterpret_cast<uchar *>(buffer));
    // The swap is done once here, so every copy receives identical bytes.
    ByteSwapBuffer16(buffer, SIZE);

    // A failed live write returns before either stored copy is touched.
    if (bLive && !WriteCopy(m_pDevice, buffer, LIVE_COPY))
        return false;
    for (const TableCopy &copy : STORED_COPIES) {
        if (!WriteCopy(m_pDevice, buffer, copy))
            return false;
    }
    return true;
}

void MapTable::Dump() const
{
    // Prints only blank lines; no entry contents are shown.
    HardwareInterface::DebugTrace(QStringLiteral("\n\n"));
}

void MapTable::Pack(uchar *pBuffer) const
{
    uchar *p = pBuffer;
    for (const MapEntry &entry : m_entries) {
        for (int w = 0; w < MapEntry::NUM_WORDS; ++w) {
            // Words go out most significant byte first, 32 bytes per entry, with entries in index
            // order.
            const quint32 uiWord = entry.GetWord(w);
            *p++ = uchar(uiWord >> 24);
            *p++ = uchar(uiWord >> 16);
            *p++ = uchar(uiWord >> 8);
            *p++ = uchar(uiWord);
        }
    }
}

void MapTable::Unpack(const uchar *pBuffer)
{
    const uchar *p = pBuffer;
    for (MapEntry &entry : m_entries) {
        for (int w = 0; w < MapEntry::NUM_WORDS; ++w) {
            entry.SetWord(w,
                (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8)
                    | quint32(p[3]));
            p += 4;
        }
    }
}
