/*
 * Reads the kernel's lock table once and matches its lines to a file by device and inode, giving
 * the pids of other processes holding locks on it. IsNamed instead asks, through this process's
 * own descriptors, whether the file still has a link.
 */
#include "FileHolders.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Whether a field "fe:00:10954202" (major and minor in hex) names the file.
bool NamesFile(const QByteArray &field, const EventsFile::Identity &file)
{
    // Major and minor are read as hex, the inode as decimal: "fe:00:10954202" is major 254, minor
    // 0, inode 10954202.
    const QList<QByteArray> parts = field.split(':');
    if (parts.size() != 3)
        return false;
    bool bMajor = false;
    bool bMinor = false;
    bool bInode = false;
    const uint uiMajor = parts[0].toUInt(&bMajor, 16);
    const uint uiMinor = parts[1].toUInt(&bMinor, 16);
    const qulonglong uiInode = parts[2].toULongLong(&bInode);
    return bMajor && bMinor && bInode && uiMajor == major(file.device)
        && uiMinor == minor(file.device) && uiInode == qulonglong(file.inode);
}

} // namespace

FileHolders::FileHolders()
    : ownPid(qint64(::getpid()))
{
    QFile table(QStringLiteral("/proc/locks"));
    // When the table cannot be read, locks stays empty and Of finds no holders.
    if (table.open(QIODevice::ReadOnly))
        locks = table.readAll();
}

FileHolders::FileHolders(const QByteArray &locks, qint64 ownPid)
    : locks(locks)
    , ownPid(ownPid)
{
}

std::set<qint64> FileHolders::Of(const EventsFile::Identity &file) const
{
    std::set<qint64> holders;
    if (!file.bValid)
        return holders;
    for (const QByteArray &line : locks.split('\n')) {
        // "1: POSIX  ADVISORY  READ 1234 fe:00:10954202 1073741826 1073742335",
        // with "->" after the number for a lock that is waited for.
        QList<QByteArray> fields = line.simplified().split(' ');
        // With "->" removed, both kinds of line have the pid as the fifth field and the device and
        // inode as the sixth.
        fields.removeAll(QByteArrayLiteral("->"));
        bool bPid = false;
        // Lines of fewer than six fields, or whose pid does not parse, are skipped; a "-1" pid
        // parses and is kept.
        const qint64 pid = fields.size() >= 6 ? fields[4].toLongLong(&bPid) : 0;
        if (bPid && pid != ownPid && NamesFile(fields[5], file))
            holders.insert(pid);
    }
    return holders;
}

bool FileHolders::IsNamed(const EventsFile::Identity &file)
{
    // stat(2) through /proc/self/fd follows the descriptor to its file
    // without opening it.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        struct stat status = {};
        // The first descriptor on the file decides: a link count of zero means it was deleted. No
        // matching descriptor gives false.
        if (::stat(QFile::encodeName(descriptors.filePath(name)).constData(), &status) == 0
            && status.st_dev == file.device && status.st_ino == file.inode)
            return status.st_nlink > 0;
    }
    return false;
}
