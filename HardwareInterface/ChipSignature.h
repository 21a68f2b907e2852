#ifndef CHIPSIGNATURE_H
#define CHIPSIGNATURE_H

#include <QtGlobal>

// The word the chip's firmware recognises a command sector by. Shared by the
// command writer, the probe and the emulated chip, so it lives on its own.
constexpr quint32 OX_CHIP_SIGNATURE = 0x4F584258u;

#endif // CHIPSIGNATURE_H
