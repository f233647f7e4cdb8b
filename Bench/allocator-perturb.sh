#!/usr/bin/env bash
# What filling freed memory (glibc's malloc perturb setting, which the application turns on for itself
# first thing in main) costs on start-up and on unlock. Each figure is a ratio of the run with the
# filling to the run without it (GLIBC_TUNABLES=glibc.malloc.perturb=0, which the application leaves alone), both
# measured in this one run, alternating:
#   start-up: from launch to the window being mapped, on a private X server (Xvfb with a window
#             manager);
#   unlock:   BM_UnlockComparison of UnlockBench (median unlock of the real vault of a fresh setup).
#
#   Bench/allocator-perturb.sh [path/to/vellumor [path/to/UnlockBench [path/to/vellumor-cli]]]
#
# Environment: VELLUMOR_PERTURB_START_RUNS (default 10), VELLUMOR_PERTURB_UNLOCK_ROUNDS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

app=$(realpath "${1:-build/App/vellumor}")
unlock_bench=$(realpath "${2:-build/Bench/UnlockBench}")
cli=$(realpath "${3:-build/Cli/vellumor-cli}")
start_runs=${VELLUMOR_PERTURB_START_RUNS:-10}
unlock_rounds=${VELLUMOR_PERTURB_UNLOCK_ROUNDS:-2}
command -v xdotool >/dev/null || { echo "$0: xdotool is missing" >&2; exit 1; }

filled=glibc.malloc.perturb=165
plain=glibc.malloc.perturb=0

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Start-up, on a private X server.
start_times=$(Tests/Support/with-x-session.sh bash -c '
set -euo pipefail
app=$1 cli=$2 runs=$3 plain=$4
now_us() { local t=$EPOCHREALTIME; echo $((10#${t/./})); }
home=$(mktemp -d)
trap "rm -rf \"$home\"" EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
mkdir -p "$home/runtime"; chmod 700 "$home/runtime"; export XDG_RUNTIME_DIR=$home/runtime
printf "%s\n" bench-master bench-decoy | "$cli" init --no-samples >/dev/null 2>&1
one_start() {
    local tunables=$1 start pid
    start=$(now_us)
    if [[ -n $tunables ]]; then GLIBC_TUNABLES=$tunables "$app" >/dev/null 2>&1 & else "$app" >/dev/null 2>&1 & fi
    pid=$!
    xdotool search --sync --onlyvisible --name "^Vellumor$" >/dev/null
    echo $(($(now_us) - start))
    kill "$pid"; wait "$pid" 2>/dev/null || true
}
one_start "" >/dev/null; one_start "$plain" >/dev/null # warm the file cache
for ((i = 0; i < runs; i++)); do
    echo "filled $(one_start "")"
    echo "plain $(one_start "$plain")"
done
' _ "$app" "$cli" "$start_runs" "$plain")
start_filled=$(grep '^filled' <<<"$start_times" | cut -d' ' -f2 | median)
start_plain=$(grep '^plain' <<<"$start_times" | cut -d' ' -f2 | median)

# Unlock, in process: the benchmark is started with the tunable either way.
unlock_ms() {
    GLIBC_TUNABLES=$1 "$unlock_bench" --benchmark_filter=BM_UnlockComparison --benchmark_format=json 2>/dev/null \
        | python3 -c 'import json, sys; print(json.load(sys.stdin)["benchmarks"][0]["real_ms"])'
}
unlock_filled=() unlock_plain=()
for ((i = 0; i < unlock_rounds; i++)); do
    unlock_filled+=("$(unlock_ms "$filled")")
    unlock_plain+=("$(unlock_ms "$plain")")
done
unlock_filled_ms=$(printf '%s\n' "${unlock_filled[@]}" | median)
unlock_plain_ms=$(printf '%s\n' "${unlock_plain[@]}" | median)

echo "start-up to window, median of $start_runs: filled/plain = $(ratio "$start_filled" "$start_plain")"
echo "unlock of the real vault, median of $unlock_rounds: filled/plain = $(ratio "$unlock_filled_ms" "$unlock_plain_ms")"
