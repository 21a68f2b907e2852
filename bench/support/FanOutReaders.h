#ifndef FANOUTREADERS_H
#define FANOUTREADERS_H

#include <QObject>
#include <QVector>

#include <atomic>

class QTcpSocket;

// A group of plain loopback clients on the thread this object lives on,
// each counting the bytes the server sends it. Several groups share one
// tally, so the moment the last client of all holds the whole sentence is
// known wherever it happens.
class FanOutReaders : public QObject
{
    Q_OBJECT

public:
    struct Tally
    {
        std::atomic<int> iConnected { 0 };
        std::atomic<int> iComplete { 0 };
        int iTotal = 0; // readers in every group together
        // steady_clock time, in nanoseconds, when the last reader completed.
        std::atomic<qint64> iDoneNs { 0 };
    };

    explicit FanOutReaders(Tally *pSharedTally);
    ~FanOutReaders() override;

    static qint64 NowNs();

public Q_SLOTS:
    // Connects iCount clients one after another (a server with a short
    // listen queue would drop a burst of them).
    void Connect(quint16 port, int iCount);
    // Every reader is complete once it has iBytes more than before.
    void Expect(qint64 iBytes);
    void CloseAll();

Q_SIGNALS:
    // Every reader of every group is complete.
    void AllComplete();

private:
    struct Reader
    {
        QTcpSocket *pSocket = nullptr; // child of this object
        qint64 iReceived = 0;
        qint64 iExpected = 0;
        bool bComplete = true;
    };

    void DataReady(int iIndex);

    Tally *pTally;
    QVector<Reader> aReaders;
};

#endif // FANOUTREADERS_H
