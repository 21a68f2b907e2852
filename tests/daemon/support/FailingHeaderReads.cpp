/*
 * Makes reads of the start of one file fail with a chosen errno while a FailingHeaderReads object
 * lives. It does this by defining pread and pread64 in the process, so calls reach these before
 * the library's versions, which dlsym(RTLD_NEXT) finds for every other read. The constructor sets
 * the shared statics to the file's device, inode and error and arms them, the destructor disarms
 * them, and Count reports how many reads have failed since arming.
 */
#include "FailingHeaderReads.h"

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::atomic<bool> s_bArmed { false };
std::atomic<int> s_iFailed { 0 };
dev_t s_device = 0;
ino_t s_inode = 0;
int s_iError = EIO;

// Whether this read is one to fail; keeps errno otherwise.
bool Fails(int iDescriptor, size_t uiCount, off_t iOffset)
{
    // Only reads at offset 0 of fewer than 100 bytes fail; a 100-byte read at 0 goes through.
    if (!s_bArmed.load() || iOffset != 0 || uiCount >= 100)
        return false;
    // fstat can change errno, so it is put back before a read that goes on to the library.
    const int iSaved = errno;
    struct stat status = {};
    const bool bOnFile = ::fstat(iDescriptor, &status) == 0 && status.st_dev == s_device
        && status.st_ino == s_inode;
    errno = iSaved;
    if (!bOnFile)
        return false;
    ++s_iFailed;
    errno = s_iError;
    return true;
}

using PreadFunction = ssize_t (*)(int, void *, size_t, off_t);

PreadFunction Next(const char *pName)
{
    return reinterpret_cast<PreadFunction>(::dlsym(RTLD_NEXT, pName));
}

} // namespace

// The process's own pread(2), whichever name the caller's headers give it.
extern "C" ssize_t pread(int iDescriptor, void *pBuffer, size_t uiCount, off_t iOffset)
{
    // The library function is looked up once, on the first call.
    static const PreadFunction next = Next("pread");
    return Fails(iDescriptor, uiCount, iOffset) ? -1 : next(iDescriptor, pBuffer, uiCount, iOffset);
}

extern "C" ssize_t pread64(int iDescriptor, void *pBuffer, size_t uiCount, off_t iOffset)
{
    static const PreadFunction next = Next("pread64");
    return Fails(iDescriptor, uiCount, iOffset) ? -1 : next(iDescriptor, pBuffer, uiCount, iOffset);
}

FailingHeaderReads::FailingHeaderReads(const FileIdentity &file, int iError)
{
    s_device = dev_t(file.device);
    s_inode = ino_t(file.inode);
    s_iError = iError;
    s_iFailed = 0;
    // Armed last, so a check that sees it armed reads the new identity and error.
    s_bArmed = true;
}

FailingHeaderReads::~FailingHeaderReads()
{
    s_bArmed = false;
}

int FailingHeaderReads::Count() const
{
    return s_iFailed.load();
}
