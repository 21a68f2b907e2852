#pragma once

// Google Benchmark's own run, then the registered exit checks. Every main
// calls it once its application object exists.
int RunBenchmarks(int &argc, char **argv);
