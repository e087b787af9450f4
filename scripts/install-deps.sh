#!/usr/bin/env bash
# Installs the Debian packages a use of the project needs; the set-up
# commands (scripts/run-sample.sh, scripts/test.sh, scripts/sanitize.sh,
# scripts/fuzz.sh) run it with the lists they need, building never does.
# Each use keeps its own list under scripts/deps/: NAME.txt (one package per
# line, '#' comments; PACKAGE@COMMAND only where COMMAND is missing) and, where apt needs set-up first, NAME.setup (source
# lines, a foreign architecture), so that set-up happens only for the lists
# asked for.
#
# usage: install-deps.sh [NAME...]     (default: every list)
#   base        compilers, CMake, Ninja, Python: the library and the tool
#   xml         TinyXML's source package, which every build compiles: deb-src
#               lines (xml.setup) and dpkg-dev
#   tests       what only the tests use: GoogleTest, the system's TinyXML,
#               pkg-config, GNU time
#   bench       Google Benchmark, for the benchmark programs
#   man         help2man, for the manual page kestrava(1)
#   import      python3-openpyxl: the tier-list importer reading workbooks
#   browser     chromium: the tool's HTML report rendered in a test
#   python      the Python package: python3-dev, setuptools, wheel, pip, venv
#   python-tests  its tests: pytest, pandas
#   postgres    the PostgreSQL extension: the server and PGXS
#   packaging   the Debian packages: debhelper, dh-python, lintian, help2man
#   hardening   clang, libFuzzer and the sanitizer runtimes
#   windows     MinGW-w64 and Wine for the 32-bit DLL's test (the i386
#               architecture, windows.setup)
#   windows64   MinGW-w64 x86-64, 64-bit Wine and zip for the 64-bit DLL,
#               kestrava.exe, their test and package
#   minimal-debian  debootstrap, to try the set-up commands on a minimal Debian
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    { echo "install-deps: installing packages needs root: run it as root, or install sudo" >&2; exit 1; }
  sudo="sudo"
fi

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
# PACKAGE@COMMAND: the package only where COMMAND is not there already (a
# program the machine has from elsewhere, which the package would conflict
# with).
missing=""
for entry in $pkgs; do
  p=${entry%%@*}
  if [ "$p" != "$entry" ] && command -v "${entry#*@}" >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  echo "install-deps: ${names[*]}: every package installed"
  exit 0
fi
echo "install-deps: ${names[*]}: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
