#ifndef OXSENDQUEUE_H
#define OXSENDQUEUE_H

#include <QByteArray>

#include <deque>

class OxSendLedger;

// What a connection still has to send, in order, as blocks. A sentence of a
// few KiB or more is kept by reference, so a broadcast is held once however
// many connections still owe it; smaller ones are gathered into blocks of
// the queue's own. The ledger, when given, counts what the queue holds.
class OxSendQueue
{
public:
    // Sentences smaller than this are copied into a gathered block.
    static constexpr qint64 GATHER_BELOW = 4096;
    // A gathered block grows to about this size.
    static constexpr qint64 BLOCK_SIZE = 64 * 1024;

    // The bytes in an allocation of about their size: the same bytes, or a
    // copy when theirs is much larger (UTF-8 text is often made in a buffer
    // three times its size, and a waiting sentence holds all of it).
    static QByteArray Fitted(const QByteArray &bytes);

    explicit OxSendQueue(OxSendLedger *pLedger = nullptr);
    ~OxSendQueue();
    OxSendQueue(const OxSendQueue &) = delete;
    OxSendQueue &operator=(const OxSendQueue &) = delete;

    void Append(const QByteArray &bytes);
    // The bytes still to send (those of the block being sent included).
    qint64 GetSize() const { return iSize; }
    bool IsEmpty() const { return iSize == 0; }

    // The block being sent: the first one, or an empty array. It stays in
    // the queue (and counted) until Consume has taken all of it.
    const QByteArray &Front() const;
    // The part of Front that is sent already.
    qint64 GetFrontOffset() const { return iFrontOffset; }
    void Consume(qint64 iBytes);
    void Clear();

private:
    struct Block
    {
        QByteArray bytes;
        bool bOwn = false; // gathered here; counted by its allocation
        qint64 iCounted = 0; // what the ledger was told of an own block
    };

    void Forget(const Block &block);

    OxSendLedger *pLedger;
    std::deque<Block> blocks;
    qint64 iFrontOffset = 0;
    qint64 iSize = 0;
};

#endif // OXSENDQUEUE_H
