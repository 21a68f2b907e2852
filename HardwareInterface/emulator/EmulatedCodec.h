#ifndef EMULATEDCODEC_H
#define EMULATEDCODEC_H

#include <QtGlobal>

// The emulated chip's own byte codecs. Deliberately independent of the host
// library's command-sector and map-table code, so that a fault in one of them
// shows up as a disagreement instead of hiding on both sides.
namespace EmulatedCodec {

quint16 Get16LE(const uchar *p);
void Put16LE(uchar *p, quint16 value);
quint32 Get32LE(const uchar *p);
void Put32LE(uchar *p, quint32 value);
quint64 Get64LE(const uchar *p);
void Put64LE(uchar *p, quint64 value);
quint32 Get32BE(const uchar *p);
void Put32BE(uchar *p, quint32 value);

// A 48-bit value in the 8-byte slot form of command sectors and the rebuild
// status reply: bytes hold bits 16-23, 0, 0-7, 8-15, 40-47, 0, 24-31, 32-39.
quint64 GetSlotValue(const uchar *slot);
void PutSlotValue(uchar *slot, quint64 value);

// A 32-bit map-table word as it sits in chip memory: the host writes it most
// significant byte first and then exchanges the bytes of each 16-bit half.
quint32 GetMapWord(const uchar *p);
void PutMapWord(uchar *p, quint32 value);

// Exchanges the two bytes of every 16-bit word; an odd last byte stays.
void SwapPairs(uchar *p, int length);

} // namespace EmulatedCodec

#endif // EMULATEDCODEC_H
