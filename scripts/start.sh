#!/usr/bin/env bash
# Installs what is missing, builds Movenna and starts it. Arguments are passed
# on (files and folders to add). Without a display, run it under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
if [ -x build/bin/movenna ]; then
  exec build/bin/movenna "$@"
fi
# build.sh keeps what build/ was configured with: a folder set up with
# -DMOVENNA_GUI=OFF builds the converters but not the window.
if grep -Eiq '^MOVENNA_GUI:BOOL=(OFF|0|NO|N|FALSE)$' build/CMakeCache.txt 2>/dev/null; then
  echo "start.sh: the window was not built: build/ is configured without it (MOVENNA_GUI=OFF)." >&2
  echo "Build it with: bash scripts/build.sh build -DMOVENNA_GUI=ON, then run this again." >&2
else
  echo "start.sh: the build did not make build/bin/movenna; see its output above." >&2
fi
exit 1
