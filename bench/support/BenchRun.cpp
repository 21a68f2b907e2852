/*
 * Runs the benchmarks named on the command line, returns 1 on any unknown argument, then runs the
 * exit checks before shutdown.
 */
#include "BenchRun.h"

#include "BenchExit.h"

#include <benchmark/benchmark.h>

int RunBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    BenchExit::RunAll();
    benchmark::Shutdown();
    return 0;
}
