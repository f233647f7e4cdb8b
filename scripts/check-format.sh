#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the repository's .clang-format makes of it.
# Pinned to one clang-format release: layouts drift between releases, and a check that flips with
# the tool's version would fail on one machine and pass on another.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format-14}
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t sources < <(find App Bench Cli Core Server Tests Texts -name '*.cpp' -o -name '*.h')
fi
if ! "$formatter" --dry-run --Werror "${sources[@]}"; then
    echo "Files above are not formatted; run: $formatter -i <file>" >&2
    exit 1
fi
