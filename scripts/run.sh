#!/usr/bin/env bash
# Builds and starts Varnek Remote Control. When the program's own device list shows no adapter
# described "Varnek RS485", a simulated module (varnek-sim) is started beside it on a virtual
# adapter and ended with it.
# Usage: scripts/run.sh [varnek-sim options...]
set -euo pipefail
cd "$(dirname "$0")/.."

extra=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then extra=(xvfb xauth); fi
scripts/deps.sh "${extra[@]}"
source scripts/use-ccache.sh
cmake --preset release
# Only the two programs this script starts: the tests take several times as long to build, and
# scripts/test.sh builds them.
cmake --build --preset release --target varnek-remote varnek-sim

# Asks the program itself, so another FTDI device (not ours) does not count.
varnek_adapter_attached() {
    build/release/app/varnek-remote --list-adapters 2>/dev/null | grep -q '"Varnek RS485"'
}

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT

if ! varnek_adapter_attached && [ -x build/release/sim/varnek-sim ]; then
    echo "No Varnek RS485 adapter attached: starting the simulated module (varnek-sim --run $*)."
    build/release/sim/varnek-sim --run "$@" &
    sim_pid=$!
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running the window on a virtual X server (xvfb-run)."
    xvfb-run -a -s "-screen 0 1280x800x24" build/release/app/varnek-remote
else
    build/release/app/varnek-remote
fi
