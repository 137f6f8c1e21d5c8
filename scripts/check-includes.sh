#!/usr/bin/env bash
# Fails when two tracked paths differ only by letter case (a clone on a
# case-insensitive file system would lose one), or when a source includes a
# header of a layer above its own. The layers,
# lowest first: util; net and converter; jobs; settings; then the front ends
# (the widgets of ui/, the window in app/, the programs in tools/).
# Core folders hold no Qt. The build holds the same rules (each folder is a
# library that sees only the headers of what it links); this script says
# which line broke them, before anything is compiled.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each folder may include besides the standard library and system headers.
declare -A allowed=(
    [util]="util"
    [net]="util net"
    [converter]="util converter"
    [jobs]="util net converter jobs"
    [settings]="util net converter jobs settings"
    [ui]="util ui"
    [app]="util net converter jobs settings ui app"
    [tools/convert]="util converter tools/convert"
    [tools/batch]="util net converter jobs settings tools/batch"
    [tools/player]="util ui tools/player"
)
failed=0
clashes=$(git ls-files | sort -f | uniq -di)
if [ -n "$clashes" ]; then
    echo "paths that differ only by letter case from another:" $clashes
    failed=1
fi

for folder in "${!allowed[@]}"; do
    while IFS= read -r -d '' file; do
        layers="${allowed[$folder]}"
        core=1
        case $folder in ui | app | tools/*) core=0 ;; esac
        while IFS=: read -r line include; do
            if [[ $include =~ ^#include\ \"([^\"]+)\" ]]; then
                header=${BASH_REMATCH[1]}
                ok=0
                for layer in $layers; do
                    [[ $header == "$layer"/* ]] && ok=1
                done
                if [ $ok -eq 0 ]; then
                    echo "$file:$line: includes \"$header\", outside what $folder/ may use ($layers)"
                    failed=1
                fi
            elif [ $core -eq 1 ] && [[ $include =~ ^#include\ \<Q ]]; then
                echo "$file:$line: the core includes Qt: $include"
                failed=1
            fi
        done < <(grep -n '^#include' "$file" || true)
    done < <(find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
done

if [ $failed -ne 0 ]; then
    echo "See the layers and names in CONTRIBUTING.md." >&2
    exit 1
fi
echo "No names that differ only by case; includes run one way."
