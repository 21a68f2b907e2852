/*
 * Reverses the byte order of single 16- and 32-bit values, and of each 16- or 32-bit word of a
 * buffer in place; in a buffer, trailing bytes too few to fill a word are left as they are.
 */
#include "ByteOrder.h"

quint16 ByteSwap16(quint16 uiValue)
{
    return quint16((uiValue << 8) | (uiValue >> 8));
}

quint32 ByteSwap32(quint32 uiValue)
{
    const quint32 uiLow = ByteSwap16(quint16(uiValue & 0xFFFF));
    const quint32 uiHigh = ByteSwap16(quint16(uiValue >> 16));
    // The swapped halves also change places, so 0x11223344 becomes 0x44332211.
    return (uiLow << 16) | uiHigh;
}

void ByteSwapBuffer16(void *pBuffer, quint32 uiLength)
{
    uchar *pBytes = static_cast<uchar *>(pBuffer);
    for (quint32 i = 0; i + 1 < uiLength; i += 2) {
        const uchar cFirst = pBytes[i];
        pBytes[i] = pBytes[i + 1];
        pBytes[i + 1] = cFirst;
    }
}

quint32 ByteSwapBuffer32(void *pBuffer, quint32 uiLength)
{
    uchar *pBytes = static_cast<uchar *>(pBuffer);
    const quint32 uiWords = uiLength / 4;
    for (quint32 w = 0; w < uiWords; ++w) {
        uchar *p = pBytes + 4 * w;
        const uchar c0 = p[0];
        const uchar c1 = p[1];
        p[0] = p[3];
        p[1] = p[2];
        p[2] = c1;
        p[3] = c0;
    }
    return uiWords;
}
