#!/usr/bin/env bash
# Builds Kestrava for the browser and for npm into BUILD (default build-web
# beside the repository's build/): the library and the tool's formatting
# sources compiled to WebAssembly with Debian's Emscripten, the npm package
# (its tarball made with npm pack) and the page, a single self-contained
# index.html.  Installs the packages of scripts/deps/web.txt (and the TinyXML
# source set-up of xml.txt) when they are missing, as the set-up commands do.
# Prints the page's path, then the tarball's, one per line; everything else
# goes to standard error.  Incremental when run again.
#   web/build.sh [BUILD]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-web}
mkdir -p "$build"
build=$(cd "$build" && pwd)
case "$build/" in "$top/web/"*) echo "build-web: BUILD must lie outside web/, the sources" >&2; exit 2 ;; esac

if ! command -v emcc >/dev/null || ! command -v npm >/dev/null || [ ! -d /usr/share/nodejs/acorn ]; then
  "$top/scripts/install-deps.sh" web xml >&2
fi
# Emscripten's optimizer loads Debian's acorn, which this Node finds only here.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

tinyxml=${KESTRAVA_TINYXML_SOURCE_DIR:-}
[ -n "$tinyxml" ] || tinyxml=$("$top/scripts/fetch-tinyxml.sh" "$build/tinyxml")
emcmake cmake -S "$top/web" -B "$build/tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTRAVA_TINYXML_SOURCE_DIR="$tinyxml" -Wno-dev >&2
cmake --build "$build/tree" --target kestrava_wasm -j2 >&2  # stdout carries only the paths below

# The package and the page from the module (web/assemble.mjs).
node "$top/web/assemble.mjs" "$build/tree/kestrava_wasm.js" "$build/tree/kestrava_wasm.wasm" "$build" >&2
# Only this build's tarball is left in the folder: one of another version
# would be taken for it.
rm -f "$build"/kestrava-*.tgz
(cd "$build/npm" && npm pack --silent --pack-destination "$build" >/dev/null)
echo "$build/page/index.html"
version=$(node -p "require('$build/npm/package.json').version")
echo "$build/kestrava-$version.tgz"
