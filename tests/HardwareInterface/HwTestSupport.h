#ifndef HWTESTSUPPORT_H
#define HWTESTSUPPORT_H

#include "DiskBackend.h"
#include "EmulatedBoxSpec.h"
#include "EmulatedBoxState.h"
#include "OxClock.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

// Sets an environment variable for the life of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();

private:
    const char *m_name;
    bool m_bHadValue;
    QByteArray m_oldValue;
};

// A clock whose sleeps cost nothing; each sleep moves its time on by the
// time slept plus iExtraMsPerSleep.
class FakeClock : public OxClock
{
public:
    FakeClock();
    ~FakeClock() override;

    qint64 iSleptMs = 0;
    int iSleeps = 0;
    int iExtraMsPerSleep = 0;
    bool bFrozen = false; // sleeps leave the time alone
    QDateTime now;

protected:
    void DoSleep(int iMilliseconds) override;
    QDateTime DoCurrentDateTime() override;
};

// What the recording backends saw, and which transfers they break.
struct TransferLog
{
    struct Command
    {
        qint64 qiOffset;
        QByteArray sector; // the whole sector written
        int Code() const { return uchar(sector.at(1)); }
        int Space() const { return uchar(sector.at(0)); }
        int Address() const { return uchar(sector.at(2)) | (uchar(sector.at(3)) << 8); }
        int Length() const { return uchar(sector.at(4)) | (uchar(sector.at(5)) << 8); }
    };

    int iOpens = 0;
    int iReads = 0;
    int iWrites = 0;
    std::vector<qint64> seeks;
    std::vector<Command> writes;
    // The write (counted from 1) that fails, and what it returns (-1 or 0).
    int iFailWrite = 0;
    int iFailWriteResult = -1;
    int iFailRead = 0;
    int iFailReadResult = -1;
    // Writes for which this answers true are not passed on; they report
    // iInterceptResult instead (-1 a failure, 512 a write the chip never saw).
    std::function<bool(const QByteArray &sector)> interceptWrite;
    int iInterceptResult = -1;

    int Transfers() const { return iReads + iWrites; }
    // A predicate for interceptWrite: the command sector with this code
    // (and, when given, this memory address).
    static std::function<bool(const QByteArray &)> Matching(int iCode, int iAddress = -1);
    std::vector<Command> CommandsWithCode(int iCode) const;
};

// Puts a recording backend around every backend made while it lives.
class ScopedTransferLog
{
public:
    ScopedTransferLog();
    ~ScopedTransferLog();
    TransferLog &Log() { return *m_pLog; }

private:
    std::shared_ptr<TransferLog> m_pLog;
};

// A folder of emulated boxes, named by OXDAEMON_DEVICES while it lives.
class EmulatedBoxes
{
public:
    EmulatedBoxes();

    bool IsValid() const { return m_dir.isValid(); }
    QString StatePath(int n) const;
    bool Create(int n, const EmulatedBoxSpec &spec);
    bool Update(int n, const std::function<void(EmulatedBoxState &state)> &edit);
    EmulatedBoxState Load(int n) const;
    // Five drives of 1000000000 sectors, serials "SN-SLOT<n>".
    static EmulatedBoxSpec FiveDrives(
        EmulatedBoxSpec::Layout eLayout = EmulatedBoxSpec::LAYOUT_NONE);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ScopedEnv> m_pEnv;
};

class OxBox;
class OxLogicalVolume;
class OxPartialVolume;

// Boxes built by hand through the factory, as the chip would report them.
struct ModelMember
{
    int iDrive;
    quint64 uiStartChunk;
    quint64 uiChunks;
};
// Five plugged-in drives of uiDriveChunks chunks, serials "SN-SLOT<n>".
std::unique_ptr<OxBox> MakeModelBox(quint64 uiDriveChunks = 100);
// Partial volume number count on the volume, members at positions 0, 1, ...
OxPartialVolume *AddModelPartialVolume(
    OxLogicalVolume *pVolume, int iMode, const std::vector<ModelMember> &members);
// A logical volume with one partial volume.
OxLogicalVolume *AddModelVolume(
    OxBox *pBox, int iId, int iMode, const std::vector<ModelMember> &members);
// The box's element with the change marks cleared, for comparisons.
QString BoxXml(OxBox *pBox);

#endif // HWTESTSUPPORT_H
