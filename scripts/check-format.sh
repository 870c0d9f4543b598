#!/usr/bin/env bash
# Checks that every tracked C++ source is formatted as .clang-format says; prints the
# differences and fails otherwise. Fix with: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || scripts/deps.sh clang-format
git ls-files -z -- '*.cpp' '*.h' | xargs -0 --no-run-if-empty clang-format --dry-run --Werror
