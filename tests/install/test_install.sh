#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as other projects do:
#   - a C program built through pkg-config, against libKestrava.so, against
#     libKestrava.a (with the Libs.private libraries) and fully static;
#   - the same program built by a CMake project through find_package
#     (Kestrava::Kestrava and Kestrava::Kestrava_static);
#   - the installed kestrava tool, run from the prefix with no library path;
#   - the examples' C program (examples/c), built through CMake and through
#     pkg-config, whose output must be the tool's;
#   - the tier-list importer, run from the prefix: the pack it makes is the
#     source tree's, and it refuses an incomplete list;
#   - the manual pages, when the build made them (MANUALS=1);
#   - the licence files, installed with the documentation;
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

# The licence files beside the documentation: TinyXML is compiled in.
for f in LICENSE NOTICE LICENSE-TinyXML; do
  cmp -s "$prefix/share/doc/Kestrava/$f" "$src/$f" || fail "share/doc/Kestrava/$f is not the repository's $f"
done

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

echo "== the examples (examples/c), built through CMake and through pkg-config"
"$CMAKE" -S "$src/examples/c" -B "$work/example_cmake" -G "$GENERATOR" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  >"$work/example_cmake.log" 2>&1 && "$CMAKE" --build "$work/example_cmake" >>"$work/example_cmake.log" 2>&1 ||
  { cat "$work/example_cmake.log"; fail "examples/c does not build through CMake"; }
mkdir -p "$work/example_make"
make -s -C "$work/example_make" -f "$src/examples/c/Makefile" VPATH="$src/examples/c" CC="$CC" \
  CFLAGS="$CFLAGS" LDFLAGS="$LDFLAGS -Wl,-rpath,$libdir" >"$work/example_make.log" 2>&1 ||
  { cat "$work/example_make.log"; fail "examples/c does not build through pkg-config (its Makefile)"; }
for example in example_cmake example_make; do
  env -u LD_LIBRARY_PATH "$work/$example/group_file" "$records" >"$work/$example.tsv" ||
    fail "examples/c's group_file ($example) exit status $?"
done
"$PYTHON" "$src/tests/examples/compare_with_tool.py" "$work/tool.csv" "$work/example_cmake.tsv" \
  "$work/example_make.tsv" || fail "the examples' output is not the tool's"

echo "== the tier-list importer, from the prefix"
importer=$prefix/bin/kestrava-import-tier-list
env -u PYTHONPATH "$importer" --help | head -n 1
# The synthetic complete list the pack above was made from, imported again by
# the installed command against the installed data: the same pack, byte for
# byte.  A list far from complete is refused in one line naming the rule.
SOURCE_DATE_EPOCH=1700000000 env -u PYTHONPATH "$importer" --version 401s1 --pack "$work/installed.pack" \
  "$work/packs/IRF_comorbidity_tiers_401s1.csv" || fail "the installed importer: exit status $?"
cmp "$work/installed.pack" "$pack" || fail "the installed importer's pack is not the source tree's"
printf 'code,tier,ric\nJ38.01,3,\n' >"$work/one_row.csv"
status=0
env -u PYTHONPATH "$importer" --version 4.01 --pack "$work/one_row.pack" "$work/one_row.csv" \
  >"$work/importer.out" 2>&1 || status=$?
cat "$work/importer.out"
[ "$status" = 1 ] && grep -q "breaks a rule of the build" "$work/importer.out" && ! grep -q Traceback "$work/importer.out" ||
  fail "the installed importer does not refuse an incomplete list (exit status $status)"
[ ! -e "$work/one_row.pack" ] || fail "the installed importer wrote a pack of a refused list"

if [ "${MANUALS:-0}" = 1 ]; then
  echo "== the manual pages"
  for page in kestrava kestrava-import-tier-list; do
    manual=$prefix/share/man/man1/$page.1
    [ -f "$manual" ] || fail "no manual page share/man/man1/$page.1"
    sed -n 's/^\.TH /.TH /p' "$manual"
  done
fi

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
