#!/usr/bin/env bash
# Fuzzes the sentence parser: builds its libFuzzer target with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of its own
# and runs it for the given number of seconds (default 60), starting from the
# seed sentences in tests/fuzz/corpus. Without clang it does nothing.
# A crash leaves its input in the build folder's fuzz-artifacts/ and fails.
set -euo pipefail
seconds="${1:-60}"
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${OX_FUZZ_BUILD_DIR:-${TMPDIR:-/tmp}/oxbow-build-fuzz}"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz.sh: clang++ not found; the parser is not fuzzed." >&2
    exit 0
fi

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_COMPILER=clang++ -DOX_SANITIZE=ON -DOX_BUILD_GUI=OFF -DOX_BUILD_TESTS=ON \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" --target fuzz_sentences

# New inputs go to a scratch corpus; the seeds in the tree stay as they are.
mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$build/tests/fuzz/fuzz_sentences" \
     -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
     -dict="$src/tests/fuzz/sentences.dict" \
     -artifact_prefix="$build/fuzz-artifacts/" \
     "$build/fuzz-corpus" "$src/tests/fuzz/corpus"
