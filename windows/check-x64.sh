#!/usr/bin/env bash
# Checks the 64-bit Windows binaries from their PE headers
# (x86_64-w64-mingw32-objdump -p):
#   - Kestrava.dll is an x86-64 (pei-x86-64) image whose export table holds
#     exactly the functions include/kestrava.h declares for 64-bit Windows,
#     undecorated (the list is read from the header by the cross compiler,
#     so the DLL and the header cannot drift apart);
#   - it and kestrava.exe, when given, import only DLLs that every Windows
#     has, so no MinGW runtime DLL must ship with them.
# Prints both tables on success.
#
# usage: check-x64.sh Kestrava.dll [kestrava.exe]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dll=${1:?usage: check-x64.sh Kestrava.dll [kestrava.exe]}
exe=${2:-}
prefix=x86_64-w64-mingw32
objdump=${OBJDUMP:-$prefix-objdump}
cc=${CC_WIN64:-$prefix-gcc-posix}
status=0

# System DLLs present on every 64-bit Windows.  SHELL32 gives the tool
# CommandLineToArgvW (its wide-character command line).
allowed='^(KERNEL32|msvcrt|USER32|ADVAPI32|SHELL32|ntdll)\.dll$'

check_image() {  # $1: file; sets $headers and $imports
  headers=$("$objdump" -p "$1")
  grep -q 'file format pei-x86-64' <<<"$headers" || {
    echo "check-x64: $1 is not a 64-bit (pei-x86-64) image" >&2; status=1; }
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  [ -n "$imports" ] || { echo "check-x64: $1: no import table found" >&2; status=1; }
  while read -r name; do
    [ -z "$name" ] && continue
    grep -Eiq "$allowed" <<<"$name" || {
      echo "check-x64: $1 imports $name, which is no system DLL" >&2; status=1; }
  done <<<"$imports"
}

# The functions the public header declares when compiled for 64-bit Windows.
aux=$(mktemp)
trap 'rm -f "$aux"' EXIT
"$cc" -fsyntax-only -aux-info "$aux" -x c "$top/include/kestrava.h"
want=$(grep -F "$top/include/kestrava.h:" "$aux" | sed -n 's/.*\*\/ extern .*[ *]\([A-Za-z_][A-Za-z0-9_]*\) (.*/\1/p' | sort -u)
[ -n "$want" ] || { echo "check-x64: read no declarations from include/kestrava.h" >&2; exit 1; }

check_image "$dll"
dll_imports=$imports
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
if [ "$exports" != "$want" ]; then
  echo "check-x64: export table of $dll is" >&2; echo "$exports" | sed 's/^/  /' >&2
  echo "check-x64: include/kestrava.h declares exactly" >&2; echo "$want" | sed 's/^/  /' >&2
  status=1
fi

if [ -n "$exe" ]; then
  check_image "$exe"
  exe_imports=$imports
fi

if [ $status -eq 0 ]; then
  echo "check-x64: $(basename "$dll") exports $(echo $exports)"
  echo "check-x64: $(basename "$dll") imports $(echo $dll_imports)"
  [ -z "$exe" ] || echo "check-x64: $(basename "$exe") imports $(echo $exe_imports)"
fi
exit $status
