// Preloaded into a daemon (LD_PRELOAD) by the benchmarks that measure from
// the end of a snapshot refresh: every chip command of a refresh ends in a
// 1 ms pause, so the end of the last short sleep before a status broadcast
// is the moment the refresh had read the last box. The time goes into the
// file PauseProbe::FILE_VARIABLE names; nothing else changes.

#include "PauseProbe.h"
#include "ProbeMapping.h"

#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <unistd.h>

namespace {

PauseProbe::Shared *Shared()
{
    static PauseProbe::Shared *const pShared
        = ProbeMapping::MapNamedBy<PauseProbe::Shared>(PauseProbe::FILE_VARIABLE);
    return pShared;
}

void NoteEnd(const timespec *pRequested)
{
    if (!pRequested || pRequested->tv_sec != 0 || pRequested->tv_nsec > PauseProbe::SHORT_PAUSE_NS)
        return;
    PauseProbe::Shared *pShared = Shared();
    timespec now {};
    if (!pShared || ::clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return;
    pShared->iLastShortPauseEndNs.store(
        std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec, std::memory_order_relaxed);
}

template <typename F> F Next(const char *pName)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, pName));
}

} // namespace

extern "C" int nanosleep(const timespec *pRequested, timespec *pRemaining)
{
    static const auto real = Next<int (*)(const timespec *, timespec *)>("nanosleep");
    const int iResult = real(pRequested, pRemaining);
    NoteEnd(pRequested);
    return iResult;
}

extern "C" int clock_nanosleep(
    clockid_t clock, int iFlags, const timespec *pRequested, timespec *pRemaining)
{
    static const auto real
        = Next<int (*)(clockid_t, int, const timespec *, timespec *)>("clock_nanosleep");
    const int iResult = real(clock, iFlags, pRequested, pRemaining);
    if (!(iFlags & TIMER_ABSTIME))
        NoteEnd(pRequested);
    return iResult;
}
