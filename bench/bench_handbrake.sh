#!/bin/bash
# The H.264 and H.265 profiles at their defaults against HandBrakeCLI's
# presets on a 20 s 1080p 30 fps clip:
#   profile 600 (MP4 H.264) against "Fast 1080p30"
#   profile 610 (MP4 H.265) against "H.265 MKV 1080p30"
# Goal for each pair: SSIM at least HandBrake's, file no bigger, wall time no
# longer. Runs alternate between the two sides; the time is the median ratio
# of back-to-back pairs, because the machine's speed drifts over a bench.
# SSIM is ffmpeg's ssim filter against the source (scaled if sizes differ).
#
# usage: bench/bench_handbrake.sh [bin folder] [pairs]
# MOVENNA_HB_FFMPEG_ONLY=1 runs the ffmpeg line the profiles stand for instead
# of movenna-batch; MOVENNA_HB_X264 / MOVENNA_HB_X265 then replace the
# encoder options (to try other defaults). MOVENNA_HB_WORK is the work folder
# (default /tmp/movenna-bench-handbrake); the source clip is kept there and
# reused, the outputs are replaced on each run. MOVENNA_HB_ONLY=600 or 610
# runs one pair only (HandBrake's H.265 preset alone takes minutes a run).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

BIN=${1:-$(dirname "$0")/../build/bin}
PAIRS=${2:-3}
BATCH="$BIN/movenna-batch"
FFMPEG_ONLY=${MOVENNA_HB_FFMPEG_ONLY:-0}
read -ra X264 <<< "${MOVENNA_HB_X264:--crf 23 -preset fast}"
read -ra X265 <<< "${MOVENNA_HB_X265:--crf 24 -preset fast}"
WORK=${MOVENNA_HB_WORK:-/tmp/movenna-bench-handbrake}

command -v HandBrakeCLI > /dev/null || { echo "no HandBrakeCLI (Debian: handbrake-cli)" >&2; exit 1; }
if [ "$FFMPEG_ONLY" != 1 ] && [ ! -x "$BATCH" ]; then
    echo "no movenna-batch in $BIN (MOVENNA_HB_FFMPEG_ONLY=1 runs the ffmpeg line instead)" >&2
    exit 1
fi
mkdir -p "$WORK"
SRC="$WORK/source-1080p30.mp4"

# The source: a panning, slowly swaying view over a Mandelbrot still
# (smooth gradients beside fine detail, so neither side gets an easy
# picture), light film grain that changes every frame, a scrolling caption in
# a half-transparent box and a running clock; the sound is two drifting tones
# per channel over pink noise. Made once, in a high quality, and kept: 20 s
# take minutes to render.
make_source() {
    local still="$WORK/still.png" font=/usr/share/fonts/truetype/dejavu
    echo "making the 20 s 1920x1080 30 fps source clip (once)..."
    ffmpeg -hide_banner -loglevel error -y -f lavfi \
        -i "mandelbrot=size=3200x1800:start_x=-0.743643887037151:start_y=0.131825904205330:start_scale=0.02:maxiter=1500:outer=normalized_iteration_count:inner=period" \
        -frames:v 1 "$still"
    ffmpeg -hide_banner -loglevel error -y -loop 1 -framerate 30 -i "$still" \
        -f lavfi -i "aevalsrc=0.25*sin(2*PI*(220+110*floor(mod(t\,4)))*t)+0.15*sin(2*PI*330*t+3*sin(2*PI*0.5*t))|0.25*sin(2*PI*(277+55*floor(mod(t\,3)))*t)+0.1*sin(2*PI*660*t):s=48000:d=20" \
        -f lavfi -i "anoisesrc=color=pink:amplitude=0.08:sample_rate=48000:duration=20" \
        -filter_complex "[0:v]crop=2400:1350:x='780*(1-cos(PI*t/20))/2+20*sin(2*PI*t*0.7)':y='400*(1-cos(PI*t/10))/2+12*sin(2*PI*t*1.3)',scale=1920:1080:flags=bicubic,eq=brightness=0.05:saturation=0.9,noise=alls=2:allf=t,drawtext=fontfile=$font/DejaVuSans-Bold.ttf:text='Movenna test clip - a moving line of text over a panning fractal':fontsize=56:fontcolor=white:box=1:boxcolor=black@0.4:x=w-mod(t*240\,w+tw):y=h-140,drawtext=fontfile=$font/DejaVuSansMono.ttf:text='%{pts\:hms}':fontsize=40:fontcolor=yellow:x=60:y=60,format=yuv420p[v];[1:a]pan=stereo|c0=c0|c1=c1[t];[t][2:a]amix=inputs=2:normalize=0[a]" \
        -map '[v]' -map '[a]' -t 20 -r 30 -c:v libx264 -crf 16 -preset ultrafast -pix_fmt yuv420p \
        -c:a aac -b:a 256k "$WORK/source.part.mp4"
    mv "$WORK/source.part.mp4" "$SRC"
    rm -f "$still"
}
[ -s "$SRC" ] || make_source

# SSIM (the "All" figure) of a file against the source.
ssim_of() {
    ffmpeg -hide_banner -nostats -i "$1" -i "$SRC" -lavfi \
        "[0:v]scale=1920:1080,format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]ssim" -f null - 2>&1 |
        grep -o 'All:[0-9.]*' | cut -d: -f2
}

# Our side: movenna-batch with the profile's defaults, or the ffmpeg line
# those defaults stand for. Each run starts from an empty output folder.
ours_run() {
    local id=$1 out="$WORK/out-$1"
    rm -rf "$out"
    mkdir -p "$out" "$WORK/data"
    if [ "$FFMPEG_ONLY" = 1 ]; then
        local video=(-c:v libx264 "${X264[@]}")
        [ "$id" = 610 ] && video=(-c:v libx265 "${X265[@]}" -tag:v hvc1)
        ffmpeg -hide_banner -loglevel error -nostdin -y -i "$SRC" -map 0:v:0 -map '0:a:0?' \
            "${video[@]}" -pix_fmt yuv420p -c:a aac -b:a 160k -ar 48000 -ac 2 \
            -movflags +faststart "$out/source-1080p30.mp4" > "$WORK/ours-$id.log" 2>&1
    else
        "$BATCH" --data-dir "$WORK/data" --profile "$id" --dest "$out" "$SRC" \
            > "$WORK/ours-$id.log" 2>&1
    fi
}
ours_file() { find "$WORK/out-$1" -type f -size +0 | head -n 1; }

theirs_run() {
    local preset=$1 file=$2
    rm -f "$file"
    HandBrakeCLI -i "$SRC" -Z "$preset" -o "$file" > "$file.log" 2>&1
}

# compare ID PRESET HANDBRAKE_FILE
compare() {
    local id=$1 preset=$2 hb_file=$3 mine
    ours() {
        local start end
        start=$(now_ms)
        ours_run "$id" || { echo "profile $id failed, see $WORK/ours-$id.log" >&2; exit 1; }
        end=$(now_ms)
        echo $(( end - start ))
    }
    hb() {
        local start end
        start=$(now_ms)
        theirs_run "$preset" "$hb_file" || { echo "HandBrakeCLI failed, see $hb_file.log" >&2; exit 1; }
        end=$(now_ms)
        echo $(( end - start ))
    }
    alternate "$PAIRS" ours "$WORK/time-ours-$id" hb "$WORK/time-hb-$id"
    mine=$(ours_file "$id")
    [ -n "$mine" ] || { echo "profile $id made no file, see $WORK/ours-$id.log" >&2; exit 1; }
    [ -s "$hb_file" ] || { echo "HandBrakeCLI made no file, see $hb_file.log" >&2; exit 1; }
    local s_ours s_hb z_ours z_hb
    s_ours=$(ssim_of "$mine")
    s_hb=$(ssim_of "$hb_file")
    z_ours=$(stat -c %s "$mine")
    z_hb=$(stat -c %s "$hb_file")
    echo "profile $id against \"$preset\", $PAIRS pairs:"
    echo "  SSIM  ours $s_ours, HandBrake $s_hb (goal: ours >= HandBrake)"
    echo "  size  ours $z_ours, HandBrake $z_hb bytes, ratio" \
         "$(awk -v a="$z_ours" -v b="$z_hb" 'BEGIN { printf "%.3f", a / b }') (goal <= 1)"
    echo "  time  median ours $(median < "$WORK/time-ours-$id") ms," \
         "HandBrake $(median < "$WORK/time-hb-$id") ms," \
         "median ratio of pairs $(pair_ratio "$WORK/time-ours-$id" "$WORK/time-hb-$id") (goal <= 1)"
    echo "  runs (ms), ours:      $(tr '\n' ' ' < "$WORK/time-ours-$id")"
    echo "  runs (ms), HandBrake: $(tr '\n' ' ' < "$WORK/time-hb-$id")"
}

if [ "$FFMPEG_ONLY" = 1 ]; then
    echo "ffmpeg lines instead of movenna-batch: x264 ${X264[*]}; x265 ${X265[*]}"
fi
ONLY=${MOVENNA_HB_ONLY:-}
[ "$ONLY" = 610 ] || compare 600 "Fast 1080p30" "$WORK/handbrake-fast-1080p30.mp4"
[ "$ONLY" = 600 ] || compare 610 "H.265 MKV 1080p30" "$WORK/handbrake-h265-mkv-1080p30.mkv"
