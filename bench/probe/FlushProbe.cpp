// Preloaded into a daemon (LD_PRELOAD) by the benchmarks that count what
// recording events costs the disk: every fsync and fdatasync of the events
// files is counted in the file FlushProbe::FILE_VARIABLE names, found by the
// descriptor's name (SQLite flushes through its own descriptors, so the
// name is the only thing that tells the events files from the others).
// With FlushProbe::DELAY_VARIABLE set, every flush also takes that long, as
// on a slow disk. Nothing else changes.

#include "FlushProbe.h"
#include "ProbeMapping.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

FlushProbe::Shared *Shared()
{
    static FlushProbe::Shared *const pShared
        = ProbeMapping::MapNamedBy<FlushProbe::Shared>(FlushProbe::FILE_VARIABLE);
    return pShared;
}

long DelayMs()
{
    static const long iDelayMs = [] {
        const char *pValue = std::getenv(FlushProbe::DELAY_VARIABLE);
        const long iValue = pValue ? std::strtol(pValue, nullptr, 10) : 0;
        return iValue > 0 ? iValue : 0L;
    }();
    return iDelayMs;
}

bool IsEventsFile(int iFd)
{
    char link[32];
    char name[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", iFd);
    const ssize_t iLength = ::readlink(link, name, sizeof name - 1);
    if (iLength <= 0)
        return false;
    name[iLength] = '\0';
    const char *pSlash = std::strrchr(name, '/');
    const char *pLast = pSlash ? pSlash + 1 : name;
    return std::strncmp(
               pLast, FlushProbe::EVENTS_FILE_PREFIX, std::strlen(FlushProbe::EVENTS_FILE_PREFIX))
        == 0;
}

// The system call itself, not nanosleep: the pause probe, preloaded beside
// this one, takes a brief sleep for a chip command's pause.
void Sleep(long iMs)
{
    timespec remaining { iMs / 1000, (iMs % 1000) * 1000000 };
    while (::syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &remaining, &remaining) != 0
        && errno == EINTR) { }
}

// After the real call; the caller sees that call's errno.
void NoteFlush(int iFd)
{
    const int iErrno = errno;
    if (FlushProbe::Shared *pShared = Shared()) {
        pShared->uiAllFlushes.fetch_add(1, std::memory_order_relaxed);
        if (IsEventsFile(iFd))
            pShared->uiEventsFileFlushes.fetch_add(1, std::memory_order_relaxed);
    }
    if (DelayMs() > 0)
        Sleep(DelayMs());
    errno = iErrno;
}

template <typename F> F Next(const char *pName)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, pName));
}

} // namespace

extern "C" int fsync(int iFd)
{
    static const auto real = Next<int (*)(int)>("fsync");
    const int iResult = real(iFd);
    NoteFlush(iFd);
    return iResult;
}

extern "C" int fdatasync(int iFd)
{
    static const auto real = Next<int (*)(int)>("fdatasync");
    const int iResult = real(iFd);
    NoteFlush(iFd);
    return iResult;
}
