#!/usr/bin/env bash
# Makes the README's screenshots from the real program: docs/screenshot.png at 100 % and
# docs/screenshot@2x.png at 200 % display scaling. A simulated module (varnek-sim) with
# outputs 0x81 and inputs 0x42 runs on a private virtual adapter; varnek-remote runs on a
# virtual X server, finds it, and gets two clicks as an operator would give them: polling on
# ("Variablen zyklisch lesen") and one external-input toggle. Then the window is grabbed.
# The page "Verlauf" (docs/screenshot-verlauf.png and docs/screenshot-verlauf@2x.png) is taken
# the same way from a module whose inputs walk and whose outputs follow them, after a few
# seconds of polling, with the cursor set and the view zoomed in. The page "Bus"
# (docs/screenshot-bus.png and docs/screenshot-bus@2x.png) is taken after a scan of all 256
# addresses of a bus of four modules and a few seconds of watching them.
# Usage: scripts/screenshot.sh [build folder, default build/release] [history | bus: only that page]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
scripts/deps.sh xvfb xauth x11-utils xdotool imagemagick
source scripts/screenshot-session.sh varnek-remote varnek-sim

# shot SCALE FILE [history | bus]: one screenshot at the given display scaling, of the page
# "Varnek" or, with "history", of the page "Verlauf", with "bus", of the page "Bus".
shot() {
    local scale=$1 file=$2 page=${3:-io}
    local display=:$((90 + scale))
    # A fresh module each time: it keeps its external inputs while it runs.
    local module=(--outputs 81 --inputs 42)
    [ "$page" = history ] && module=(--walking-inputs 100)
    # One module whose inputs walk, two that hold theirs, one that refuses every request.
    [ "$page" = bus ] && module=(--module 1:walking-inputs=300 --module 5:inputs=55,outputs=0f
        --module 9:counting-inputs=500 --module 12:nak)
    start_simulator --run "${module[@]}"
    start_display "$display" 2400x1600
    DISPLAY=$display QT_SCALE_FACTOR=$scale "$build/app/varnek-remote" &
    local program=$!
    pids+=("$program")
    local window
    window=$(DISPLAY=$display xdotool search --sync --onlyvisible --name 'Varnek Remote Control' | head -n 1)
    sleep 3 # the first adapter scan comes a second after start
    # Window coordinates: the page control at 272, 48; its pages below a tab bar of 26.
    at() {
        DISPLAY=$display xdotool mousemove --window "$window" $(((272 + $1) * scale)) $(((48 + $2) * scale)) click 1
        sleep 0.5
    }
    click() { at "$1" $((26 + $2)); }
    if [ "$page" = bus ]; then
        at 226 12 # the tab "Bus"
        click 219 16 # "Bus absuchen": all 256 addresses
        sleep 8
        click 13 43 # "Alle Module zyklisch lesen"
        sleep 2.5
        DISPLAY=$display import -window "$window" "$file"
        kill "$program" "$display_server" "$simulator"
        wait "$program" "$display_server" "$simulator" 2>/dev/null || true
        return
    fi
    click 20 13 # "Variablen zyklisch lesen"
    if [ "$page" = history ]; then
        sleep 4         # a few seconds of history
        at 154 12       # the tab "Verlauf"
        click 420 200   # the cursor, near the newest snapshot
        for _ in 1 2 3 4; do DISPLAY=$display xdotool key --window "$window" plus; sleep 0.2; done
    else
        click 17 98 # the toggle of external-input bit 7
        sleep 3     # a few snapshots come in
    fi
    DISPLAY=$display import -window "$window" "$file"
    kill "$program" "$display_server" "$simulator"
    wait "$program" "$display_server" "$simulator" 2>/dev/null || true
}

only=${2:-all}
if [ "$only" = all ]; then
    shot 1 docs/screenshot.png
    shot 2 docs/screenshot@2x.png
fi
if [ "$only" = all ] || [ "$only" = history ]; then
    shot 1 docs/screenshot-verlauf.png history
    shot 2 docs/screenshot-verlauf@2x.png history
fi
if [ "$only" = all ] || [ "$only" = bus ]; then
    shot 1 docs/screenshot-bus.png bus
    shot 2 docs/screenshot-bus@2x.png bus
fi
echo "Written: docs/screenshot*.png"
