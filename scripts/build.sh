#!/usr/bin/env bash
# Configures and builds the project into ${BUILD_DIR:-build} (Release), as a
# development build: warnings are errors.  Installs nothing on the machine:
# scripts/install-deps.sh does that (scripts/run-sample.sh and
# scripts/test.sh run it first).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} -DKESTRAVA_WERROR=ON "$@"
cmake --build "$build"
