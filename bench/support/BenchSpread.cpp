/*
 * Sorts its own copy of the timings and reports nearest-rank values in milliseconds; an empty list
 * adds no counters.
 */
#include "BenchSpread.h"

#include <algorithm>
#include <cmath>

void ReportSpread(benchmark::State &state, const std::string &name, std::vector<double> seconds)
{
    if (seconds.empty())
        return;
    std::sort(seconds.begin(), seconds.end());
    const auto rank = [&seconds](double dShare) {
        // Ten timings at 0.9 give rank 9, which is index 8.
        const size_t uiRank = size_t(std::ceil(dShare * double(seconds.size())));
        return seconds[std::max<size_t>(uiRank, 1) - 1];
    };
    state.counters[name + "_p50_ms"] = 1000 * rank(0.5);
    state.counters[name + "_p90_ms"] = 1000 * rank(0.9);
    state.counters[name + "_max_ms"] = 1000 * seconds.back();
}
