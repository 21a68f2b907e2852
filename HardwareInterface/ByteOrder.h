#ifndef BYTEORDER_H
#define BYTEORDER_H

#include <QtGlobal>

// The chip keeps its data as 16-bit words in the opposite byte order from the
// host. The memory transport moves bytes as they are; callers swap buffers.

quint16 ByteSwap16(quint16 uiValue);
quint32 ByteSwap32(quint32 uiValue);
// Exchanges the bytes of each 16-bit word in place; an odd last byte stays.
void ByteSwapBuffer16(void *pBuffer, quint32 uiLength);
// Reverses each 32-bit word in place; returns the number of words.
quint32 ByteSwapBuffer32(void *pBuffer, quint32 uiLength);

#endif // BYTEORDER_H
