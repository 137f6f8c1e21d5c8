#!/bin/bash
# movenna-batch --plan over 2000 small clips in nested folders (20 folders of
# 50 clips, each with a sub-folder of 50 more): the walk, the probes and the
# output names reserved, goal < 10 s. The plan must name every clip.
# usage: bench/bench_plan.sh [bin folder] [runs]
set -euo pipefail
. "$(dirname "$0")/lib.sh"

BIN=${1:-$(dirname "$0")/../build/bin}
RUNS=${2:-3}
BATCH="$BIN/movenna-batch"
[ -x "$BATCH" ] || { echo "no movenna-batch in $BIN" >&2; exit 1; }

WORK=$(mktemp -d /tmp/movenna-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

echo "making 2000 one-second clips..."
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=1 \
    -c:v libx264 -preset ultrafast "$WORK/one.mp4"
for d in $(seq 20); do
    mkdir -p "$WORK/src/folder $d/sub"
    for i in $(seq 50); do
        cp "$WORK/one.mp4" "$WORK/src/folder $d/clip $i.mp4"
        cp "$WORK/one.mp4" "$WORK/src/folder $d/sub/clip $i.mp4"
    done
done

: > "$WORK/times"
for run in $(seq "$RUNS"); do
    rm -rf "$WORK/out" "$WORK/data"
    mkdir -p "$WORK/out" "$WORK/data"
    start=$(now_ms)
    "$BATCH" --plan --dest "$WORK/out" --data-dir "$WORK/data" "$WORK/src" > "$WORK/plan" 2> /dev/null
    end=$(now_ms)
    lines=$(wc -l < "$WORK/plan")
    [ "$lines" -eq 2000 ] || { echo "run $run planned $lines clips, not 2000" >&2; exit 1; }
    echo $(( end - start )) >> "$WORK/times"
done
echo "plan of 2000 clips, median of $RUNS: $(median < "$WORK/times") ms (goal < 10000 ms)"
