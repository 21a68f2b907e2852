// The emulated chip: building a box, its memory, identity and environment.

#include "EmulatedChip.h"

#include "EmulatedChipLayout.h"
#include "EmulatedCodec.h"

#include <QStringList>

using namespace EmulatedChipLayout;
using namespace EmulatedCodec;

EmulatedChip::EmulatedChip()
{
    // Every memory space starts zeroed. The revision is set and the map tables are reset on top of
    // that.
    for (QByteArray &space : abaSpace)
        space = QByteArray(SPACE_SIZE, '\0');
    SetChipRevision(0x1F);
    ResetMapTables();
}

bool EmulatedChip::Build(const EmulatedBoxSpec &spec, QString *pError)
{
    auto fail = [pError](const QString &message) {
        if (pError)
            *pError = message;
        return false;
    };

    *this = EmulatedChip();
    // The chip has already been replaced by a fresh one, so a later failure leaves it partly built
    // rather than as it was before.
    SetChipRevision(spec.ucChipRevision);
    if (!SetFirmwareVersion(0, spec.strBank0Version))
        return fail(QStringLiteral("bad firmware version for bank 0: ") + spec.strBank0Version);
    if (!SetFirmwareVersion(1, spec.strBank1Version))
        return fail(QStringLiteral("bad firmware version for bank 1: ") + spec.strBank1Version);
    // A longer serial is rejected here; SetBoxSerialNumber would otherwise cut it to 8 characters
    // without telling anyone.
    if (spec.strBoxSerialNumber.size() > 8)
        return fail(QStringLiteral("a box serial number has at most 8 characters"));
    SetBoxSerialNumber(spec.strBoxSerialNumber);

    for (int slot = 0; slot < NUM_SLOTS; ++slot) {
        // Slots whose drive is not plugged in keep the default drive of the fresh chip.
        if (!spec.aDrives[slot].bPluggedIn)
            continue;
        if (spec.aDrives[slot].uiCapacity == 0)
            return fail(QStringLiteral("the drive in slot %1 has no capacity").arg(slot));
        aDrive[slot] = spec.aDrives[slot];
        aDrive[slot].Normalise();
    }
    environment.iTemperature = spec.iTemperature;
    SetListenMask(spec.uiListenMask);
    // Drive records are refreshed after the drives and before any layout is built on them.
    RefreshDriveRecords();

    switch (spec.eLayout) {
    case EmulatedBoxSpec::LAYOUT_NONE:
        if (spec.iHotSpareSlot >= 0)
            return fail(QStringLiteral("a hot spare needs the mirror layout"));
        return true;
    case EmulatedBoxSpec::LAYOUT_JBOD:
        if (spec.iHotSpareSlot >= 0)
            return fail(QStringLiteral("a hot spare needs the mirror layout"));
        return BuildJbodLayout(pError);
    case EmulatedBoxSpec::LAYOUT_MIRROR:
        return BuildMirrorLayout(spec.iHotSpareSlot, pError);
    }
    // Reached only for a layout value outside the listed ones.
    return fail(QStringLiteral("unknown layout"));
}

// Maps a space code to its index in abaSpace. An unknown code gives -1, so a read of it returns
// zeros and a poke of it fails.
int EmulatedChip::SpaceIndex(int space)
{
    switch (space) {
    case SPACE_EEPROM_BANK0:
        return 0;
    case SPACE_EEPROM_BANK1:
        return 1;
    case SPACE_DATA:
        return 2;
    case SPACE_SCP:
        return 3;
    default:
        return -1;
    }
}

QByteArray EmulatedChip::ReadMemory(int space, quint32 address, int length) const
{
    QByteArray out(qMax(length, 0), '\0');
    const int index = SpaceIndex(space);
    if (index < 0)
        return out;
    const QByteArray &memory = abaSpace[index];
    // Addresses wrap at 64 KiB. For example, 2 bytes at 0xFFFF read bytes 0xFFFF and 0x0000.
    // PokeMemory wraps the same way.
    for (int i = 0; i < out.size(); ++i)
        out[i] = memory[int((address + i) & 0xFFFF)];
    return out;
}

bool EmulatedChip::PokeMemory(int space, quint32 address, const QByteArray &data)
{
    const int index = SpaceIndex(space);
    if (index < 0)
        return false;
    QByteArray &memory = abaSpace[index];
    for (int i = 0; i < data.size(); ++i)
        memory[int((address + i) & 0xFFFF)] = data[i];
    return true;
}

QString EmulatedChip::GetBoxSerialNumber() const
{
    QByteArray bytes = ReadMemory(SPACE_EEPROM_BANK0, ADDR_BOX_SERIAL, 8);
    // The stored bytes go through SwapPairs first. The text then stops at the first NUL, or uses
    // all 8 bytes if there is none.
    SwapPairs(reinterpret_cast<uchar *>(bytes.data()), bytes.size());
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

void EmulatedChip::SetBoxSerialNumber(const QString &serial)
{
    QByteArray bytes = serial.toLatin1().left(8);
    // Padding with NULs to exactly 8 bytes clears whatever a longer earlier serial left behind.
    bytes.append(QByteArray(8 - bytes.size(), '\0'));
    SwapPairs(reinterpret_cast<uchar *>(bytes.data()), bytes.size());
    PokeMemory(SPACE_EEPROM_BANK0, ADDR_BOX_SERIAL, bytes);
}

QString EmulatedChip::GetFirmwareVersion(int bank) const
{
    if (bank < 0 || bank > 1)
        return QString();
    const QByteArray bytes = ReadMemory(bank, ADDR_VERSION, 4);
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
    // Both parts are shown in hexadecimal without padding. For example, major 1 and minor 10 give
    // "1.a".
    return QString::number(Get16LE(p), 16) + QLatin1Char('.') + QString::number(Get16LE(p + 2), 16);
}

bool EmulatedChip::SetFirmwareVersion(int bank, const QString &version)
{
    quint16 major = 0;
    quint16 minor = 0;
    if (bank < 0 || bank > 1 || !ParseFirmwareVersion(version, major, minor))
        return false;
    // All 8 bytes are written: major, then minor, then 4 zero bytes.
    uchar bytes[8] = {};
    Put16LE(bytes, major);
    Put16LE(bytes + 2, minor);
    PokeMemory(bank, ADDR_VERSION, QByteArray(reinterpret_cast<const char *>(bytes), 8));
    return true;
}

bool EmulatedChip::ParseFirmwareVersion(const QString &text, quint16 &major, quint16 &minor)
{
    // Exactly one dot is allowed, and each part must be hexadecimal no greater than 0xFFFF. "1.0"
    // gives 1 and 0, while "1.2.3" and "1" fail.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 2)
        return false;
    bool bMajor = false;
    bool bMinor = false;
    const uint majorValue = parts[0].toUInt(&bMajor, 16);
    const uint minorValue = parts[1].toUInt(&bMinor, 16);
    if (!bMajor || !bMinor || majorValue > 0xFFFF || minorValue > 0xFFFF)
        return false;
    major = quint16(majorValue);
    minor = quint16(minorValue);
    return true;
}

quint8 EmulatedChip::GetChipRevision() const
{
    return quint8(ReadMemory(SPACE_SCP, ADDR_REVISION + 1, 1).at(0));
}

void EmulatedChip::SetChipRevision(quint8 code)
{
    PokeMemory(SPACE_SCP, ADDR_REVISION + 1, QByteArray(1, char(code)));
}

QString EmulatedChip::GetExpectedSerialNumber(int slot) const
{
    if (slot < 0 || slot >= NUM_SLOTS)
        return QString();
    QByteArray record
        = ReadMemory(SPACE_EEPROM_BANK0, ADDR_IDENTITIES + IDENTITY_SIZE * slot, IDENTITY_SIZE);
    SwapPairs(reinterpret_cast<uchar *>(record.data()), record.size());
    const QByteArray serial = record.left(EmulatedDrive::SERIAL_LENGTH);
    const int end = serial.indexOf('\0');
    return QString::fromLatin1(end < 0 ? serial : serial.left(end));
}

void EmulatedChip::SetTemperature(int degrees)
{
    // The same bound as TemperatureReading, so any stored temperature has a reading that fits a
    // qint8.
    environment.iTemperature = qBound(-107, degrees, 107);
}

void EmulatedChip::SetFanReadings(quint8 systemFan, quint8 powerSupplyFan)
{
    environment.ucSystemFan = systemFan;
    environment.ucPowerSupplyFan = powerSupplyFan;
}

void EmulatedChip::SetEnvironmentValid(bool bValid)
{
    environment.bValid = bValid;
}

// The host takes reading x 0.85 truncated toward zero. A reading whose
// product is an exact integer could land just below it in floating point,
// so the next reading up is used then.
qint8 EmulatedChip::TemperatureReading(int degrees)
{
    degrees = qBound(-107, degrees, 107); // qAbs of the least int overflows
    const int magnitude = qAbs(degrees);
    // Rounds magnitude / 0.85 up. For example, 30 degrees gives (3000 + 84) / 85 = 36, and 36 x
    // 0.85 = 30.6 truncates back to 30. The bound keeps this within qint8: 107 gives 126.
    int reading = (magnitude * 100 + 84) / 85;
    // For example, 17 gives exactly 20, since 20 x 85 = 1700. 21 is used instead, and 21 x 0.85 =
    // 17.85 still truncates to 17.
    if (magnitude != 0 && reading * 85 == magnitude * 100)
        ++reading;
    // A negative temperature mirrors the positive reading, which matches truncation toward zero on
    // both sides.
    return qint8(degrees < 0 ? -reading : reading);
}
