#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [preset] [ctest arguments...]
# The preset is default (debug, warnings as errors), asan, tsan or release.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then preset=$1; shift; fi

scripts/deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" "$@"
