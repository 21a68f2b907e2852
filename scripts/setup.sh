#!/usr/bin/env bash
# Installs what the build needs, builds a release build outside the source
# tree and runs the main job: OxDaemon for a few seconds on emulated boxes
# (scripts/demo.sh). OX_SETUP_DEMO=0 stops after the build.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${OX_BUILD_DIR:-${TMPDIR:-/tmp}/oxbow-build}"

"$src/scripts/install-deps.sh"
. "$src/scripts/build-dir.sh"
claim_build_dir "$build" "$src"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOX_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"
echo "Built into $build"

if [ "${OX_SETUP_DEMO:-1}" != 0 ]; then
    # Any free port, so a daemon that already runs here is no obstacle.
    OX_BUILD_DIR="$build" OXDAEMON_PORT="${OXDAEMON_PORT:-0}" \
        "$src/scripts/demo.sh" --no-build --for 5
    echo "Run scripts/demo.sh to keep the daemon running (see README.md, Run the daemon)."
fi
