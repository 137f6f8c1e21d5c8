#!/usr/bin/env bash
# Starts the built window once, as a user would; CI runs it after the tests.
#  1. `movenna --version`, offscreen, prints "movenna <version>" and exits 0.
#  2. Under Xvfb the window starts and shows itself (the tip of the day may
#     show over it); SIGTERM then closes it cleanly: exit status 0 within 30 s
#     of the signal, and settings.dat written beside the program.
# It runs copies of movenna, movenna-convert and movenna-player in a fresh
# temporary folder, with HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in there
# too: the window keeps its data files beside itself, and the build folder
# stays clean. Where the machine allows it (root), the window runs without
# network, as in CI, so its update check at start fails the same everywhere.
# Usage: bash scripts/smoke.sh [BIN_FOLDER]   (default build/bin)
set -euo pipefail

# The window's part, run inside the display: $1 the program, $2 its log.
if [ "${1:-}" = "--in-display" ]; then
  program=$2 log=$3
  "$program" >"$log" 2>&1 &
  pid=$!
  # Wait until the main window ("Movenna", instance "movenna") is on screen.
  shown=
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    id=$( (xwininfo -root -tree 2>/dev/null || true) | awk '/"Movenna": \("movenna" / { print $1; exit }')
    if [ -n "$id" ] && [[ $(xwininfo -id "$id" 2>/dev/null || true) == *"Map State: IsViewable"* ]]; then
      shown=1
      break
    fi
    sleep 0.1
  done
  # A moment for what start-up does after the window shows (tip, update check).
  [ -n "$shown" ] && sleep 2
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    echo "smoke.sh: the window ended before it was told to (exit status $status)" >&2
    exit 1
  fi
  if [ -z "$shown" ]; then
    echo "smoke.sh: the window did not show within 60 s" >&2
    kill -KILL "$pid"
    exit 1
  fi
  kill -TERM "$pid"
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "smoke.sh: the window did not end within 30 s of SIGTERM" >&2
    kill -KILL "$pid"
    exit 1
  fi
  status=0
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "smoke.sh: the window ended with exit status $status after SIGTERM, not 0" >&2
    exit 1
  fi
  exit 0
fi

cd "$(dirname "$0")/.."
bin=${1:-build/bin}
bash scripts/install-deps.sh
for p in movenna movenna-convert movenna-player; do
  if [ ! -x "$bin/$p" ]; then
    echo "smoke.sh: $bin/$p is missing: build first (bash scripts/build.sh)" >&2
    exit 1
  fi
done
version=$(sed -n 's/^project(Movenna VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

tmp=$(mktemp -d /tmp/movenna-smoke-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/home/.config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
cp "$bin/movenna" "$bin/movenna-convert" "$bin/movenna-player" "$tmp/bin/"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/runtime
unset DISPLAY WAYLAND_DISPLAY

status=0
said=$(QT_QPA_PLATFORM=offscreen "$tmp/bin/movenna" --version) || status=$?
if [ "$status" -ne 0 ] || [ "$said" != "movenna $version" ]; then
  echo "smoke.sh: movenna --version said \"$said\" with exit status $status; expected \"movenna $version\", 0" >&2
  exit 1
fi
echo "smoke.sh: movenna --version: $said"

nonet=() network="with the machine's network"
if unshare -n true 2>/dev/null; then nonet=(unshare -n) network="without network"; fi
status=0
"${nonet[@]}" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  bash "$(pwd)/scripts/smoke.sh" --in-display "$tmp/bin/movenna" "$tmp/window.log" || status=$?
if [ -s "$tmp/window.log" ]; then
  echo "smoke.sh: the window's output:"
  sed 's/^/  /' "$tmp/window.log"
fi
[ "$status" -eq 0 ] || exit 1
if [ ! -s "$tmp/bin/settings.dat" ]; then
  echo "smoke.sh: the window closed but wrote no settings.dat beside itself" >&2
  exit 1
fi
echo "smoke.sh: the window started, showed, and closed cleanly on SIGTERM ($network)"
