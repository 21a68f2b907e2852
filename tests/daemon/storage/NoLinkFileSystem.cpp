/*
 * Defines renameat2, linkat and link with C linkage, so calls in this process reach these instead
 * of the C library's. They refuse names in one folder and hand every other call to the kernel
 * through syscall. The folder sits in a mutex-guarded global: the constructor sets it and the
 * destructor clears it, so a second instance replaces the first's folder. Refusals are counted in
 * a process-wide atomic that nothing here resets.
 */
#include "NoLinkFileSystem.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex s_mtxFolder;
QByteArray s_folder; // with a trailing slash; empty while none lives
std::atomic<int> s_iRefused { 0 };

// Whether a name given relative to the working directory or absolute
// (dirfd AT_FDCWD) lies in the folder.
bool InFolder(int iDirectory, const char *pName)
{
    // Only AT_FDCWD names are checked, so a name relative to an opened directory descriptor always
    // passes through.
    if (iDirectory != AT_FDCWD || !pName)
        return false;
    QByteArray name(pName);
    if (!name.startsWith('/')) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof(cwd)))
            return false;
        // The name is made absolute but is not canonicalised; e.g. cwd /tmp/d and name btrfs/f
        // give /tmp/d/btrfs/f, compared by prefix.
        name = QByteArray(cwd) + '/' + name;
    }
    std::lock_guard<std::mutex> lock(s_mtxFolder);
    return !s_folder.isEmpty() && name.startsWith(s_folder);
}

int Refuse(int iError)
{
    ++s_iRefused;
    errno = iError;
    return -1;
}

} // namespace

NoLinkFileSystem::NoLinkFileSystem(const QString &folder)
{
    std::lock_guard<std::mutex> lock(s_mtxFolder);
    // The trailing slash keeps a sibling such as /tmp/ab from matching the folder /tmp/a.
    s_folder = QFile::encodeName(QDir(folder).canonicalPath()) + '/';
}

NoLinkFileSystem::~NoLinkFileSystem()
{
    std::lock_guard<std::mutex> lock(s_mtxFolder);
    s_folder.clear();
}

int NoLinkFileSystem::CountRefused()
{
    return s_iRefused;
}

extern "C" {

int renameat2(int iOldDirectory, const char *pOld, int iNewDirectory, const char *pNew,
    unsigned int uiFlags) noexcept
{
    // Flags 0 is a plain rename and is never refused.
    if (uiFlags != 0 && (InFolder(iOldDirectory, pOld) || InFolder(iNewDirectory, pNew)))
        return Refuse(EINVAL);
    return int(::syscall(SYS_renameat2, iOldDirectory, pOld, iNewDirectory, pNew, uiFlags));
}

int linkat(
    int iOldDirectory, const char *pOld, int iNewDirectory, const char *pNew, int iFlags) noexcept
{
    if (InFolder(iOldDirectory, pOld) || InFolder(iNewDirectory, pNew))
        return Refuse(EPERM);
    return int(::syscall(SYS_linkat, iOldDirectory, pOld, iNewDirectory, pNew, iFlags));
}

int link(const char *pOld, const char *pNew) noexcept
{
    // Routed through linkat so both share the folder check and the count.
    return linkat(AT_FDCWD, pOld, AT_FDCWD, pNew, 0);
}

} // extern "C"
