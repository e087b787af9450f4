#!/usr/bin/env bash
# Cross-compiles the 64-bit Kestrava.dll and kestrava.exe (and the Windows
# test program) into BUILD (default build-win64 beside the repository's
# build/): TinyXML from Debian's source package (the tree
# KESTRAVA_TINYXML_SOURCE_DIR names, or one fetched into BUILD), then the
# project's own CMakeLists with the x86-64 MinGW toolchain file.  Prints the
# DLL's path, then the tool's, one per line.  Incremental when run again.
# Arguments after BUILD go to cmake (the test adds -DKESTRAVA_WERROR=ON).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-win64}
shift $(( $# > 0 ? 1 : 0 ))
mkdir -p "$build"
build=$(cd "$build" && pwd)
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || { echo "build-x64: $tool missing (g++-mingw-w64-x86-64; run scripts/install-deps.sh)" >&2; exit 1; }
done
tinyxml=${KESTRAVA_TINYXML_SOURCE_DIR:-}
[ -n "$tinyxml" ] || tinyxml=$("$top/scripts/fetch-tinyxml.sh" "$build/tinyxml")
cmake -S "$top" -B "$build/tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/x86_64-w64-mingw32.cmake" \
  -DKESTRAVA_TINYXML_SOURCE_DIR="$tinyxml" "$@" >&2
cmake --build "$build/tree" -j2 >&2  # stdout carries only the paths below
echo "$build/tree/api/Kestrava.dll"
echo "$build/tree/cli/kestrava.exe"
