#!/usr/bin/env bash
# Builds the package's wheel, dist/kestrava-<version>-cp311-<platform>.whl
# (or into the folder given), with Debian's Python and no network.  The
# library is linked into its extension, so the wheel installs on a machine
# where the project was never built.  KESTRAVA_BUILD_DIR: see setup.py.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist=${1:-$here/dist}
mkdir -p "$dist"
/usr/bin/python3 -m pip wheel --no-build-isolation --no-deps --no-index --wheel-dir "$dist" "$here" >&2
version=$(sed -n 's/^#define KESTRAVA_VERSION "\(.*\)"/\1/p' "$here/../include/kestrava.h")
ls -t "$dist"/kestrava-"$version"-cp*.whl | head -n 1
