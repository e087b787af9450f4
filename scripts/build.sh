#!/usr/bin/env bash
# Configures and builds the project into ${BUILD_DIR:-build} (Release), as a
# development build: warnings are errors.  Installs nothing on the machine:
# scripts/install-deps.sh does that (scripts/run-sample.sh and
# scripts/test.sh run it first).
#
# usage: build.sh [--target TARGET]... [CMAKE_ARGUMENT...]
#   --target  build only TARGET (and what it needs), e.g. kestrava, the tool
#   the other arguments go to the configure step, e.g. -DKESTRAVA_BUILD_TESTS=OFF
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
targets=()
configure_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --target) targets+=(--target "${2:?build.sh: --target needs a target}"); shift 2 ;;
    *) configure_args+=("$1"); shift ;;
  esac
done
# Ninja for a new build folder; a folder configured before keeps its generator.
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$top" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DKESTRAVA_WERROR=ON \
  "${configure_args[@]}"
cmake --build "$build" "${targets[@]}"
