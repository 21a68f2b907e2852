#ifndef RECEIVEDBYTESDEVICE_H
#define RECEIVEDBYTESDEVICE_H

#include <QByteArray>
#include <QIODevice>

// Bytes that have arrived, read the way a socket serves them: from its own
// read buffer, a whole line at a time. (A QBuffer without a buffer of
// QIODevice's own hands readLine one byte per call, which no connection
// ever sees.)
class ReceivedBytesDevice : public QIODevice
{
public:
    explicit ReceivedBytesDevice(const QByteArray &bytes);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool canReadLine() const override;

protected:
    qint64 readData(char *pData, qint64 maxSize) override;
    qint64 readLineData(char *pData, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray baBytes;
    qsizetype iPosition = 0;
};

#endif // RECEIVEDBYTESDEVICE_H
