#ifndef BENCHEXIT_H
#define BENCHEXIT_H

#include <functional>

// Clean-ups that must run after the benchmarks but while the application
// object still exists (a daemon's server is its child, for one).
namespace BenchExit {

void Add(std::function<void()> cleanup);
// Runs them, the last added first; BenchMain calls it.
void RunAll();

} // namespace BenchExit

#endif // BENCHEXIT_H
