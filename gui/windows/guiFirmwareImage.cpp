/*
 * Checks a firmware file before anything is sent. Read hands the work to OxRegularFile with a size
 * window from IMAGE_SIZE to IMAGE_SIZE plus IMAGE_SIZE_TOLERANCE. VersionText formats the image's
 * two version words, and VersionNumber turns such text into one number that can be compared.
 */
#include "guiFirmwareImage.h"

#include "OxMicrocodeCmd.h"

#include <QStringList>
#include <QtEndian>

guiFirmwareImage::ReadResult guiFirmwareImage::Read(const QString &path, QByteArray &image)
{
    return OxRegularFile::Read(path, OxMicrocodeCmd::IMAGE_SIZE,
                               OxMicrocodeCmd::IMAGE_SIZE + OxMicrocodeCmd::IMAGE_SIZE_TOLERANCE,
                               image);
}

QString guiFirmwareImage::VersionText(const QByteArray &image)
{
    // An image too short to hold both 16-bit words gives empty text, which VersionNumber counts as
    // 0.
    if (image.size() < OxMicrocodeCmd::VERSION_OFFSET + 4)
        return QString();
    const char *p = image.constData() + OxMicrocodeCmd::VERSION_OFFSET;
    return QStringLiteral("%1.%2")
        .arg(qFromBigEndian<quint16>(p), 0, 16)
        .arg(qFromBigEndian<quint16>(p + 2), 0, 16);
}

quint32 guiFirmwareImage::VersionNumber(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 2)
        return 0;
    bool bMajor = false;
    bool bMinor = false;
    const uint major = parts.at(0).toUInt(&bMajor, 16);
    const uint minor = parts.at(1).toUInt(&bMinor, 16);
    if (!bMajor || !bMinor || major > 0xFFFF || minor > 0xFFFF)
        return 0;
    // Major goes in the high half and minor in the low half: "2.a" gives 0x2000A and "2.9" gives
    // 0x20009, so plain integer comparison orders them.
    return (quint32(major) << 16) | quint32(minor);
}
