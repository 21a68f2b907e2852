// The main of every benchmark: a QCoreApplication (sockets, queued
// deliveries and SQL need one), then Google Benchmark's own run.

#include "BenchExit.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    BenchExit::RunAll();
    benchmark::Shutdown();
    return 0;
}
