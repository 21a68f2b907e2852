#ifndef OXREGULARFILE_H
#define OXREGULARFILE_H

#include <QByteArray>
#include <QString>

// Reads a file a user named: only a regular file within a size range,
// opened without blocking, so a FIFO, a device or a huge file can never hang
// or swamp the program. The checks run on the opened descriptor, so the path
// cannot change under them.
class OxRegularFile
{
public:
    enum ReadResult {
        READ_OK,
        READ_FAILED,    // missing, unreadable, not a regular file (a FIFO, a device)
        READ_WRONG_SIZE // a regular file outside the size range
    };

    // The whole file into data (empty unless READ_OK).
    static ReadResult Read(const QString &path, qint64 iMinSize, qint64 iMaxSize,
        QByteArray &data);
};

#endif // OXREGULARFILE_H
