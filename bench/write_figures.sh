#!/usr/bin/env bash
# Runs every benchmark of bench/ and writes their output, verbatim, into
# docs/benchmarks.md below its line "<!-- figures: bench/write_figures.sh -->":
# the text above that line is kept, everything below it is replaced, headed
# by the date, the machine and the commit.  So the manual's figures come
# from one command, and nothing in them is edited by hand.
#
#   bench/write_figures.sh
#
# Needs a build with the benchmark programs (the bench list) and the tests
# run once (./scripts/test.sh): the synthetic tier-list packs, the
# WebAssembly build and the browser test's modules are theirs.  Environment:
# BUILD_DIR (default build), and each benchmark's own variables (RECORDS,
# RUNS, BENCH_DIR, WEB_BUILD, BROWSER_MODULES).  A benchmark that fails
# stops the run and leaves the manual as it was.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$top/build}
doc=$top/docs/benchmarks.md
marker="<!-- figures: bench/write_figures.sh -->"
grep -qxF "$marker" "$doc" || { echo "write_figures: $doc has no line $marker" >&2; exit 1; }
for program in engine_bench xml_bench instruction_count; do
  [ -x "$BUILD_DIR/bench/$program" ] ||
    { echo "write_figures: $BUILD_DIR/bench/$program is missing (scripts/install-deps.sh bench, then build)" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "write_figures: valgrind is missing" >&2; exit 1; }

# Other builds on the machine slow the timings: the load when the run began.
load=$(cut -d' ' -f1-3 /proc/loadavg)
figures=$(mktemp)
trap 'rm -f "$figures" "$figures.out"' EXIT

# run TITLE COMMAND...: the command's standard output and error, as they came.
run() {
  local title=$1
  shift
  echo "write_figures: $title" >&2
  (cd "$top" && "$@") >"$figures.out" 2>&1 || { cat "$figures.out" >&2; echo "write_figures: $title failed" >&2; exit 1; }
  {
    printf '\n### %s\n\n```\n' "$title"
    cat "$figures.out"
    printf '```\n'
  } >>"$figures"
}

# Instructions per call: the difference between N calls and none, divided
# by N, under callgrind (which counts the same on a busy machine).
instructions() {
  local n=100000 record call zero full
  printf 'instructions per call, (Ir of %d calls - Ir of 0 calls) / %d:\n' "$n" "$n"
  for record in typical worst; do
    for call in legacy result; do
      zero=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$BUILD_DIR/bench/instruction_count" \
               "$record" "$call" 0 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
      full=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$BUILD_DIR/bench/instruction_count" \
               "$record" "$call" "$n" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
      printf '  %-8s %-7s %6d\n' "$record" "$call" $(( (full - zero) / n ))
    done
  done
}

run "bench/tool_bench.sh" bench/tool_bench.sh
run "/usr/bin/python3 bench/python_bench.py" /usr/bin/python3 bench/python_bench.py
run "bench/postgres_bench.sh" bench/postgres_bench.sh
run "build/bench/engine_bench" "$BUILD_DIR/bench/engine_bench"
run "build/bench/xml_bench" "$BUILD_DIR/bench/xml_bench"
run "build/bench/instruction_count under valgrind --tool=callgrind" instructions
run "node bench/web_bench.mjs" node bench/web_bench.mjs

{
  sed "/^$(printf '%s' "$marker" | sed 's/[][\/.*^$]/\\&/g')\$/q" "$doc"
  printf '\nWritten by `bench/write_figures.sh` on %s.\n\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
  printf -- '- machine: %s, %s, %s cores, %s of memory; Debian %s\n' "$(uname -srm)" \
    "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)" "$(nproc)" \
    "$(free -h | awk '/^Mem:/ {print $2}')" "$(cat /etc/debian_version)"
  printf -- '- load average when the run began: %s\n' "$load"
  printf -- '- commit: %s%s\n' "$(git -C "$top" rev-parse --short HEAD)" \
    "$(git -C "$top" diff --quiet HEAD -- . ':!docs/benchmarks.md' || echo ', with changes not yet committed')"
  cat "$figures"
} >"$doc.new"
mv "$doc.new" "$doc"
echo "write_figures: $doc written" >&2
