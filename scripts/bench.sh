#!/usr/bin/env bash
# Builds a Release build with every benchmark (the manager's included)
# outside the source tree and runs them all, briefly: about seven minutes in
# all, most of it the real daemon at work: 60 seconds at rest, 150 status
# broadcasts at 30 boxes, and its refreshes of 280 boxes while it serves.
# Arguments go to every benchmark (for example --benchmark_min_time=2 for
# steadier figures, or --benchmark_filter=Refresh).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${OX_BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/oxbow-build-bench}"

"$src/scripts/install-deps.sh"
. "$src/scripts/build-dir.sh"
claim_build_dir "$build" "$src"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOX_BUILD_BENCH=ON \
      -DOX_BUILD_TESTS=OFF -DOX_BUILD_GUI=ON
cmake --build "$build" --target benchmarks --parallel "${OX_BENCH_JOBS:-$(nproc)}"

# The manager's benchmarks draw their windows without a display.
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

echo "Benchmarks on $(nproc) cores, $(date -u +%F), load average $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
while read -r name; do
    [ -n "$name" ] || continue
    echo
    echo "== $name"
    "$build/bench/$name" --benchmark_min_time=0.5 "$@" || status=1
done < "$build/bench/benchmarks.txt"
exit $status
