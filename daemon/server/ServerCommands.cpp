#include "ServerCommands.h"

#include "CommandSector.h"
#include "ConfigDatabase.h"
#include "EmailFieldCheck.h"
#include "EventsDatabase.h"
#include "NotifyCommandLine.h"
#include "OxAssert.h"
#include "OxBlob.h"
#include "OxDaemon.h"
#include "OxEventLog.h"
#include "OxNotifyEvent.h"
#include "OxObjectFactory.h"
#include "OxReplyChannel.h"
#include "OxSizes.h"
#include "OxSystem.h"
#include "OxXmlProcessor.h"
#include "PasswordVault.h"

#include <QObject>
#include <QTextStream>

#include <memory>

namespace {

// Every result message but the e-mail commands' goes through tr.
QString Tr(const char *text)
{
    return QObject::tr(text);
}

const char RESTRICTED[] = "Restricted operation - a valid password must be supplied.";
const char EMAIL_DONE[] = "OxServerEmailNotifyCmd::ServerSideExecute(B)";

constexpr qint64 MiB = 1024 * 1024;

// Whether a reader takes the text, a sentence's XML, as one sentence: within
// the bounds on a sentence and on each of its lines.
bool IsOneSentence(QStringView text)
{
    if (text.size() > OxXmlProcessor::MAX_SENTENCE_SIZE)
        return false;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype newline = text.indexOf(u'\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline + 1;
        if (end - start > OxXmlProcessor::MAX_LINE_LENGTH)
            return false;
        start = end;
    }
    return true;
}

bool IsAuthenticated(OxReplyChannel *pConnection)
{
    return pConnection && pConnection->IsAuthenticated();
}

// A field that chooses what to touch and did not read as a number it can
// hold would otherwise act as 0: a write at address 0, drive 0, bank 0.
bool RefuseUnreadable(OxCommand *pCommand)
{
    const QString unreadable = pCommand->GetUnreadableValue();
    if (unreadable.isEmpty())
        return false;
    pCommand->SetExecInfo(Tr("Invalid parameter ") + unreadable
        + Tr(": not a number, or out of range.  Abort."));
    return true;
}

bool IsDriveId(int iDrive)
{
    return iDrive >= 0 && iDrive < MAX_NUM_DRIVES;
}

// The chip memory space of a peek/poke address mode; -1 for none.
int MemorySpaceOf(unsigned uiAddressMode)
{
    switch (uiAddressMode) {
    case 0:
        return SPACE_EEPROM_BANK0;
    case 1:
        return SPACE_DATA;
    case 2:
        return SPACE_SCP;
    case 3:
        return SPACE_EEPROM_BANK1;
    default:
        return -1;
    }
}

// The command's reply in its wire form around a payload element written
// elsewhere: head, the text before the end tag, and tail, the end tag with
// the sender's line end. Written without a payload, a reply ends with its
// end tag, and the payload goes right before it.
void SplitReply(OxCommand &command, QByteArray &head, QByteArray &tail)
{
    QString text;
    {
        QTextStream stream(&text);
        command.WriteXml(stream);
    }
    const QByteArray bare = text.toUtf8();
    const qsizetype iEndTag = bare.lastIndexOf("</");
    head = bare.left(iEndTag);
    tail = bare.mid(iEndTag) + '\n';
}

} // namespace

OxServerConfigCmd::~OxServerConfigCmd() = default;
OxServerMicrocodeCmd::~OxServerMicrocodeCmd() = default;
OxServerPeekPokeCmd::~OxServerPeekPokeCmd() = default;
OxServerNotifyPolicyCmd::~OxServerNotifyPolicyCmd() = default;
OxServerPasswordInfoCmd::~OxServerPasswordInfoCmd() = default;
OxServerRebuildDriveCmd::~OxServerRebuildDriveCmd() = default;
OxServerMountDriveCmd::~OxServerMountDriveCmd() = default;
OxServerScanDevicesCmd::~OxServerScanDevicesCmd() = default;
OxServerEventLogCmd::~OxServerEventLogCmd() = default;
OxServerExitDaemonCmd::~OxServerExitDaemonCmd() = default;
OxServerEmailNotifyCmd::~OxServerEmailNotifyCmd() = default;
OxServerTestEmailCmd::~OxServerTestEmailCmd() = default;

OxCommand::ExecResult OxServerConfigCmd::ServerSideExecute(OxReplyChannel *pConnection)
{
    OX_ASSERT(pDaemon != 0);
    // The manager decides from this whether to offer rebuilds.
    SetRebuildPolicy(unsigned(pDaemon->GetRebuildPolicy()));
    OxObject *pPayload = GetObject();
    if (!pPayload) {
        SetObject(pDaemon->GetSystemSnapshot(true), true);
        SetExecInfo(Tr("Retrieved configuration."));
        return RESULT_SUCCESS;
    }
    if (pPayload->GetType() != OxObject::TYPE_SYSTEM && pPayload->GetType() != OxObject::TYPE_BOX) {
        SetObject(nullptr, true);
        SetExecInfo(Tr("OxSystem or OxBox object expected"));
        return RESULT_INVALID_DATA;
    }
    if (!IsAuthenticated(pConnection)) {
        SetObject(nullptr, true);
        SetExecInfo(Tr("Restricted operation - no password supplied."));
        return RESULT_RESTRICTED;
    }
    // Checked whole, against what the daemon knows of each box, before any
    // of it reaches a chip or stops a rebuild.
    QString reason;
    if (!pDaemon->PrepareInstallation(pPayload, reason)) {
        SetObject(nullptr, true);
        SetExecInfo(Tr("Invalid configuration - ") + reason + QLatin1Char('.'));
        return RESULT_INVALID_DATA;
    }
    const bool bInstalled = pDaemon->InstallConfiguration(pPayload);
    SetObject(nullptr, true);
    if (!bInstalled) {
        SetExecInfo(Tr("Could not install configuration."));
        return RESULT_FAILURE;
    }
    SetExecInfo(Tr("System snapshot obtained."));
    return RESULT_SUCCESS;
}

bool OxServerConfigCmd::Execute(OxReplyChannel *pConnection)
{
    if (GetObject() || !pConnection)
        return OxCommand::Execute(pConnection);
    OX_ASSERT(pDaemon != 0);
    // As ServerSideExecute answers, with the snapshot's text for its copy.
    SetRebuildPolicy(unsigned(pDaemon->GetRebuildPolicy()));
    SetExecInfo(Tr("Retrieved configuration."));
    eResult = RESULT_SUCCESS;
    QByteArray head;
    QByteArray tail;
    SplitReply(*this, head, tail);
    return pConnection->SendBytes(pDaemon->GetSnapshotReply(head, tail));
}

OxCommand::ExecResult OxServerMicrocodeCmd::ServerSideExecute(OxReplyChannel *pConnection)
{
    OX_ASSERT(pDaemon != 0);
    OxObject *pPayload = GetObject();
    if (!pPayload || pPayload->GetType() != OxObject::TYPE_SYSTEM) {
        SetExecInfo(Tr("No OxSystem object supplied.\n"));
        return RESULT_MISSING_DATA;
    }
    OxBlob *pImage = GetImage();
    if (!pImage) {
        SetObject(pDaemon->GetMicrocodeVersions(), true);
        SetExecInfo(Tr("Microcode version obtained."));
        return RESULT_SUCCESS;
    }
    if (!IsAuthenticated(pConnection)) {
        SetExecInfo(Tr(RESTRICTED));
        return RESULT_RESTRICTED;
    }
    if (RefuseUnreadable(this))
        return RESULT_INVALID_DATA;
    if (GetBankNum() < 0 || GetBankNum() > 1) {
        SetExecInfo(Tr("Invalid EEPROM bank ") + QString::number(GetBankNum())
            + Tr(": only banks 0 and 1 hold microcode."));
        return RESULT_INVALID_DATA;
    }
    if (!pImage->VerifyChecksum()) {
        SetExecInfo(Tr("Invalid microcode transmission checksum."));
        return RESULT_CHECKSUM_ERROR;
    }
    const QByteArray data = pImage->GetData();
    if (!CheckDataChecksum(data)) {
        SetExecInfo(Tr("Invalid microcode data checksum."));
        return RESULT_CHECKSUM_ERROR;
    }
    if (!CheckProductID(data)) {
        SetExecInfo(Tr("Invalid microcode product ID."));
        return RESULT_INVALID_DATA;
    }
    const bool bInstalled
        = pDaemon->InstallMicrocode(pImage, static_cast<OxSystem *>(pPayload), GetBankNum());
    SetImage(nullptr);
    if (!bInstalled) {
        SetExecInfo(Tr("Microcode installation failure."));
        return RESULT_FAILURE;
    }
    SetObject(pDaemon->GetMicrocodeVersions(), true);
    SetExecInfo(Tr("Microcode installed."));
    return RESULT_SUCCESS;
}

OxCommand::ExecResult OxServerPeekPokeCmd::ServerSideExecute(OxReplyChannel *pConnection)
{
    OX_ASSERT(pDaemon != 0);
    const ExecResult eOutcome = Transfer(pConnection);
    // Only a read that succeeded sends bytes back; a write's own bytes and
    // the zeros a refused request was sized with stay here.
    if (!GetReadOp() || eOutcome != RESULT_SUCCESS)
        SetData(QByteArray());
    return eOutcome;
}

OxCommand::ExecResult OxServerPeekPokeCmd::Transfer(OxReplyChannel *pConnection)
{
    if (!IsAuthenticated(pConnection)) {
        SetExecInfo(Tr(RESTRICTED));
        return RESULT_RESTRICTED;
    }
    if (RefuseUnreadable(this))
        return RESULT_INVALID_DATA;
    const int iSpace = MemorySpaceOf(GetAddressMode());
    if (iSpace < 0) {
        SetExecInfo(Tr("Unknown address mode.  Abort."));
        return RESULT_INVALID_DATA;
    }
    const int iLength = GetLength();
    // The chip cuts addresses to 16 bits: a stretch that leaves the space
    // would reach other bytes (the box serial number, say).
    if (iLength < 1 || iLength > MAX_LENGTH
        || quint64(GetAddress()) + quint64(iLength) > MemorySpaceSize(iSpace)) {
        SetExecInfo(Tr("Invalid parameters specified for reading device.  Abort."));
        return RESULT_INVALID_DATA;
    }
    if (GetReadOp()) {
        const QByteArray bytes = pDaemon->ReadFromDevice(GetBoxSN(), iSpace, GetAddress(), iLength);
        if (bytes.isEmpty()) {
            SetExecInfo(Tr("Unable to read from the device"));
            return RESULT_FAILURE;
        }
        SetData(bytes);
        return RESULT_SUCCESS;
    }
    // What counts is what was sent.
    const QByteArray data = GetData();
    if (GetReceivedDataCount() < iLength || data.size() < iLength) {
        SetExecInfo(Tr("Not enough data supplied for writing to the device.  Abort."));
        return RESULT_INVALID_DATA;
    }
    if (!pDaemon->WriteToDevice(GetBoxSN(), iSpace, GetAddress(), iLength, data.left(iLength))) {
        SetExecInfo(Tr("Unable to write to the device"));
        return RESULT_FAILURE;
    }
    return RESULT_SUCCESS;
}

OxCommand::ExecResult OxServerNotifyPolicyCmd::ServerSideExecute(OxReplyChannel *pConnection)
{
    OX_ASSERT(pDaemon != 0);
    if (!GetInstall()) {
        SetRebuildPolicy(unsigned(pDaemon->GetRebuildPolicy()));
        SetNotificationProgram(pDaemon->GetNotifyProgram());
        SetExecInfo(Tr("Notification program retrieved."));
        return RESULT_SUCCESS;
    }
    if (!IsAuthenticated(pConnection)) {
        SetExecInfo(Tr(RESTRICTED));
        return RESULT_RESTRICTED;
    }
    // The program is started without a shell, so it is named by its path.
    QString reason;
    if (!NotifyCommandLine::Check(GetNotificationProgram(), reason)) {
        SetExecInfo(reason);
        return RESULT_INVALID_DATA;
    }
    if (!pDaemon->SetNotifyPolicy(int(GetRebuildPolicy()), GetNotificationProgram())) {
        SetExecInfo(Tr("The rebuild policy and notification program could not be stored."));
        return RESULT_FAILURE;
    }
    SetExecInfo(Tr("Notification program installed."));
    return RESULT_SUCCESS;
}

OxCommand::ExecResult OxServerPasswordInfoCmd::ServerSideExecute(OxReplyChannel *pConnection)
{
    OX_ASSERT(pDaemon != 0);
    const QString password = GetPassword();
    if (!GetChangePassword()) {
        if (pConnection && pDaemon->CheckPassword(password) == 1) {
            pConnection->SetAuthenticated(true);
            SetExecInfo(Tr("Valid password supplied."));
            return RESULT_SUCCESS;
        }
        SetExecInfo(Tr("Invalid password supplied."));
        return RESULT_RESTRICTED;
    }
    if (!IsAuthenticated(pConnection)) {
        SetExecInfo(Tr("User must be authenticated before password can be changed."));
        return RESULT_RESTRICTED;
    }
    // Measured as it will be stored.
    if (PasswordVault::Normalise(password).size() < PasswordVault::MIN_PASSWORD_LENGTH) {
        SetExecInfo(Tr("Invalid password - not enough characters."));
        return RESULT_RESTRICTED;
    }
    if (!pDaemon->SetPassword(password)) {
        SetExecInfo(Tr("Password storage failure."));
        return RESULT_FAILURE;
    }
    SetExecInfo(Tr("Password changed."));
    return RESULT_SUCCESS;
}

bool OxServerPasswordInfoCmd::Execute(OxReplyChannel *pConnection)
{
    if (GetChangePassword() || !pConnection)
        return OxCommand::Execute(pConnection);
    OX_ASSERT(pDaemon != 0);
    // The request goes once this returns; the reply is sent when the check is done.
    auto pReply = std::make_shared<OxServerPasswordInfoCmd>(*this);
    pConnection->CheckPassword(
        pDaemon->PreparePasswordCheck(GetPassword()), [pReply, pConnection](bool bRight) {
            if (bRight)
                pConnection->SetAuthenticated(true);
            pReply->SetExecInfo(
                bRight ? Tr("Valid password supplied.") : Tr("Invalid password supplied."));
            pReply->eResult = bRight ? RESULT_SUCCESS : RESULT_RESTRICTED;
            pReply->SendReply(pConnection);
        });
    return true;
}

OxCommand::ExecResult OxServerRebuildDriveCmd::ServerSideExecute(OxReplyChannel *)
{
    OX_ASSERT(pDaemon != 0);
    if (RefuseUnreadable(this))
        return RESULT_INVALID_DATA;
    if (GetDriveID() < 0 || GetBoxSerialNumber().isEmpty())
        return RESULT_MISSING_DATA;
    if (!IsDriveId(GetDriveID())) {
        SetExecInfo(Tr("Invalid drive id ") + QString::number(GetDriveID()) + Tr(": 0 to 4."));
        return RESULT_INVALID_DATA;
    }
    return pDaemon->RebuildDrive(GetBoxSerialNumber(), GetDriveID()) ? RESULT_SUCCESS
                                                                     : RESULT_FAILURE;
}

OxCommand::ExecResult OxServerMountDriveCmd::ServerSideExecute(OxReplyChannel *pConnection)
{
    OX_ASSERT(pDaemon != 0);
    if (!IsAuthenticated(pConnection)) {
        SetExecInfo(Tr(RESTRICTED));
        return RESULT_RESTRICTED;
    }
    if (RefuseUnreadable(this))
        return RESULT_INVALID_DATA;
    if (GetDriveID() < 0 || GetBoxSerialNumber().isEmpty())
        return RESULT_MISSING_DATA;
    if (!IsDriveId(GetDriveID())) {
        SetExecInfo(Tr("Invalid drive id ") + QString::number(GetDriveID()) + Tr(": 0 to 4."));
        return RESULT_INVALID_DATA;
    }
    // A slot that changed since the snapshot the client saw is not mounted,
    // and the client is told.
    QString reason;
    if (!pDaemon->MountDrive(GetBoxSerialNumber(), GetDriveID(), &reason) && !reason.isEmpty()) {
        SetExecInfo(reason);
        return RESULT_FAILURE;
    }
    return RESULT_SUCCESS;
}

OxCommand::ExecResult OxServerScanDevicesCmd::ServerSideExecute(OxReplyChannel *)
{
    OX_ASSERT(pDaemon != 0);
    OxSystem *pSystem = pDaemon->ScanForDevices(true, true);
    SetObject(pSystem, true);
    if (!pSystem) {
        SetExecInfo(Tr("Device re-scan did not find any devices."));
        return RESULT_FAILURE;
    }
    SetExecInfo(Tr("Device re-scan complete."));
    return RESULT_SUCCESS;
}

OxCommand::ExecResult OxServerEventLogCmd::ServerSideExecute(OxReplyChannel *)
{
    OX_ASSERT(pDaemon != 0);
    SetExecInfo(Tr("Retrieved event log."));
    SetObject(pDaemon->GetEventLog(), true);
    return RESULT_SUCCESS;
}

bool OxServerEventLogCmd::Execute(OxReplyChannel *pConnection)
{
    if (!pConnection)
        return false;
    OX_ASSERT(pDaemon != 0);
    // As ServerSideExecute answers, with the log's text for its object.
    SetObject(nullptr, true);
    SetExecInfo(Tr("Retrieved event log."));
    eResult = RESULT_SUCCESS;
    QByteArray head;
    QByteArray tail;
    SplitReply(*this, head, tail);
    // One buffer, written in place; a row of the daemon's own events takes
    // about 400 bytes.
    QByteArray wire;
    wire.reserve(head.size() + MAX_EVENT_LOG_ROWS * 512 + tail.size());
    wire += head;
    pDaemon->WriteEventLogXml(wire);
    wire += tail;
    return pConnection->SendBytes(wire);
}

OxCommand::ExecResult OxServerExitDaemonCmd::ServerSideExecute(OxReplyChannel *pConnection)
{
    OX_ASSERT(pDaemon != 0);
    if (!IsAuthenticated(pConnection)) {
        SetExecInfo(Tr(RESTRICTED));
        return RESULT_RESTRICTED;
    }
    // At once: no reply, no clean-up; committed database rows are on disk,
    // and so are those still waiting for the file, or they are told lost.
    pDaemon->ExitAtOnce(EXIT_STATUS);
}

OxCommand::ExecResult OxServerEmailNotifyCmd::ServerSideExecute(OxReplyChannel *pConnection)
{
    OX_ASSERT(pDaemon != 0);
    if (!IsAuthenticated(pConnection)) {
        SetExecInfo(Tr(RESTRICTED));
        return RESULT_RESTRICTED;
    }
    if (!IsStoreRequest()) {
        pDaemon->GetEmailNotifySettings(this);
        SetExecInfo(QLatin1String(EMAIL_DONE));
        return RESULT_SUCCESS;
    }
    return Store();
}

OxCommand::ExecResult OxServerEmailNotifyCmd::Store()
{
    QString reason;
    if (!CheckEmailFields(*this, reason) || !CheckEmailTexts(*this, reason)
        || !ReadReplyFitsAfterStore(reason))
        return Refuse(reason);
    if (!pDaemon->SetEmailNotifySettings(this)) {
        SetExecInfo(Tr("The e-mail settings could not be stored."));
        return RESULT_FAILURE;
    }
    SetExecInfo(QLatin1String(EMAIL_DONE));
    return RESULT_SUCCESS;
}

bool OxServerEmailNotifyCmd::ReadReplyFitsAfterStore(QString &reason) const
{
    // What is stored, with this store's settings and events in place.
    OxEmailNotifyCmd after;
    ReadStoredEmailNotifySettings(pDaemon->GetConfigDatabase(), &after);
    static_cast<OxEmailSettings &>(after) = *this;
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    for (int i = 0; i < GetNumEvents(); ++i) {
        const OxNotifyEvent *pEvent = GetEvent(i);
        if (pEvent && pEvent->GetEventType() < OxNotifyEvent::EVENT_UNKNOWN)
            after.SetEvent(pFactory->CopyNotifyEvent(*pEvent));
    }
    if (after.GetNumEvents() == 0)
        after.CreateDefaultEvents();
    after.SetExecInfo(QLatin1String(EMAIL_DONE));
    QString text;
    {
        QTextStream stream(&text);
        after.WriteXml(stream);
    }
    if (IsOneSentence(text))
        return true;
    reason = Tr("Invalid e-mail settings - with them the settings would no longer fit in one "
                "reply (at most ")
        + QString::number(OxXmlProcessor::MAX_SENTENCE_SIZE / MiB) + Tr(" MiB, and ")
        + QString::number(OxXmlProcessor::MAX_LINE_LENGTH / MiB)
        + Tr(" MiB a line), so they could not be read back.  Shorten the messages or the "
             "addresses.");
    return false;
}

OxCommand::ExecResult OxServerEmailNotifyCmd::Refuse(const QString &reason)
{
    // Sent back, what was refused might itself not fit in a reply.
    while (GetNumEvents() > 0)
        RemoveEvent(0);
    SetSMTPServer(QString());
    SetFromAddress(QString());
    SetToAddress(QString());
    SetCCAddress(QString());
    SetExecInfo(reason);
    return RESULT_INVALID_DATA;
}

OxCommand::ExecResult OxServerTestEmailCmd::ServerSideExecute(OxReplyChannel *pConnection)
{
    OX_ASSERT(pDaemon != 0);
    if (!IsAuthenticated(pConnection)) {
        SetExecInfo(Tr(RESTRICTED));
        return RESULT_RESTRICTED;
    }
    QString message;
    if (!pDaemon->SendTestEmail(this, message)) {
        SetExecInfo(message);
        return RESULT_INVALID_DATA;
    }
    SetExecInfo(QLatin1String(EMAIL_DONE));
    return RESULT_SUCCESS;
}
