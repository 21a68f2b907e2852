#ifndef EMULATEDBOXSPEC_H
#define EMULATEDBOXSPEC_H

#include "EmulatedDrive.h"

#include <QString>

// What a new emulated box is made of. Slots whose drive is not plugged in are
// empty.
struct EmulatedBoxSpec
{
    enum Layout {
        LAYOUT_NONE, // empty map table: the host configures the box
        LAYOUT_JBOD, // one bypass volume per plugged-in drive
        LAYOUT_MIRROR, // volume 0 mirrored over the first two plugged-in drives
    };

    // Up to 8 characters; empty (or "41") leaves the box without a serial
    // number, so the host makes one.
    QString strBoxSerialNumber;
    // "major.minor" in hexadecimal, as the host shows them.
    QString strBank0Version = QStringLiteral("1.0");
    QString strBank1Version = QStringLiteral("1.0");
    quint8 ucChipRevision = 0x1F;
    EmulatedDrive aDrives[5];
    Layout eLayout = LAYOUT_NONE;
    int iHotSpareSlot = -1; // with LAYOUT_MIRROR: the hot spare of volume 0
    int iTemperature = 30; // degrees Celsius
    quint32 uiListenMask = 7; // EmulatedChip::LISTEN_ALL
};

#endif // EMULATEDBOXSPEC_H
