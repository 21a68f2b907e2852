#!/usr/bin/env bash
# Fuzzes the sentence parser: builds its libFuzzer target with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer (optimised, -O1) in a build
# folder of its own and runs it for the given number of seconds (default 60)
# in OX_FUZZ_JOBS forked workers (default 2), starting from the seed
# sentences in tests/fuzz/corpus. Without clang it does nothing.
# A crash leaves its input in the build folder's fuzz-artifacts/ and fails;
# replay it with the same binary: fuzz_sentences ARTIFACT.
set -euo pipefail
seconds="${1:-60}"
jobs="${OX_FUZZ_JOBS:-2}"
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${OX_FUZZ_BUILD_DIR:-${TMPDIR:-/tmp}/oxbow-build-fuzz}"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz.sh: clang++ not found; the parser is not fuzzed." >&2
    exit 0
fi

# Debug keeps Qt's and our assertions; -O1 makes it about ten times faster
# than -O0 under the sanitizers.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_COMPILER=clang++ -DOX_SANITIZE=ON -DOX_BUILD_GUI=OFF -DOX_BUILD_TESTS=ON \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -O1" >/dev/null
cmake --build "$build" --target fuzz_sentences --parallel "${OX_FUZZ_BUILD_JOBS:-$(nproc)}"

# New inputs go to a scratch corpus; the seeds in the tree stay as they are.
mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
# Lighter bookkeeping: no allocation stacks and a small quarantine still
# catch every overflow and most uses after free, at a fraction of the cost.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:malloc_context_size=0:quarantine_size_mb=16}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fork=()
if [ "$jobs" -gt 1 ]; then
    fork=(-fork="$jobs")
fi
exec "$build/tests/fuzz/fuzz_sentences" "${fork[@]}" \
     -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
     -dict="$src/tests/fuzz/sentences.dict" \
     -artifact_prefix="$build/fuzz-artifacts/" \
     "$build/fuzz-corpus" "$src/tests/fuzz/corpus"
