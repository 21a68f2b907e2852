#ifndef OXSENDLEDGER_H
#define OXSENDLEDGER_H

#include <QByteArray>
#include <QHash>

// The memory that the unsent output of every connection of a server holds.
// A block several connections hold (a broadcast) counts once, for as long as
// any of them holds it. Used on one thread.
class OxSendLedger
{
public:
    // What a block really occupies: its allocation, not only its text.
    static qint64 MemoryOf(const QByteArray &block);

    // A block held by reference, possibly by other queues too.
    void Hold(const QByteArray &block);
    void Release(const QByteArray &block);
    // Memory of a queue's own (its blocks no one else holds).
    void Add(qint64 iBytes) { iHeldBytes += iBytes; }

    qint64 GetHeldBytes() const { return iHeldBytes; }

private:
    struct Holding
    {
        qint64 iBytes = 0;
        int iHolders = 0;
    };
    // By the address of the bytes: copies of one QByteArray share them.
    QHash<const char *, Holding> holdings;
    qint64 iHeldBytes = 0;
};

#endif // OXSENDLEDGER_H
