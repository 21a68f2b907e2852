#ifndef EMULATEDBOXSTATE_H
#define EMULATEDBOXSTATE_H

#include "EmulatedChip.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

class QDataStream;

// Everything an emulated box keeps: its chip, the disk data the host wrote
// outside the command locations (sparse, by sector) and the faults injected
// into its transfers. Transfers go through Read and Write as they would on
// the raw disk the box presents.
class EmulatedBoxState
{
public:
    // Disk data beyond this many stored sectors (32 MiB) is refused, so a
    // stray writer cannot grow the state file without bound.
    static constexpr int MAX_DATA_SECTORS = 65536;

    EmulatedBoxState() = default;

    EmulatedChip &GetChip() { return chip; }
    const EmulatedChip &GetChip() const { return chip; }

    // One transfer at a byte offset of the disk. A signed sector written
    // whole over a listening location is a command; its reply (pending
    // reply) is what a later read over that location returns, once, before
    // the idle sector. Everything else is disk data. The result is the byte
    // count, or -1; log gets one line per command or injected failure and
    // bChanged is set when the state must be stored.
    int Read(qint64 offset, uchar *buffer, int length, QByteArray &pendingReply, QStringList &log,
        bool &bChanged);
    int Write(qint64 offset, const uchar *buffer, int length, QByteArray &pendingReply,
        QStringList &log, bool &bChanged);

    // Makes the next count reads or writes fail.
    void SetFailNextTransfers(quint32 count) { uiFailNextTransfers = count; }
    quint32 GetFailNextTransfers() const { return uiFailNextTransfers; }
    // Makes the next count commands that change the chip (all but the
    // reads of memory, rebuild status and environment) fail as transfers,
    // while the chip can still be read.
    void SetFailNextChanges(quint32 count) { uiFailNextChanges = count; }
    quint32 GetFailNextChanges() const { return uiFailNextChanges; }

    // Disk data as stored (the chip's windows are not overlaid).
    QByteArray ReadData(qint64 offset, int length) const;
    int GetDataSectorCount() const { return int(mapSectors.size()); }

    QStringList Describe() const;
    // Box files of the older formats are read too: the oldest holds no
    // injected change failures or armed faults, the next no armed fault
    // that waits for more than one map read. A box is written in the oldest
    // that holds what it has, so that builds from before those faults still
    // read it.
    static constexpr quint32 FORMAT = 4;
    static constexpr quint32 UNCOUNTED_FORMAT = 3;
    static constexpr quint32 OLDEST_FORMAT = 2;
    static bool IsKnownFormat(quint32 format);
    quint32 GetFormat() const;
    void Serialize(QDataStream &stream) const;
    bool Deserialize(QDataStream &stream, quint32 format = FORMAT);

private:
    static bool IsValidRange(qint64 offset, int length);
    bool TakeInjectedFailure(const char *what, QStringList &log, bool &bChanged);
    bool TakeInjectedChangeFailure(const QList<qint64> &commands, qint64 offset,
        const uchar *buffer, QStringList &log, bool &bChanged);
    bool StoreData(qint64 offset, const uchar *buffer, int length);
    int CountNewSectors(qint64 offset, int length) const;

    EmulatedChip chip;
    QMap<qint64, QByteArray> mapSectors; // sector number -> 512 bytes, never all zero
    quint32 uiFailNextTransfers = 0;
    quint32 uiFailNextChanges = 0;
};

#endif // EMULATEDBOXSTATE_H
