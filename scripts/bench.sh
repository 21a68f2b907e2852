#!/usr/bin/env bash
# Builds a Release build with the benchmarks outside the source tree and runs
# every benchmark, briefly: about two and a half minutes in all, one of them
# the daemon at rest, which watches the real program for 60 seconds.
# Arguments go to every benchmark (for example --benchmark_min_time=2 for
# steadier figures, or --benchmark_filter=Refresh).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${OX_BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/oxbow-build-bench}"

"$src/scripts/install-deps.sh"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOX_BUILD_BENCH=ON \
      -DOX_BUILD_TESTS=OFF -DOX_BUILD_GUI=OFF
cmake --build "$build" --target benchmarks --parallel "${OX_BENCH_JOBS:-$(nproc)}"

echo "Benchmarks on $(nproc) cores, $(date -u +%F)"
status=0
while read -r name; do
    [ -n "$name" ] || continue
    echo
    echo "== $name"
    "$build/bench/$name" --benchmark_min_time=0.5 "$@" || status=1
done < "$build/bench/benchmarks.txt"
exit $status
