#!/usr/bin/env bash
# Makes docs/screenshot-logic-analyser.png: PulseView decoding a line capture of the simulator
# (Start, a refused program byte, Read variables) with the UART decoder and the project's
# varnek decoder stacked on it, zoomed onto the snapshot request and the first snapshot bytes.
# PulseView runs on a virtual X server with a session setup that stacks the decoders; the
# view is zoomed and dragged with the mouse as a user would, then the screen is grabbed.
# Usage: scripts/screenshot-logic-analyser.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
scripts/deps.sh xauth x11-utils xdotool imagemagick pulseview
source scripts/screenshot-session.sh varnek-sim varnek varnek_sigrok_decoder
# PulseView keeps its settings in the private folder too.
export HOME=$work

start_simulator --no-timing --inputs 42 --outputs 81 --line-capture "$work/bus.vcd"
"$build/cli/varnek" start
"$build/cli/varnek" write-byte 0x100 0x12 || true # refused: the memory is protected
"$build/cli/varnek" vars > /dev/null
kill "$simulator"
wait "$simulator" || true
test -s "$work/bus.vcd"

# The decoders PulseView stacks: UART at 750000 baud with parity=ignore (option values as
# PulseView stores them, serialised GVariants: a little-endian int64 and a string), its RX on
# the module's wire and TX on the host's, then varnek.
cat > "$work/varnek.pvs" <<'SETUP'
[General]
decode_signals=1

[decode_signal0]
channel0\assigned_signal_name=module_to_host
channel0\initial_pin_state=2
channel0\name=RX
channel1\assigned_signal_name=host_to_module
channel1\initial_pin_state=2
channel1\name=TX
channels=2
decoder0\id=uart
decoder0\option0\name=baudrate
decoder0\option0\type=x
decoder0\option0\value=@ByteArray(\xb0q\v\0\0\0\0\0)
decoder0\option1\name=parity
decoder0\option1\type=s
decoder0\option1\value=@ByteArray(ignore\0)
decoder0\options=2
decoder0\visible=true
decoder1\id=varnek
decoder1\options=0
decoder1\visible=true
decoders=2
enabled=true
name=Varnek
SETUP

display=:89
start_display "$display" 1600x900
DISPLAY=$display SIGROKDECODE_DIR="$build/sigrok/decoders" \
    pulseview -c -i "$work/bus.vcd" -I vcd -s "$work/varnek.pvs" > "$work/pulseview.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
window=$(xdotool search --sync --onlyvisible --name 'PulseView' | head -n 1)
xdotool windowmove "$window" 0 0 windowsize "$window" 1600 900
sleep 3 # the decoders run
# Zoom in around the snapshot request, then drag the view so that its address byte shows.
xdotool mousemove 400 300
for _ in 1 2 3 4 5 6; do xdotool click 4; sleep 0.3; done
xdotool mousemove 700 500 mousedown 1 mousemove 800 500 mousemove 900 500 mousemove 960 500 mouseup 1
xdotool mousemove 1590 880
sleep 2
import -window root "$work/screen.png"
# The traces and the decoder rows; the empty area below them is left out.
convert "$work/screen.png" -crop 1600x390+0+0 +repage docs/screenshot-logic-analyser.png
