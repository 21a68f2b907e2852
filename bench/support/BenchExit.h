#ifndef BENCHEXIT_H
#define BENCHEXIT_H

#include <functional>
#include <memory>

// Clean-ups that must run after the benchmarks but while the application
// object still exists (a daemon's server is its child, for one).
namespace BenchExit {

void Add(std::function<void()> cleanup);
// Runs them, the last added first; BenchMain calls it.
void RunAll();

// The one T of the run, made on first use and destroyed with the other
// clean-ups; null while it is not ready (its bReady false).
template <class T> T *SharedRig()
{
    static std::unique_ptr<T> pRig;
    if (!pRig) {
        pRig = std::make_unique<T>();
        Add([] { pRig.reset(); });
    }
    return pRig->bReady ? pRig.get() : nullptr;
}

} // namespace BenchExit

#endif // BENCHEXIT_H
