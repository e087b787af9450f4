#!/usr/bin/env bash
# Set-up command and the README's test command: installs every package the
# build and the tests need, builds everything and runs every test.  A test
# suite whose tools are missing stops the configure here
# (KESTRAVA_ALL_TESTS), so that no suite is left out unseen.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
# Every package list but those no test uses: hardening (scripts/sanitize.sh,
# scripts/fuzz.sh) and minimal-debian (tests/setup/minimal-debian.sh).
lists=()
for list in "$top"/scripts/deps/*.txt; do
  name=$(basename "$list" .txt)
  case "$name" in hardening|minimal-debian) ;; *) lists+=("$name") ;; esac
done
echo "[1/3] Installing the Debian packages of the lists ${lists[*]}" >&2
"$top/scripts/install-deps.sh" "${lists[@]}"
echo "[2/3] Building everything into $build" >&2
"$top/scripts/build.sh" -DKESTRAVA_BUILD_TESTS=ON -DKESTRAVA_ALL_TESTS=ON
echo "[3/3] Running every test" >&2
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
