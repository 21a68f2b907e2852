#ifndef PAUSEPROBE_H
#define PAUSEPROBE_H

#include <atomic>
#include <cstdint>

// What the pause probe (a library preloaded into a daemon a benchmark
// starts) and the benchmark share: a file the probe maps, named by the
// environment variable FILE_VARIABLE, holding one Shared.
namespace PauseProbe {

constexpr const char *FILE_VARIABLE = "OX_PAUSE_PROBE_FILE";
// The chip's transaction pause is 1 ms; nothing else in the daemon sleeps
// this briefly.
constexpr std::int64_t SHORT_PAUSE_NS = 5000000;

struct Shared
{
    // CLOCK_MONOTONIC (steady_clock), in nanoseconds, when the last short
    // sleep of any of the daemon's threads ended; 0 before the first.
    std::atomic<std::int64_t> iLastShortPauseEndNs;
};

static_assert(std::atomic<std::int64_t>::is_always_lock_free, "shared between processes");

} // namespace PauseProbe

#endif // PAUSEPROBE_H
