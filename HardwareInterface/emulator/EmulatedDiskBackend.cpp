#include "EmulatedDiskBackend.h"

EmulatedDiskBackend::EmulatedDiskBackend() = default;

EmulatedDiskBackend::~EmulatedDiskBackend() = default;

QString EmulatedDiskBackend::StatePathFromDeviceName(const QString &deviceName)
{
    static const QLatin1String PREFIX("emu:");
    return deviceName.startsWith(PREFIX) ? deviceName.mid(PREFIX.size()) : deviceName;
}

bool EmulatedDiskBackend::Open(const QString &deviceName)
{
    const QString path = StatePathFromDeviceName(deviceName);
    if (path.isEmpty()) {
        Close();
        return false;
    }
    if (!pStateFile || pStateFile->GetPath() != path) {
        pStateFile = std::make_unique<EmulatedStateFile>(path);
        baPendingReply.clear();
    }
    iPosition = 0;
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
        // as it was.
        const QByteArray replyBefore = baPendingReply;
        const bool bDone = pStateFile->Transact([&](EmulatedBoxState &state, QStringList &log) {
            bool bChanged = false;
            baPendingReply = replyBefore;
            result = state.Read(
                iPosition, static_cast<uchar *>(buffer), n, baPendingReply, log, bChanged);
            return bChanged;
        });
        if (!bDone) {
            baPendingReply = replyBefore;
            result = -1;
        }
    }
    if (result > 0)
        iPosition += result;
    return result;
}

int EmulatedDiskBackend::Write(const void *buffer, int n)
{
    if (!IsOpen() || !buffer || n < 0)
        return -1;
    int result = -1;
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
    }
    if (result > 0)
        iPosition += result;
    return result;
}
