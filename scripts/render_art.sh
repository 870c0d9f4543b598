#!/usr/bin/env bash
# Renders the raster forms of the artwork from its SVG sources under resources/: the
# application icon at the sizes the desktop's icon theme installs (48 and 256 pixels).
# The window draws every picture from its SVG source at run time, so only these are files.
# Usage: scripts/render_art.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh librsvg2-bin
for size in 48 256; do
    mkdir -p "resources/icons/$size"
    rsvg-convert --width "$size" --height "$size" resources/pictures/icon.svg \
        -o "resources/icons/$size/varnek-remote.png"
done
echo "Rendered resources/icons/{48,256}/varnek-remote.png"
