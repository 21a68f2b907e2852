#pragma once

#include "OxRegularFile.h"

#include <QByteArray>
#include <QString>

// Reading a firmware file and reading its version, before anything is sent.
class guiFirmwareImage
{
public:
    using ReadResult = OxRegularFile::ReadResult;
    static constexpr ReadResult READ_OK = OxRegularFile::READ_OK;
    static constexpr ReadResult READ_FAILED = OxRegularFile::READ_FAILED;
    // A regular file outside the image's size range.
    static constexpr ReadResult READ_WRONG_SIZE = OxRegularFile::READ_WRONG_SIZE;

    // Only a regular file of the image's size, opened without blocking, so a
    // FIFO or a huge file can never hang the manager.
    static ReadResult Read(const QString &path, QByteArray &image);

    // "major.minor" from the image's version words, both in lower-case hex.
    static QString VersionText(const QByteArray &image);

    // A version text as one number to compare: both parts are hexadecimal
    // (as the chip reports them), so 2.10 is newer than 2.9. Any other text
    // ("unknown", empty) counts as 0.
    static quint32 VersionNumber(const QString &text);
};
