#!/usr/bin/env bash
# Installs what is missing, builds a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer outside the source tree, runs every test,
# fuzzes the sentence parser for a minute, then checks threads and locks
# with scripts/tsan.sh (a build of its own). Each step runs whatever the
# one before found; any failure fails the whole.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${OX_TEST_BUILD_DIR:-${TMPDIR:-/tmp}/oxbow-build-test}"

"$src/scripts/install-deps.sh"
. "$src/scripts/build-dir.sh"
claim_build_dir "$build" "$src"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOX_SANITIZE=ON \
      -DOX_BUILD_TESTS=ON
cmake --build "$build" --parallel "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
status=0
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || status=1

"$src/scripts/fuzz.sh" 60 || status=1

"$src/scripts/tsan.sh" || status=1
exit $status
