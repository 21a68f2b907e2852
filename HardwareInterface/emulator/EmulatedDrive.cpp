/*
 * Normalise cuts a drive's texts to the lengths identify data holds. The stream operators write
 * and read the same fields in the same order, which must stay in step for state files to load.
 */
#include "EmulatedDrive.h"

#include <QDataStream>

void EmulatedDrive::Normalise()
{
    // A text already within its length is left unchanged.
    strSerialNumber.truncate(SERIAL_LENGTH);
    strModelName.truncate(MODEL_LENGTH);
    strFirmware.truncate(FIRMWARE_LENGTH);
}

QDataStream &operator<<(QDataStream &stream, const EmulatedDrive &drive)
{
    stream << drive.bPluggedIn << drive.bReady << drive.strSerialNumber << drive.strModelName
           << drive.strFirmware << drive.uiCapacity << drive.uiMountCount;
    return stream;
}

QDataStream &operator>>(QDataStream &stream, EmulatedDrive &drive)
{
    stream >> drive.bPluggedIn >> drive.bReady >> drive.strSerialNumber >> drive.strModelName
        >> drive.strFirmware >> drive.uiCapacity >> drive.uiMountCount;
    return stream;
}
