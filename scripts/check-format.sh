#!/usr/bin/env bash
# Fails when a C++ source differs from what .clang-format makes of it.
# `cmake --build build --target format` fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    echo "clang-format is missing: bash scripts/install-deps.sh installs it" >&2
    exit 1
fi
# One clang-format for every file: starting one per file took twenty times longer.
status=0
report=$(git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror 2>&1) || status=$?
if [ $status -ne 0 ]; then
    mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
    if [ ${#bad[@]} -ne 0 ]; then
        printf 'not formatted: %s\n' "${bad[@]}" >&2
        echo "cmake --build build --target format formats them." >&2
    else
        echo "clang-format failed:" >&2
        echo "$report" >&2
    fi
    exit 1
fi
echo "Every source is formatted."
