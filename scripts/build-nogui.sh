#!/usr/bin/env bash
# Builds Movenna without the Qt programs (-DMOVENNA_GUI=OFF), warnings as
# errors, into build-nogui/ (or the folder given as $1), then runs the core's
# tests there (ctest -L core): the core, the converter and movenna-batch must
# build and work on a machine without Qt. CI runs it after the other tests.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-nogui}
bash scripts/install-deps.sh
bash scripts/build.sh "$dir" -DMOVENNA_GUI=OFF -DMOVENNA_WERROR=ON -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" -L core
