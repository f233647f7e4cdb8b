#!/bin/sh
# Can an outsider tell the real vault from the decoy? Runs vellumor-deniability (Bench/Deniability/), which
# builds simulated histories of one installation through the real VaultManager (setup, edits, syncs and unlocks
# over weeks; a third end with the decoy opened under duress) and tries simple rules on what an outsider sees:
# file sizes, file modification times, server revisions and update times per slot, unlock times. It prints each
# rule's accuracy and the best one (a rule or its negation); 0.5 is a coin toss.
#
# The reference figure is the same program with --reference, which simulates the build before size classes and
# links: the vaults are not linked, a write leaves the other vault's file and sync state as they were (that
# build wrote only the open vault), and file sizes are those of unpadded payloads.
#
# Unlock times are modelled from medians measured by UnlockBench in the same build (real and decoy unlock, in
# milliseconds) with a relative spread per unlock; pass them to skip the measurement:
#   Bench/deniability.sh [BUILD_DIR] [HISTORIES] [REAL_MS,DECOY_MS]
set -eu
build=${1:-build}
histories=${2:-300}
medians=${3:-}
observer="$build/Bench/Deniability/vellumor-deniability"
[ -x "$observer" ] || { echo "build $observer first (cmake --build $build --target vellumor-deniability)" >&2; exit 1; }

if [ -z "$medians" ] && [ -x "$build/Bench/UnlockBench" ]; then
    # BM_UnlockComparison reports the medians of the three kinds of unlock as counters.
    report=$("$build/Bench/UnlockBench" --benchmark_filter=BM_UnlockComparison --benchmark_format=json 2>/dev/null || true)
    medians=$(printf '%s' "$report" | python3 -c '
import json, sys
try:
    run = json.load(sys.stdin)["benchmarks"][0]
    print("%s,%s" % (run["real_ms"], run["decoy_ms"]))
except Exception:
    pass')
fi
set -- --histories "$histories"
[ -n "$medians" ] && set -- "$@" --unlock-medians "$medians" && echo "unlock medians (real,decoy ms): $medians"

"$observer" "$@"
echo
"$observer" "$@" --reference
