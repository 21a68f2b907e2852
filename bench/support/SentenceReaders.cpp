/*
 * Opens raw loopback clients that each send a greeting and then read until the bytes they have
 * received end with the given sentence end. A QSocketNotifier per socket calls DataReady, which
 * drains the socket and keeps the last bytes across reads. Complete records each reader's byte
 * count in a tally shared with other groups, and the reader that completes last stamps the time
 * and emits AllComplete. Expect rearms every reader for the next sentence, and Tally::Reset clears
 * the shared results between rounds.
 */
#include "SentenceReaders.h"

#include "FanOutReaders.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint32 LOOPBACK_NET = 0x7F000000; // 127.0.0.0/8
constexpr quint32 LOOPBACK = 0x7F000001;
constexpr int SCRATCH_BYTES = 256 * 1024;

void StoreMin(std::atomic<qint64> &value, qint64 iCandidate)
{
    qint64 iNow = value.load();
    // On failure compare_exchange_weak reloads iNow, so the loop ends once the swap succeeds or
    // the stored value is no longer greater than the candidate.
    while (iCandidate < iNow && !value.compare_exchange_weak(iNow, iCandidate)) { }
}

void StoreMax(std::atomic<qint64> &value, qint64 iCandidate)
{
    qint64 iNow = value.load();
    while (iCandidate > iNow && !value.compare_exchange_weak(iNow, iCandidate)) { }
}

} // namespace

void SentenceReaders::Tally::Reset()
{
    iComplete = 0;
    iDoneNs = 0;
    bFirstByteSeen = false;
    iFirstByteNs = 0;
    iAtFirstByte = 0;
    // Starting at the largest value lets the first reader's count win the minimum.
    iLeastBytes = std::numeric_limits<qint64>::max();
    iMostBytes = 0;
}

SentenceReaders::SentenceReaders(Tally *pSharedTally, const QByteArray &sentenceEnd)
    : pTally(pSharedTally)
    , end(sentenceEnd)
{
}

SentenceReaders::~SentenceReaders()
{
    for (const Reader &reader : std::as_const(aReaders))
        ::close(reader.iSocket);
}

int SentenceReaders::ConnectFrom(quint32 uiLocalAddress, quint16 port)
{
    const int iSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0)
        return -1;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(uiLocalAddress);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(LOOPBACK);
    remote.sin_port = htons(port);
    if (::bind(iSocket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(iSocket, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        ::close(iSocket);
        return -1;
    }
    return iSocket;
}

void SentenceReaders::Connect(quint16 port, int iFirstHost, int iCount, const QByteArray &greeting)
{
    scratch.resize(SCRATCH_BYTES);
    for (int i = 0; i < iCount; ++i) {
        // Each client binds its own source address: with iFirstHost 10, the third client comes
        // from 127.0.0.12.
        const int iSocket = ConnectFrom(LOOPBACK_NET + quint32(iFirstHost + i), port);
        if (iSocket < 0)
            continue;
        // The greeting is small: the socket takes it whole.
        if (::send(iSocket, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL)
            != greeting.size()) {
            ::close(iSocket);
            continue;
        }
        const int iIndex = aReaders.size();
        Reader reader;
        reader.iSocket = iSocket;
        // The notifier is a child of this object and fires when the socket has data to read.
        reader.pNotifier = new QSocketNotifier(qintptr(iSocket), QSocketNotifier::Read, this);
        reader.bAwaiting = true;
        aReaders.append(reader);
        connect(reader.pNotifier, &QSocketNotifier::activated, this,
            [this, iIndex] { DataReady(iIndex); });
        ++pTally->iConnected;
    }
}

void SentenceReaders::Expect()
{
    for (Reader &reader : aReaders) {
        reader.iBytes = 0;
        reader.bAwaiting = true;
    }
}

void SentenceReaders::DataReady(int iIndex)
{
    Reader &reader = aReaders[iIndex];
    for (;;) {
        const ssize_t iRead
            = ::recv(reader.iSocket, scratch.data(), size_t(scratch.size()), MSG_DONTWAIT);
        // An interrupted recv is retried. EAGAIN means the socket is drained and keeps the
        // notifier on, while end of stream or any other error turns it off.
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead <= 0) {
            // Gone: read no more.
            if (iRead == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                reader.pNotifier->setEnabled(false);
            break;
        }
        // The exchange lets only the first awaiting reader across the whole tally stamp the first
        // byte and run the hook.
        if (reader.bAwaiting && !pTally->bFirstByteSeen.exchange(true)) {
            pTally->iFirstByteNs = FanOutReaders::NowNs();
            if (pTally->atFirstByte)
                pTally->iAtFirstByte = pTally->atFirstByte();
        }
        reader.iBytes += iRead;
        const QByteArray chunk = QByteArray::fromRawData(scratch.constData(), qsizetype(iRead));
        // tail keeps the last end.size() bytes seen, so an end split across reads still matches:
        // with end "</A>", reads ending "</" and then "A>" give the tail "</A>".
        reader.tail = iRead >= end.size() ? QByteArray(chunk.right(end.size()))
                                          : (reader.tail + chunk).right(end.size());
    }
    // This is checked only after draining, so the sentence end must be the last bytes received.
    if (reader.bAwaiting && reader.tail == end)
        Complete(reader);
}

void SentenceReaders::Complete(Reader &reader)
{
    reader.bAwaiting = false;
    StoreMin(pTally->iLeastBytes, reader.iBytes);
    StoreMax(pTally->iMostBytes, reader.iBytes);
    if (++pTally->iComplete == pTally->iTotal) {
        pTally->iDoneNs = FanOutReaders::NowNs();
        Q_EMIT AllComplete();
    }
}

void SentenceReaders::CloseAll()
{
    for (Reader &reader : aReaders) {
        // The notifier is deleted before its descriptor is closed.
        delete reader.pNotifier;
        ::close(reader.iSocket);
    }
    aReaders.clear();
}
