#!/usr/bin/env bash
# Importing a 10,000-entry KeePass 4 database (Argon2id 64 MiB x 10, ChaCha20), against
# `keepassxc-cli export` of the same file, in the same run. Both sides derive the key, decrypt and
# parse every entry; keepassxc-cli also starts its process and prints XML, which is its whole job here.
# Prints the two medians and their ratio (ours / keepassxc-cli); the target is at most 1.0.
#
#   Bench/import-vs-keepassxc.sh [path/to/ImportBench]
# Environment: VELLUMOR_IMPORT_BENCH_RUNS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

bench=${1:-build/Bench/ImportBench}
runs=${VELLUMOR_IMPORT_BENCH_RUNS:-3}
if [[ ! -x $bench ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build --target ImportBench --parallel 2
    bench=build/Bench/ImportBench
fi
command -v keepassxc-cli >/dev/null || { echo "keepassxc-cli is missing (Debian package keepassxc)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VELLUMOR_IMPORT_BENCH_FILE=$work/bench.kdbx

# The first repetition writes the database (outside the timed loop); keepassxc-cli then reads the same file.
ours_ms=$("$bench" --benchmark_format=json --benchmark_repetitions="$runs" 2>/dev/null |
    python3 -c 'import json,sys; d=json.load(sys.stdin)
print([b["real_time"] for b in d["benchmarks"] if b.get("aggregate_name")=="median"][0])')

times=()
for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    printf 'bench pass\n' | keepassxc-cli export -q "$VELLUMOR_IMPORT_BENCH_FILE" >/dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
done
theirs_ms=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")

python3 - "$ours_ms" "$theirs_ms" <<'PY'
import sys
ours, theirs = float(sys.argv[1]), float(sys.argv[2])
print(f"vellumor import (median): {ours:.0f} ms")
print(f"keepassxc-cli export (median): {theirs:.0f} ms")
print(f"ratio: {ours / theirs:.2f} (target <= 1.0)")
PY
