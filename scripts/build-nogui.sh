#!/usr/bin/env bash
# Builds Movenna without the Qt programs (-DMOVENNA_GUI=OFF), with the
# benchmarks, warnings as errors, into build-nogui/ (or the folder given
# last), then runs the core's tests there (ctest -L core): the core, the
# converter and movenna-batch must build and work on a machine without Qt.
# With --no-tests (CI, which has run those tests already): builds the
# programs and the benchmarks only.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-nogui tests=ON
for arg in "$@"; do
  case $arg in
    --no-tests) tests=OFF ;;
    -*)
      echo "usage: bash scripts/build-nogui.sh [--no-tests] [FOLDER]" >&2
      exit 2
      ;;
    *) dir=$arg ;;
  esac
done
bash scripts/install-deps.sh
bash scripts/build.sh "$dir" -DMOVENNA_GUI=OFF -DMOVENNA_BENCH=ON -DMOVENNA_TESTS=$tests -DMOVENNA_WERROR=ON \
  -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS
[ "$tests" = OFF ] && exit 0
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" -L core
