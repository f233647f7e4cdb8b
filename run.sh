#!/usr/bin/env bash
# Installs what is missing, builds a Release build of the programs (no tests, no benchmarks) and starts
# the application.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${BUILD_PACKAGES[@]}"

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVELLUMOR_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --parallel "$(nproc)"

if [[ -x build-release/App/vellumor ]]; then
    exec build-release/App/vellumor "$@"
fi
echo "Built:"
find build-release -maxdepth 2 -type f -executable -name 'vellumor*' -printf '  %p\n'
