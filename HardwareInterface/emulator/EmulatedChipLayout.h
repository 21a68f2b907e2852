#ifndef EMULATEDCHIPLAYOUT_H
#define EMULATEDCHIPLAYOUT_H

// Where the emulated chip keeps things in its memory and its replies, and
// the small helpers its sources share.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace EmulatedChipLayout {

constexpr int SECTOR_DATA = 256; // the data area of a command sector
constexpr int ENV_TEMPERATURE = 294; // environment reply offsets
constexpr int ENV_POWER_SUPPLY_FAN = 296;
constexpr int ENV_SYSTEM_FAN = 297;
constexpr int ENV_INVALID = 382;
constexpr int IDENTIFY_SIZE = 512;
constexpr int IDENTITY_SIZE = 64;
constexpr int DRIVE_STATUS_ENTRY = 16;
constexpr int MAP_TABLE_SIZE = 1024;
constexpr quint32 MAP_VALID = 0x80000000u;
constexpr quint32 MAP_BYPASSED = 0x40000000u;
constexpr quint32 MAP_NO_MEMBER = 0xF0000000u;
constexpr quint32 MAP_POSITION = 0x0FFFFFFFu;
constexpr quint32 LBA28_LIMIT = 0x0FFFFFFF;
constexpr char HOT_SPARE_MARK[] = "abcdefgh";

// Drive-status flags of byte 2: the host takes either as "plugged in".
constexpr uchar STATUS_PLUGGED = 0x02;
constexpr uchar STATUS_READY = 0x08;

inline QString Hex(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

inline int MemberCount(quint32 flags)
{
    switch (flags & 0xF) {
    case 12:
        return 2;
    case 15:
        return 4;
    default:
        return 1;
    }
}

inline int MemberStatusShift(int member)
{
    return 14 - 2 * member;
}

} // namespace EmulatedChipLayout

#endif // EMULATEDCHIPLAYOUT_H
