/*
 * Serves a fixed byte array as a read-only, sequential device that keeps its own read position.
 */
#include "ReceivedBytesDevice.h"

#include <cstring>

ReceivedBytesDevice::ReceivedBytesDevice(const QByteArray &bytes)
    : baBytes(bytes)
{
    // Opening it unbuffered leaves QIODevice without a buffer of its own, so reads and readLine
    // reach readData and readLineData directly.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 ReceivedBytesDevice::bytesAvailable() const
{
    return baBytes.size() - iPosition + QIODevice::bytesAvailable();
}

bool ReceivedBytesDevice::canReadLine() const
{
    return std::memchr(baBytes.constData() + iPosition, '\n', size_t(baBytes.size() - iPosition))
        || QIODevice::canReadLine();
}

qint64 ReceivedBytesDevice::readData(char *pData, qint64 maxSize)
{
    const qint64 size = qMin<qint64>(maxSize, baBytes.size() - iPosition);
    std::memcpy(pData, baBytes.constData() + iPosition, size_t(size));
    iPosition += size;
    return size;
}

qint64 ReceivedBytesDevice::readLineData(char *pData, qint64 maxSize)
{
    const char *pStart = baBytes.constData() + iPosition;
    const qsizetype left = baBytes.size() - iPosition;
    const auto *pEnd = static_cast<const char *>(std::memchr(pStart, '\n', size_t(left)));
    // A line runs through its newline or to the end of the data: with "ab\ncd" left, the first
    // call takes 3 bytes, the next 2, and after that 0.
    const qint64 lineSize = pEnd ? pEnd - pStart + 1 : left;
    return readData(pData, qMin(maxSize, lineSize));
}
