#include "EmulatedStateFile.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char MAGIC[8] = { 'O', 'X', 'E', 'M', 'U', 'B', 'O', 'X' };
const quint32 FORMAT_VERSION = 1;
const int HEADER_SIZE = 28; // magic, format, nonce, generation
// The log is cut back to LOG_KEEP_LINES once it grows past this size.
const qint64 LOG_TRIM_BYTES = 256 * 1024;
// A sanity bound on what a state file may hold.
const qint64 MAX_STATE_BYTES = 256LL * 1024 * 1024;

// flock for the life of the object; blocking, retried on signals.
class FileLock
{
public:
    FileLock(int fd, int operation)
        : iFd(fd)
    {
        int result;
        do {
            result = ::flock(iFd, operation);
        } while (result < 0 && errno == EINTR);
        bLocked = result == 0;
    }
    ~FileLock()
    {
        if (bLocked)
            ::flock(iFd, LOCK_UN);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool IsLocked() const { return bLocked; }

private:
    int iFd;
    bool bLocked = false;
};

bool ReadAllAt(int fd, char *buffer, qint64 length, qint64 offset)
{
    while (length > 0) {
        const ssize_t count = ::pread(fd, buffer, size_t(length), off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        buffer += count;
        length -= count;
        offset += count;
    }
    return true;
}

bool WriteAllAt(int fd, const char *buffer, qint64 length, qint64 offset)
{
    while (length > 0) {
        const ssize_t count = ::pwrite(fd, buffer, size_t(length), off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        buffer += count;
        length -= count;
        offset += count;
    }
    return true;
}

QByteArray EncodeFile(quint64 nonce, quint64 generation, const EmulatedBoxState &state)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_4);
    stream.writeRawData(MAGIC, sizeof(MAGIC));
    stream << FORMAT_VERSION << nonce << generation;
    state.Serialize(stream);
    return bytes;
}

bool HasMagic(const char *bytes)
{
    return memcmp(bytes, MAGIC, sizeof(MAGIC)) == 0;
}

// The last state seen per file in this process. The host opens a new
// backend for every transaction; this spares each one a full re-read while
// nobody else changed the file. Copies share their memory until written.
struct CachedState
{
    quint64 uiNonce = 0;
    quint64 uiGeneration = 0;
    qint64 iSize = 0;
    EmulatedBoxState state;
};

QMutex cacheMutex;
QHash<QString, CachedState> stateCache;

bool TakeFromCache(
    const QString &path, quint64 nonce, quint64 generation, qint64 size, EmulatedBoxState &state)
{
    QMutexLocker locker(&cacheMutex);
    const auto it = stateCache.constFind(path);
    if (it == stateCache.constEnd() || it->uiNonce != nonce || it->uiGeneration != generation
        || it->iSize != size)
        return false;
    state = it->state;
    return true;
}

void PutInCache(const QString &path, quint64 nonce, quint64 generation, qint64 size,
    const EmulatedBoxState &state)
{
    QMutexLocker locker(&cacheMutex);
    stateCache.insert(path, CachedState { nonce, generation, size, state });
}

} // namespace

EmulatedStateFile::EmulatedStateFile(const QString &path)
    : strPath(path)
{
}

EmulatedStateFile::~EmulatedStateFile()
{
    Close();
}

EmulatedStateFile::Kind EmulatedStateFile::Open()
{
    Close();
    const QByteArray nativePath = QFile::encodeName(strPath);
    do {
        iFd = ::open(nativePath.constData(), O_RDWR | O_CLOEXEC);
    } while (iFd < 0 && errno == EINTR);
    if (iFd < 0)
        return eKind = KIND_MISSING;
    struct stat info;
    if (::fstat(iFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Close();
        return eKind = KIND_MISSING;
    }
    char magic[sizeof(MAGIC)] = {};
    FileLock lock(iFd, LOCK_SH);
    const bool bChip
        = lock.IsLocked() && ReadAllAt(iFd, magic, sizeof(magic), 0) && HasMagic(magic);
    return eKind = bChip ? KIND_CHIP : KIND_NO_CHIP;
}

void EmulatedStateFile::Close()
{
    if (iFd >= 0)
        ::close(iFd);
    iFd = -1;
    eKind = KIND_MISSING;
}

// A box file removed or created anew under the same name is another device.
bool EmulatedStateFile::IsStillOurFile() const
{
    struct stat opened;
    struct stat named;
    if (::fstat(iFd, &opened) != 0 || opened.st_nlink == 0)
        return false;
    if (::stat(QFile::encodeName(strPath).constData(), &named) != 0)
        return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool EmulatedStateFile::ReadHeader(quint64 &nonce, quint64 &generation) const
{
    QByteArray header(HEADER_SIZE, '\0');
    if (!ReadAllAt(iFd, header.data(), HEADER_SIZE, 0) || !HasMagic(header.constData()))
        return false;
    QDataStream stream(header);
    stream.setVersion(QDataStream::Qt_6_4);
    stream.skipRawData(sizeof(MAGIC));
    quint32 format = 0;
    stream >> format >> nonce >> generation;
    return stream.status() == QDataStream::Ok && format == FORMAT_VERSION;
}

bool EmulatedStateFile::LoadState()
{
    bLoaded = false;
    struct stat info;
    if (::fstat(iFd, &info) != 0 || info.st_size < HEADER_SIZE || info.st_size > MAX_STATE_BYTES)
        return false;
    QByteArray bytes(qsizetype(info.st_size), '\0');
    if (!ReadAllAt(iFd, bytes.data(), bytes.size(), 0) || !HasMagic(bytes.constData()))
        return false;
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_6_4);
    stream.skipRawData(sizeof(MAGIC));
    quint32 format = 0;
    quint64 nonce = 0;
    quint64 generation = 0;
    stream >> format >> nonce >> generation;
    if (stream.status() != QDataStream::Ok || format != FORMAT_VERSION
        || !state.Deserialize(stream))
        return false;
    uiNonce = nonce;
    uiGeneration = generation;
    iFileSize = bytes.size();
    bLoaded = true;
    PutInCache(strPath, uiNonce, uiGeneration, iFileSize, state);
    return true;
}

bool EmulatedStateFile::StoreState()
{
    const QByteArray bytes = EncodeFile(uiNonce, uiGeneration + 1, state);
    if (!WriteAllAt(iFd, bytes.constData(), bytes.size(), 0)
        || ::ftruncate(iFd, off_t(bytes.size())) != 0) {
        bLoaded = false;
        return false;
    }
    ++uiGeneration;
    iFileSize = bytes.size();
    PutInCache(strPath, uiNonce, uiGeneration, iFileSize, state);
    return true;
}

bool EmulatedStateFile::Transact(const Transaction &edit)
{
    if (iFd < 0 || eKind != KIND_CHIP)
        return false;
    FileLock lock(iFd, LOCK_EX);
    if (!lock.IsLocked() || !IsStillOurFile())
        return false;
    quint64 nonce = 0;
    quint64 generation = 0;
    struct stat info;
    if (!ReadHeader(nonce, generation) || ::fstat(iFd, &info) != 0)
        return false;
    // Writers count the generation up; the size catches a file cut short
    // behind our back.
    const qint64 size = info.st_size;
    if (!bLoaded || nonce != uiNonce || generation != uiGeneration || size != iFileSize) {
        if (TakeFromCache(strPath, nonce, generation, size, state)) {
            uiNonce = nonce;
            uiGeneration = generation;
            iFileSize = size;
            bLoaded = true;
        } else if (!LoadState()) {
            return false;
        }
    }

    QStringList log;
    const bool bChanged = edit(state, log);
    if (bChanged && !StoreState()) {
        log << QStringLiteral("storing the box state failed");
        AppendLog(log);
        return false;
    }
    AppendLog(log);
    return true;
}

int EmulatedStateFile::ReadPlain(qint64 offset, void *buffer, int length)
{
    if (iFd < 0 || offset < 0 || length < 0)
        return -1;
    ssize_t count;
    do {
        count = ::pread(iFd, buffer, size_t(length), off_t(offset));
    } while (count < 0 && errno == EINTR);
    return int(count);
}

int EmulatedStateFile::WritePlain(qint64 offset, const void *buffer, int length)
{
    struct stat info;
    if (iFd < 0 || offset < 0 || length < 0 || ::fstat(iFd, &info) != 0)
        return -1;
    // A disk does not grow: writes past its end fail.
    if (offset > qint64(info.st_size) - length)
        return -1;
    ssize_t count;
    do {
        count = ::pwrite(iFd, buffer, size_t(length), off_t(offset));
    } while (count < 0 && errno == EINTR);
    return int(count);
}

bool EmulatedStateFile::Create(
    const QString &path, const EmulatedBoxState &state, bool bOverwrite, QString *pError)
{
    auto fail = [pError, &path](const QString &reason) {
        if (pError)
            *pError = path + QStringLiteral(": ") + reason;
        return false;
    };
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (bOverwrite ? 0 : O_EXCL);
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
    bool bResult = false;
    {
        FileLock lock(fd, LOCK_EX);
        const QByteArray bytes = EncodeFile(QRandomGenerator::system()->generate64(), 1, state);
        bResult = lock.IsLocked() && WriteAllAt(fd, bytes.constData(), bytes.size(), 0)
            && ::ftruncate(fd, off_t(bytes.size())) == 0;
    }
    ::close(fd);
    return bResult ? true : fail(QStringLiteral("cannot write the box state"));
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

// Called with the state file locked, so appends and trims do not interleave.
void EmulatedStateFile::AppendLog(const QStringList &lines) const
{
    if (lines.isEmpty())
        return;
    QFile log(GetLogPath(strPath));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    QByteArray text;
    for (const QString &line : lines)
        text += (stamp + QLatin1Char(' ') + line + QLatin1Char('\n')).toUtf8();
    log.write(text);
    if (log.size() <= LOG_TRIM_BYTES)
        return;
    log.close();
    const QStringList kept = ReadLog(strPath, LOG_KEEP_LINES);
    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate))
        log.write((kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

QStringList EmulatedStateFile::ReadLog(const QString &path, int maxLines)
{
    QFile log(GetLogPath(path));
    if (!log.open(QIODevice::ReadOnly))
        return QStringList();
    QStringList lines
        = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const int keep = maxLines < 0 ? LOG_KEEP_LINES : qMin(maxLines, LOG_KEEP_LINES);
    if (lines.size() > keep)
        lines = lines.mid(lines.size() - keep);
    return lines;
}
