# What the screenshot scripts share, sourced by them: the programs built, a private runtime
# folder (so the simulator's adapter is seen by this session only) removed at the end with every
# process started here, a simulator started and waited for, and a virtual X server.
# Usage: build=FOLDER; source scripts/screenshot-session.sh TARGET...   (from the checkout)

if [ "$build" = build/release ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work
chmod 700 "$work"

# start_simulator ARGUMENT...: a module simulator, its messages in $work/sim.log, its process
# in $simulator; returns once it listens on its virtual adapter.
start_simulator() {
    "$build/sim/varnek-sim" --no-stdin "$@" < /dev/null 2> "$work/sim.log" &
    simulator=$!
    pids+=("$simulator")
    for _ in $(seq 100); do grep -q '^listening' "$work/sim.log" && break; sleep 0.1; done
    grep -q '^listening' "$work/sim.log" || { cat "$work/sim.log" >&2; exit 1; }
}

# start_display DISPLAY WIDTHxHEIGHT: a virtual X server, its process in $display_server;
# returns once it answers.
start_display() {
    Xvfb "$1" -screen 0 "$2x24" -nolisten tcp > /dev/null 2>&1 &
    display_server=$!
    pids+=("$display_server")
    for _ in $(seq 50); do DISPLAY=$1 xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
}
