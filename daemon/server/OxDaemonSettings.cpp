// OxDaemon: the settings services and the operations on single drives and
// on chip memory.

#include "OxDaemon.h"

#include "BoxPicture.h"
#include "ByteOrder.h"
#include "ChipRecheck.h"
#include "ConfigDatabase.h"
#include "EmailFieldCheck.h"
#include "EventsDatabase.h"
#include "HardwareInterface.h"
#include "Logging.h"
#include "OxAssert.h"
#include "OxBox.h"
#include "OxEmailEvent.h"
#include "OxEmailNotifyCmd.h"
#include "OxEventLog.h"
#include "OxMonitor.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxServer.h"
#include "OxSystem.h"
#include "OxTestEmailCmd.h"
#include "PasswordVault.h"
#include "ProductInfo.h"

#include <QCoreApplication>

#include <vector>

// ---- password ---------------------------------------------------------------

int OxDaemon::CheckPassword(const QString &text)
{
    return PasswordVault::Check(pConfigDB.get(), text) ? 1 : 0;
}

std::function<bool()> OxDaemon::PreparePasswordCheck(const QString &text)
{
    return PasswordVault::PrepareCheck(pConfigDB.get(), text);
}

bool OxDaemon::SetPassword(const QString &text)
{
    // Normalised exactly as a checked password, so the stored one can match.
    return PasswordVault::Change(pConfigDB.get(), text);
}

// ---- rebuild policy and notification program ----------------------------------

int OxDaemon::GetRebuildPolicy() const
{
    return iRebuildPolicy.load();
}

bool OxDaemon::SetRebuildPolicy(int iPolicy)
{
    return SetNotifyPolicy(iPolicy, GetNotifyProgram());
}

QString OxDaemon::GetNotifyProgram() const
{
    // Text of its own: the monitor's thread reads it while the main thread
    // may store over it, and a shared buffer would be let go of by either,
    // outside the lock.
    QMutexLocker locker(&mtxNotifyProgram);
    return QString(strNotifyProgram.constData(), strNotifyProgram.size());
}

bool OxDaemon::SetNotifyProgram(const QString &program)
{
    return SetNotifyPolicy(GetRebuildPolicy(), program);
}

bool OxDaemon::SetNotifyPolicy(int iPolicy, const QString &program)
{
    if (iPolicy == GetRebuildPolicy() && program == GetNotifyProgram())
        return true;
    // Stored first: the store may wait seconds on a locked database, and the
    // monitor must not act meanwhile on values the client may be told were
    // refused.
    if (!StoreNotifyPolicy(pConfigDB.get(), iPolicy, program))
        return false;
    {
        QMutexLocker locker(&mtxNotifyProgram);
        strNotifyProgram = program;
    }
    iRebuildPolicy = iPolicy;
    return true;
}

// ---- e-mail -------------------------------------------------------------------

void OxDaemon::GetEmailNotifySettings(OxEmailNotifyCmd *pCommand)
{
    ReadEmailNotifySettings(pConfigDB.get(), pCommand);
}

bool OxDaemon::SetEmailNotifySettings(OxEmailNotifyCmd *pCommand)
{
    QString reason;
    if (!pCommand || !CheckEmailFields(*pCommand, reason) || !CheckEmailTexts(*pCommand, reason))
        return false;
    return StoreEmailNotifySettings(pConfigDB.get(), pCommand);
}

bool OxDaemon::SendTestEmail(OxTestEmailCmd *pCommand, QString &message)
{
    if (pCommand->GetFromAddress().isEmpty() || pCommand->GetToAddress().isEmpty()) {
        message = QStringLiteral("Invalid 'From' address or 'To' address.  Unable to test email.");
        return false;
    }
    if (!CheckEmailFields(*pCommand, message))
        return false;
    if (!pServer) {
        message = QObject::tr("The daemon is not serving; no e-mail can be sent.");
        return false;
    }
    // Sent on this thread once the command has been answered.
    QCoreApplication::postEvent(pServer,
        new OxEmailEvent(pCommand->GetSMTPServer(), int(pCommand->GetSMTPPort()),
            pCommand->GetFromAddress(), pCommand->GetToAddress(), pCommand->GetCCAddress(),
            ProductInfo::GetProductName() + QLatin1String(" Test Event Message"),
            QStringLiteral("This is a test message to verify email notification")));
    return true;
}

// ---- event log ----------------------------------------------------------------

OxEventLog *OxDaemon::GetEventLog()
{
    if (!pEventsDB)
        return nullptr;
    // What waits for a busy file, on this thread's connection or the
    // monitor's, belongs in the log the client reads.
    pEventsDB->Maintain();
    return pEventsDB->ReadEventLog().release();
}

bool OxDaemon::WriteEventLogXml(QByteArray &xml)
{
    if (!pEventsDB)
        return false;
    pEventsDB->Maintain();
    return pEventsDB->WriteEventLogXml(xml);
}

// ---- rebuild and mount ----------------------------------------------------------

bool OxDaemon::AddToRebuildQueue(OxPhysPartition *pPartition)
{
    OX_ASSERT(pMonitor != 0);
    OX_ASSERT(HoldsDeviceListLock());
    if (!pPartition)
        return false;
    HardwareInterface::DebugTrace(QStringLiteral(
        "  OxDaemon::AddToRebuildQueue() -- calling AddPartitionToRebuildQueue()...\n"));
    HardwareInterface::DebugTrace(
        QStringLiteral("     Bad partition status: %1\n").arg(pPartition->GetStatus()));
    return pMonitor->AddPartitionToRebuildQueue(pPartition);
}

bool OxDaemon::RebuildDrive(const QString &boxSerial, int iDrive)
{
    {
        OxDaemonLocks locks(this);
        OxBox *pBox = pSnapshot ? pSnapshot->FindBoxBySerialNumber(boxSerial) : nullptr;
        OxPhysDrive *pDrive = pBox ? pBox->GetDrive(iDrive) : nullptr;
        if (!pDrive)
            return false;
        for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
            OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
            if (pPartition->GetStatus() == 2 || pPartition->GetStatus() == 1)
                AddToRebuildQueue(pPartition);
        }
    }
    std::unique_ptr<OxSystem> pCopy(GetSystemSnapshot(true));
    if (pCopy) {
        OX_ASSERT(pMonitor != 0);
        pMonitor->PossiblyStartRebuild(pCopy.get(), pEventsDB.get(), pConfigDB.get());
    }
    return true;
}

bool OxDaemon::MountDrive(OxPhysDrive *pDrive, EventsConnection *pGivenEventsDB, QString *pReason)
{
    OX_ASSERT(HoldsDeviceListLock());
    // An empty slot, or a drive the chip has not identified, has nothing to
    // accept; mounting it would only wipe the slot's expected drive.
    if (!pDrive || !pDrive->IsPluggedIn() || pDrive->GetSerialNumber().isEmpty())
        return false;
    OxBox *pBox = pDrive->GetBox();
    HardwareInterface *pDevice = pBox ? FindDeviceByBoxId(pBox->GetId()) : nullptr;
    if (!pDevice)
        return false;
    ChipRecheck now(pDevice);
    return MountDrive(pDrive, now, pGivenEventsDB, pReason);
}

bool OxDaemon::MountDrive(
    OxPhysDrive *pDrive, ChipRecheck &now, EventsConnection *pGivenEventsDB, QString *pReason)
{
    OX_ASSERT(HoldsDeviceListLock());
    OxBox *pBox = pDrive->GetBox();
    // Judged again: the slot must still hold the drive seen, and the chip
    // its members that are marked failed.
    bool bSame = now.IsRead() && now.IsSameDrive(pDrive);
    for (unsigned i = 0; bSame && i < pDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
        bSame = !pPartition->GetMirrorPartner() || now.Find(pPartition);
    }
    const auto refuse = [&](const QString &because) {
        const QString text = QObject::tr("The drive in slot ") + QString::number(pDrive->GetId())
            + QObject::tr(" was not mounted") + because;
        LogBoxMessage(EventsDB(pGivenEventsDB), pBox, text);
        if (pReason)
            *pReason = text.trimmed();
        return false;
    };
    if (!bSame)
        return refuse(now.Because(BoxPicture(*pBox)));
    OxPhysDrive *pOnChip = now.Find(pDrive);
    // Accepted since the request was made (by the monitor, or another
    // manager): failing its members again would copy over a mirror that may
    // be whole by now. A drive the chip has not brought on line needs the
    // mount whatever the slot's record says: a slot without a record, a
    // bypass slot or its own drive put back all read as the slot's own.
    if (pOnChip->IsReadyForAction()
        && pOnChip->GetSerialNumber() == pOnChip->GetExpectedSerialNumber())
        return refuse(QObject::tr(": it is the slot's own drive already.\n"));
    // The drive's mirror members are to be rebuilt: failed on the chip, then
    // on the snapshot.
    std::vector<OxPhysPartition *> apMarked;
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        OxPhysPartition *pPartition = pDrive->GetPartitionAt(int(i));
        if (pPartition->GetMirrorPartner() && now.SetStatus(pPartition, 2))
            apMarked.push_back(pPartition);
    }
    if (!apMarked.empty() && !now.WriteStates())
        return refuse(QObject::tr(": the map table could not be written.\n"));
    // A copy onto the drive goes onto a member failed now: the chip would
    // run it to an end no snapshot records, and no rebuild could start on
    // the box meanwhile.
    if (!apMarked.empty())
        now.GetDevice()->CancelCopyOnto(pDrive->GetId());
    for (OxPhysPartition *pPartition : apMarked) {
        pPartition->SetStatus(2);
        AddToRebuildQueue(pPartition);
    }
    // Accepted: the decisions taken on this snapshot see the slot's drive.
    if (now.GetDevice()->WriteDriveIdentities(now.GetBox(), pOnChip, true, nullptr)) {
        pDrive->SetExpectedSerialNumber(pDrive->GetSerialNumber());
        pOnChip->SetExpectedSerialNumber(pDrive->GetSerialNumber());
    }
    return true;
}

bool OxDaemon::MountDrive(const QString &boxSerial, int iDrive, QString *pReason)
{
    OxDaemonLocks locks(this);
    OxBox *pBox = pSnapshot ? pSnapshot->FindBoxBySerialNumber(boxSerial) : nullptr;
    OxPhysDrive *pDrive = pBox ? pBox->GetDrive(iDrive) : nullptr;
    if (!pDrive)
        return false;
    SnapshotChanged();
    return MountDrive(pDrive, nullptr, pReason);
}

// ---- chip memory ----------------------------------------------------------------

QByteArray OxDaemon::ReadFromDevice(
    const QString &boxSerial, int iSpace, quint32 uiAddress, int iLength)
{
    if (iLength <= 0)
        return QByteArray();
    OxDaemonLocks lock(this, OxDaemonLocks::DEVICE_LIST);
    HardwareInterface *pDevice = FindAnyDeviceBySerial(boxSerial);
    if (!pDevice)
        return QByteArray();
    QByteArray buffer(iLength, '\0');
    pDevice->ReopenDevice();
    // The chip's address field is the same 32 bits, whatever the sign.
    const int iRead = pDevice->ReadMemory(buffer.data(), uint(iLength), int(uiAddress), iSpace);
    pDevice->ReleaseDevice();
    if (iRead != iLength)
        return QByteArray();
    ByteSwapBuffer16(buffer.data(), quint32(iLength));
    return buffer;
}

bool OxDaemon::WriteToDevice(
    const QString &boxSerial, int iSpace, quint32 uiAddress, int iLength, QByteArray bytes)
{
    if (iLength <= 0 || bytes.size() < iLength)
        return false;
    OxDaemonLocks lock(this, OxDaemonLocks::DEVICE_LIST);
    HardwareInterface *pDevice = FindAnyDeviceBySerial(boxSerial);
    if (!pDevice)
        return false;
    ByteSwapBuffer16(bytes.data(), quint32(iLength));
    pDevice->ReopenDevice();
    const int iWritten
        = pDevice->WriteMemory(bytes.constData(), uint(iLength), int(uiAddress), iSpace);
    pDevice->ReleaseDevice();
    return iWritten == iLength;
}
