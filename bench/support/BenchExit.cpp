/*
 * Keeps the clean-ups in one static list; RunAll runs them newest first.
 */
#include "BenchExit.h"

#include <vector>

namespace {

std::vector<std::function<void()>> &CleanUps()
{
    static std::vector<std::function<void()>> cleanUps;
    return cleanUps;
}

} // namespace

namespace BenchExit {

void Add(std::function<void()> cleanup)
{
    CleanUps().push_back(std::move(cleanup));
}

void RunAll()
{
    while (!CleanUps().empty()) {
        // Removed before it runs, so any clean-up it adds also runs.
        std::function<void()> cleanup = std::move(CleanUps().back());
        CleanUps().pop_back();
        cleanup();
    }
}

} // namespace BenchExit
