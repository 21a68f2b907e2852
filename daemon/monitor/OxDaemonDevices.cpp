// OxDaemon: the device list, the system snapshot and configuration installs.

#include "OxDaemon.h"

#include "HardwareInterface.h"
#include "Logging.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxMonitor.h"
#include "OxObjectFactory.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QBuffer>
#include <QObject>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The notification event raised when a box's configuration was installed.
constexpr unsigned EVENT_BOX_RECONFIGURED = 3;

QString DeviceText(unsigned uiIndex, const QString &serial)
{
    return QObject::tr("Device ") + QString::number(uiIndex) + QLatin1Char('/') + serial;
}

// Lets go of bytes the main thread shares, while the caller holds the lock
// that guards them. Qt counts their users partly inside Qt, where
// ThreadSanitizer does not see it: let go of after the lock, they would seem
// freed behind the other thread's back.
void LetGo(QByteArray &bytes)
{
    QByteArray().swap(bytes);
}

} // namespace

// ---- lookups --------------------------------------------------------------

HardwareInterface *OxDaemon::FindDeviceByBoxId(int iId) const
{
    OX_ASSERT(HoldsDeviceListLock());
    for (const auto &pDevice : apDevices) {
        if (pDevice->GetDeviceStatus() == DEVICE_VALID && pDevice->GetDriveNumber() == iId)
            return pDevice.get();
    }
    return nullptr;
}

HardwareInterface *OxDaemon::FindDeviceForPartition(OxPhysPartition *pPartition) const
{
    if (!pPartition || !pPartition->GetBox())
        return nullptr;
    return FindDeviceByBoxId(pPartition->GetBox()->GetId());
}

HardwareInterface *OxDaemon::FindValidDeviceBySerial(const QString &boxSerial) const
{
    OX_ASSERT(HoldsDeviceListLock());
    for (const auto &pDevice : apDevices) {
        if (pDevice->GetDeviceStatus() == DEVICE_VALID
            && pDevice->GetBoxSerialNumber() == boxSerial)
            return pDevice.get();
    }
    return nullptr;
}

HardwareInterface *OxDaemon::FindAnyDeviceBySerial(const QString &boxSerial) const
{
    OX_ASSERT(HoldsDeviceListLock());
    for (const auto &pDevice : apDevices) {
        if (pDevice->GetBoxSerialNumber() == boxSerial)
            return pDevice.get();
    }
    return nullptr;
}

void OxDaemon::MarkDuplicate(HardwareInterface *pDevice, const QString &serial) const
{
    OX_ASSERT(HoldsDeviceListLock());
    for (const auto &pListed : apDevices) {
        if (pListed->GetDeviceStatus() == DEVICE_VALID && pListed->GetBoxSerialNumber() == serial) {
            pDevice->SetDuplicate(true);
            return;
        }
    }
}

int OxDaemon::GetNumDevices()
{
    OxDaemonLocks lock(this, OxDaemonLocks::DEVICE_LIST);
    return int(apDevices.size());
}

// ---- scanning and probing -----------------------------------------------

OxSystem *OxDaemon::ScanForDevices(bool bClear, bool bLock)
{
    // A line for each device found, written together (a manager's rescan).
    EventsConnection::Batch batch(pEventsDB.get());
    LogMessage(pEventsDB.get(), QStringLiteral("OxDaemon::ScanForDevices()...\n"));
    OxDaemonLocks locks(this, OxDaemonLocks::BOTH, bLock);
    if (bClear)
        ForgetDevices();
    HardwareInterface::DebugTraceError(QStringLiteral("Scan For Devices\n"));

    int iFound = 0;
    for (unsigned i = 0; i < uiNumDevicesToScan; ++i) {
        auto pDevice = std::make_unique<HardwareInterface>();
        pDevice->Open(int(i), bUseHLBA);
        if (pDevice->GetDeviceStatus() == DEVICE_NOT_OPEN) {
            HardwareInterface::DebugTraceError(
                QStringLiteral("Unable to open device #%1\n").arg(i));
            continue;
        }
        const QString serial = pDevice->GetBoxSerialNumber();
        const int iStatus = pDevice->GetDeviceStatus();
        if (iStatus == DEVICE_VALID) {
            MarkDuplicate(pDevice.get(), serial);
            if (pDevice->IsDuplicate()) {
                LogMessage(pEventsDB.get(),
                    DeviceText(i, serial) + QObject::tr(" found; it's a duplicate...\n"));
            } else {
                ++iFound;
                LogMessage(pEventsDB.get(), DeviceText(i, serial) + QObject::tr(" found...\n"));
            }
        } else if (iStatus == DEVICE_CLOSED) {
            LogMessage(pEventsDB.get(),
                DeviceText(i, serial) + QObject::tr(" found, but it's not ")
                    + ProductInfo::GetProductName() + QObject::tr(" box\n"));
        } else if (iStatus == DEVICE_FAILED) {
            LogMessage(pEventsDB.get(),
                DeviceText(i, serial) + QObject::tr(" found, but it's a failed device\n"));
        }
        if (iStatus == DEVICE_VALID)
            mapLostDevices.remove(int(i));
        // A lost box that does not answer yet stays on its retries.
        if (iStatus == DEVICE_VALID
            || (iStatus == DEVICE_CLOSED && !mapLostDevices.contains(int(i))))
            apDevices.push_back(std::move(pDevice));
    }
    HardwareInterface::DebugTrace(QStringLiteral("Found %1 devices\n").arg(iFound));

    // The locks taken above cover the refresh.
    OX_ASSERT(HoldsSnapshotLock() && HoldsDeviceListLock());
    bSnapshotFresh = false;
    OxSystem *pCopy = RefreshSnapshot(pEventsDB.get());
    bSnapshotFresh = true;
    return pCopy;
}

int OxDaemon::ProbeForNewDevices()
{
    OxDaemonLocks lock(this, OxDaemonLocks::DEVICE_LIST);
    ++uiProbeCount;
    // Devices an install found again count as new for the monitor too, so
    // that it reads and broadcasts the changed boxes at once.
    const int iFoundByInstall = std::exchange(iDevicesFoundByInstall, 0);
    return ProbeForNewDevicesLocked() + iFoundByInstall;
}

void OxDaemon::FindDevicesAfterRestart()
{
    OX_ASSERT(HoldsDeviceListLock());
    iDevicesFoundByInstall += ProbeForNewDevicesLocked();
}

int OxDaemon::ProbeForNewDevicesLocked()
{
    OX_ASSERT(HoldsDeviceListLock());
    std::array<bool, MAX_DEVICES_TO_SCAN> abInUse {};
    std::array<bool, MAX_DEVICES_TO_SCAN> abFailed {};
    for (const auto &pDevice : apDevices) {
        const int iStatus = pDevice->GetDeviceStatus();
        const int iIndex = pDevice->GetDriveNumber();
        if (iIndex < 0 || iIndex >= int(MAX_DEVICES_TO_SCAN))
            continue;
        if (iStatus == DEVICE_CLOSED || iStatus == DEVICE_VALID)
            abInUse[size_t(iIndex)] = true;
        else if (iStatus == DEVICE_FAILED)
            abFailed[size_t(iIndex)] = true;
    }
    const size_t uiBefore = apDevices.size();
    for (unsigned i = 0; i < uiNumDevicesToScan; ++i) {
        if (abInUse[i])
            continue;
        const auto lost = mapLostDevices.constFind(int(i));
        const bool bLost = abFailed[i] || lost != mapLostDevices.constEnd();
        if (lost != mapLostDevices.constEnd() && lost->uiDueProbe > uiProbeCount)
            continue;
        auto pDevice = std::make_unique<HardwareInterface>();
        pDevice->Open(int(i), bUseHLBA);
        const QString serial = pDevice->GetBoxSerialNumber();
        const int iStatus = pDevice->GetDeviceStatus();
        if (iStatus == DEVICE_VALID) {
            MarkDuplicate(pDevice.get(), serial);
            mapLostDevices.remove(int(i));
            apDevices.push_back(std::move(pDevice));
        } else if (bLost) {
            // A box that failed a moment ago and does not answer yet is no
            // plain disk: it is tried again.
            PostponeRetry(int(i));
        } else if (iStatus == DEVICE_CLOSED) {
            apDevices.push_back(std::move(pDevice));
        }
    }
    return int(apDevices.size() - uiBefore);
}

void OxDaemon::PostponeRetry(int iIndex)
{
    OX_ASSERT(HoldsDeviceListLock());
    LostDevice &lost = mapLostDevices[iIndex];
    lost.uiDueProbe = uiProbeCount + lost.uiPause;
    // The monitor refreshes at every (skip + 1)-th probe.
    const quint64 uiRefreshCycle = pMonitor ? quint64(pMonitor->GetNumSkipCycles()) + 1 : 1;
    lost.uiPause = std::min(lost.uiPause * 2, uiRefreshCycle);
}

void OxDaemon::ForgetDevices()
{
    OX_ASSERT(HoldsDeviceListLock());
    for (const auto &pDevice : apDevices) {
        const int iStatus = pDevice->GetDeviceStatus();
        if ((iStatus == DEVICE_VALID || iStatus == DEVICE_FAILED)
            && !mapLostDevices.contains(pDevice->GetDriveNumber()))
            mapLostDevices.insert(pDevice->GetDriveNumber(), LostDevice { uiProbeCount, 1 });
    }
    apDevices.clear();
}

void OxDaemon::CheckForFailedDevice(EventsConnection *pGivenEventsDB)
{
    OX_ASSERT(HoldsDeviceListLock());
    for (const auto &pDevice : apDevices) {
        if (pDevice->GetDeviceStatus() != DEVICE_FAILED)
            continue;
        LogMessage(EventsDB(pGivenEventsDB),
            QObject::tr("Found failed device, ID/SN of ")
                + QString::number(pDevice->GetDriveNumber()) + QLatin1Char('/')
                + pDevice->GetBoxSerialNumber() + QLatin1Char('\n'));
        CloseAllDevices(false, pGivenEventsDB);
        return;
    }
}

int OxDaemon::RemoveDevices(const QString &boxSerial, bool bLock)
{
    OxDaemonLocks lock(this, OxDaemonLocks::DEVICE_LIST, bLock);
    OX_ASSERT(HoldsDeviceListLock());
    const auto end = std::remove_if(apDevices.begin(), apDevices.end(),
        [&boxSerial](const auto &pDevice) { return pDevice->GetBoxSerialNumber() == boxSerial; });
    const int iRemoved = int(apDevices.end() - end);
    apDevices.erase(end, apDevices.end());
    return iRemoved;
}

void OxDaemon::CloseAllDevices(bool bLock, EventsConnection *pGivenEventsDB)
{
    LogMessage(EventsDB(pGivenEventsDB), QObject::tr("Closing all devices.\n"));
    OxDaemonLocks lock(this, OxDaemonLocks::DEVICE_LIST, bLock);
    ForgetDevices();
}

// ---- the snapshot ---------------------------------------------------------

OxSystem *OxDaemon::GetSystemSnapshot(bool bLock)
{
    OxDaemonLocks lock(this, OxDaemonLocks::SNAPSHOT, bLock);
    OX_ASSERT(HoldsSnapshotLock());
    return pSnapshot ? pSnapshot->Clone() : nullptr;
}

QByteArray OxDaemon::GetSnapshotReply(const QByteArray &head, const QByteArray &tail)
{
    OxDaemonLocks lock(this, OxDaemonLocks::SNAPSHOT);
    if (!pSnapshot)
        return head + tail;
    if (snapshotReply.isEmpty() || head != snapshotReplyHead || tail != snapshotReplyTail) {
        // One buffer, written in place: a reply of 280 boxes is a megabyte.
        QByteArray reply = head;
        reply.reserve(head.size() + snapshotReply.size() + tail.size());
        if (snapshotReply.isEmpty()) {
            AppendWireXml(*pSnapshot, reply);
        } else {
            reply.append(snapshotReply.constData() + snapshotReplyHead.size(),
                snapshotReply.size() - snapshotReplyHead.size() - snapshotReplyTail.size());
        }
        reply += tail;
        snapshotReply = reply;
        snapshotReplyHead = head;
        snapshotReplyTail = tail;
    }
    bSnapshotReplyRead = true;
    return snapshotReply;
}

void OxDaemon::PrepareSnapshotReply(
    OxSystem &copy, QByteArray head, QByteArray tail, quint64 uiChange, bool bLock)
{
    QByteArray reply = head;
    AppendWireXml(copy, reply);
    reply += tail;
    OxDaemonLocks lock(this, OxDaemonLocks::SNAPSHOT, bLock);
    // Unless the snapshot changed again, or a read wrote its reply first.
    if (uiSnapshotChanges == uiChange && snapshotReply.isEmpty()) {
        snapshotReply.swap(reply);
        snapshotReplyHead.swap(head);
        snapshotReplyTail.swap(tail);
    }
    LetGo(reply);
    LetGo(head);
    LetGo(tail);
}

void OxDaemon::SnapshotChanged()
{
    OX_ASSERT(HoldsSnapshotLock());
    snapshotReply = QByteArray();
    ++uiSnapshotChanges;
}

OxSystem *OxDaemon::UpdateSystemSnapshot(bool bLock)
{
    return UpdateSystemSnapshot(pEventsDB.get(), bLock);
}

OxSystem *OxDaemon::UpdateSystemSnapshot(EventsConnection *pGivenEventsDB, bool bLock)
{
    {
        OxDaemonLocks snapshotLock(this, OxDaemonLocks::SNAPSHOT, bLock);
        OX_ASSERT(HoldsSnapshotLock());
        // Right after a scan the cached snapshot is current.
        if (bSnapshotFresh) {
            bSnapshotFresh = false;
            return pSnapshot ? pSnapshot->Clone() : nullptr;
        }
    }
    HardwareInterface::DebugTrace(
        QStringLiteral("UPDATE SYSTEM SNAPSHOT: %1").arg(uiRefreshCount++));
    // The chips are read under the device-list lock alone: readers of the
    // snapshot keep getting the previous one until the new one is swapped in.
    std::unique_ptr<OxSystem> pSystem;
    quint64 uiRead = 0;
    {
        OxDaemonLocks deviceListLock(this, OxDaemonLocks::DEVICE_LIST, bLock);
        pSystem = ReadBoxes(pGivenEventsDB, uiRead);
    }
    std::unique_ptr<OxSystem> pCopy(pSystem ? pSystem->Clone() : nullptr);
    // Declared first, so the previous snapshot is deleted after the lock is
    // released.
    std::unique_ptr<OxSystem> pPrevious;
    bool bPrepareReply = false;
    QByteArray replyHead;
    QByteArray replyTail;
    quint64 uiReplyChange = 0;
    {
        OxDaemonLocks snapshotLock(this, OxDaemonLocks::SNAPSHOT, bLock);
        const OxSystem *pRead = pSystem.get();
        pPrevious = SwapSnapshot(std::move(pSystem), uiRead);
        // Clients read the replaced snapshot: the reply to the next read is
        // written here, from the copy, rather than on the main thread.
        bPrepareReply
            = pRead && pSnapshot.get() == pRead && std::exchange(bSnapshotReplyRead, false);
        // Shared with the main thread: PrepareSnapshotReply lets go of them
        // under the lock again.
        if (bPrepareReply) {
            replyHead = snapshotReplyHead;
            replyTail = snapshotReplyTail;
        }
        uiReplyChange = uiSnapshotChanges;
    }
    if (bPrepareReply) {
        PrepareSnapshotReply(
            *pCopy, std::move(replyHead), std::move(replyTail), uiReplyChange, bLock);
    }
    if (pCopy)
        HardwareInterface::DebugTrace(QStringLiteral("\n"));
    return pCopy.release();
}

OxSystem *OxDaemon::RefreshSnapshot(EventsConnection *pGivenEventsDB)
{
    OX_ASSERT(HoldsSnapshotLock() && HoldsDeviceListLock());
    quint64 uiRead = 0;
    std::unique_ptr<OxSystem> pSystem = ReadBoxes(pGivenEventsDB, uiRead);
    std::unique_ptr<OxSystem> pCopy(pSystem ? pSystem->Clone() : nullptr);
    SwapSnapshot(std::move(pSystem), uiRead);
    return pCopy.release();
}

bool OxDaemon::HasFailedDevice() const
{
    OX_ASSERT(HoldsDeviceListLock());
    return std::any_of(apDevices.begin(), apDevices.end(),
        [](const auto &pDevice) { return pDevice->GetDeviceStatus() == DEVICE_FAILED; });
}

std::unique_ptr<OxSystem> OxDaemon::ReadBoxes(EventsConnection *pGivenEventsDB, quint64 &uiRead)
{
    OX_ASSERT(HoldsDeviceListLock());
    uiRead = ++uiReadCount;
    std::unique_ptr<OxSystem> pSystem;
    // A failed device closes every device. The boxes that are still there
    // are found again at once, so they never vanish from a snapshot; a
    // device that fails while being read gets one more try the same way.
    for (int iAttempt = 0; iAttempt < 2; ++iAttempt) {
        if (HasFailedDevice()) {
            CheckForFailedDevice(pGivenEventsDB);
            ProbeForNewDevicesLocked();
        }
        pSystem.reset(OxObjectFactory::Instance()->NewSystem());
        ReadListedBoxes(pSystem.get());
        if (!HasFailedDevice())
            break;
    }
    MarkReconfiguredBoxes(pSystem.get());

    if (pSystem->GetNumBoxes() == 0) {
        LogMessage(EventsDB(pGivenEventsDB),
            QStringLiteral("OxDaemon::UpdateSystemSnapshot() - no boxes!!!\n"));
        return nullptr;
    }
    SetAllBoxesReconfigured(false);
    return pSystem;
}

void OxDaemon::ReadListedBoxes(OxSystem *pSystem)
{
    OX_ASSERT(HoldsDeviceListLock());
    // The system is filled as one pass over the list in its order would: a
    // valid device is read when no box of its serial number is in yet (a
    // box's second path only when reading its first failed). The first
    // device of each serial number is read in any case, so those are read
    // ahead, side by side; any other on its turn.
    struct Listed
    {
        HardwareInterface *pDevice;
        QString serial;
    };
    std::vector<Listed> valid;
    std::vector<HardwareInterface *> apAhead;
    QSet<QString> serials;
    for (const auto &pDevice : apDevices) {
        if (pDevice->GetDeviceStatus() != DEVICE_VALID)
            continue;
        const QString serial = pDevice->GetBoxSerialNumber();
        valid.push_back({ pDevice.get(), serial });
        if (!serials.contains(serial)) {
            serials.insert(serial);
            apAhead.push_back(pDevice.get());
        }
    }
    std::vector<std::unique_ptr<OxBox>> apRead = boxReaders.Read(apAhead);

    size_t uiAhead = 0;
    for (const Listed &listed : valid) {
        std::unique_ptr<OxBox> pBox;
        const bool bReadAhead = uiAhead < apAhead.size() && apAhead[uiAhead] == listed.pDevice;
        if (bReadAhead)
            pBox = std::move(apRead[uiAhead++]);
        if (pSystem->FindBoxBySerialNumber(listed.serial))
            continue;
        if (!bReadAhead)
            pBox.reset(listed.pDevice->GetBoxInfo());
        if (pBox && pSystem->AddBox(pBox.get()))
            pBox.release();
    }
}

void OxDaemon::SetNumBoxReaders(int iReaders)
{
    OxDaemonLocks lock(this, OxDaemonLocks::DEVICE_LIST);
    boxReaders.SetNumReaders(iReaders);
}

void OxDaemon::MarkReconfiguredBoxes(OxSystem *pSystem)
{
    for (unsigned i = 0; i < pSystem->GetNumBoxes(); ++i) {
        OxBox *pBox = pSystem->GetBoxAt(int(i));
        if (TakeReconfiguredMark(pBox->GetSerialNumber())) {
            pBox->SetReconfigured();
            pBox->SetCommandID(0);
        }
    }
}

std::unique_ptr<OxSystem> OxDaemon::SwapSnapshot(std::unique_ptr<OxSystem> pSystem, quint64 uiRead)
{
    OX_ASSERT(HoldsSnapshotLock());
    // A scan may have read the boxes after this refresh and cached its
    // snapshot first: the later read stays.
    if (uiRead < uiSnapshotRead)
        return pSystem;
    std::swap(pSnapshot, pSystem);
    SnapshotChanged();
    uiSnapshotRead = uiRead;
    bSnapshotFresh = false;
    return pSystem;
}

void AppendWireXml(OxObject &object, QByteArray &bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly | QIODevice::Append);
    QTextStream stream(&buffer);
    object.WriteXml(stream);
}

// ---- reconfigured-box bookkeeping -------------------------------------------

QString OxDaemon::GetReconfiguredBoxSerial() const
{
    QMutexLocker locker(&mtxReconfigured);
    return strReconfiguredBoxSerial;
}

void OxDaemon::SetReconfiguredBoxSerial(const QString &serial)
{
    QMutexLocker locker(&mtxReconfigured);
    strReconfiguredBoxSerial = serial;
}

bool OxDaemon::TakeReconfiguredMark(const QString &boxSerial)
{
    // Compared here, not copied out: the serial number is shared with the
    // thread that set it (see LetGo).
    QMutexLocker locker(&mtxReconfigured);
    const bool bMarked = bAllBoxesReconfigured
        || (!strReconfiguredBoxSerial.isEmpty() && strReconfiguredBoxSerial == boxSerial);
    if (bMarked)
        strReconfiguredBoxSerial.clear();
    return bMarked;
}

void OxDaemon::ClearReconfiguredBoxSerial()
{
    QMutexLocker locker(&mtxReconfigured);
    strReconfiguredBoxSerial.clear();
}

bool OxDaemon::GetAllBoxesReconfigured() const
{
    QMutexLocker locker(&mtxReconfigured);
    return bAllBoxesReconfigured;
}

void OxDaemon::SetAllBoxesReconfigured(bool bReconfigured)
{
    QMutexLocker locker(&mtxReconfigured);
    bAllBoxesReconfigured = bReconfigured;
}

// ---- configuration installs ---------------------------------------------------

bool OxDaemon::InstallConfiguration(OxObject *pObject)
{
    if (auto *pSystem = dynamic_cast<OxSystem *>(pObject))
        return InstallSystemConfiguration(pSystem);
    if (auto *pBox = dynamic_cast<OxBox *>(pObject))
        return InstallBoxConfiguration(pBox);
    return false;
}

bool OxDaemon::WriteBoxConfiguration(HardwareInterface *pDevice, OxBox *pBox)
{
    OX_ASSERT(HoldsSnapshotLock() && HoldsDeviceListLock());
    QString xml;
    QTextStream stream(&xml);
    pBox->WriteXml(stream);
    stream.flush();
    LogBoxMessage(pEventsDB.get(), pBox, QObject::tr("Getting ready to write Box config\n") + xml);

    pDevice->CancelCopy();
    if (!pDevice->WriteConfiguration(pBox, false)) {
        LogBoxMessage(pEventsDB.get(), pBox, QObject::tr("Map table installation failure.\n"));
        return false;
    }
    pDevice->ClearRebuildQueue();
    LogBoxMessage(pEventsDB.get(), pBox, QObject::tr("New map table installed.\n"));
    pBox->SetModified(false);
    return true;
}

bool OxDaemon::InstallBoxConfiguration(OxBox *pBox)
{
    if (!pBox)
        return false;
    OxDaemonLocks locks(this);
    // Outside data: checked against the box as the snapshot knows it before
    // a rebuild is cancelled or a chip touched.
    QString reason;
    if (!IsKnownBox(pBox->GetSerialNumber()) || !PrepareBoxInstallation(pBox, reason))
        return false;
    HardwareInterface *pDevice = FindValidDeviceBySerial(pBox->GetSerialNumber());
    if (!pDevice || !WriteBoxConfiguration(pDevice, pBox))
        return false;

    SetReconfiguredBoxSerial(pBox->GetSerialNumber());
    // A scan's snapshot still waiting for the monitor shows the old layout.
    bSnapshotFresh = false;
    if (pMonitor) {
        pMonitor->SendEventNotification(
            EVENT_BOX_RECONFIGURED, pBox, nullptr, nullptr, pEventsDB.get(), pConfigDB.get());
    }
    // The chips restart: the monitor waits on the locks meanwhile and then
    // finds the devices anew.
    CloseAllDevices(false);
    HardwareInterface::SleepMilliseconds(CHIP_RESTART_PAUSE_MS);
    // Found again before the reply, so the next request reaches the boxes.
    FindDevicesAfterRestart();
    return true;
}

bool OxDaemon::InstallSystemConfiguration(OxSystem *pSystem)
{
    if (!pSystem || pSystem->GetNumBoxes() == 0)
        return false;
    OxDaemonLocks locks(this);
    // Every box is checked before any rebuild is cancelled or chip touched.
    for (unsigned i = 0; i < pSystem->GetNumBoxes(); ++i) {
        OxBox *pBox = pSystem->GetBoxAt(int(i));
        QString reason;
        if (FindValidDeviceBySerial(pBox->GetSerialNumber())
            && (!IsKnownBox(pBox->GetSerialNumber()) || !PrepareBoxInstallation(pBox, reason)))
            return false;
    }
    bool bTouched = false;
    bool bFailed = false;
    for (unsigned i = 0; i < pSystem->GetNumBoxes(); ++i) {
        OxBox *pBox = pSystem->GetBoxAt(int(i));
        HardwareInterface *pDevice = FindValidDeviceBySerial(pBox->GetSerialNumber());
        if (!pDevice)
            continue;
        bTouched = true;
        if (!WriteBoxConfiguration(pDevice, pBox))
            bFailed = true;
    }
    if (bTouched) {
        bSnapshotFresh = false;
        CloseAllDevices(false);
        HardwareInterface::SleepMilliseconds(CHIP_RESTART_PAUSE_MS);
        FindDevicesAfterRestart();
        SetAllBoxesReconfigured(true);
    }
    return !bFailed;
}
