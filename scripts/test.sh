#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [preset] [ctest arguments...]
# The preset is default (debug, warnings as errors), asan, tsan or release. Without ctest
# arguments, the default and release presets then run the package test (label "package"):
# it builds the Debian package from the tree just built and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then preset=$1; shift; fi

scripts/deps.sh
# Three presets build the whole tree each; with ccache (where installed) a tree that was built
# before from the same sources, in this checkout or another, compiles again from the cache.
# Paths under the checkout are hashed relative to it, so another checkout's entries fit too.
if command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
    export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" "$@"

if [ $# -eq 0 ] && { [ "$preset" = default ] || [ "$preset" = release ]; }; then
    scripts/deps.sh dpkg-dev desktop-file-utils appstream lintian file man-db
    ctest --test-dir "build/$preset" -L package --output-on-failure
fi
