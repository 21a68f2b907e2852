/*
 * Provides test helpers: an environment variable set for a scope, a fake clock installed as
 * OxClock while it lives, and a recording wrapper around every disk backend made through
 * RawDiskDevice. The wrapper records opens, seeks, reads and written sectors in a TransferLog
 * shared with the test, and fails or intercepts chosen transfers. EmulatedBoxes points
 * OXDAEMON_DEVICES at a temporary folder of "emu:" state files. The model helpers build boxes,
 * volumes and partitions through OxObjectFactory, and BoxXml renders a box for comparison.
 */
#include "HwTestSupport.h"

#include "EmulatedStateFile.h"
#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxObjectFactory.h"
#include "OxPartialVolume.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "RawDiskDevice.h"

#include <QTextStream>

// Presence and the old value are captured before the overwrite, so the destructor can tell an
// unset variable from an empty one; only the name pointer is kept, so the string it points to must
// outlive this object.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name)
    , m_bHadValue(qEnvironmentVariableIsSet(name))
    , m_oldValue(qgetenv(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_bHadValue)
        qputenv(m_name, m_oldValue);
    else
        qunsetenv(m_name);
}

FakeClock::FakeClock()
    : now(QDate(2024, 3, 9), QTime(14, 7, 5, 42))
{
    OxClock::Install(this);
}

FakeClock::~FakeClock()
{
    OxClock::Install(nullptr);
}

// With iExtraMsPerSleep 5, a 100 ms sleep adds 100 to iSleptMs and moves now on by 105 ms; when
// frozen, the counters still grow but now stays put.
void FakeClock::DoSleep(int iMilliseconds)
{
    iSleptMs += iMilliseconds;
    ++iSleeps;
    if (!bFrozen)
        now = now.addMSecs(iMilliseconds + iExtraMsPerSleep);
}

QDateTime FakeClock::DoCurrentDateTime()
{
    return now;
}

std::function<bool(const QByteArray &)> TransferLog::Matching(int iCode, int iAddress)
{
    return [iCode, iAddress](const QByteArray &sector) {
        // Sectors shorter than 6 bytes never match; the code is byte 1.
        if (sector.size() < 6 || uchar(sector.at(1)) != iCode)
            return false;
        // A negative address matches any address; otherwise, bytes 2 and 3 are read little-endian,
        // so code 0x40 at address 0x123 needs bytes 40 23 01.
        return iAddress < 0 || (uchar(sector.at(2)) | (uchar(sector.at(3)) << 8)) == iAddress;
    };
}

std::vector<TransferLog::Command> TransferLog::CommandsWithCode(int iCode) const
{
    std::vector<Command> result;
    for (const Command &command : writes) {
        // The size check keeps Code() from reading past a short sector.
        if (command.sector.size() >= 6 && command.Code() == iCode)
            result.push_back(command);
    }
    return result;
}

namespace {

// Every call is forwarded to the inner backend; the wrapper only counts, records, or replaces the
// result of chosen transfers.
class RecordingBackend : public DiskBackend
{
public:
    RecordingBackend(std::unique_ptr<DiskBackend> pInner, std::shared_ptr<TransferLog> pLog)
        : m_pInner(std::move(pInner))
        , m_pLog(std::move(pLog))
    {
    }

    bool Open(const QString &deviceName) override
    {
        // An open is counted even when the inner open fails.
        ++m_pLog->iOpens;
        return m_pInner->Open(deviceName);
    }
    void Close() override { m_pInner->Close(); }
    bool IsOpen() const override { return m_pInner->IsOpen(); }
    qint64 Seek(qint64 offset) override
    {
        m_pLog->seeks.push_back(offset);
        // The position is remembered so that each recorded write carries the offset of the last
        // seek, even a seek that failed.
        m_qiPosition = offset;
        return m_pInner->Seek(offset);
    }
    int Read(void *buffer, int n) override
    {
        // Counters start from 1 after the increment, so the default iFailRead of 0 never fires; a
        // failed read never reaches the inner backend.
        if (++m_pLog->iReads == m_pLog->iFailRead)
            return m_pLog->iFailReadResult;
        return m_pInner->Read(buffer, n);
    }
    int Write(const void *buffer, int n) override
    {
        // A failed or intercepted write is still counted in iWrites but is not added to writes and
        // is not passed on.
        if (++m_pLog->iWrites == m_pLog->iFailWrite)
            return m_pLog->iFailWriteResult;
        const QByteArray sector(static_cast<const char *>(buffer), n);
        if (m_pLog->interceptWrite && m_pLog->interceptWrite(sector))
            return m_pLog->iInterceptResult;
        // The write is recorded before the inner write runs, so it is logged even if the inner
        // write fails.
        m_pLog->writes.push_back(
            { m_qiPosition, QByteArray(static_cast<const char *>(buffer), n) });
        return m_pInner->Write(buffer, n);
    }

private:
    std::unique_ptr<DiskBackend> m_pInner;
    std::shared_ptr<TransferLog> m_pLog;
    qint64 m_qiPosition = 0;
};

} // namespace

ScopedTransferLog::ScopedTransferLog()
    : m_pLog(std::make_shared<TransferLog>())
{
    // The log is shared by pointer so that backends still alive after this object is destroyed
    // keep a valid log.
    std::shared_ptr<TransferLog> pLog = m_pLog;
    RawDiskDevice::SetBackendFactory([pLog](const QString &deviceName) {
        return std::unique_ptr<DiskBackend>(
            new RecordingBackend(DiskBackend::Create(deviceName), pLog));
    });
}

ScopedTransferLog::~ScopedTransferLog()
{
    // When the scope ends, a default-constructed factory replaces the recording one.
    RawDiskDevice::SetBackendFactory(RawDiskDevice::BackendFactory());
}

EmulatedBoxes::EmulatedBoxes()
{
    // If the folder could not be made, the variable is left alone and IsValid reports false.
    if (m_dir.isValid())
        m_pEnv = std::make_unique<ScopedEnv>(
            "OXDAEMON_DEVICES", QByteArray("emu:") + m_dir.path().toUtf8());
}

QString EmulatedBoxes::StatePath(int n) const
{
    // For example, StatePath(3) is "<folder>/box3.img".
    return m_dir.path() + QStringLiteral("/box") + QString::number(n) + QStringLiteral(".img");
}

bool EmulatedBoxes::Create(int n, const EmulatedBoxSpec &spec)
{
    EmulatedBoxState state;
    // A spec the chip cannot build yields false, and no file is written.
    if (!state.GetChip().Build(spec))
        return false;
    return EmulatedStateFile::Create(StatePath(n), state, true);
}

bool EmulatedBoxes::Update(int n, const std::function<void(EmulatedBoxState &state)> &edit)
{
    return EmulatedStateFile::Update(StatePath(n), [&edit](EmulatedBoxState &state, QStringList &) {
        edit(state);
        return true;
    });
}

// Load's result is not checked, so a caller cannot tell a failed load from the state returned.
EmulatedBoxState EmulatedBoxes::Load(int n) const
{
    EmulatedBoxState state;
    EmulatedStateFile::Load(StatePath(n), state);
    return state;
}

EmulatedBoxSpec EmulatedBoxes::FiveDrives(EmulatedBoxSpec::Layout eLayout)
{
    EmulatedBoxSpec spec;
    spec.strBoxSerialNumber = QStringLiteral("BOX00042");
    for (int i = 0; i < 5; ++i) {
        EmulatedDrive &drive = spec.aDrives[i];
        drive.bPluggedIn = true;
        drive.bReady = true;
        drive.strSerialNumber = QStringLiteral("SN-SLOT%1").arg(i);
        drive.strModelName = QStringLiteral("Emulated Disk %1").arg(i);
        drive.strFirmware = QStringLiteral("FW01");
        drive.uiCapacity = 1000000000;
    }
    spec.eLayout = eLayout;
    return spec;
}

std::unique_ptr<OxBox> MakeModelBox(quint64 uiDriveChunks)
{
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    std::unique_ptr<OxBox> pBox(pFactory->NewBox(nullptr));
    pBox->SetId(0);
    // One drive is made for each of the MAX_NUM_DRIVES slots; the actual capacity is 4321 sectors
    // above the reported capacity, and the expected serial equals the serial.
    for (int iSlot = 0; iSlot < MAX_NUM_DRIVES; ++iSlot) {
        OxPhysDrive *pDrive = pFactory->NewPhysDrive(pBox.get());
        pDrive->SetPluggedIn(true);
        pDrive->SetReadyForAction(true);
        pDrive->SetCapacity(ChunksToSectors(uiDriveChunks));
        pDrive->SetActualCapacity(ChunksToSectors(uiDriveChunks) + 4321);
        pDrive->SetSerialNumber(QStringLiteral("SN-SLOT%1").arg(iSlot));
        pDrive->SetExpectedSerialNumber(pDrive->GetSerialNumber());
        pDrive->SetModelName(QStringLiteral("Model %1").arg(iSlot));
    }
    return pBox;
}

OxPartialVolume *AddModelPartialVolume(
    OxLogicalVolume *pVolume, int iMode, const std::vector<ModelMember> &members)
{
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    OxPartialVolume *pPartialVolume = pFactory->NewPartialVolume(pVolume);
    pPartialVolume->SetMode(iMode);
    int iPosition = 0;
    // Members take positions in list order, and each iDrive must be a drive that exists in the
    // volume's box.
    for (const ModelMember &member : members) {
        OxPhysDrive *pDrive = pVolume->GetBox()->GetDrive(member.iDrive);
        OxPhysPartition *pPartition = pFactory->NewPhysPartition(pDrive);
        pPartition->SetStartLBA(ChunksToSectors(member.uiStartChunk));
        pPartition->SetCapacity(ChunksToSectors(member.uiChunks));
        pPartialVolume->SetMember(pPartition, iPosition++);
    }
    return pPartialVolume;
}

OxLogicalVolume *AddModelVolume(
    OxBox *pBox, int iId, int iMode, const std::vector<ModelMember> &members)
{
    OxLogicalVolume *pVolume = OxObjectFactory::Instance()->NewLogicalVolume(pBox);
    pVolume->SetId(iId);
    AddModelPartialVolume(pVolume, iMode, members);
    return pVolume;
}

QString BoxXml(OxBox *pBox)
{
    // The box is changed in place: its modified flag ends false and its change record is cleared
    // before it is written.
    pBox->SetModified(true);
    pBox->SetModified(false);
    pBox->ClearHowChanged();
    QString text;
    QTextStream stream(&text);
    pBox->WriteXml(stream);
    stream.flush();
    return text;
}
