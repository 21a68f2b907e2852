/*
 * Builds 64 KiB firmware images in memory, with version and product words and a trailing checksum,
 * and writes byte arrays to files for the manager's tests.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Firmware images for the manager's tests: 64 KiB that pass the data
// checksum, with the version words given.
namespace guiTestFirmware {

inline QByteArray MakeImage(quint16 major, quint16 minor, quint16 productId = 0x8810)
{
    QByteArray image(0x10000, '\0');
    quint32 sum = 0;
    // Only the first 0xE000 bytes get the pattern and count toward the sum; the rest stays zero
    // apart from the words written below.
    for (int i = 0; i < 0xE000; ++i) {
        image[i] = char((i * 7 + 3) & 0xFF);
        sum += uchar(image.at(i));
    }
    // Each value is stored high byte first.
    const auto put16 = [&image](int offset, quint16 value) {
        image[offset] = char(value >> 8);
        image[offset + 1] = char(value & 0xFF);
    };
    put16(0xFFF6, productId);
    put16(0xFFF8, major);
    put16(0xFFFA, minor);
    // The low 24 bits make the data sum a multiple of 0x1000000. For example, a sum ending in
    // 0x000010 gives 0xFFFFF0, and 0x10 + 0xFFFFF0 = 0x1000000.
    const quint32 expected = 0x5A000000u | (0x1000000u - (sum & 0xFFFFFFu));
    for (int i = 0; i < 4; ++i)
        image[0xFFFC + i] = char((expected >> (24 - 8 * i)) & 0xFF);
    return image;
}

inline bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

} // namespace guiTestFirmware
