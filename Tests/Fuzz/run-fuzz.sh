#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 60), starting from the seed corpus. Usage: Tests/Fuzz/run-fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
source scripts/packages.sh
scripts/ensure-packages.sh "${BUILD_PACKAGES[@]}" clang-16 libclang-rt-16-dev

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELLUMOR_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build build-fuzz --parallel "$(nproc)"

run() {
    local target=$1 seeds=$2
    local work="build-fuzz/corpus-$target"
    mkdir -p "$work"
    echo "== $target for ${seconds}s"
    ASAN_OPTIONS=detect_leaks=1 "build-fuzz/Tests/Fuzz/$target" "$work" "$seeds" \
        -max_total_time="$seconds" -max_len=1048576 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crash-$target-" 2>&1 | grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss|==[0-9]+==ERROR|SUMMARY)' || true
}
run fuzz_vault_formats Tests/Fuzz/corpus/vault
run fuzz_sync_state Tests/Fuzz/corpus/syncstate
run fuzz_server_request Tests/Fuzz/corpus/request
run fuzz_key_exchange Tests/Fuzz/corpus/keyexchange
if ls build-fuzz/crash-* >/dev/null 2>&1; then
    echo "Findings:"; ls build-fuzz/crash-*; exit 1
fi
echo "No findings."
