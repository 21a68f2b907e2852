#ifndef PROBEMAPPING_H
#define PROBEMAPPING_H

#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// The file a probe (a library preloaded into a daemon a benchmark starts)
// shares with the benchmark: it holds one Shared of the probe's, which the
// benchmark makes and both map.
namespace ProbeMapping {

// Maps the Shared at the start of the open file and closes the descriptor;
// null when the descriptor is invalid or the mapping fails.
template <typename Shared> Shared *Map(int iFd)
{
    if (iFd < 0)
        return nullptr;
    void *pMapped = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, iFd, 0);
    ::close(iFd);
    return pMapped == MAP_FAILED ? nullptr : static_cast<Shared *>(pMapped);
}

// The probe's side: the file the environment variable names.
template <typename Shared> Shared *MapNamedBy(const char *pVariable)
{
    const char *pPath = std::getenv(pVariable);
    return Map<Shared>(pPath ? ::open(pPath, O_RDWR | O_CLOEXEC) : -1);
}

// The benchmark's side: the file made anew at the path, zeroed.
template <typename Shared> Shared *MakeAndMap(const char *pPath)
{
    const int iFd = ::open(pPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (iFd >= 0 && ::ftruncate(iFd, sizeof(Shared)) != 0) {
        ::close(iFd);
        return nullptr;
    }
    return Map<Shared>(iFd);
}

template <typename Shared> void Unmap(Shared *pShared)
{
    if (pShared)
        ::munmap(pShared, sizeof(Shared));
}

} // namespace ProbeMapping

#endif // PROBEMAPPING_H
