#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; the set-up
# commands (scripts/run-sample.sh, scripts/test.sh, scripts/sanitize.sh,
# scripts/fuzz.sh) run it, building never does.  Each feature keeps its own
# list under scripts/deps/: NAME.txt (one package per line, '#' comments) and,
# where apt needs set-up first, NAME.setup (source lines, a foreign
# architecture), so that set-up happens only for the features asked for.
#
# usage: install-deps.sh [NAME...]     (default: every list)
#   base       compilers, CMake, Ninja, Python, GoogleTest, Google Benchmark
#   xml        TinyXML's source package, which every build compiles: deb-src
#              lines (xml.setup) and dpkg-dev
#   tests      what only the tests use: the system's TinyXML, pkg-config
#   hardening  clang, libFuzzer and the sanitizer runtimes
#   windows    MinGW-w64 and Wine for the 32-bit DLL's test (the i386
#              architecture, windows.setup)
#   windows64  MinGW-w64 x86-64, 64-bit Wine and zip for the 64-bit DLL,
#              kestrava.exe, their test and package
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for list in "$here"/deps/*.txt; do
    names+=("$(basename "$list" .txt)")
  done
fi
for name in "${names[@]}"; do
  [ -f "$here/deps/$name.txt" ] || { echo "install-deps: no package list scripts/deps/$name.txt" >&2; exit 2; }
done

for name in "${names[@]}"; do
  if [ -e "$here/deps/$name.setup" ]; then
    $sudo bash "$here/deps/$name.setup"
  fi
done

pkgs=$(for name in "${names[@]}"; do cat "$here/deps/$name.txt"; done |
       sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  $sudo apt-get install -y -q --no-install-recommends $missing
fi
