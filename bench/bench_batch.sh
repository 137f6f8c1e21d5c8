#!/bin/bash
# Large batches through movenna-batch (see bench/README.md):
#  1. 2000 small clips in nested folders found and probed (walk -> probe-list
#     runs), goal < 10 s; per file against one ffprobe call per file
#  2. time from the start of movenna-batch until the first conversion starts,
#     goal < 0.5 s
#  3. mixed real clips with --jobs 2 against `xargs -P2` of the same ffmpeg
#     commands (goal <= 1.02) and against one after another; ffmpeg's own
#     threads against -threads 1 per job
#  4. peak memory of movenna-batch over STUBS stub files with the fake
#     converter, all refused by the probe and all converted, goal < 200 MB
# usage: bench/bench_batch.sh [bin folder] [runs] [stubs] [stubs converted]
# (the fake converter starts a process per conversion: on a slow machine
# convert fewer stubs than are probed)
set -uo pipefail  # a failed run still prints its time; the outputs tell
. "$(dirname "$0")/lib.sh"

BIN=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
RUNS=${2:-3}
STUBS=${3:-100000}
CONVERTED=${4:-$STUBS}
CONVERT="$BIN/movenna-convert"
BATCH="$BIN/movenna-batch"
for p in "$CONVERT" "$BATCH" "$BIN/bench_prober" "$BIN/fake-convert"; do
    [ -x "$p" ] || { echo "no $p (build with -DMOVENNA_BENCH=ON)" >&2; exit 1; }
done
WORK=$(mktemp -d /tmp/movenna-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/data" "$WORK/out"

echo "1. 2000 small clips in nested folders"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 \
    -f lavfi -i sine=duration=1 -c:v libx264 -preset veryfast -c:a aac -shortest "$WORK/tiny.mp4"
for d in $(seq 0 19); do
    mkdir -p "$WORK/clips/d$d/sub"
    for f in $(seq 0 49); do
        cp "$WORK/tiny.mp4" "$WORK/clips/d$d/c$f.mp4"
        cp "$WORK/tiny.mp4" "$WORK/clips/d$d/sub/s$f.mp4"
    done
done
"$BIN/bench_prober" "$CONVERT" "$WORK/clips" "$RUNS"
# ffprobe on a sample: one call per file loads its libraries every time.
SAMPLE=100
start=$(now_ms)
find "$WORK/clips" -type f | sed -n "1,${SAMPLE}p" | while read -r f; do
    ffprobe -v error -show_entries format=duration -of csv=p=0 "$f" > /dev/null
done
end=$(now_ms)
echo "ffprobe, one call per file: $(awk -v t=$((end - start)) -v n=$SAMPLE \
    'BEGIN { printf "%.2f ms per file, %.1f s for 2000", t / n, t / n * 2 }')"

echo "2. time until the first conversion starts"
# The converter's stand-in notes when a conversion starts, then converts.
cat > "$WORK/timed-convert" <<SCRIPT
#!/bin/sh
case "\$1" in --probe-list) ;; *) date +%s%N >> "$WORK/first" ;; esac
exec "$CONVERT" "\$@"
SCRIPT
chmod +x "$WORK/timed-convert"
first_start() {
    rm -f "$WORK/first" "$WORK"/out/*
    local start
    start=$(date +%s%N)
    "$BATCH" --data-dir "$WORK/data" --converter "$WORK/timed-convert" --profile 500 \
        --dest "$WORK/out" "$WORK/clips" > /dev/null 2>&1 &
    local pid=$!
    while [ ! -s "$WORK/first" ] && kill -0 $pid 2> /dev/null; do sleep 0.01; done
    kill -INT $pid 2> /dev/null || true
    wait $pid 2> /dev/null || true
    echo $(( ($(head -n 1 "$WORK/first") - start) / 1000000 ))
}
: > "$WORK/first_ms"
for i in $(seq "$RUNS"); do first_start >> "$WORK/first_ms"; done
echo "first conversion started after (ms): $(tr '\n' ' ' < "$WORK/first_ms")," \
     "median $(median < "$WORK/first_ms") (goal < 500)"

echo "3. mixed clips, two at a time"
M="$WORK/mixed"
mkdir -p "$M"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=20 \
    -f lavfi -i sine=duration=20 -c:v mpeg2video -b:v 6000k -c:a mp2 -shortest "$M/camera.mpg"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=15:duration=20 \
    -c:v libvpx -b:v 1000k -deadline realtime "$M/screen.webm"
for i in 1 2 3; do
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc=size=640x360:rate=30:duration=$((8 * i))" \
        -f lavfi -i "sine=frequency=$((300 * i)):duration=$((8 * i))" -c:v libx264 -preset veryfast \
        -c:a aac -shortest "$M/phone $i.mp4"
done
ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=60 -c:a libmp3lame "$M/song.mp3"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=40 "$M/voice.wav"
# Profile 500's line for each file, as movenna-batch --jobs 2 has its
# converter run it (with two at a time, each ffmpeg gets the cores left per
# conversion: -brthreads), in the order it finds them (the folder's own
# order, as find gives it): with two at a time the order changes when the
# last one ends, so both sides run the same jobs in the same order.
THREADS=$(( $(nproc) / 2 )); [ "$THREADS" -ge 1 ] || THREADS=1
: > "$WORK/commands"
: > "$WORK/commands_own"
n=0
find "$M" -maxdepth 1 -type f > "$WORK/order"
while IFS= read -r f; do
    n=$((n + 1))
    line=(-y -i "$f" -vcodec mpeg4 -acodec libfaac -s 320x240 -r 20000/1001
          -b 1500kb -ab 128.0kb -ac 2 -ar 44100 -vol 256 "$WORK/out/direct$n.mp4")
    "$CONVERT" --dry-run -brthreads "$THREADS" "${line[@]}" | sed "s|\\.part'\$|'|" >> "$WORK/commands"
    "$CONVERT" --dry-run "${line[@]}" | sed "s|\\.part'\$|'|" >> "$WORK/commands_own"
done < "$WORK/order"
batch2() {
    rm -f "$WORK"/out/*
    time_ms "$BATCH" --data-dir "$WORK/data" --profile 500 --jobs 2 --dest "$WORK/out" "$M"
}
# -d '\n': one command a line, its own quotes left to sh (xargs would strip them
# and split names with blanks, so some files would not be converted at all).
xargs2() { rm -f "$WORK"/out/*; time_ms xargs -d '\n' -P2 -I{} sh -c {} < "$WORK/commands"; }
xargs2own() { rm -f "$WORK"/out/*; time_ms xargs -d '\n' -P2 -I{} sh -c {} < "$WORK/commands_own"; }
serial() { rm -f "$WORK"/out/*; time_ms xargs -d '\n' -P1 -I{} sh -c {} < "$WORK/commands_own"; }
alternate "$RUNS" batch2 "$WORK/batch2" xargs2 "$WORK/xargs2"
echo "movenna-batch --jobs 2 against xargs -P2 of its ffmpeg commands: median ratio of pairs" \
     "$(pair_ratio "$WORK/batch2" "$WORK/xargs2") (goal <= 1.02);" \
     "ms $(tr '\n' ' ' < "$WORK/batch2")/ $(tr '\n' ' ' < "$WORK/xargs2")"
alternate "$RUNS" xargs2 "$WORK/xargs2b" serial "$WORK/serial"
echo "xargs -P2 of those commands against one after another with ffmpeg's own threads:" \
     "median ratio of pairs" \
     "$(pair_ratio "$WORK/xargs2b" "$WORK/serial")"
alternate "$RUNS" xargs2own "$WORK/xargs2own" xargs2 "$WORK/xargs2c"
echo "two at a time, ffmpeg's own thread counts against $THREADS thread(s) each:" \
     "median ratio of pairs $(pair_ratio "$WORK/xargs2own" "$WORK/xargs2c")" \
     "(above 1: the fixed count is faster)"

echo "4. peak memory over $STUBS stub files (fake converter)"
mkdir -p "$WORK/stubs"
(cd "$WORK/stubs" && for d in $(seq 0 $((STUBS / 1000 - 1))); do
    mkdir -p "folder $d"
    for f in $(seq 0 999); do echo stub > "folder $d/clip $f.avi"; done
done)
rss() { /usr/bin/time -f %M "$@" > /dev/null 2> "$WORK/time.txt" || true; tail -n 1 "$WORK/time.txt"; }
refused=$(FAKE_CONVERT_PROBE_SCRIPT=exit:-20 rss "$BATCH" --data-dir "$WORK/data" \
    --converter "$BIN/fake-convert" --dest "$WORK/out" "$WORK/stubs")
echo "all refused by the probe: peak RSS $((refused / 1024)) MB (goal < 200)"
rm -f "$WORK"/out/*
start=$(now_ms)
folders=()
for d in $(seq 0 $((CONVERTED / 1000 - 1))); do folders+=("$WORK/stubs/folder $d"); done
converted=$(rss "$BATCH" --data-dir "$WORK/data" --converter "$BIN/fake-convert" --jobs 4 \
    --dest "$WORK/out" "${folders[@]}")
echo "$CONVERTED converted: peak RSS $((converted / 1024)) MB (goal < 200), $(( ($(now_ms) - start) / 1000 )) s"
