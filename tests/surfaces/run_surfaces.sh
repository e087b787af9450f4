#!/usr/bin/env bash
# The input corpus through every surface (see run_surfaces.py): writes the
# corpus, cross-builds kestrava.exe (windows/build-x64.sh, into the folder
# of the test windows_x64_under_wine, with its settings), starts a
# throwaway PostgreSQL cluster (postgres/test/cluster.sh) and a 64-bit Wine
# prefix, runs the comparison, and stops the cluster and Wine, also on
# failure.  Fails, never skips, when a surface cannot run.
#
#   run_surfaces.sh BUILD_DIR KESTRAVA_TOOL READ_RECORDS WINDOWS_BUILD_DIR
set -euo pipefail
umask 022
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run_surfaces.sh BUILD_DIR KESTRAVA_TOOL READ_RECORDS WINDOWS_BUILD_DIR}" && pwd)
tool=$(realpath "${2:?KESTRAVA_TOOL}")
reader=$(realpath "${3:?READ_RECORDS}")
win_build=${4:?WINDOWS_BUILD_DIR}
python=${KESTRAVA_PYTHON:-/usr/bin/python3}

for need in x86_64-w64-mingw32-g++-posix wine wineboot wineserver; do
  command -v "$need" >/dev/null || { echo "run_surfaces: $need is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
exe=$("$top/windows/build-x64.sh" "$win_build" -DKESTRAVA_WERROR=ON | sed -n 2p)

. "$top/postgres/test/cluster.sh"
cluster_start "$build" "$build/tests/surfaces/postgres"
export WINEPREFIX=$win_build/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine's server for this prefix, and the cluster, end with this script.
trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; cluster_stop $?' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "run_surfaces: Wine could not create $WINEPREFIX" >&2; exit 1; }
psql -q -X -c "CREATE EXTENSION kestrava"

corpus=$cluster_tmp/corpus
"$python" "$top/tests/surfaces/make_corpus.py" "$top" "$corpus" >"$cluster_tmp/corpus.list"
KESTRAVA_TOOL=$tool KESTRAVA_READ_RECORDS=$reader KESTRAVA_EXE=$exe \
  "$python" "$top/tests/surfaces/run_surfaces.py" "$corpus" "$cluster_tmp/corpus.list"
