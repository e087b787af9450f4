#!/usr/bin/env bash
# The 64-bit Windows build's proof, run by CTest from the Linux build:
#   1. cross-builds Kestrava.dll, kestrava.exe and the Windows test program
#      (build-x64.sh);
#   2. checks their export and import tables (check-x64.sh), and that the
#      check rejects a DLL that gets them wrong;
#   3. runs the shared grouping cases under 64-bit Wine through the DLL
#      (LoadLibrary, GetProcAddress by undecorated name; the legacy calls and
#      the kestrava_* calls, XML files given by Z:\ paths; the _with calls
#      with a tier set opened from tier-list packs made on Linux, by path
#      and from memory, and the refusals of damaged packs) and through
#      libKestrava.so on Linux, and compares the outputs byte for byte;
#   4. runs kestrava.exe under Wine and the Linux tool on the same inputs
#      (the sample records, the XML samples, a generated file of 100,000
#      records with CRLF line ends, Windows paths and file names that are not
#      ASCII, standard input, explain, errors) and compares their outputs,
#      input names aside, and their exit codes; the summary and report
#      files under names that are not ASCII, and the words for a folder;
#      --tier-lists with packs made on Linux under a path that is not ASCII
#      (group, explain, lists, the summary, a damaged pack, two packs of one
#      family).
# Fails, never skips, when the cross compiler or 64-bit Wine is missing.
# Leaves no wineserver running.
#
# usage: test-x64-under-wine.sh BUILD_DIR LINUX_RUNNER LINUX_TOOL CASES_FILE [REPEAT]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: test-x64-under-wine.sh BUILD_DIR LINUX_RUNNER LINUX_TOOL CASES_FILE [REPEAT]"
build=${1:?$usage}
linux_runner=${2:?$usage}
linux_tool=${3:?$usage}
cases=${4:?$usage}
repeat=${5:-20}
# The runs below change folder: absolute paths.
linux_runner=$(realpath "$linux_runner")
linux_tool=$(realpath "$linux_tool")
cases=$(realpath "$cases")

fail() { echo "FAIL: $*" >&2; exit 1; }

missing=""
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineboot wineserver; do
  command -v "$tool" >/dev/null || missing="$missing $tool"
done
# Debian's wine64 package: the loader of 64-bit programs.
[ -x /usr/lib/wine/wine64 ] || missing="$missing wine64"
[ -z "$missing" ] || fail "missing$missing: the 64-bit Windows build cannot be built or run; install with scripts/install-deps.sh"

mkdir -p "$build"
build=$(cd "$build" && pwd)
# Warnings fail this build, as they fail the development build.
paths=$("$top/windows/build-x64.sh" "$build" -DKESTRAVA_WERROR=ON)
dll=$(sed -n 1p <<<"$paths")
exe=$(sed -n 2p <<<"$paths")
runner_exe=$build/tree/windows/kestrava_case_runner.exe
"$top/windows/check-x64.sh" "$dll" "$exe"
# The check itself can fail: a DLL with a decorated name, an extra name,
# missing calls and a non-system import must be rejected on every count.
wrong=$build/tree/windows/wrong_tables.dll
if "$top/windows/check-x64.sh" "$wrong" >/dev/null 2>"$build/wrong_tables.err"; then
  fail "check-x64.sh accepted $wrong"
fi
for expect in 'imports Kestrava.dll, which is no system DLL' '  CMG_401_XML@32' '  kestrava_debug'; do
  grep -qF -- "$expect" "$build/wrong_tables.err" || {
    cat "$build/wrong_tables.err" >&2; fail "check-x64.sh did not report '$expect' for $wrong"; }
done

# A 64-bit prefix of our own, created once per build folder; whatever runs in
# it is ended when this script ends, however it ends.
export WINEPREFIX=$build/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
[ -f "$WINEPREFIX/system.reg" ] || fail "Wine could not create its prefix $WINEPREFIX"
grep -q '^#arch=win64' "$WINEPREFIX/system.reg" || fail "$WINEPREFIX is not a 64-bit prefix"

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
work=$build/x64
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"

# Tier-list packs made on Linux from synthetic complete lists, as a user
# makes them (tools/import_tier_list.py --pack), with stays whose tier they
# change (probes.txt).
made=$work/packs
/usr/bin/python3 "$top/tests/cli/make_test_packs.py" "$made" || fail "making the tier-list packs"

# --- The DLL: every call, every case -----------------------------------------
# The DLL reads a pack's path as the C library does, in the ANSI code page
# (as kestrava_group_xml_file reads its path): an ASCII path here.
(cd "$work/linux" && "$linux_runner" --all-calls --tier-lists "$made/icd9.pack" --tier-lists "$made/icd10.pack" \
   "$cases" "$work/linux" "$repeat" >"$work/linux.out" 2>"$work/linux.err") || {
  cat "$work/linux.err" >&2; fail "Linux runner"; }
(cd "$work/windows" && wine "$runner_exe" --all-calls --tier-lists "$(winpath "$made/icd9.pack")" \
   --tier-lists "$(winpath "$made/icd10.pack")" "$(winpath "$cases")" "$(winpath "$work/windows")" \
   "$repeat" "$(winpath "$dll")" >"$work/windows.out" 2>"$work/windows.err") || {
  cat "$work/windows.err" >&2; fail "Windows runner under Wine"; }
if ! cmp -s "$work/linux.out" "$work/windows.out"; then
  diff "$work/linux.out" "$work/windows.out" >&2 || true
  fail "the 64-bit Kestrava.dll under Wine differs from libKestrava.so"
fi
for expect in 'tier set list "4.01" "401s1" rows=1168 expected=1168 complete=1 origin=2' \
              'tier set list "2.40" "240" rows=946 expected=946 complete=1 origin=2' \
              'damaged pack: returned -1, set null' 'missing pack: returned -1, set null' \
              'two packs of one family: returned -1, set null'; do
  grep -qF -- "$expect" "$work/windows.out" || fail "the DLL's tier set: no line '$expect' in $work/windows.out"
done
grep '^case .*XML file' "$work/windows.err" || true
echo "Kestrava.dll (x64) under Wine: $(tail -n1 "$work/windows.err"); $(wc -l <"$work/windows.out") output lines identical to libKestrava.so"

# --- The tool ---------------------------------------------------------------
# Inputs, in a folder of their own so that both tools see the same relative
# names: the samples, and a file of >= 100,000 records with CRLF line ends.
data=$work/data
mkdir -p "$data/xml"
cp "$top/samples/records.txt" "$data/records.txt"
cp "$top/samples/xml/"*.xml "$data/xml/"
# An XML assessment as a Windows editor saves it: CRLF line ends.
sed 's/$/\r/' "$top/samples/xml/section_gg.xml" >"$data/xml-crlf.xml"
awk -v want=100000 '{ line[NR] = $0 } END { for (i = 0; i < want; i++) printf "%s\r\n", line[i % NR + 1] }' \
  "$top/samples/records.txt" >"$data/crlf.txt"
# The same records with LF line ends: the CRLF file must group alike.
tr -d '\r' <"$data/crlf.txt" >"$data/lf.txt"
# A folder and a file whose names are not ASCII (Latin, Greek, CJK).
odd_dir="$data/Zählung ΑΒΓ"
odd_name="stationär_記録.txt"
mkdir -p "$odd_dir"
cp "$data/records.txt" "$odd_dir/$odd_name"
# The packs, under names that are not ASCII either, and the stays they change.
pack_dir="Listes complètes ΑΒΓ"
icd9_pack="$pack_dir/liste_icd9_記録.pack"
icd10_pack="$pack_dir/liste_icd10_記録.pack"
mkdir -p "$data/$pack_dir"
cp "$made/icd9.pack" "$data/$icd9_pack"
cp "$made/icd10.pack" "$data/$icd10_pack"
cp "$made/probes.txt" "$data/probes.txt"
head -c 20000 "$made/icd10.pack" >"$data/$pack_dir/truncated.pack"

n=0
# compare NAME LINUX_ARGS... -- WINDOWS_ARGS...: runs both tools in $data and
# compares standard output with each line's input name removed, and the
# exit statuses.  Standard input, when given as $STDIN, goes to both.
compare() {
  local name=$1; shift
  local largs=() wargs=()
  while [ "$1" != "--" ]; do largs+=("$1"); shift; done
  shift
  wargs=("$@")
  local l=$work/tool-$name.linux w=$work/tool-$name.windows ls=0 ws=0
  (cd "$data" && "$linux_tool" "${largs[@]}" <"${STDIN:-/dev/null}" >"$l" 2>"$l.err") || ls=$?
  (cd "$data" && wine "$exe" "${wargs[@]}" <"${STDIN:-/dev/null}" >"$w" 2>"$w.err") || ws=$?
  [ "$ls" = "$ws" ] || { cat "$l.err" "$w.err" >&2; fail "tool $name: exit status $ls on Linux, $ws under Wine"; }
  if ! cmp -s <(strip_names <"$l") <(strip_names <"$w"); then
    diff <(strip_names <"$l") <(strip_names <"$w") | head -20 >&2 || true
    fail "tool $name: kestrava.exe's output differs from the Linux tool's"
  fi
  n=$((n + 1))
  echo "kestrava.exe $name: exit $ws, $(wc -l <"$w") lines, $(wc -c <"$w") bytes as on Linux"
}
# The input name: the first CSV column, the "input" member of a JSON line,
# or the name in explain's first line.
strip_names() {
  sed -E 's/^"([^"]|"")*",//; s/^\{"input":"([^"\\]|\\.)*",/{/; 1s/^Record: .*, ([^,]*)$/Record: \1/'
}

compare records records.txt -- records.txt
compare records-jsonl group --output jsonl --threads 3 records.txt -- group --output jsonl --threads 3 records.txt
compare xml-samples xml/item39.xml xml/section_gg.xml xml/with_extras.xml -- \
  'xml\item39.xml' 'xml\section_gg.xml' 'xml\with_extras.xml'
compare xml-crlf xml-crlf.xml -- xml-crlf.xml
compare crlf-100000 crlf.txt -- crlf.txt
compare crlf-100000-one-thread --threads 1 crlf.txt -- --threads 1 "$(winpath "$data/crlf.txt")"
compare windows-path records.txt -- "$(winpath "$data/records.txt")"
compare not-ascii "$odd_dir/$odd_name" -- "$(winpath "$odd_dir/$odd_name")"
compare explain-not-ascii explain --line 3 "Zählung ΑΒΓ/$odd_name" -- explain --line 3 "Zählung ΑΒΓ\\$odd_name"
compare explain-xml explain xml/item39.xml -- explain 'xml\item39.xml'
STDIN=$data/records.txt compare stdin group - -- group -
compare missing-file records.txt no-such.txt -- records.txt no-such.txt
compare bad-option --no-such-option -- --no-such-option
compare codes codes -- codes
compare version --version -- --version
compare help --help -- --help
# Tier-list packs: Windows paths on Windows; the output names no pack.
compare packs-group --tier-lists "$data/$icd9_pack" --tier-lists "$data/$icd10_pack" probes.txt -- \
  --tier-lists "$(winpath "$data/$icd9_pack")" --tier-lists "$(winpath "$data/$icd10_pack")" probes.txt
compare packs-jsonl -o jsonl --tier-lists "$data/$icd10_pack" probes.txt records.txt -- \
  -o jsonl --tier-lists "$(winpath "$data/$icd10_pack")" probes.txt records.txt
compare packs-explain explain --line 10 --tier-lists "$data/$icd10_pack" probes.txt -- \
  explain --line 10 --tier-lists "$(winpath "$data/$icd10_pack")" probes.txt
# lists names the pack as given: the same relative name on both systems.
compare packs-lists lists --tier-lists "$icd10_pack" --tier-lists "$icd9_pack" -- \
  lists --tier-lists "$icd10_pack" --tier-lists "$icd9_pack"
compare packs-truncated --tier-lists "$pack_dir/truncated.pack" probes.txt -- \
  --tier-lists "$pack_dir/truncated.pack" probes.txt
compare packs-one-family --tier-lists "$icd10_pack" --tier-lists "$icd10_pack" probes.txt -- \
  --tier-lists "$icd10_pack" --tier-lists "$icd10_pack" probes.txt

# With the packs every probe stay gets tier "D", unflagged, and no warning;
# the refusals are the Linux tool's, word for word.
bad_rows=$(awk -F, 'NR > 1 && ($4 !~ /^"D/ || $(NF-2) != "0")' "$work/tool-packs-group.windows")
[ -z "$bad_rows" ] && [ "$(grep -c . "$work/tool-packs-group.windows")" = 11 ] ||
  fail "kestrava.exe with the packs did not give the 10 probe stays tier \"D\" unflagged: $bad_rows"
[ ! -s "$work/tool-packs-group.windows.err" ] || fail "kestrava.exe warned with complete lists: $(cat "$work/tool-packs-group.windows.err")"
grep -qF "complete    pack $icd10_pack" "$work/tool-packs-lists.windows" ||
  fail "kestrava.exe lists does not show $icd10_pack complete"
for refusal in truncated one-family; do
  cmp -s "$work/tool-packs-$refusal.linux.err" "$work/tool-packs-$refusal.windows.err" || {
    diff "$work/tool-packs-$refusal.linux.err" "$work/tool-packs-$refusal.windows.err" >&2 || true
    fail "kestrava.exe refuses the pack ($refusal) in other words than Linux"; }
done
echo "kestrava.exe --tier-lists: packs made on Linux under names that are not ASCII; $(head -c 200 "$work/tool-packs-truncated.windows.err")"

# CRLF line ends group exactly as LF ones.
(cd "$data" && "$linux_tool" lf.txt >"$work/lf.linux" 2>/dev/null)
cmp -s <(strip_names <"$work/lf.linux") <(strip_names <"$work/tool-crlf-100000.windows") ||
  fail "kestrava.exe groups the CRLF file differently from the same records with LF"
[ "$(grep -c . "$work/tool-crlf-100000.windows")" -ge 100001 ] || fail "the CRLF run did not give 100,000 rows"
# The names that are not ASCII arrive in UTF-8, as typed.
want_name=$(printf '"%s",' "$(winpath "$odd_dir/$odd_name")")
got_row=$(sed -n 2p "$work/tool-not-ascii.windows")
[[ "$got_row" == "$want_name"* ]] || fail "kestrava.exe's row names its input otherwise than $want_name: $got_row"
grep -qF "Record: Zählung ΑΒΓ\\$odd_name, line 3" "$work/tool-explain-not-ascii.windows" ||
  fail "kestrava.exe explain did not name the input in UTF-8"

# Output files whose names are not ASCII are written under those names, as
# inputs are read (issue 20, defect 12), and hold what the Linux tool writes;
# with a pack, named alike on both systems, which they show.
rm -f "$data/rapport_é.html" "$data/résumé_記録.txt" "$data/report-linux.html" "$data/summary-linux.txt"
(cd "$data" && wine "$exe" --summary="résumé_記録.txt" --report "rapport_é.html" --tier-lists "$icd10_pack" \
   records.txt >/dev/null 2>"$work/outputs.windows.err") || {
  cat "$work/outputs.windows.err" >&2; fail "kestrava.exe with --summary and --report"; }
(cd "$data" && "$linux_tool" --summary=summary-linux.txt --report report-linux.html --tier-lists "$icd10_pack" \
   records.txt >/dev/null 2>/dev/null)
grep -qF "complete    pack $icd10_pack: imported " "$data/résumé_記録.txt" ||
  fail "kestrava.exe's summary does not name the pack $icd10_pack"
for pair in "rapport_é.html report-linux.html" "résumé_記録.txt summary-linux.txt"; do
  read -r win lin <<<"$pair"
  [ -s "$data/$win" ] || fail "kestrava.exe did not write $win under its name; the folder holds: $(ls "$data" | tr '\n' ' ')"
  cmp -s "$data/$win" "$data/$lin" || fail "kestrava.exe's $win differs from the Linux tool's $lin"
done
echo "kestrava.exe wrote rapport_é.html and résumé_記録.txt under their names, as the Linux tool writes them"
# A folder given as input is refused in the same words on both systems.
(cd "$data" && "$linux_tool" xml >/dev/null 2>"$work/folder.linux.err") || true
(cd "$data" && wine "$exe" xml >/dev/null 2>"$work/folder.windows.err") || true
cmp -s "$work/folder.linux.err" "$work/folder.windows.err" || {
  diff "$work/folder.linux.err" "$work/folder.windows.err" >&2 || true; fail "kestrava.exe refuses a folder in other words than Linux"; }
echo "kestrava.exe refuses a folder as Linux does: $(cat "$work/folder.windows.err")"

# --- The package -------------------------------------------------------------
zip_path=$("$top/windows/package-x64.sh" "$build" 2>"$work/package.err") || {
  cat "$work/package.err" >&2; fail "package-x64.sh"; }
/usr/bin/python3 - "$zip_path" "$dll" "$exe" "$top/include/kestrava.h" <<'PY' || fail "the package $zip_path is not as it should be"
import os, re, sys, zipfile
zip_path, dll, exe, header = sys.argv[1:]
version = re.search(r'#define KESTRAVA_VERSION "([^"]+)"', open(header).read()).group(1)
folder = f"kestrava-{version}-win64"
assert os.path.basename(zip_path) == folder + ".zip", zip_path
z = zipfile.ZipFile(zip_path)
names = sorted(z.namelist())
want = sorted(f"{folder}/{n}" for n in ("Kestrava.dll", "kestrava.exe", "kestrava.h", "Kestrava.def", "README.txt"))
assert names == want, names
# The export table an import library is made from names what the DLL exports.
import subprocess
dll_exports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", dll], check=True, capture_output=True,
                             text=True).stdout.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
dll_exports = sorted(re.findall(r"\] (\w+)", dll_exports))
def_exports = sorted(z.read(f"{folder}/Kestrava.def").decode().split("EXPORTS", 1)[1].split())
assert def_exports == dll_exports, (def_exports, dll_exports)
for name, built in (("Kestrava.dll", dll), ("kestrava.exe", exe)):
    assert z.read(f"{folder}/{name}") == open(built, "rb").read(), f"{name} differs from the build's"
assert z.read(f"{folder}/kestrava.h").replace(b"\r\n", b"\n") == open(header, "rb").read()
readme = z.read(f"{folder}/README.txt").decode()
assert f"Kestrava {version} for 64-bit Windows" in readme and "@VERSION@" not in readme
print(f"{os.path.basename(zip_path)}: " + ", ".join(f"{i.filename.split('/')[-1]} {i.file_size}" for i in z.infolist()))
PY

wineserver -w || true
echo "kestrava.exe under Wine: $n runs with the Linux tool's output, input names aside, and its exit status"
