/*
 * The backend maps a device name to a state file and keeps a position for Seek, Read and Write. A
 * plain file is read and written directly. A chip file passes each transfer through Transact,
 * where EmulatedBoxState answers commands and replies. baPendingReply and bReplyQueued pair a
 * command Write with the Read of its reply, so that read uses the state the write just stored.
 */
#include "EmulatedDiskBackend.h"

#include <utility>

EmulatedDiskBackend::EmulatedDiskBackend() = default;

EmulatedDiskBackend::~EmulatedDiskBackend() = default;

QString EmulatedDiskBackend::StatePathFromDeviceName(const QString &deviceName)
{
    static const QLatin1String PREFIX("emu:");
    // For example, "emu:box0.img" gives "box0.img". A name without the prefix is taken as the path
    // itself.
    return deviceName.startsWith(PREFIX) ? deviceName.mid(PREFIX.size()) : deviceName;
}

bool EmulatedDiskBackend::Open(const QString &deviceName)
{
    const QString path = StatePathFromDeviceName(deviceName);
    if (path.isEmpty()) {
        Close();
        return false;
    }
    // Reopening the same path keeps the state file object, its cache and any pending reply. A new
    // path starts afresh and drops the reply of the previous box.
    if (!pStateFile || pStateFile->GetPath() != path) {
        pStateFile = std::make_unique<EmulatedStateFile>(path);
        baPendingReply.clear();
    }
    iPosition = 0;
    bReplyQueued = false;
    // The open fails only for a missing file; a plain disk and a chip file both succeed.
    return pStateFile->Open() != EmulatedStateFile::KIND_MISSING;
}

void EmulatedDiskBackend::Close()
{
    if (pStateFile)
        pStateFile->Close();
}

bool EmulatedDiskBackend::IsOpen() const
{
    return pStateFile && pStateFile->IsOpen();
}

bool EmulatedDiskBackend::HasChip() const
{
    return IsOpen() && pStateFile->GetKind() == EmulatedStateFile::KIND_CHIP;
}

qint64 EmulatedDiskBackend::Seek(qint64 offset)
{
    if (!IsOpen() || offset < 0)
        return -1;
    iPosition = offset;
    return iPosition;
}

int EmulatedDiskBackend::Read(void *buffer, int n)
{
    if (!IsOpen() || !buffer || n < 0)
        return -1;
    int result = -1;
    if (!HasChip()) {
        result = pStateFile->ReadPlain(iPosition, buffer, n);
    } else {
        // The edit may run again on a newer state: it starts from the reply
        // as it was. A command and the read of its reply are one exchange
        // with the chip: the command's transfer checked the file for both.
        const QByteArray replyBefore = baPendingReply;
        // std::exchange reads the flag and clears it at once. Only the first read after a
        // reply-queuing write skips the file check; later reads check the file again.
        const auto check = std::exchange(bReplyQueued, false) ? EmulatedStateFile::CHECK_HELD_STATE
                                                              : EmulatedStateFile::CHECK_FILE;
        const bool bDone = pStateFile->Transact(
            [&](EmulatedBoxState &state, QStringList &log) {
                bool bChanged = false;
                // The reply is restored on every run, because Transact may run the edit again
                // after a stale store.
                baPendingReply = replyBefore;
                result = state.Read(
                    iPosition, static_cast<uchar *>(buffer), n, baPendingReply, log, bChanged);
                return bChanged;
            },
            check);
        // A failed transaction restores the reply, so it can still be read later.
        if (!bDone) {
            baPendingReply = replyBefore;
            result = -1;
        }
    }
    // The position moves only by the bytes actually transferred.
    if (result > 0)
        iPosition += result;
    return result;
}

int EmulatedDiskBackend::Write(const void *buffer, int n)
{
    if (!IsOpen() || !buffer || n < 0)
        return -1;
    int result = -1;
    // Any write ends the pairing left by the previous command.
    bReplyQueued = false;
    if (!HasChip()) {
        result = pStateFile->WritePlain(iPosition, buffer, n);
    } else {
        const QByteArray replyBefore = baPendingReply;
        const bool bStored = pStateFile->Transact([&](EmulatedBoxState &state, QStringList &log) {
            bool bChanged = false;
            baPendingReply = replyBefore;
            result = state.Write(
                iPosition, static_cast<const uchar *>(buffer), n, baPendingReply, log, bChanged);
            return bChanged;
        });
        // A change that could not be stored did not happen.
        if (!bStored) {
            baPendingReply = replyBefore;
            result = -1;
        }
        // The flag is set only when this write produced a new, non-empty reply.
        bReplyQueued = result > 0 && !baPendingReply.isEmpty() && baPendingReply != replyBefore;
    }
    if (result > 0)
        iPosition += result;
    return result;
}
