#!/usr/bin/env bash
# Whole-process start-up cost of `vellumor-cli generate`: no vault, no key derivation, no network,
# no event loop. Passes when the mean wall time of one run is under the limit (30 ms).
#
#   Bench/cli-startup.sh [path/to/vellumor-cli]
#
# Without a path it uses build/Cli/vellumor-cli, building it first when missing. hyperfine (from
# Debian) gives a second opinion when it can be installed; the pass/fail figure comes from a loop
# timed with bash's own clock, so no extra process is counted.
# Environment: VELLUMOR_CLI_STARTUP_RUNS (default 300), VELLUMOR_CLI_STARTUP_LIMIT_MS (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/Cli/vellumor-cli}
runs=${VELLUMOR_CLI_STARTUP_RUNS:-300}
limit_ms=${VELLUMOR_CLI_STARTUP_LIMIT_MS:-30}
warmup=20

if [[ ! -x $cli ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build --target vellumor-cli --parallel 2
    cli=build/Cli/vellumor-cli
fi

# A home of its own: generate must not touch any vault folder, and it must not matter whether one exists.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config

scripts/ensure-packages.sh hyperfine >/dev/null 2>&1 || echo "hyperfine could not be installed; loop only" >&2
if command -v hyperfine >/dev/null; then
    hyperfine --shell=none --warmup "$warmup" --runs "$runs" "$cli generate"
fi

now_us() {
    local t=$EPOCHREALTIME
    echo $((10#${t/./}))
}

for ((i = 0; i < warmup; i++)); do "$cli" generate >/dev/null; done
times=()
for ((i = 0; i < runs; i++)); do
    start=$(now_us)
    "$cli" generate >/dev/null
    end=$(now_us)
    times+=($((end - start)))
done

mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -n)
sum=0
for t in "${times[@]}"; do sum=$((sum + t)); done
mean=$((sum / runs))
median=${sorted[runs / 2]}
p95=${sorted[runs * 95 / 100]}
max=${sorted[runs - 1]}
limit_us=$((limit_ms * 1000))

ms() { printf '%d.%02d ms' $(($1 / 1000)) $((($1 % 1000) / 10)); }
echo "vellumor-cli generate, $runs runs: mean $(ms $mean), median $(ms $median), p95 $(ms $p95), max $(ms $max)"
echo "mean / limit = $(ms $mean) / ${limit_ms} ms = $((mean * 100 / limit_us))%"
if ((mean < limit_us)); then
    echo "PASS: start-up under ${limit_ms} ms"
else
    echo "FAIL: start-up of $(ms $mean) is not under ${limit_ms} ms" >&2
    exit 1
fi
