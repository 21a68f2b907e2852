#!/usr/bin/env bash
# Builds a Release build with every benchmark (the manager's included)
# outside the source tree and runs them all, briefly: about thirteen minutes in
# all, most of it the real daemon at work: 60 seconds at rest, 150 status
# broadcasts at 30 boxes, broadcasts to 100 managers, its refreshes of 280
# boxes while it serves, and its start-ups on 280 boxes (some with mails),
# flushes counted.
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

# OX_BENCH_BASELINE_REV names a revision (f7975c6, say) whose OxDaemon is
# built beside this one, from this checkout's history, for the benchmarks
# that measure a baseline build of the program beside ours
# (OX_BENCH_BASELINE_DAEMON names such a build directly).
if [ -n "${OX_BENCH_BASELINE_REV:-}" ] && [ -z "${OX_BENCH_BASELINE_DAEMON:-}" ]; then
    baseline="$build-baseline"
    commit="$(git -C "$src" rev-parse --verify "$OX_BENCH_BASELINE_REV^{commit}")"
    if [ "$(cat "$baseline/src/.revision" 2>/dev/null)" != "$commit" ]; then
        rm -rf "$baseline/src"
        mkdir -p "$baseline/src"
        git -C "$src" archive "$commit" | tar -x -C "$baseline/src"
        echo "$commit" > "$baseline/src/.revision"
    fi
    claim_build_dir "$baseline/build" "$baseline/src"
    cmake -S "$baseline/src" -B "$baseline/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DOX_BUILD_TESTS=OFF -DOX_BUILD_GUI=OFF
    cmake --build "$baseline/build" --target OxDaemon --parallel "${OX_BENCH_JOBS:-$(nproc)}"
    export OX_BENCH_BASELINE_DAEMON="$baseline/build/daemon/OxDaemon"
fi

# The manager's benchmarks draw their windows without a display.
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

echo "Benchmarks on $(nproc) cores, $(date -u +%F), load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "${OX_BENCH_BASELINE_DAEMON:-}" ]; then
    echo "Baseline OxDaemon: $OX_BENCH_BASELINE_DAEMON"
fi
status=0
while read -r name; do
    [ -n "$name" ] || continue
    echo
    echo "== $name"
    "$build/bench/$name" --benchmark_min_time=0.5 "$@" || status=1
done < "$build/bench/benchmarks.txt"
exit $status
