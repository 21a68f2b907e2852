#include "LeftFiles.h"

#include "OpenDescriptors.h"

#include <QFile>

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SQLite's locks on a database file: the pending byte, the reserved byte and
// the shared range, in that order from 1 GiB on.
constexpr off_t PENDING_BYTE = 0x40000000;
constexpr off_t SHARED_FIRST = PENDING_BYTE + 2;
constexpr off_t SHARED_SIZE = 510;

struct flock Range(short iType, off_t start, off_t length)
{
    struct flock range = {};
    range.l_type = iType;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return range;
}

// Whether another process holds any of SQLite's locks on the file. A lock of
// this process never conflicts with one it asks about.
bool IsLockedByOthers(int iDescriptor)
{
    struct flock range = Range(F_WRLCK, PENDING_BYTE, SHARED_FIRST + SHARED_SIZE - PENDING_BYTE);
    return ::fcntl(iDescriptor, F_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

} // namespace

LeftFiles::Held::Held(const FileIdentity &file, int iDescriptor)
    : file(file)
    , iDescriptor(iDescriptor)
{
}

LeftFiles::Held::~Held()
{
    if (iDescriptor >= 0)
        ::close(iDescriptor);
}

LeftFiles::Held::Held(Held &&other) noexcept
    : file(other.file)
    , iDescriptor(std::exchange(other.iDescriptor, -1))
{
}

LeftFiles::Held &LeftFiles::Held::operator=(Held &&other) noexcept
{
    if (this != &other) {
        if (iDescriptor >= 0)
            ::close(iDescriptor);
        file = other.file;
        iDescriptor = std::exchange(other.iDescriptor, -1);
    }
    return *this;
}

LeftFiles::~LeftFiles() = default;

void LeftFiles::HoldIfOthersHave(const FileIdentity &file, const QString &name)
{
    if (!file.bValid
        || std::any_of(held.begin(), held.end(), [&](const Held &h) { return h.file == file; }))
        return;
    const int iOpen = OpenDescriptors::Find(file);
    if (iOpen >= 0) {
        // SQLite's own descriptor is only looked through, never closed.
        if (!IsLockedByOthers(iOpen))
            return;
        const int iCopy = ::fcntl(iOpen, F_DUPFD_CLOEXEC, 0);
        if (iCopy >= 0)
            held.emplace_back(file, iCopy);
        return;
    }
    const int iNamed = ::open(QFile::encodeName(name).constData(),
        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (iNamed < 0)
        return;
    // Whatever the name led to, it is let go of as any held file is: the next
    // Settle closes it unless another program holds it.
    held.emplace_back(FileIdentity::OfDescriptor(iNamed), iNamed);
}

void LeftFiles::Settle(const std::function<bool(const FileIdentity &)> &isOpenHere)
{
    for (auto it = held.begin(); it != held.end();) {
        if (isOpenHere(it->file)) {
            ++it;
            continue;
        }
        if (!IsLockedByOthers(it->iDescriptor)) {
            it = held.erase(it);
            continue;
        }
        // Taken again each time: a connection of this process that had the
        // file open again (moved straight back) dropped it as it closed.
        struct flock shared = Range(F_RDLCK, SHARED_FIRST, SHARED_SIZE);
        ::fcntl(it->iDescriptor, F_SETLK, &shared);
        ++it;
    }
}
