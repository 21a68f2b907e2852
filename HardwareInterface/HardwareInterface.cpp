/*
 * Talks to the chip through a command sector at a fixed disk offset: a request is signed and
 * written there, and when a reply is wanted it is read back into the same buffer after a 1 ms
 * pause. Open finds that offset by probing for the chip's signature and keeps it in
 * m_qiCmdSectorLocation, with -1 meaning none. ReadMemory and WriteMemory split transfers into
 * command-sized chunks; the version, serial number, revision and firmware calls are built on them,
 * and the environment query on RunCommand. The one command buffer is shared by all calls and
 * guarded by m_lock, which RunCommand and the sector routines leave to their callers.
 */
#include "HardwareInterface.h"

#include "ByteOrder.h"
#include "ChipSignature.h"
#include "ChipText.h"
#include "CommandSector.h"
#include "OxClock.h"
#include "RebuildQueueEntry.h"

#include <QMutexLocker>
#include <QTime>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Shared by every instance, so turning traces on or off affects them all.
std::atomic<bool> s_bShowDebug { false };

constexpr int CHUNK_SIZE = CommandSector::DATA_SIZE;
constexpr int MICROCODE_ATTEMPTS = 3;
constexpr int PROBE_ATTEMPTS = 2;
constexpr int RESTART_VALUE = 4;
// The marker the chip reports for a box with no serial number; GetBoxSerialNumber treats it like
// an empty one.
const char NO_SERIAL_NUMBER[] = "41";

// The chip cuts addresses to 16 bits: a stretch that leaves the space would
// reach other bytes than the ones asked for.
bool FitsMemorySpace(uint uiLength, int iAddress, int iSpace)
{
    // Widened to 64 bits so the sum cannot wrap. For example, in a 0x10000-byte space, address
    // 0xFFF0 with length 0x20 ends at 0x10010 and is refused. A length of 0 always passes.
    return uiLength == 0 || quint64(quint32(iAddress)) + uiLength <= MemorySpaceSize(iSpace);
}

void WriteTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed at once, so stdout and stderr traces come out in the order they were written.
    std::fflush(stream);
}

int BankSpace(uint uiBank)
{
    return uiBank == 0 ? SPACE_EEPROM_BANK0 : SPACE_EEPROM_BANK1;
}

// Milliseconds, seconds and minutes of the local time, each zero-padded so
// that serial numbers made at different times cannot run together.
QString MakeBoxSerialNumber()
{
    const QTime now = OxClock::CurrentDateTime().time();
    const QChar zero = QLatin1Char('0');
    // At 12:34:56.078 this gives "078" + "56" + "34" = "0785634"; that is seven digits, so left(8)
    // keeps them all.
    return (QStringLiteral("%1").arg(now.msec(), 3, 10, zero)
        + QStringLiteral("%1").arg(now.second(), 2, 10, zero)
        + QStringLiteral("%1").arg(now.minute(), 2, 10, zero))
        .left(8);
}

} // namespace

HardwareInterface::HardwareInterface()
    : m_pCommandSector(std::make_unique<CommandSector>())
{
}

HardwareInterface::~HardwareInterface()
{
    Close();
    ClearRebuildQueue();
}

// ---- traces ----------------------------------------------------------------

void HardwareInterface::SetShowDebug(bool bShow)
{
    s_bShowDebug.store(bShow);
}

bool HardwareInterface::IsShowDebug()
{
    return s_bShowDebug.load();
}

// DebugTrace goes to stdout and DebugTraceError to stderr, both only with traces on; Print always
// writes.
void HardwareInterface::DebugTrace(const QString &text)
{
    if (IsShowDebug())
        WriteTo(stdout, text);
}

void HardwareInterface::DebugTraceError(const QString &text)
{
    if (IsShowDebug())
        WriteTo(stderr, text);
}

void HardwareInterface::Print(const QString &text)
{
    WriteTo(stdout, text);
}

void HardwareInterface::SleepMilliseconds(int iMilliseconds)
{
    OxClock::Sleep(iMilliseconds);
}

// ---- device ----------------------------------------------------------------

bool HardwareInterface::Open(int iDriveNumber, bool bUseHLBA)
{
    QMutexLocker locker(&m_lock);
    // Any earlier location is forgotten first, so a failed open leaves no stale offset for
    // SeekDefault.
    m_qiCmdSectorLocation = -1;
    if (!m_device.Open(iDriveNumber))
        return false;
    DebugTrace(QLatin1String("Opened #") + QString::number(iDriveNumber) + QLatin1String("\n"));

    bool bFound = false;
    if (!bUseHLBA) {
        bFound = ProbeSignature(NORMAL_LOCATION);
    } else {
        // The high location is tried at two offsets; the device is closed and opened again before
        // the second, so the second probe starts on a freshly opened device.
        bFound = ProbeSignature(HIGH_LOCATION);
        if (!bFound) {
            m_device.Close();
            if (m_device.Open(iDriveNumber))
                bFound = ProbeSignature(HIGH_LOCATION_28BIT);
        }
    }

    if (!bFound) {
        m_device.Close();
        m_qiCmdSectorLocation = -1;
        return false;
    }
    // The device becomes valid, and the environment monitor is set up, only after a signature is
    // found; the lock is still held.
    m_device.SetStatus(DEVICE_VALID);
    Print(QStringLiteral("FOUND A TARSEL DEVICE!!\n"));
    InitEnvironmentMonitor();
    return true;
}

void HardwareInterface::Close()
{
    m_device.Close();
    m_qiCmdSectorLocation = -1;
    m_pCommandSector->Clear();
}

bool HardwareInterface::ReopenDevice()
{
    return m_device.Reopen();
}

void HardwareInterface::ReleaseDevice()
{
    m_device.ReleaseHandle();
}

int HardwareInterface::GetDriveNumber() const
{
    return m_device.GetDriveNumber();
}

void HardwareInterface::SetDriveNumber(int iDriveNumber)
{
    m_device.SetDriveNumber(iDriveNumber);
}

bool HardwareInterface::IsLocked() const
{
    // Taking the lock succeeds only when nobody holds it, and it is released at once; the answer
    // can be stale by the time it is used.
    if (!m_lock.tryLock())
        return true;
    m_lock.unlock();
    return false;
}

int HardwareInterface::GetDeviceStatus() const
{
    return m_device.GetStatus();
}

void HardwareInterface::SetDeviceStatus(int iStatus)
{
    m_device.SetStatus(iStatus);
}

bool HardwareInterface::IsDuplicate() const
{
    return m_bDuplicate;
}

void HardwareInterface::SetDuplicate(bool bDuplicate)
{
    m_bDuplicate = bDuplicate;
}

qint64 HardwareInterface::GetCmdSectorLocation() const
{
    return m_qiCmdSectorLocation;
}

void HardwareInterface::SetCmdSectorLocation(qint64 qiLocation)
{
    m_qiCmdSectorLocation = qiLocation;
}

void HardwareInterface::SetFailed()
{
    m_device.SetStatus(DEVICE_FAILED);
}

int HardwareInterface::GetReserved() const
{
    return 0;
}

// ---- probing and sector input/output ---------------------------------------

bool HardwareInterface::ProbeSignature(qint64 qiOffset)
{
    ReopenDevice();
    if (m_device.Seek(qiOffset) != qiOffset) {
        DebugTraceError(QLatin1String("Seek Location failed for ") + QString::number(qiOffset)
            + QLatin1String("\n"));
        ReleaseDevice();
        return false;
    }
    // Stored before reading, because ReadCmdSector seeks to this location through SeekDefault.
    m_qiCmdSectorLocation = qiOffset;

    bool bFound = false;
    // Up to two reads: a wrong signature tries again, but a read that fails ends the probe at
    // once, with ReadCmdSector having marked the device failed.
    for (int iAttempt = 0; iAttempt < PROBE_ATTEMPTS && !bFound; ++iAttempt) {
        m_pCommandSector->Clear();
        if (!ReadCmdSector(*m_pCommandSector)) {
            DebugTraceError(QLatin1String("ReadCmdSector failed for ") + QString::number(qiOffset)
                + QLatin1String("\n"));
            m_qiCmdSectorLocation = -1;
            ReleaseDevice();
            return false;
        }
        const quint32 uiWord = m_pCommandSector->GetReplySignature();
        if (uiWord == OX_CHIP_SIGNATURE) {
            DebugTraceError(QStringLiteral("SUCCESS\n"));
            bFound = true;
        } else {
            DebugTraceError(QLatin1String("Signature(") + QString::number(uiWord, 16)
                + QLatin1String(") -->FAILED\n"));
        }
    }
    ReleaseDevice();

    if (bFound)
        m_device.SetStatus(DEVICE_VALID);
    else
        m_qiCmdSectorLocation = -1;
    return bFound;
}

bool HardwareInterface::SeekDefault()
{
    // -1 means no chip was found: the call is refused without marking the device failed. A seek
    // that lands elsewhere does mark it failed.
    if (m_qiCmdSectorLocation < 0)
        return false;
    if (m_device.Seek(m_qiCmdSectorLocation) != m_qiCmdSectorLocation) {
        SetFailed();
        return false;
    }
    return true;
}

bool HardwareInterface::WriteCmdSector(const CommandSector &sector)
{
    if (!SeekDefault())
        return false;
    int iDone = 0;
    // Partial writes continue from where they stopped until the whole sector is out.
    while (iDone < CommandSector::SIZE) {
        // A transfer of 0 bytes would never end the loop: it counts as failed.
        const int iWritten = m_device.Write(sector.Data() + iDone, CommandSector::SIZE - iDone);
        if (iWritten <= 0) {
            SetFailed();
            return false;
        }
        iDone += iWritten;
    }
    return true;
}

bool HardwareInterface::ReadCmdSector(CommandSector &sector)
{
    if (!SeekDefault()) {
        DebugTrace(QStringLiteral("ReadCmdSector: SeekDefault failed\n"));
        return false;
    }
    int iDone = 0;
    while (iDone < CommandSector::SIZE) {
        const int iWanted = CommandSector::SIZE - iDone;
        const int iRead = m_device.Read(sector.Data() + iDone, iWanted);
        if (iRead <= 0) {
            DebugTrace(QStringLiteral(" ReadCmdSector:  Read failed\n"));
            SetFailed();
            return false;
        }
        // A short read is reported even with traces off, and then the rest is read.
        if (iRead < iWanted)
            Print(QLatin1String("Read ") + QString::number(iRead) + QLatin1String(" bytes of ")
                + QString::number(iWanted) + QLatin1String("\n"));
        iDone += iRead;
    }
    return true;
}

// The caller holds m_lock. The reply is read into the same command sector, overwriting the
// request, with a 1 ms pause between the write and the read.
bool HardwareInterface::RunCommand(bool bReply)
{
    m_pCommandSector->StampSignature();
    ReopenDevice();
    bool bResult = WriteCmdSector(*m_pCommandSector);
    if (bResult && bReply) {
        SleepMilliseconds(1);
        bResult = ReadCmdSector(*m_pCommandSector);
    }
    ReleaseDevice();
    return bResult;
}

// ---- memory ------------------------------------------------------------------

int HardwareInterface::ReadMemory(char *buffer, uint uiLength, int iAddress, int iSpace)
{
    if (!buffer || !FitsMemorySpace(uiLength, iAddress, iSpace))
        return -1;
    QMutexLocker locker(&m_lock);
    if (GetDeviceStatus() != DEVICE_VALID)
        return -1;

    // One command round trip per chunk of at most CHUNK_SIZE bytes. For example, a length of two
    // data areas plus one byte takes three trips, the last moving 1 byte. A failure returns -1
    // with the earlier chunks already copied into buffer.
    uint uiDone = 0;
    while (uiDone < uiLength) {
        const uint uiChunk = qMin<uint>(CHUNK_SIZE, uiLength - uiDone);
        m_pCommandSector->Clear();
        m_pCommandSector->SetCommandAndAddress(
            CMD_READ_MEMORY, iSpace, uint(iAddress) + uiDone, uiChunk);
        m_pCommandSector->StampSignature();
        if (!WriteCmdSector(*m_pCommandSector))
            return -1;
        SleepMilliseconds(1);
        if (!ReadCmdSector(*m_pCommandSector))
            return -1;
        std::memcpy(buffer + uiDone, m_pCommandSector->DataArea(), uiChunk);
        uiDone += uiChunk;
    }
    return int(uiLength);
}

int HardwareInterface::WriteMemory(const char *buffer, uint uiLength, int iAddress, int iSpace)
{
    if (!buffer || !FitsMemorySpace(uiLength, iAddress, iSpace))
        return -1;
    QMutexLocker locker(&m_lock);
    if (GetDeviceStatus() != DEVICE_VALID)
        return -1;

    // Writes are sent without reading a reply, one command sector per chunk; a failure after some
    // chunks leaves those chunks on the chip.
    uint uiDone = 0;
    while (uiDone < uiLength) {
        const uint uiChunk = qMin<uint>(CHUNK_SIZE, uiLength - uiDone);
        m_pCommandSector->Clear();
        m_pCommandSector->SetCommandAndAddress(
            CMD_WRITE_MEMORY, iSpace, uint(iAddress) + uiDone, uiChunk);
        std::memcpy(m_pCommandSector->DataArea(), buffer + uiDone, uiChunk);
        m_pCommandSector->StampSignature();
        if (!WriteCmdSector(*m_pCommandSector))
            return -1;
        uiDone += uiChunk;
    }
    return int(uiLength);
}

bool HardwareInterface::RestartChip()
{
    const char value[4] = { char(RESTART_VALUE), 0, 0, 0 };
    ReopenDevice();
    const int iResult = WriteMemory(value, sizeof(value), ChipMap::RESTART_REGISTER, SPACE_SCP);
    ReleaseDevice();
    // True when WriteMemory reported any bytes written; WriteMemory returns either the full length
    // or -1.
    return iResult > 0;
}

int HardwareInterface::ComputeChecksum(const uchar *data, uint uiLength)
{
    // Lengths that are not whole 32-bit words give 0.
    if (uiLength % 4 != 0)
        return 0;
    quint32 uiSum = 0;
    for (uint i = 0; i < uiLength; i += 4)
        uiSum += (quint32(data[i]) << 24) | (quint32(data[i + 1]) << 16)
            | (quint32(data[i + 2]) << 8) | quint32(data[i + 3]);
    // Returns the negated sum of the big-endian words, so the words plus the result add to 0
    // modulo 2^32; for example, words summing to 5 give 0xFFFFFFFB.
    return int(quint32(0) - uiSum);
}

// ---- identity, versions, environment ------------------------------------------

QString HardwareInterface::GetFirmwareVersion(uint uiBank)
{
    if (uiBank > 1)
        return QString();
    // Each bank's version is cached once read; a failed read returns "unknown" without caching it,
    // so the next call tries again.
    if (!m_firmwareVersion[uiBank].isEmpty())
        return m_firmwareVersion[uiBank];

    uchar bytes[4] = {};
    ReopenDevice();
    const int iRead = ReadMemory(reinterpret_cast<char *>(bytes), sizeof(bytes),
        ChipMap::FIRMWARE_VERSION, BankSpace(uiBank));
    ReleaseDevice();
    if (iRead < 1)
        return QStringLiteral("unknown");

    // Two little-endian 16-bit numbers shown in hex; bytes 02 01 10 00 give "102.10".
    const uint uiMajor = bytes[0] + 256u * bytes[1];
    const uint uiMinor = bytes[2] + 256u * bytes[3];
    m_firmwareVersion[uiBank]
        = QString::number(uiMajor, 16) + QLatin1Char('.') + QString::number(uiMinor, 16);
    return m_firmwareVersion[uiBank];
}

QString HardwareInterface::GetBoxSerialNumber()
{
    // The stored number is returned as it is when the device is not valid or when it already holds
    // a real number.
    if (GetDeviceStatus() != DEVICE_VALID
        || !(m_boxSerialNumber.isEmpty() || m_boxSerialNumber == QLatin1String(NO_SERIAL_NUMBER)))
        return m_boxSerialNumber;

    // A number is made only for a box that answered without one.
    if (!ReadBoxSerialNumber(m_boxSerialNumber))
        return m_boxSerialNumber;
    if (!m_boxSerialNumber.isEmpty() && m_boxSerialNumber != QLatin1String(NO_SERIAL_NUMBER))
        return m_boxSerialNumber;

    m_boxSerialNumber = MakeBoxSerialNumber();
    // The new number goes to the chip 16-bit swapped, the order that ReadBoxSerialNumber undoes.
    uchar out[8] = {};
    ChipText::ToBytes(m_boxSerialNumber, out, sizeof(out));
    ByteSwapBuffer16(out, sizeof(out));
    ReopenDevice();
    WriteMemory(reinterpret_cast<const char *>(out), sizeof(out), ChipMap::BOX_SERIAL_NUMBER,
        SPACE_EEPROM_BANK0);
    ReleaseDevice();
    return m_boxSerialNumber;
}

bool HardwareInterface::ReadBoxSerialNumber(QString &serialNumber)
{
    uchar bytes[8] = {};
    ReopenDevice();
    const int iRead = ReadMemory(reinterpret_cast<char *>(bytes), sizeof(bytes),
        ChipMap::BOX_SERIAL_NUMBER, SPACE_EEPROM_BANK0);
    ReleaseDevice();
    if (iRead < 1)
        return false;
    ByteSwapBuffer16(bytes, sizeof(bytes));
    serialNumber = ChipText::FromBytes(bytes, sizeof(bytes));
    return true;
}

void HardwareInterface::SetBoxSerialNumber(const QString &serialNumber)
{
    m_boxSerialNumber = serialNumber;
}

QString HardwareInterface::GetChipRevision()
{
    uchar bytes[4] = {};
    ReopenDevice();
    const int iRead = ReadMemory(
        reinterpret_cast<char *>(bytes), sizeof(bytes), ChipMap::CHIP_REVISION, SPACE_SCP);
    ReleaseDevice();
    if (iRead < 1)
        return QString();

    switch (bytes[1]) {
    case 0x00:
        return QStringLiteral("Tarsel rev 0.0");
    case 0x0F:
        return QStringLiteral("Tarsel rev 0.1/0.2");
    case 0x17:
        return QStringLiteral("Tarsel rev 1.0 (8710)");
    case 0x1F:
        return QStringLiteral("Tarsel rev 1.0 (8810)");
    default:
        return QStringLiteral("???");
    }
}

bool HardwareInterface::InitEnvironmentMonitor()
{
    // The caller (Open) holds the lock.
    if (GetDeviceStatus() != DEVICE_VALID)
        return false;
    // Set up and sent like RunCommand, but written out here because the reply must go back a
    // second time.
    m_pCommandSector->SetupEnvironmentMonitor();
    m_pCommandSector->StampSignature();
    ReopenDevice();
    bool bResult = WriteCmdSector(*m_pCommandSector);
    if (bResult) {
        SleepMilliseconds(1);
        bResult = ReadCmdSector(*m_pCommandSector);
    }
    // The chip wants its own reply back, signed again.
    if (bResult) {
        m_pCommandSector->StampSignature();
        bResult = WriteCmdSector(*m_pCommandSector);
    }
    if (bResult) {
        SleepMilliseconds(1);
        bResult = ReadCmdSector(*m_pCommandSector);
    }
    ReleaseDevice();
    return bResult;
}

void HardwareInterface::UpdateFanCounter(bool bFanOK, unsigned &uiCounter, bool &bFlag)
{
    // One slow reading is noise; the fifth in a row is a slow fan.
    if (bFanOK) {
        uiCounter = 0;
        bFlag = true;
        return;
    }
    ++uiCounter;
    // Trace: slow readings raise the counter to 1, 2, 3 and 4 with the flag still true; the fifth
    // makes it 5 and the flag false; any good reading resets it.
    bFlag = uiCounter <= 4;
}

bool HardwareInterface::GetEnvironmentStatus(
    bool &bSystemFanSpeedOK, bool &bPowerSupplyFanSpeedOK, int &iTemperature)
{
    // The outputs are set to fans OK and 0 degrees before anything can fail, so a failed query
    // reports those values.
    bSystemFanSpeedOK = true;
    bPowerSupplyFanSpeedOK = true;
    iTemperature = 0;

    QMutexLocker locker(&m_lock);
    if (GetDeviceStatus() != DEVICE_VALID)
        return false;
    m_pCommandSector->Clear();
    m_pCommandSector->SetupEnvironmentQuery();
    if (!RunCommand(true) || !m_pCommandSector->IsEnvironmentValid())
        return false;

    iTemperature = m_pCommandSector->GetTemperature();
    // The failure counters live in the object, so consecutive means over successive queries, not
    // within one.
    UpdateFanCounter(m_pCommandSector->IsSystemFanOK(), m_uiSystemFanFailures, bSystemFanSpeedOK);
    UpdateFanCounter(
        m_pCommandSector->IsPowerSupplyFanOK(), m_uiPowerSupplyFanFailures, bPowerSupplyFanSpeedOK);
    return true;
}

// ---- firmware install --------------------------------------------------------

bool HardwareInterface::WriteMicrocodeOnce(const char *image, int iSpace)
{
    ReopenDevice();
    // The image is written in full, then its 8 version bytes again at the version address; success
    // needs both writes to return a non-negative count.
    const int iImage
        = WriteMemory(image, ChipMap::FIRMWARE_IMAGE_SIZE, ChipMap::FIRMWARE_IMAGE, iSpace);
    const int iVersion
        = WriteMemory(image + ChipMap::FIRMWARE_VERSION, 8, ChipMap::FIRMWARE_VERSION, iSpace);
    ReleaseDevice();
    return iImage >= 0 && iVersion >= 0;
}

bool HardwareInterface::ReprobeSameBox(const QString &boxSerialNumber)
{
    {
        // A failed write left the device failed, which refuses every
        // transfer: it is opened again, then probed where the chip was.
        QMutexLocker locker(&m_lock);
        const qint64 qiLocation = m_qiCmdSectorLocation;
        // Only the saved location is probed, the place where the chip answered before, rather than
        // all three locations.
        if (qiLocation < 0 || !m_device.Open(GetDriveNumber()) || !ProbeSignature(qiLocation)) {
            SetFailed();
            return false;
        }
    }
    QString serialNumber;
    // A box that cannot be read, or that reports another serial number, is refused and the device
    // marked failed.
    if (ReadBoxSerialNumber(serialNumber) && serialNumber == boxSerialNumber)
        return true;
    DebugTraceError(QStringLiteral("Device #") + QString::number(GetDriveNumber())
        + QStringLiteral(" is no longer the box being installed\n"));
    SetFailed();
    return false;
}

bool HardwareInterface::UpdateMicrocode(char *image, uint uiBank)
{
    if (uiBank > 1 || !image)
        return false;

    // The caller's image is swapped into chip order in place for the writes, and swapped back
    // below on every path.
    ByteSwapBuffer16(image, ChipMap::FIRMWARE_IMAGE_SIZE);
    ByteSwapBuffer16(image + ChipMap::FIRMWARE_VERSION, 8);

    // A retry opens the device again by name, and the name may have gone to
    // another disk meanwhile: the box must prove it is the same one first.
    QString boxSerialNumber;
    const bool bKnown = ReadBoxSerialNumber(boxSerialNumber);
    bool bWritten = false;
    // The first attempt writes directly. Later attempts need a serial number read at the start and
    // a reprobe that finds the same box, or else the loop stops. Without a known serial number
    // there is only one attempt.
    for (int iAttempt = 0; iAttempt < MICROCODE_ATTEMPTS && !bWritten; ++iAttempt) {
        if (iAttempt > 0 && !(bKnown && ReprobeSameBox(boxSerialNumber)))
            break;
        bWritten = WriteMicrocodeOnce(image, BankSpace(uiBank));
    }
    // Cleared whether or not the write succeeded, so the next GetFirmwareVersion reads the chip
    // again.
    m_firmwareVersion[uiBank].clear();

    ByteSwapBuffer16(image, ChipMap::FIRMWARE_IMAGE_SIZE);
    ByteSwapBuffer16(image + ChipMap::FIRMWARE_VERSION, 8);

    if (!bWritten)
        return false;
    // The chip is restarted only after a successful write; the restart's own result does not
    // change the return value.
    RestartChip();
    return true;
}
