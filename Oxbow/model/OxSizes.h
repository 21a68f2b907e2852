#ifndef OXSIZES_H
#define OXSIZES_H

#include <QtGlobal>

// Positions and capacities are unsigned 64-bit counts of 512-byte sectors.
constexpr quint64 SECTORS_PER_CHUNK = 0x100000; // 512 MiB, the allocation unit
constexpr quint64 SECTORS_PER_GB = 2097152;     // 2^21: a GB here is 2^30 bytes

constexpr int MAX_NUM_DRIVES = 5;

constexpr quint64 ChunksToSectors(quint64 chunks)
{
    return chunks << 20;
}

constexpr quint64 SectorsToChunks(quint64 sectors)
{
    return sectors >> 20;
}

constexpr double SectorsToGB(quint64 sectors)
{
    return double(sectors) / 2097152.0;
}

quint64 GBToSectors(double gb);

#endif // OXSIZES_H
