#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as other projects do:
#   - a C program built through pkg-config, against libKestrava.so, against
#     libKestrava.a (with the Libs.private libraries) and fully static;
#   - the same program built by a CMake project through find_package
#     (Kestrava::Kestrava and Kestrava::Kestrava_static);
#   - the installed kestrava tool, run from the prefix with no library path;
#   - the source tree built as a subproject with add_subdirectory, which must
#     build no tests and add no flags to its parent (tests/install/subproject).
# Every consumer also opens a tier set from a pack that tests/packs/make_packs.py
# generates, and groups with it.  Every consumer must print the same lines.
#
# usage: test_install.sh BUILD_DIR SOURCE_DIR WORK_DIR
# environment: CMAKE, GENERATOR, CC, CXX, CFLAGS, CXXFLAGS, LDFLAGS (the build's
# compilers and flags, so a sanitizer build links its consumers alike),
# PYTHON, TINYXML_DIR (the TinyXML source the build compiled).
set -euo pipefail
build=${1:?usage: test_install.sh BUILD_DIR SOURCE_DIR WORK_DIR}
src=${2:?}
work=${3:?}
here=$src/tests/install
records=$src/samples/records.txt
CFLAGS=${CFLAGS:-} CXXFLAGS=${CXXFLAGS:-} LDFLAGS=${LDFLAGS:-}

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$CMAKE" --install "$build" --prefix "$prefix" >/dev/null
echo "== find $prefix"
find "$prefix" | sort

pcfile=$(find "$prefix" -name kestrava.pc)
[ -n "$pcfile" ] || fail "no kestrava.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pcfile")
libdir=$(pkg-config --variable=libdir kestrava)
[ "$(pkg-config --modversion kestrava)" = "$(sed -n 's/^#define KESTRAVA_VERSION "\(.*\)"/\1/p' "$src/include/kestrava.h")" ] ||
  fail "kestrava.pc's version is not KESTRAVA_VERSION"

# The shared library under its SONAME, with both links.
soname=$(readelf -d "$libdir/libKestrava.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
echo "== libKestrava.so -> $(readlink "$libdir/libKestrava.so") -> $(readlink "$libdir/$soname"); SONAME $soname"
[ "$soname" = "libKestrava.so.$(pkg-config --modversion kestrava | cut -d. -f1)" ] || fail "SONAME $soname"

# A synthetic pack (no payer data), made with the importer.
"$PYTHON" "$src/tests/packs/make_packs.py" "$work/packs" || fail "no tier-list pack could be made"
pack=$work/packs/icd10.pack

outputs=()
run() {  # label, program: runs it on the first sample record and the pack, keeps its lines
  local label=$1 program=$2 line
  line=$(env -u LD_LIBRARY_PATH "$program" "$records" "$pack") || { status=$?; echo "$line"; fail "$label: exit status $status"; }
  printf '%-34s %s\n' "$label:" "${line//$'\n'/ / }"
  outputs+=("$line")
}
static_only() {  # a program linked with the archive must not need the shared library
  ! readelf -d "$1" | grep -q 'NEEDED.*libKestrava' || fail "$1 needs libKestrava.so"
}

echo "== consumers"
# pkg-config, shared: the user's own run path, as the prefix is no system folder.
# shellcheck disable=SC2046,SC2086
"$CC" $CFLAGS "$here/consumer.c" $(pkg-config --cflags --libs kestrava) -Wl,-rpath,"$libdir" $LDFLAGS \
  -o "$work/pc_shared"
run "pkg-config, libKestrava.so" "$work/pc_shared"
# pkg-config, static: the archive and what Libs.private adds.
shared_libs=" $(pkg-config --libs kestrava) "
private=""
for flag in $(pkg-config --static --libs kestrava); do
  [[ "$shared_libs" == *" $flag "* ]] || private="${private:+$private }$flag"
done
# shellcheck disable=SC2046,SC2086
"$CC" $CFLAGS "$here/consumer.c" $(pkg-config --cflags kestrava) "$libdir/libKestrava.a" $private $LDFLAGS \
  -o "$work/pc_static"
static_only "$work/pc_static"
run "pkg-config, libKestrava.a ($private)" "$work/pc_static"
# A fully static program takes the whole --static line (sanitizer runtimes
# cannot be linked that way).
if [[ "$CFLAGS $LDFLAGS" != *-fsanitize* ]]; then
  # shellcheck disable=SC2046,SC2086
  "$CC" -static $CFLAGS "$here/consumer.c" $(pkg-config --cflags --libs --static kestrava) $LDFLAGS \
    -o "$work/pc_full_static"
  static_only "$work/pc_full_static"
  run "pkg-config --static, cc -static" "$work/pc_full_static"
fi

"$CMAKE" -S "$here/find_package" -B "$work/find_package" -G "$GENERATOR" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_FLAGS="$CFLAGS" \
  -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >"$work/find_package.log" 2>&1 ||
  { cat "$work/find_package.log"; fail "find_package project does not configure"; }
"$CMAKE" --build "$work/find_package" >>"$work/find_package.log" 2>&1 ||
  { cat "$work/find_package.log"; fail "find_package project does not build"; }
static_only "$work/find_package/consumer_static"
run "find_package, Kestrava::Kestrava" "$work/find_package/consumer_shared"
run "find_package, Kestrava_static" "$work/find_package/consumer_static"

echo "== the installed tool, from the prefix"
env -u LD_LIBRARY_PATH "$prefix/bin/kestrava" "$records" >"$work/tool.csv" 2>"$work/tool.err" ||
  { cat "$work/tool.err"; fail "the installed kestrava does not run"; }
head -n 2 "$work/tool.csv"

echo "== add_subdirectory"
sub=$work/subproject
"$CMAKE" -S "$here/subproject" -B "$sub" -G "$GENERATOR" -DKESTRAVA_SOURCE="$src" \
  -DKESTRAVA_TINYXML_SOURCE_DIR="$TINYXML_DIR" -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" >"$sub.log" 2>&1 ||
  { cat "$sub.log"; fail "the parent project does not configure"; }
tests=$(cd "$sub" && ctest -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 1 ] || fail "the parent has $tests tests; only its own one expected"
# The parent's own program compiles with the parent's flags only, and no
# Kestrava source is compiled with -Werror there.
"$PYTHON" - "$sub/compile_commands.json" "$here/consumer.c" <<'PY' || fail "flags leaked into the parent"
import json, os, shlex, sys
commands = json.load(open(sys.argv[1]))
consumer = os.path.realpath(sys.argv[2])
ok = True
for c in commands:
    args = shlex.split(c["command"])
    if os.path.realpath(os.path.join(c["directory"], c["file"])) == consumer:
        foreign = [a for a in args if a.startswith(("-W", "-fvisibility", "-std=", "-fPIC", "-D"))
                   and a not in shlex.split(os.environ.get("CFLAGS", ""))]
        print("parent program compiled with:", " ".join(a for a in args if a.startswith("-")))
        if foreign:
            print("Kestrava's flags on the parent's program:", foreign)
            ok = False
    if "-Werror" in args:
        print("-Werror in a subproject build:", c["file"])
        ok = False
sys.exit(0 if ok else 1)
PY
"$CMAKE" --build "$sub" --target parent_consumer >>"$sub.log" 2>&1 ||
  { cat "$sub.log"; fail "the parent project does not build"; }
echo "the parent defines $tests test (its own); Kestrava added none"
run "add_subdirectory, Kestrava::Kestrava" "$sub/parent_consumer"

for o in "${outputs[@]}"; do
  [ "$o" = "${outputs[0]}" ] || fail "the consumers' outputs differ"
done
echo "PASS: ${#outputs[@]} consumers, one output"
