#ifndef EMULATEDDRIVE_H
#define EMULATEDDRIVE_H

#include <QString>

class QDataStream;

// One drive in a slot of an emulated box, as its identify data describes it.
struct EmulatedDrive
{
    static constexpr int SERIAL_LENGTH = 20;
    static constexpr int MODEL_LENGTH = 40;
    static constexpr int FIRMWARE_LENGTH = 8;

    bool bPluggedIn = false;
    // A plugged-in drive the chip has put on line; it is reported in the
    // presence mask. A drive inserted as not ready waits for a mount command.
    bool bReady = true;
    QString strSerialNumber;
    QString strModelName;
    QString strFirmware;
    quint64 uiCapacity = 0; // sectors
    quint32 uiMountCount = 0;

    // Cuts the texts to what the identify data can carry.
    void Normalise();
};

QDataStream &operator<<(QDataStream &stream, const EmulatedDrive &drive);
QDataStream &operator>>(QDataStream &stream, EmulatedDrive &drive);

#endif // EMULATEDDRIVE_H
