#include "EmulatedStateFile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char MAGIC[8] = { 'O', 'X', 'E', 'M', 'U', 'B', 'O', 'X' };
const int CHECKSUM_SIZE = 32; // SHA-256 of the body
// Magic, format, nonce, generation, body size, checksum.
const int HEADER_SIZE = 8 + 4 + 8 + 8 + 8 + CHECKSUM_SIZE;
// The log is cut back to LOG_KEEP_LINES once it grows past this size.
const qint64 LOG_TRIM_BYTES = 256 * 1024;
// A sanity bound on what a state file may hold.
const qint64 MAX_STATE_BYTES = 256LL * 1024 * 1024;
// Attempts at a change while other processes keep changing the box.
const int MAX_COMMIT_ATTEMPTS = 100;

std::atomic<quint64> systemCalls { 0 };

// Every system call on the emulator's files goes through these, so that
// they can be counted; each is retried on signals.
template <typename Call> auto Counted(Call call)
{
    decltype(call()) result;
    do {
        ++systemCalls;
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

int OpenFile(const QByteArray &path, int flags, mode_t mode = 0)
{
    return Counted([&] { return ::open(path.constData(), flags | O_CLOEXEC, mode); });
}

void CloseFd(int fd)
{
    ++systemCalls;
    ::close(fd); // never retried: the descriptor is gone either way
}

bool StatOf(const QByteArray &path, struct stat &info)
{
    return Counted([&] { return ::stat(path.constData(), &info); }) == 0;
}

bool FstatOf(int fd, struct stat &info)
{
    return Counted([&] { return ::fstat(fd, &info); }) == 0;
}

bool Lock(int fd)
{
    return Counted([&] { return ::flock(fd, LOCK_EX); }) == 0;
}

bool ReadAllAt(int fd, char *buffer, qint64 length, qint64 offset)
{
    while (length > 0) {
        const ssize_t count
            = Counted([&] { return ::pread(fd, buffer, size_t(length), off_t(offset)); });
        if (count <= 0)
            return false;
        buffer += count;
        length -= count;
        offset += count;
    }
    return true;
}

bool WriteAll(int fd, const char *buffer, qint64 length)
{
    while (length > 0) {
        const ssize_t count = Counted([&] { return ::write(fd, buffer, size_t(length)); });
        if (count <= 0)
            return false;
        buffer += count;
        length -= count;
    }
    return true;
}

bool RenameFile(const QByteArray &from, const QByteArray &to)
{
    return Counted([&] { return ::rename(from.constData(), to.constData()); }) == 0;
}

void RemoveFile(const QByteArray &path)
{
    Counted([&] { return ::unlink(path.constData()); });
}

bool IsRegular(const struct stat &info)
{
    return S_ISREG(info.st_mode);
}

// flock on a file that may be replaced by a rename while we wait: the lock
// counts only once it is held on the file the path names now.
class CurrentFileLock
{
public:
    CurrentFileLock(const QByteArray &path, int flags, mode_t mode)
    {
        for (int attempt = 0; attempt < MAX_COMMIT_ATTEMPTS; ++attempt) {
            iFd = OpenFile(path, flags, mode);
            if (iFd < 0)
                return;
            struct stat opened;
            struct stat named;
            if (Lock(iFd) && FstatOf(iFd, opened) && StatOf(path, named)
                && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
                info = opened;
                return;
            }
            CloseFd(iFd);
            iFd = -1;
        }
    }
    ~CurrentFileLock()
    {
        if (iFd >= 0)
            CloseFd(iFd); // and the lock with it
    }
    CurrentFileLock(const CurrentFileLock &) = delete;
    CurrentFileLock &operator=(const CurrentFileLock &) = delete;

    int Fd() const { return iFd; }
    const struct stat &Info() const { return info; }

private:
    int iFd = -1;
    struct stat info
    {
    };
};

QByteArray Checksum(QByteArrayView body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256);
}

// The whole file in one buffer: the body is serialized after a header whose
// size and checksum are filled in afterwards. sizeHint (the last file's
// size) spares the buffer its growing copies.
QByteArray EncodeFile(
    quint64 nonce, quint64 generation, const EmulatedBoxState &state, qint64 sizeHint = 0)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(qBound<qint64>(HEADER_SIZE, sizeHint + 4096, MAX_STATE_BYTES)));
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_4);
    stream.writeRawData(MAGIC, sizeof(MAGIC));
    stream << state.GetFormat() << nonce << generation << quint64(0);
    stream.writeRawData(QByteArray(CHECKSUM_SIZE, '\0').constData(), CHECKSUM_SIZE);
    state.Serialize(stream);
    const qsizetype bodySize = bytes.size() - HEADER_SIZE;
    const QByteArray checksum = Checksum(QByteArrayView(bytes.constData() + HEADER_SIZE, bodySize));
    qToBigEndian(quint64(bodySize), bytes.data() + HEADER_SIZE - CHECKSUM_SIZE - 8);
    memcpy(bytes.data() + HEADER_SIZE - CHECKSUM_SIZE, checksum.constData(), CHECKSUM_SIZE);
    return bytes;
}

bool HasMagic(const char *bytes)
{
    return memcmp(bytes, MAGIC, sizeof(MAGIC)) == 0;
}

struct Header
{
    quint32 uiFormat = 0;
    quint64 uiNonce = 0;
    quint64 uiGeneration = 0;
    quint64 uiBodySize = 0;
    QByteArray baChecksum;
};

bool DecodeHeader(const QByteArray &bytes, Header &header)
{
    if (bytes.size() < HEADER_SIZE || !HasMagic(bytes.constData()))
        return false;
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_6_4);
    stream.skipRawData(sizeof(MAGIC));
    stream >> header.uiFormat >> header.uiNonce >> header.uiGeneration >> header.uiBodySize;
    header.baChecksum = bytes.mid(HEADER_SIZE - CHECKSUM_SIZE, CHECKSUM_SIZE);
    return stream.status() == QDataStream::Ok && EmulatedBoxState::IsKnownFormat(header.uiFormat);
}

// Writes the whole file beside path and puts it in path's place in one
// rename (with bReplace) or one link, which fails when path exists. The
// descriptor of the new file, open for reading and writing, or -1.
int WriteAndPutInPlace(
    const QByteArray &path, const QByteArray &bytes, bool bReplace, mode_t mode, QString *pError)
{
    // Only the holder of the current file's lock stores, so a fixed name is
    // enough; a new file has no lock yet and takes a name of its own.
    QByteArray tempPath = path + ".new";
    if (!bReplace) {
        tempPath += '-' + QByteArray::number(qint64(::getpid())) + '-'
            + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    }
    const int fd = OpenFile(tempPath, O_RDWR | O_CREAT | (bReplace ? O_TRUNC : O_EXCL), mode);
    if (fd < 0) {
        if (pError)
            *pError = QString::fromLocal8Bit(strerror(errno));
        return -1;
    }
    bool bDone = WriteAll(fd, bytes.constData(), bytes.size());
    if (bDone && bReplace) {
        bDone = RenameFile(tempPath, path);
    } else if (bDone) {
        bDone = Counted([&] { return ::link(tempPath.constData(), path.constData()); }) == 0;
        const int error = errno;
        RemoveFile(tempPath);
        errno = error;
    }
    if (!bDone) {
        if (pError)
            *pError = QString::fromLocal8Bit(strerror(errno));
        if (bReplace)
            RemoveFile(tempPath);
        CloseFd(fd);
        return -1;
    }
    return fd;
}

// The last state loaded per file in this process, so that a new holder of
// an unchanged file does not read and decode it again. Copies share their
// memory until written.
struct CachedState
{
    quint64 uiDevice = 0;
    quint64 uiInode = 0;
    qint64 iSize = 0;
    qint64 iModified = 0;
    qint64 iChanged = 0;
    quint64 uiNonce = 0;
    quint64 uiGeneration = 0;
    EmulatedBoxState state;
};

QMutex cacheMutex;
QHash<QString, CachedState> stateCache;

// Command-log lines this process holds back, per state file.
struct PendingLog
{
    QByteArray baText;
    int iLines = 0;
    qint64 iFirstMs = 0;
};

QMutex logMutex;
QHash<QString, PendingLog> pendingLogs;

// The local time zone's offset from UTC during one quarter hour of UTC,
// under one TZ setting.
struct ZoneOffset
{
    qint64 iQuarter = -1;
    QByteArray baTZ;
    int iSeconds = 0;
};
constexpr qint64 QUARTER_HOUR_MS = 15 * 60 * 1000;
ZoneOffset zoneOffset; // guarded by logMutex

// A log line's local time, as ISO text with milliseconds. Each look-up of
// the local time has the C library check the time-zone file again, which
// cost more than the command being logged; the offset is looked up once per
// quarter hour instead (offsets and the moments they change fall on quarter
// hours), and when TZ changes. Expects logMutex.
QString LocalStamp(qint64 iUtcMs)
{
    const qint64 iQuarter = iUtcMs / QUARTER_HOUR_MS;
    const QByteArray tz = qgetenv("TZ");
    if (iQuarter != zoneOffset.iQuarter || tz != zoneOffset.baTZ) {
        zoneOffset.iSeconds = QDateTime::fromMSecsSinceEpoch(iUtcMs).offsetFromUtc();
        zoneOffset.iQuarter = iQuarter;
        zoneOffset.baTZ = tz;
    }
    const QDateTime local
        = QDateTime::fromMSecsSinceEpoch(iUtcMs + qint64(zoneOffset.iSeconds) * 1000, Qt::UTC);
    return local.date().toString(Qt::ISODate) + QLatin1Char('T')
        + local.time().toString(Qt::ISODateWithMs);
}

QStringList KeptLines(const QByteArray &text, int keep)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > keep)
        lines = lines.mid(lines.size() - keep);
    return lines;
}

// Appends under the log's own lock; a log grown too long is replaced by its
// last lines, again through a rename.
void AppendToLog(const QString &statePath, const QByteArray &text)
{
    const QByteArray logPath = QFile::encodeName(EmulatedStateFile::GetLogPath(statePath));
    CurrentFileLock lock(logPath, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (lock.Fd() < 0 || !WriteAll(lock.Fd(), text.constData(), text.size()))
        return;
    if (lock.Info().st_size + text.size() <= LOG_TRIM_BYTES)
        return;
    QFile log(QFile::decodeName(logPath));
    if (!log.open(QIODevice::ReadOnly))
        return;
    const QStringList kept = KeptLines(log.readAll(), EmulatedStateFile::LOG_KEEP_LINES);
    log.close();
    const int fd = WriteAndPutInPlace(
        logPath, (kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), true, 0644, nullptr);
    if (fd >= 0)
        CloseFd(fd);
}

void FlushLog(const QString &statePath)
{
    QByteArray text;
    {
        QMutexLocker locker(&logMutex);
        const auto it = pendingLogs.find(statePath);
        if (it == pendingLogs.end())
            return;
        text = it->baText;
        pendingLogs.erase(it);
    }
    if (!text.isEmpty())
        AppendToLog(statePath, text);
}

} // namespace

bool EmulatedStateFile::Version::operator==(const Version &other) const
{
    return uiDevice == other.uiDevice && uiInode == other.uiInode && iSize == other.iSize
        && iModified == other.iModified && iChanged == other.iChanged;
}

namespace {

template <typename V> void FillVersion(V &version, const struct stat &info)
{
    version.uiDevice = quint64(info.st_dev);
    version.uiInode = quint64(info.st_ino);
    version.iSize = qint64(info.st_size);
    version.iModified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    version.iChanged = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

} // namespace

EmulatedStateFile::EmulatedStateFile(const QString &path)
    : strPath(path)
    , baNativePath(QFile::encodeName(path))
{
}

EmulatedStateFile::~EmulatedStateFile()
{
    FlushLog(strPath);
    CloseFile();
}

quint64 EmulatedStateFile::GetSystemCallCount()
{
    return systemCalls.load();
}

void EmulatedStateFile::CloseFile()
{
    if (iFd >= 0)
        CloseFd(iFd);
    iFd = -1;
    bOpen = false;
    bLoaded = false;
    eKind = KIND_MISSING;
}

bool EmulatedStateFile::StatPath(Version &current) const
{
    struct stat info;
    if (!StatOf(baNativePath, info) || !IsRegular(info))
        return false;
    FillVersion(current, info);
    return true;
}

EmulatedStateFile::Kind EmulatedStateFile::Open()
{
    bOpen = false;
    if (iFd >= 0 && eKind == KIND_CHIP && bLoaded) {
        // Kept from the last use. Every transfer checks the file before it
        // is answered, so opening costs nothing more; a box made anew
        // meanwhile is taken at the first one, as a full open would.
        bOpen = true;
        bAcceptNewBox = true;
        return eKind;
    }
    CloseFile();
    iFd = OpenFile(baNativePath, O_RDWR);
    if (iFd < 0)
        return eKind = KIND_MISSING;
    struct stat info;
    if (!FstatOf(iFd, info) || !IsRegular(info)) {
        CloseFile();
        return eKind = KIND_MISSING;
    }
    FillVersion(version, info);
    bOpen = true;
    // Files are replaced whole, never written in place: no lock is needed
    // to read one.
    QByteArray header(HEADER_SIZE, '\0');
    Header decoded;
    if (!ReadAllAt(iFd, header.data(), sizeof(MAGIC), 0) || !HasMagic(header.constData()))
        return eKind = KIND_NO_CHIP;
    eKind = KIND_CHIP;
    // The box as opened: a file made anew later is another device.
    if (ReadAllAt(iFd, header.data(), HEADER_SIZE, 0) && DecodeHeader(header, decoded))
        uiNonce = decoded.uiNonce;
    else
        uiNonce = 0;
    return eKind;
}

void EmulatedStateFile::Close()
{
    // A box file stays open: reopening costs a stat, and its inode number
    // cannot be taken by a newer file while we hold it.
    if (eKind != KIND_CHIP)
        CloseFile();
    bOpen = false;
}

// Reads the open file into state, from the process's cache when it holds
// the very same file.
bool EmulatedStateFile::LoadOpenFile()
{
    bLoaded = false;
    QByteArray headerBytes(HEADER_SIZE, '\0');
    Header header;
    if (version.iSize < HEADER_SIZE || version.iSize > MAX_STATE_BYTES
        || !ReadAllAt(iFd, headerBytes.data(), HEADER_SIZE, 0) || !DecodeHeader(headerBytes, header)
        || header.uiBodySize != quint64(version.iSize - HEADER_SIZE))
        return false;
    // A file made anew while the device was in use is another device.
    if (header.uiNonce != uiNonce && !bAcceptNewBox)
        return false;
    uiNonce = header.uiNonce;
    {
        QMutexLocker locker(&cacheMutex);
        const auto it = stateCache.constFind(strPath);
        if (it != stateCache.constEnd() && it->uiDevice == version.uiDevice
            && it->uiInode == version.uiInode && it->iSize == version.iSize
            && it->iModified == version.iModified && it->iChanged == version.iChanged
            && it->uiNonce == header.uiNonce && it->uiGeneration == header.uiGeneration) {
            state = it->state;
            uiGeneration = header.uiGeneration;
            bLoaded = true;
            return true;
        }
    }
    QByteArray body(qsizetype(header.uiBodySize), '\0');
    if (!ReadAllAt(iFd, body.data(), body.size(), HEADER_SIZE)
        || Checksum(body) != header.baChecksum)
        return false;
    QDataStream stream(body);
    stream.setVersion(QDataStream::Qt_6_4);
    if (!state.Deserialize(stream, header.uiFormat))
        return false;
    uiGeneration = header.uiGeneration;
    bLoaded = true;
    RememberState();
    return true;
}

// Opens the file the path names now in place of the one held.
bool EmulatedStateFile::Reload()
{
    bLoaded = false;
    const int fd = OpenFile(baNativePath, O_RDWR);
    struct stat info;
    if (fd < 0)
        return false;
    if (!FstatOf(fd, info) || !IsRegular(info)) {
        CloseFd(fd);
        return false;
    }
    CloseFd(iFd);
    iFd = fd;
    FillVersion(version, info);
    return LoadOpenFile();
}

// One stat; the file is read again only when it changed.
bool EmulatedStateFile::Refresh()
{
    Version current;
    if (!StatPath(current)) {
        bLoaded = false; // and the next open looks afresh
        return false;
    }
    if (current != version)
        return Reload();
    return bLoaded || LoadOpenFile();
}

EmulatedStateFile::Commit EmulatedStateFile::Store(const EmulatedBoxState &newState)
{
    if (!Lock(iFd))
        return Commit::Failed;
    const auto unlock = [this](Commit result) {
        Counted([this] { return ::flock(iFd, LOCK_UN); });
        return result;
    };
    // Whoever stored before us held this lock and replaced the file: the
    // path names ours still only if nobody did.
    Version current;
    if (!StatPath(current))
        return unlock(Commit::Failed);
    if (current != version)
        return unlock(Commit::Stale);
    struct stat info;
    if (!FstatOf(iFd, info))
        return unlock(Commit::Failed);
    const QByteArray bytes = EncodeFile(uiNonce, uiGeneration + 1, newState, version.iSize);
    const int fd = WriteAndPutInPlace(baNativePath, bytes, true, info.st_mode & 07777, nullptr);
    if (fd < 0)
        return unlock(Commit::Failed);
    struct stat stored;
    const bool bStat = FstatOf(fd, stored);
    CloseFd(iFd); // and its lock: the next writer finds the new file
    iFd = fd;
    if (!bStat) {
        bLoaded = false;
        version = Version();
        return Commit::Done;
    }
    FillVersion(version, stored);
    ++uiGeneration;
    state = newState;
    bLoaded = true;
    RememberState();
    return Commit::Done;
}

// Other holders of the same path in this process take the state from here
// instead of decoding the file again.
void EmulatedStateFile::RememberState() const
{
    CachedState cached;
    cached.uiDevice = version.uiDevice;
    cached.uiInode = version.uiInode;
    cached.iSize = version.iSize;
    cached.iModified = version.iModified;
    cached.iChanged = version.iChanged;
    cached.uiNonce = uiNonce;
    cached.uiGeneration = uiGeneration;
    cached.state = state;
    QMutexLocker locker(&cacheMutex);
    stateCache.insert(strPath, cached);
}

bool EmulatedStateFile::Transact(const Transaction &edit, Check check)
{
    if (!bOpen || iFd < 0 || eKind != KIND_CHIP)
        return false;
    for (int attempt = 0; attempt < MAX_COMMIT_ATTEMPTS; ++attempt) {
        // A store that finds the file changed runs the edit again on the
        // file as it is now.
        const bool bCurrent
            = check == CHECK_HELD_STATE && attempt == 0 && bLoaded ? true : Refresh();
        bAcceptNewBox = false;
        if (!bCurrent)
            return false;
        EmulatedBoxState edited = state;
        QStringList log;
        if (!edit(edited, log)) {
            QueueLog(log, false);
            return true;
        }
        switch (Store(edited)) {
        case Commit::Done:
            QueueLog(log, true);
            return true;
        case Commit::Stale:
            continue; // run the edit again on what the other writer stored
        case Commit::Failed:
            log << QStringLiteral("storing the box state failed");
            QueueLog(log, true);
            return false;
        }
    }
    return false;
}

int EmulatedStateFile::ReadPlain(qint64 offset, void *buffer, int length)
{
    if (iFd < 0 || offset < 0 || length < 0)
        return -1;
    return int(Counted([&] { return ::pread(iFd, buffer, size_t(length), off_t(offset)); }));
}

int EmulatedStateFile::WritePlain(qint64 offset, const void *buffer, int length)
{
    struct stat info;
    if (iFd < 0 || offset < 0 || length < 0 || !FstatOf(iFd, info))
        return -1;
    // A disk does not grow: writes past its end fail.
    if (offset > qint64(info.st_size) - length)
        return -1;
    return int(Counted([&] { return ::pwrite(iFd, buffer, size_t(length), off_t(offset)); }));
}

bool EmulatedStateFile::Create(
    const QString &path, const EmulatedBoxState &state, bool bOverwrite, QString *pError)
{
    auto fail = [pError, &path](const QString &reason) {
        if (pError)
            *pError = path + QStringLiteral(": ") + reason;
        return false;
    };
    // A link is followed, so the box lands in the file it names.
    const QFileInfo info(path);
    const bool bExists = info.exists();
    const QByteArray target = QFile::encodeName(bExists ? info.canonicalFilePath() : path);
    struct stat existing;
    if (bExists && (!StatOf(target, existing) || !IsRegular(existing)))
        return fail(QStringLiteral("not a regular file"));
    if (bExists && !bOverwrite)
        return fail(QString::fromLocal8Bit(strerror(EEXIST)));

    const QByteArray bytes = EncodeFile(QRandomGenerator::system()->generate64(), 1, state);
    QString error;
    int fd;
    if (bExists) {
        // Whoever holds the lock on the current file may be storing it.
        CurrentFileLock lock(target, O_RDONLY, 0);
        if (lock.Fd() < 0)
            return fail(QStringLiteral("cannot lock the box file"));
        if (!IsRegular(lock.Info()))
            return fail(QStringLiteral("not a regular file"));
        fd = WriteAndPutInPlace(target, bytes, true, lock.Info().st_mode & 07777, &error);
    } else {
        fd = WriteAndPutInPlace(target, bytes, false, 0644, &error);
    }
    if (fd < 0)
        return fail(QStringLiteral("cannot write the box state: ") + error);
    CloseFd(fd);
    return true;
}

bool EmulatedStateFile::Update(const QString &path, const Transaction &edit, QString *pError)
{
    EmulatedStateFile file(path);
    switch (file.Open()) {
    case KIND_MISSING:
        if (pError)
            *pError = path + QStringLiteral(": no such box file");
        return false;
    case KIND_NO_CHIP:
        if (pError)
            *pError = path + QStringLiteral(": not an emulated box");
        return false;
    case KIND_CHIP:
        break;
    }
    if (!file.Transact(edit)) {
        if (pError)
            *pError = path + QStringLiteral(": cannot read or store the box state");
        return false;
    }
    return true;
}

bool EmulatedStateFile::Load(const QString &path, EmulatedBoxState &state, QString *pError)
{
    return Update(
        path,
        [&state](EmulatedBoxState &current, QStringList &) {
            state = current;
            return false;
        },
        pError);
}

QString EmulatedStateFile::GetLogPath(const QString &path)
{
    return path + QStringLiteral(".log");
}

void EmulatedStateFile::QueueLog(const QStringList &lines, bool bFlushNow) const
{
    bool bFlush = bFlushNow;
    const qint64 iNowMs = QDateTime::currentMSecsSinceEpoch();
    if (!lines.isEmpty()) {
        QMutexLocker locker(&logMutex);
        const QString stamp = LocalStamp(iNowMs) + QLatin1Char(' ');
        PendingLog &pending = pendingLogs[strPath];
        if (pending.iLines == 0)
            pending.iFirstMs = iNowMs;
        for (const QString &line : lines)
            pending.baText += (stamp + line + QLatin1Char('\n')).toUtf8();
        pending.iLines += int(lines.size());
        bFlush = bFlush || pending.iLines >= LOG_BATCH_LINES
            || iNowMs - pending.iFirstMs >= LOG_BATCH_MS;
    } else if (!bFlush) {
        QMutexLocker locker(&logMutex);
        const auto it = pendingLogs.constFind(strPath);
        bFlush = it != pendingLogs.constEnd() && iNowMs - it->iFirstMs >= LOG_BATCH_MS;
    }
    if (bFlush)
        FlushLog(strPath);
}

QStringList EmulatedStateFile::ReadLog(const QString &path, int maxLines)
{
    FlushLog(path);
    QFile log(GetLogPath(path));
    if (!log.open(QIODevice::ReadOnly))
        return QStringList();
    return KeptLines(log.readAll(), maxLines < 0 ? LOG_KEEP_LINES : qMin(maxLines, LOG_KEEP_LINES));
}
