#ifndef FLUSHPROBE_H
#define FLUSHPROBE_H

#include <atomic>
#include <cstdint>

// What the flush probe (a library preloaded into a daemon a benchmark
// starts) and the benchmark share: a file the probe maps, named by the
// environment variable FILE_VARIABLE, holding one Shared.
namespace FlushProbe {

constexpr const char *FILE_VARIABLE = "OX_FLUSH_PROBE_FILE";
// Milliseconds every fsync and fdatasync of the process sleeps after the
// real call, when set: a disk whose flush is slow (a spinning one takes
// about 8 ms) on a machine whose flush is not.
constexpr const char *DELAY_VARIABLE = "OX_FLUSH_DELAY_MS";
// The events database, its -wal and whatever the daemon makes beside it
// under the same name ("Ox_Events.db.new-<pid>", say): what recording an
// event may flush. Its -shm is never flushed.
constexpr const char *EVENTS_FILE_PREFIX = "Ox_Events.db";

struct Shared
{
    // fsync and fdatasync calls on a file whose name starts with
    // EVENTS_FILE_PREFIX.
    std::atomic<std::uint64_t> uiEventsFileFlushes;
    // Those on any descriptor, the events files' included.
    std::atomic<std::uint64_t> uiAllFlushes;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "shared between processes");

} // namespace FlushProbe

#endif // FLUSHPROBE_H
