#!/usr/bin/env bash
# Builds the Debian package vellumor_<version>_<arch>.deb from a Release build (build-release/, the
# folder run.sh uses) and prints its path. Install it with: sudo apt install ./<that path>
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/ensure-packages.sh "${BUILD_PACKAGES[@]}"

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVELLUMOR_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --parallel "$(nproc)"
(cd build-release && cpack -G DEB >/dev/null)
find "$PWD/build-release" -maxdepth 1 -name 'vellumor_*.deb' -newer build-release/CMakeCache.txt -print
