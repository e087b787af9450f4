#!/usr/bin/env bash
# Runs an example of examples/ against this build on the bundled sample, and
# holds its output to the tool's CSV of the same records
# (compare_with_tool.py).  The C program is built and run by tests/install,
# against an installed prefix.
#
# usage: run_example.sh python|sql SOURCE_DIR BUILD_DIR TOOL WORK_DIR
# environment: python: KESTRAVA_PYTHON (the interpreter the module is built
# for); sql: PG_CONFIG (the server's pg_config).
set -euo pipefail
kind=${1:?usage: run_example.sh python|sql SOURCE_DIR BUILD_DIR TOOL WORK_DIR}
src=${2:?} build=${3:?} tool=${4:?} work=${5:?}
records=$src/samples/records.txt
rm -rf "$work"
mkdir -p "$work"
chmod 755 "$work"  # the server's user reads the records from here
"$tool" group --no-progress "$records" >"$work/tool.csv" 2>"$work/tool.err"

case $kind in
  python)
    # The package as this build made it (build/python/pkg).
    PYTHONPATH=$build/python/pkg "${KESTRAVA_PYTHON:-/usr/bin/python3}" \
      "$src/examples/python/group_records.py" "$records" >"$work/python.tsv"
    out=$work/python.tsv
    ;;
  sql)
    # A throwaway cluster with the extension built against this build's
    # library; cluster.sh stops it on exit, also on failure.
    . "$src/postgres/test/cluster.sh"
    cluster_start "$build" "$work/extension"
    psql -X -q -A -F $'\t' -P footer=off -v ON_ERROR_STOP=1 -f "$src/examples/sql/group_assessments.sql" \
      <"$records" >"$work/sql.tsv"
    out=$work/sql.tsv
    ;;
  *) echo "run_example: no example $kind" >&2; exit 2 ;;
esac
cat "$out"
"${PYTHON:-python3}" "$(dirname "$0")/compare_with_tool.py" "$work/tool.csv" "$out"
