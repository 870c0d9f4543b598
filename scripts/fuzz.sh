#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs every fuzz target for a fixed time. Usage: scripts/fuzz.sh [seconds per target] [target...]
# Each target starts from its seed corpus tests/fuzz/corpus/<target> (never written to); what it
# finds goes to build/fuzz/corpus/<target>, a crashing input to build/fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_integer_conversion fuzz_simulator_records fuzz_bridge_records fuzz_adapter_answers fuzz_reply_handler)
fi

scripts/deps.sh clang libclang-rt-14-dev
source scripts/use-ccache.sh
cmake --preset fuzz
cmake --build --preset fuzz -j2 --target "${targets[@]}"

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp
for target in "${targets[@]}"; do
    corpus=build/fuzz/corpus/$target
    artifacts=build/fuzz/artifacts/$target
    mkdir -p "$corpus" "$artifacts"
    echo "== $target: ${seconds} s"
    # One input that runs longer than 20 s counts as a hang.
    build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "tests/fuzz/corpus/$target"
done
