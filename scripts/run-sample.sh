#!/usr/bin/env bash
# Set-up command: installs the packages the library and the tool need
# (scripts/deps: base, xml), builds them, then groups the bundled synthetic
# sample and prints the CSV.  One line per step on standard error; the steps'
# own output goes to build/run-sample.log, and its end is shown when a step
# fails.  On a terminal the build step counts its compile steps as it goes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
mkdir -p "$build"
log=$build/run-sample.log
: >"$log"
steps=3
step=0

begin() {  # the step's line
  step=$((step + 1))
  printf '[%d/%d] %s\n' "$step" "$steps" "$1" >&2
}
failed() {
  echo "run-sample: step $step failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
# Copies the build's output to the log; on a terminal it also shows Ninja's
# count of steps done, on one line.
count_steps() {
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [ -t 2 ] && [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      printf '\r      %s of %s' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" >&2
    fi
  done
  [ -t 2 ] && printf '\r\033[K' >&2
  return 0
}

begin "Installing the Debian packages the build needs: scripts/install-deps.sh base xml"
"$top/scripts/install-deps.sh" base xml >>"$log" 2>&1 || failed
begin "Building the library and the tool into $build (the first run also fetches TinyXML's source package)"
"$top/scripts/build.sh" --target kestrava 2>&1 | count_steps
[ "${PIPESTATUS[0]}" -eq 0 ] || failed
begin "Grouping samples/records.txt with $build/cli/kestrava"
"$build/cli/kestrava" "$top/samples/records.txt"
