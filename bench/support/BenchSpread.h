#ifndef BENCHSPREAD_H
#define BENCHSPREAD_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Median, 90th percentile (nearest rank) and worst of timings in seconds,
// reported as counters "<name>_p50_ms", "<name>_p90_ms" and "<name>_max_ms".
void ReportSpread(benchmark::State &state, const std::string &name, std::vector<double> seconds);

#endif // BENCHSPREAD_H
