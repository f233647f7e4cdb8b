#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest:
# first the normal build, then an AddressSanitizer + UndefinedBehaviorSanitizer build
# of everything that runs without a display (core, CLI, server).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc)
status=0

scripts/check-format.sh || status=1

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build --parallel "$jobs"
(cd build && ctest --output-on-failure --parallel "$jobs" "$@") || status=1

if [[ "${VELLUMOR_SKIP_SANITIZE:-0}" != 1 ]]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELLUMOR_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
    cmake --build build-asan --parallel "$jobs"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS="suppressions=$PWD/../Tests/Support/lsan.supp" \
        ctest --output-on-failure --parallel "$jobs" -LE no-sanitize "$@") || status=1
fi
exit $status
