#!/usr/bin/env bash
# Installs what is missing, builds Movenna and runs every test.
# With --sanitize: our own code's tests (labels core and gui) again under
# AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/; the
# end-to-end tests (label e2e) mostly wait for ffmpeg and run only in the
# plain build. With --build-only: builds and runs nothing (CI starts the
# window once before it runs the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize= build_only=
for arg in "$@"; do
  case $arg in
    --sanitize) sanitize=1 ;;
    --build-only) build_only=1 ;;
    *)
      echo "usage: bash scripts/test.sh [--sanitize] [--build-only]" >&2
      exit 2
      ;;
  esac
done
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
if [ -n "$sanitize" ]; then
  bash scripts/build.sh build-sanitize -DMOVENNA_SANITIZE=ON -DMOVENNA_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
  [ -n "$build_only" ] && exit 0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" -L core
  # Qt, GStreamer and PulseAudio keep some memory to the end on purpose:
  # the window's tests are checked for memory errors, not for leaks.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" -L gui
else
  bash scripts/build.sh build -DMOVENNA_WERROR=ON -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS
  [ -n "$build_only" ] && exit 0
  ctest --test-dir build --output-on-failure -j"$(nproc)"
fi
