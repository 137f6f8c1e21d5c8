#!/usr/bin/env bash
# Fails when a C++ source differs from what .clang-format makes of it.
# `cmake --build build --target format` fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    echo "clang-format is missing: bash scripts/install-deps.sh installs it" >&2
    exit 1
fi
bad=()
while IFS= read -r -d '' file; do
    clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done < <(git ls-files -z '*.cpp' '*.h')
if [ ${#bad[@]} -ne 0 ]; then
    printf 'not formatted: %s\n' "${bad[@]}" >&2
    echo "cmake --build build --target format formats them." >&2
    exit 1
fi
echo "Every source is formatted."
