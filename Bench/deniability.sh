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
# Unlock times are measured by the program itself (the manager's unlock with each password in turn, at the real
# iteration count, on one installation), and each history draws its two figures from those samples.
#   Bench/deniability.sh [BUILD_DIR] [HISTORIES]
set -eu
build=${1:-build}
histories=${2:-300}
observer="$build/Bench/Deniability/vellumor-deniability"
[ -x "$observer" ] || { echo "build $observer first (cmake --build $build --target vellumor-deniability)" >&2; exit 1; }
set -- --histories "$histories"

"$observer" "$@"
echo
"$observer" "$@" --reference
