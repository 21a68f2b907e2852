#!/usr/bin/env bash
# ThreadSanitizer: builds the daemon, its tests and the library's tests with
# -fsanitize=thread in a folder of its own, then runs the daemon's test cases
# (monitor, server, service, storage, notify; those that start the real
# OxDaemon start this build of it; two are left out, see below) and the
# library's network tests. Every process writes its reports into one folder,
# so a report from a daemon that a test started counts as much as one from
# the test itself: any report left there fails the run. Reports wholly
# inside uninstrumented Qt, SQLite or libc are suppressed by
# scripts/tsan-suppressions.txt, each with its reason.
#
# Among the daemon's cases is the load run (Load.*): the real daemon on
# twenty emulated boxes that fail and are rebuilt, under managers and
# administrators, for OX_LOAD_SECONDS (default here 90; a longer run by
# hand: OX_LOAD_SECONDS=1800 scripts/tsan.sh -R '^Load\.'). It starts first,
# so that the other cases run beside it.
#
# OX_TSAN_BUILD_DIR names the build folder, OX_TSAN_JOBS the build's and
# the tests' parallelism (default: the number of cores). Arguments go to
# ctest, e.g. -R Monitor.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${OX_TSAN_BUILD_DIR:-${TMPDIR:-/tmp}/oxbow-build-tsan}"
jobs="${OX_TSAN_JOBS:-$(nproc)}"

"$src/scripts/install-deps.sh"
. "$src/scripts/build-dir.sh"
claim_build_dir "$build" "$src"

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 makes the instrumented code several times faster; Debug keeps the
# assertions the tests rely on.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
      -DOX_TSAN=ON -DOX_SANITIZE=OFF -DOX_BUILD_GUI=OFF -DOX_BUILD_TESTS=ON "${launcher[@]}"
cmake --build "$build" --parallel "$jobs" --target test_daemon test_oxbow OxDaemon oxboxsim

reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Debian's Qt, SQLite and their libraries are not instrumented: what the
# C library does for them (memcpy, free, ...) is not checked either, as
# their own loads and stores cannot be; their locks still count.
export TSAN_OPTIONS="suppressions=$src/scripts/tsan-suppressions.txt log_path=$reports/report ignore_noninstrumented_modules=1 second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
export OX_LOAD_SECONDS="${OX_LOAD_SECONDS:-90}"

# Left out: the soak test (timed, and long under ThreadSanitizer) and the
# case that bounds the daemon's resident memory, which ThreadSanitizer's
# shadow memory multiplies.
skip='^(Soak\.|Cases/HostileClientTest\.DaemonStaysBoundedAndServesOthers/UnfinishedEventLogsOfEmptyEvents)'
status=0
(cd "$build" && ctest --output-on-failure --parallel "$jobs" --timeout 1200 -L '^test_daemon$' -E "$skip" "$@") || status=1
(cd "$build" && ctest --output-on-failure --parallel "$jobs" --timeout 1200 -L '^test_oxbow$' \
    -R '^(OxConnexTest|OxPeerThrottleTest|OxSendQueueTest|OxServer[A-Za-z]*Test|OxServerMail|OxSmtpTest)\.' "$@") || status=1

shopt -s nullglob
found=("$reports"/report*)
if [ ${#found[@]} -gt 0 ]; then
    echo "tsan.sh: ThreadSanitizer reported in ${#found[@]} process(es):" >&2
    for f in "${found[@]}"; do
        echo "---- $f" >&2
        cat "$f" >&2
    done
    status=1
fi
[ $status -eq 0 ] && echo "tsan.sh: no ThreadSanitizer report."
exit $status
