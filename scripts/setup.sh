#!/usr/bin/env bash
# Installs what the build needs, builds a release build outside the source
# tree and runs the main job.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${OX_BUILD_DIR:-${TMPDIR:-/tmp}/oxbow-build}"

"$src/scripts/install-deps.sh"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOX_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"
echo "Built into $build"
