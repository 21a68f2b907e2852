#pragma once

#include <QByteArray>
#include <QString>

// Reading a firmware file and reading its version, before anything is sent.
class guiFirmwareImage
{
public:
    enum ReadResult {
        READ_OK,
        READ_FAILED, // missing, unreadable, not a regular file (a FIFO, a device)
        READ_WRONG_SIZE // a regular file outside the image's size range
    };

    // Opens without blocking and checks what the path names before reading,
    // so a FIFO or a huge file can never hang the manager.
    static ReadResult Read(const QString &path, QByteArray &image);

    // "major.minor" from the image's version words, both in lower-case hex.
    static QString VersionText(const QByteArray &image);

    // A version text as one number to compare: both parts are hexadecimal
    // (as the chip reports them), so 2.10 is newer than 2.9. Any other text
    // ("unknown", empty) counts as 0.
    static quint32 VersionNumber(const QString &text);
};
