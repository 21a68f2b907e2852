/*
 * These are fixed-order byte codecs for the emulated chip: little- and big-endian integers, the
 * 48-bit slot form, the map-word byte order, and swapping bytes in pairs. Each Put is the inverse
 * of its Get. The pointers are not checked, so the caller supplies enough bytes.
 */
#include "EmulatedCodec.h"

namespace EmulatedCodec {

quint16 Get16LE(const uchar *p)
{
    // The bytes promote to int before the shift, so p[1] << 8 keeps its bits.
    return quint16(p[0] | (p[1] << 8));
}

void Put16LE(uchar *p, quint16 value)
{
    p[0] = uchar(value);
    p[1] = uchar(value >> 8);
}

quint32 Get32LE(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

void Put32LE(uchar *p, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uchar(value >> (8 * i));
}

quint64 Get64LE(const uchar *p)
{
    return quint64(Get32LE(p)) | (quint64(Get32LE(p + 4)) << 32);
}

void Put64LE(uchar *p, quint64 value)
{
    Put32LE(p, quint32(value));
    Put32LE(p + 4, quint32(value >> 32));
}

quint32 Get32BE(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

void Put32BE(uchar *p, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uchar(value >> (24 - 8 * i));
}

// Which bits of the value each slot byte carries; -1 for the bytes kept 0.
static const int SLOT_SHIFTS[8] = { 16, -1, 0, 8, 40, -1, 24, 32 };

// Bytes 1 and 5 are ignored. For example, the value 0x112233445566 sits in the slot as 44 00 66 55
// 11 00 33 22. PutSlotValue drops any bits above 47.
quint64 GetSlotValue(const uchar *slot)
{
    quint64 value = 0;
    for (int i = 0; i < 8; ++i) {
        if (SLOT_SHIFTS[i] >= 0)
            value |= quint64(slot[i]) << SLOT_SHIFTS[i];
    }
    return value;
}

void PutSlotValue(uchar *slot, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        slot[i] = SLOT_SHIFTS[i] >= 0 ? uchar(value >> SLOT_SHIFTS[i]) : 0;
}

quint32 GetMapWord(const uchar *p)
{
    // For example, 0x11223344 sits in memory as 22 11 44 33.
    return (quint32(p[1]) << 24) | (quint32(p[0]) << 16) | (quint32(p[3]) << 8) | quint32(p[2]);
}

void PutMapWord(uchar *p, quint32 value)
{
    p[0] = uchar(value >> 16);
    p[1] = uchar(value >> 24);
    p[2] = uchar(value);
    p[3] = uchar(value >> 8);
}

void SwapPairs(uchar *p, int length)
{
    for (int i = 0; i + 1 < length; i += 2)
        qSwap(p[i], p[i + 1]);
}

} // namespace EmulatedCodec
