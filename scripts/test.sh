#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [preset] [ctest arguments...]
# The preset is default (debug, warnings as errors), asan, tsan or release. Without ctest
# arguments, the default and release presets then run the package test (label "package"):
# it builds the Debian package from the tree just built and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then preset=$1; shift; fi

# Beside the build's own: OpenSSH, server and client, for the end-to-end test of remote adapters
# through a real sshd (it is skipped where they are missing).
scripts/deps.sh openssh-server openssh-client
source scripts/use-ccache.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" "$@"

if [ $# -eq 0 ] && { [ "$preset" = default ] || [ "$preset" = release ]; }; then
    scripts/deps.sh dpkg-dev build-essential debhelper desktop-file-utils appstream lintian file man-db
    ctest --test-dir "build/$preset" -L package --output-on-failure
fi
