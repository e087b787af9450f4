#!/usr/bin/env bash
# The Debian packages as a user gets them: built with dpkg-buildpackage from
# a copy of the tree, checked by lintian (no error, no warning), installed
# with apt-get, and used from the installed files only:
#   - the tool on the sample, its output the build's tool's;
#   - the tier-list importer, whose pack of a synthetic list must be the
#     source tree's importer's; the manual pages;
#   - the C example built through pkg-config and through CMake against the
#     installed library, and run;
#   - `import kestrava` and the Python example under /usr/bin/python3;
#   - CREATE EXTENSION kestrava and the SQL example in a throwaway cluster
#     run as an unprivileged user (postgres/test/cluster.sh), always stopped;
# then purged, with nothing of them left on the machine.  Skipped (exit 77)
# when installing packages is not allowed here (not root, no sudo).
#
# usage: test_packages.sh SOURCE_DIR BUILD_TOOL WORK_DIR
# environment: KESTRAVA_TINYXML_SOURCE_DIR (the TinyXML tree the build
# compiled, so that the package build fetches nothing), PYTHON.
set -euo pipefail
src=$(cd "${1:?usage: test_packages.sh SOURCE_DIR BUILD_TOOL WORK_DIR}" && pwd)
build_tool=${2:?}
work=${3:?}
records=$src/samples/records.txt
packages=(libkestrava1 libkestrava-dev kestrava python3-kestrava postgresql-15-kestrava)

fail() { echo "FAIL: $*" >&2; exit 1; }
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then sudo="sudo -n"; else
    echo "debian_packages skipped: installing the packages needs root or sudo without a password"
    exit 77
  fi
fi

rm -rf "$work"
mkdir -p "$work/tree"
chmod 755 "$work"  # the server's user reads the examples' files from here

echo "== dpkg-buildpackage -b -us -uc, in a copy of the tree"
version=$(sed -n 's/^#define KESTRAVA_VERSION "\(.*\)"$/\1/p' "$src/include/kestrava.h")
changelog_version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "debian/changelog's version $changelog_version is not KESTRAVA_VERSION $version"
# The tree as committed and as edited, without build folders.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z -co --exclude-standard | xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$work/tree"
else
  tar -C "$src" --exclude='./build*' --exclude='./obj-*' --exclude=./.git -cf - . | tar -xf - -C "$work/tree"
fi
start=$(date +%s)
(cd "$work/tree" && DEB_BUILD_OPTIONS="noautodbgsym nocheck parallel=$(nproc)" \
   dpkg-buildpackage -b -us -uc >"$work/dpkg-buildpackage.log" 2>&1) ||
  { tail -n 60 "$work/dpkg-buildpackage.log"; fail "dpkg-buildpackage"; }
echo "built in $(( $(date +%s) - start )) s: $(cd "$work" && ls ./*.deb | tr '\n' ' ')"
debs=()
for p in "${packages[@]}"; do
  debs+=("$work/${p}_${version}_$(dpkg --print-architecture).deb")
  [ -f "${debs[-1]}" ] || fail "no package ${debs[-1]}"
done

echo "== lintian"
changes=$work/kestrava_${version}_$(dpkg --print-architecture).changes
status=0
lintian --fail-on error,warning "$changes" >"$work/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
[ "$status" = 0 ] || fail "lintian reports errors or warnings (exit status $status)"
echo "lintian: no error, no warning; the overrides, each with its reason:"
lintian --show-overrides "$changes" 2>&1 | grep '^[ON]: ' | sed 's/^/  /' || true

purge() {
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >"$work/purge.log" 2>&1
}
# Packages an interrupted run left installed go first.
if dpkg-query -W -f='${db:Status-Status}\n' "${packages[@]}" 2>/dev/null | grep -qv '^not-installed$'; then
  echo "purging the packages an earlier run left installed"
  purge
fi
# Synthetic tier-list packs made by the source tree's importer (no payer data).
"${PYTHON:-python3}" "$src/tests/packs/make_packs.py" "$work/packs" || fail "tests/packs/make_packs.py"

# What is on the machine before, to compare after the purge.
dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' | sort >"$work/before.txt"
for deb in "${debs[@]}"; do
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\.||; s| -> .*||'
done | sort >"$work/files.txt"
trap 'status=$?; purge || true; exit $status' EXIT

echo "== apt-get install ./…deb"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" \
  >"$work/install.log" 2>&1 || { tail -n 30 "$work/install.log"; fail "apt-get install"; }
dpkg-query -W -f='${Package} ${Version} ${db:Status-Status}\n' "${packages[@]}"

# From here on, the installed files only: a neutral folder, no build paths.
cd "$work"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
unset LD_LIBRARY_PATH PYTHONPATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

echo "== the tool"
[ "$(command -v kestrava)" = /usr/bin/kestrava ] || fail "kestrava is not /usr/bin/kestrava"
kestrava --version
kestrava group --no-progress "$records" >tool.csv 2>tool.err || fail "kestrava on the sample: exit status $?"
"$build_tool" group --no-progress "$records" >build-tool.csv 2>/dev/null
cmp -s tool.csv build-tool.csv || { diff build-tool.csv tool.csv | head; fail "the installed tool's CSV is not the build's"; }
echo "kestrava on samples/records.txt: $(($(wc -l <tool.csv) - 1)) rows, those of the build's tool"
for page in kestrava kestrava-import-tier-list; do
  man -w "$page" >/dev/null 2>&1 || [ -f "/usr/share/man/man1/$page.1.gz" ] || fail "no manual page $page(1)"
done
zcat /usr/share/man/man1/kestrava.1.gz | sed -n 's/^\.TH /manual page: .TH /p'
# A synthetic complete list imported against the installed data: the pack
# the source tree's importer made of it, byte for byte.
SOURCE_DATE_EPOCH=1700000000 kestrava-import-tier-list --version 401s1 --pack installed.pack \
  packs/IRF_comorbidity_tiers_401s1.csv >importer.out 2>&1 || { cat importer.out; fail "kestrava-import-tier-list"; }
cmp installed.pack packs/icd10.pack || fail "kestrava-import-tier-list's pack is not the source tree's"
echo "kestrava-import-tier-list: $(head -n 1 importer.out | sed 's|/.*/||'), the source tree's bytes"

echo "== the C example, through pkg-config and through CMake"
echo "pkg-config: kestrava $(pkg-config --modversion kestrava): $(pkg-config --cflags --libs kestrava)"
[ "$(pkg-config --modversion kestrava)" = "$version" ] || fail "kestrava.pc's version"
mkdir -p example_make
make -s -C example_make -f "$src/examples/c/Makefile" VPATH="$src/examples/c" >example_make.log 2>&1 ||
  { cat example_make.log; fail "examples/c through pkg-config"; }
cmake -S "$src/examples/c" -B example_cmake >example_cmake.log 2>&1 && cmake --build example_cmake >>example_cmake.log 2>&1 ||
  { cat example_cmake.log; fail "examples/c through CMake"; }
example_make/group_file "$records" >example_make.tsv
example_cmake/group_file "$records" >example_cmake.tsv
readelf -d example_cmake/group_file | grep -q 'NEEDED.*libKestrava.so.1' || fail "the CMake example does not link libKestrava.so.1"

echo "== Python, /usr/bin/python3"
(cd / && env -i PATH=/usr/bin:/bin /usr/bin/python3 -c \
  'import kestrava; print("import kestrava:", kestrava.__file__, kestrava.__version__)')
env -i PATH=/usr/bin:/bin /usr/bin/python3 "$src/examples/python/group_records.py" "$records" >example_python.tsv

echo "== PostgreSQL: CREATE EXTENSION kestrava in a throwaway cluster"
(
  # The cluster is stopped on leaving this subshell, also on failure.
  PG_CONFIG=/usr/lib/postgresql/15/bin/pg_config
  . "$src/postgres/test/cluster.sh"
  cluster_start "" ""
  # The example creates the extension.
  psql -X -q -A -F $'\t' -P footer=off -v ON_ERROR_STOP=1 -f "$src/examples/sql/group_assessments.sql" \
    <"$records" >example_sql.tsv
  psql -X -q -At -v ON_ERROR_STOP=1 \
    -c "SELECT 'CREATE EXTENSION kestrava: ' || extversion || ', kestrava_version() ' || kestrava_version()
        FROM pg_extension WHERE extname = 'kestrava'"
)

"${PYTHON:-python3}" "$src/tests/examples/compare_with_tool.py" tool.csv example_make.tsv example_cmake.tsv \
  example_python.tsv example_sql.tsv || fail "the examples' output is not the tool's"

echo "== apt-get purge"
trap - EXIT
purge || { cat "$work/purge.log"; fail "apt-get purge"; }
dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' | sort >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" || fail "the machine's packages are not those before the install"
left=$(while read -r f; do if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done <"$work/files.txt")
[ -z "$left" ] || fail "files left after the purge: $left"
for d in /usr/share/kestrava /usr/lib/postgresql/15/lib/bitcode/kestrava /usr/lib/python3/dist-packages/kestrava \
         /usr/lib/*/cmake/Kestrava $(printf '/usr/share/doc/%s ' "${packages[@]}"); do
  [ ! -e "$d" ] || fail "$d is left after the purge"
done
echo "purged: $(wc -l <"$work/files.txt") files gone, the same $(wc -l <"$work/after.txt") packages as before"
echo "PASS"
