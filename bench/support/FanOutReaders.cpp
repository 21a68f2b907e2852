/*
 * Opens loopback clients to a server and counts what each one receives. Expect raises every
 * reader's target, and readyRead drains the socket and marks the reader complete once. The shared
 * atomic tally lets the reader that completes last, in any group, stamp the time and emit
 * AllComplete.
 */
#include "FanOutReaders.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <chrono>

namespace {

constexpr int CONNECT_TIMEOUT_MS = 5000;

} // namespace

FanOutReaders::FanOutReaders(Tally *pSharedTally)
    : pTally(pSharedTally)
{
}

FanOutReaders::~FanOutReaders() = default;

qint64 FanOutReaders::NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void FanOutReaders::Connect(quint16 port, int iCount)
{
    for (int i = 0; i < iCount; ++i) {
        auto *pSocket = new QTcpSocket(this);
        pSocket->connectToHost(QHostAddress::LocalHost, port);
        // A client that cannot connect within five seconds is dropped and is not counted in
        // iConnected.
        if (!pSocket->waitForConnected(CONNECT_TIMEOUT_MS)) {
            delete pSocket;
            continue;
        }
        const int iIndex = aReaders.size();
        Reader reader;
        reader.pSocket = pSocket;
        aReaders.append(reader);
        // The captured index stays valid until CloseAll, which deletes the sockets and with them
        // this connection.
        connect(pSocket, &QTcpSocket::readyRead, this, [this, iIndex] { DataReady(iIndex); });
        ++pTally->iConnected;
    }
}

void FanOutReaders::Expect(qint64 iBytes)
{
    for (Reader &reader : aReaders) {
        reader.iExpected += iBytes;
        reader.bComplete = false;
    }
}

void FanOutReaders::DataReady(int iIndex)
{
    Reader &reader = aReaders[iIndex];
    char scratch[64 * 1024];
    qint64 iRead = 0;
    while ((iRead = reader.pSocket->read(scratch, sizeof scratch)) > 0)
        reader.iReceived += iRead;
    // Readers start out complete, so data that arrives before the first Expect never counts toward
    // the tally.
    if (reader.bComplete || reader.iReceived < reader.iExpected)
        return;
    reader.bComplete = true;
    if (++pTally->iComplete == pTally->iTotal) {
        pTally->iDoneNs = NowNs();
        Q_EMIT AllComplete();
    }
}

void FanOutReaders::CloseAll()
{
    for (Reader &reader : aReaders) {
        reader.pSocket->abort();
        delete reader.pSocket;
    }
    aReaders.clear();
}
