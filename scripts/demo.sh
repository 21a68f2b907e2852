#!/usr/bin/env bash
# Runs OxDaemon on emulated boxes, for a machine without an enclosure: builds
# as setup.sh does, makes two boxes with oxboxsim in a temporary folder and
# starts the daemon there (its databases land there too). With a display
# (DISPLAY or WAYLAND_DISPLAY) it also starts OxManager connected to it.
#
#   scripts/demo.sh                 serve until Ctrl-C
#   scripts/demo.sh --for SECONDS   stop the daemon after that long
#   scripts/demo.sh --no-build      use the build that is there
#   scripts/demo.sh --keep          keep the folder (boxes and databases)
# OXDAEMON_PORT picks another port than 51115 (0: any free port).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${OX_BUILD_DIR:-${TMPDIR:-/tmp}/oxbow-build}"
seconds=""
build_first=1
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --for) seconds="${2:?--for needs a number of seconds}"; shift 2 ;;
        --no-build) build_first=0; shift ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--for SECONDS] [--no-build] [--keep]" >&2; exit 2 ;;
    esac
done

if [ "$build_first" = 1 ]; then
    OX_SETUP_DEMO=0 "$src/scripts/setup.sh"
fi
daemon="$build/daemon/OxDaemon"
boxsim="$build/HardwareInterface/oxboxsim"
if [ ! -x "$daemon" ] || [ ! -x "$boxsim" ]; then
    echo "No OxDaemon or oxboxsim in $build: run scripts/setup.sh first." >&2
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/oxbow-demo.XXXXXX")"
if [ "$keep" = 1 ]; then
    trap 'echo "Kept $work"' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi
mkdir "$work/boxes"
"$boxsim" create "$work/boxes/box0.img" --drives 3 --capacity 250G --layout mirror \
    --hot-spare 2 --box-serial DEMO0001
"$boxsim" create "$work/boxes/box1.img" --drives 2 --capacity 500G --layout jbod \
    --box-serial DEMO0002

mkdir -p "$work/Drell 8810 Config"
cat > "$work/Drell 8810 Config/UserConfig.xml" <<'XML'
<Drell8810>
<AllowPolicyChanges>true</AllowPolicyChanges>
<AllowAdvancedConfig>true</AllowAdvancedConfig>
</Drell8810>
XML

echo "Emulated boxes: $work/boxes (change them while the daemon runs, e.g."
echo "  $boxsim pull $work/boxes/box0.img 1)"
echo "Starting OxDaemon in $work."
cd "$work"
export OXDAEMON_DEVICES="emu:$work/boxes"
export OXDAEMON_PORT="${OXDAEMON_PORT:-51115}"
# In the background, so OxManager can join it; its output still shows here.
"$daemon" -e -num-devices-to-scan 4 > >(tee "$work/daemon.log") 2>&1 &
pid=$!
manager_pid=""
stop() {
    [ -n "$manager_pid" ] && kill -TERM "$manager_pid" 2>/dev/null
    kill -TERM "$pid" 2>/dev/null || true
}
trap stop INT TERM

port=""
for _ in $(seq 1 100); do
    port="$(sed -n 's/.*listening on port \([0-9][0-9]*\)\.\.\..*/\1/p' "$work/daemon.log" | head -n 1)"
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
manager="$build/gui/OxManager"
if [ -n "$port" ]; then
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$manager" ]; then
        echo "Starting OxManager connected to localhost, port $port."
        "$manager" localhost "$port" &
        manager_pid=$!
    elif [ -x "$manager" ]; then
        echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): on a desktop, run"
        echo "  cd $work && $manager localhost $port"
    else
        echo "No OxManager in $build (Qt Widgets missing?); the daemon serves port $port."
    fi
fi

status=0
if [ -z "$seconds" ]; then
    # Ctrl-C stops both; the daemon stops cleanly on SIGTERM.
    wait "$pid" || status=$?
    if kill -0 "$pid" 2>/dev/null; then
        stop
        status=0
        wait "$pid" || status=$?
    fi
else
    sleep "$seconds" &
    wait $! || true
    stop
    wait "$pid" || status=$?
fi
[ -n "$manager_pid" ] && wait "$manager_pid" 2>/dev/null || true
echo "OxDaemon stopped (exit status $status)."
exit "$status"
