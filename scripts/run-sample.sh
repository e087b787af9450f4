#!/usr/bin/env bash
# Set-up command: installs the packages the build needs, builds the library
# and the tool, then groups the bundled synthetic sample.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
# The build configures the tests too (not the Windows or fuzzing ones).
"$top/scripts/install-deps.sh" base xml tests >/dev/null
"$top/scripts/build.sh" >/dev/null
"$build/cli/kestrava" "$top/samples/records.txt"
