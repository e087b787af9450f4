#!/usr/bin/env bash
# Builds the 64-bit Kestrava.dll and kestrava.exe (build-x64.sh) and packs
# them with the public header, the DLL's export table (Kestrava.def, for an
# import library) and a short README into
# kestrava-<version>-win64.zip in BUILD (default build-win64); prints the
# zip's path.  The version is the header's KESTRAVA_VERSION.
#
# usage: package-x64.sh [BUILD]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-win64}
command -v zip >/dev/null || { echo "package-x64: zip missing (run scripts/install-deps.sh)" >&2; exit 1; }
paths=$("$top/windows/build-x64.sh" "$build")
build=$(cd "$build" && pwd)
dll=$(sed -n 1p <<<"$paths")
exe=$(sed -n 2p <<<"$paths")
version=$(sed -n 's/^#define KESTRAVA_VERSION "\(.*\)"$/\1/p' "$top/include/kestrava.h")
[ -n "$version" ] || { echo "package-x64: no KESTRAVA_VERSION in include/kestrava.h" >&2; exit 1; }

name=kestrava-$version-win64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage"
cp "$dll" "$exe" "$top/include/kestrava.h" "$stage/"
cp "$(dirname "$dll")/exports/Kestrava64.def" "$stage/Kestrava.def"
sed "s/@VERSION@/$version/" "$top/windows/README-win64.txt" >"$stage/README.txt"
# The same inputs give the same zip: fixed times, no Unix extra fields.
touch -d "@${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)}" "$stage" "$stage"/*
zip_path=$build/$name.zip
rm -f "$zip_path"
# Text files with CRLF line ends (-l), for Notepad before Windows 10 1809.
(cd "$build/package" && zip -q -X -l "$zip_path" "$name/README.txt" "$name/kestrava.h" "$name/Kestrava.def" &&
   zip -q -X "$zip_path" "$name/Kestrava.dll" "$name/kestrava.exe")
echo "$zip_path"
