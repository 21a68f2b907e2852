#!/usr/bin/env bash
# Fuzzes the sentence parser with libFuzzer for the given number of seconds
# (default 60), starting from the seed sentences in tests/fuzz/corpus.
# Without clang it does nothing.
#
# Two clang builds of the target in folders of their own, both optimised
# (-O1) with assertions on: one without sanitizers explores (about five
# times faster), in OX_FUZZ_JOBS forked workers (default 2); the other, with
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs every input the
# exploration kept, so memory errors on every path it reached are still
# caught. A crash in either leaves its input in fuzz-artifacts/ of the
# sanitised build's folder and fails; replay it with
#   OX_BUILD/tests/fuzz/fuzz_sentences ARTIFACT
# OX_FUZZ_SANITIZED_ONLY=1 explores with the sanitised build itself.
set -euo pipefail
seconds="${1:-60}"
jobs="${OX_FUZZ_JOBS:-2}"
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${OX_FUZZ_BUILD_DIR:-${TMPDIR:-/tmp}/oxbow-build-fuzz}"
fast="$build-fast"
parallel="${OX_FUZZ_BUILD_JOBS:-$(nproc)}"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz.sh: clang++ not found; the parser is not fuzzed." >&2
    exit 0
fi

# Debug keeps Qt's and our assertions; -O1 makes it several times faster.
. "$src/scripts/build-dir.sh"
configure() { # folder, sanitize ON/OFF
    claim_build_dir "$1" "$src"
    cmake -S "$src" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
          -DCMAKE_CXX_COMPILER=clang++ -DOX_SANITIZE="$2" -DOX_BUILD_GUI=OFF \
          -DOX_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -O1" >/dev/null
    cmake --build "$1" --target fuzz_sentences --parallel "$parallel"
}
configure "$build" ON
explorer="$build/tests/fuzz/fuzz_sentences"
if [ "${OX_FUZZ_SANITIZED_ONLY:-0}" != 1 ]; then
    configure "$fast" OFF
    explorer="$fast/tests/fuzz/fuzz_sentences"
fi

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
status=0
"$explorer" "${fork[@]}" \
    -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -dict="$src/tests/fuzz/sentences.dict" \
    -artifact_prefix="$build/fuzz-artifacts/" \
    "$build/fuzz-corpus" "$src/tests/fuzz/corpus" || status=$?

sanitized="$build/tests/fuzz/fuzz_sentences"
if [ "$explorer" != "$sanitized" ]; then
    # Every kept input once more under the sanitizers, then what crashed.
    echo "fuzz.sh: running the $(ls "$build/fuzz-corpus" | wc -l) kept inputs under the sanitizers"
    "$sanitized" -runs=0 -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/fuzz-artifacts/" \
        "$build/fuzz-corpus" "$src/tests/fuzz/corpus" || status=1
    for artifact in "$build"/fuzz-artifacts/*; do
        [ -f "$artifact" ] || continue
        echo "fuzz.sh: replaying $artifact under the sanitizers"
        "$sanitized" "$artifact" || true
    done
fi
exit $status
