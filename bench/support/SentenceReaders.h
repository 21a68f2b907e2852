#ifndef SENTENCEREADERS_H
#define SENTENCEREADERS_H

#include <QByteArray>
#include <QObject>
#include <QVector>

#include <atomic>
#include <functional>

class QSocketNotifier;

// A group of plain managers on the thread this object lives on, for a real
// daemon: each connects from a loopback address of its own (as managers on
// as many hosts), greets the daemon with a request as a manager does, then
// reads everything it is sent straight from the socket without parsing it,
// so that the readers weigh little in what is measured. A sentence has come
// in whole when what arrived ends with the given end (the root's end tag
// and the sender's extra line end). Several groups share one tally, so the
// moment the last reader of all holds the sentence is known wherever it
// happens, and so is the first byte of it to arrive anywhere.
class SentenceReaders : public QObject
{
    Q_OBJECT

public:
    struct Tally
    {
        std::atomic<int> iConnected { 0 };
        std::atomic<int> iComplete { 0 };
        int iTotal = 0; // readers in every group together
        // steady_clock times, in nanoseconds: the last reader complete, the
        // first byte of the sentence at any reader.
        std::atomic<qint64> iDoneNs { 0 };
        std::atomic<bool> bFirstByteSeen { false };
        std::atomic<qint64> iFirstByteNs { 0 };
        // Called on the first byte; what it gave.
        std::function<qint64()> atFirstByte;
        std::atomic<qint64> iAtFirstByte { 0 };
        // Bytes of the sentence, the fewest and the most any reader had.
        std::atomic<qint64> iLeastBytes { 0 };
        std::atomic<qint64> iMostBytes { 0 };

        // Before each sentence awaited.
        void Reset();
    };

    SentenceReaders(Tally *pSharedTally, const QByteArray &sentenceEnd);
    ~SentenceReaders() override;

public Q_SLOTS:
    // Connects iCount readers one after another, from 127.0.0.<iFirstHost>
    // on, each sending greeting and then awaiting a sentence (its reply).
    void Connect(quint16 port, int iFirstHost, int iCount, const QByteArray &greeting);
    // Every reader awaits its next sentence.
    void Expect();
    // On this object's thread, before it goes.
    void CloseAll();

Q_SIGNALS:
    // Every reader of every group holds the sentence awaited.
    void AllComplete();

private:
    struct Reader
    {
        int iSocket = -1;
        QSocketNotifier *pNotifier = nullptr; // child of this object
        QByteArray tail; // the last bytes received, as long as the end
        qint64 iBytes = 0; // since the sentence was awaited
        bool bAwaiting = false;
    };

    static int ConnectFrom(quint32 uiLocalAddress, quint16 port);
    void DataReady(int iIndex);
    void Complete(Reader &reader);

    Tally *pTally;
    QByteArray end;
    QVector<Reader> aReaders;
    QByteArray scratch;
};

#endif // SENTENCEREADERS_H
