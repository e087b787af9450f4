#!/usr/bin/env bash
# The extension against a real server: builds it with PGXS against the
# library of BUILD_DIR, starts a throwaway cluster (cluster.sh), writes the
# test data, and runs the pg_regress cases (make installcheck) against it.
#
#   postgres/test/run-tests.sh BUILD_DIR KESTRAVA_TOOL PG_CASE_DUMP PACK_GROUP
#
# KESTRAVA_TEST_PACKS names the folder of the synthetic tier-list packs
# (tests/packs/make_packs.py): they are copied into the cluster's data
# folder, where the setting kestrava.tier_lists names them by relative
# paths, and PACK_GROUP (the C API with packs) gives the results the
# database must equal with them.
#
# The data: the shared case table (tests/cases/grouping_cases.txt) as records
# and XML documents, RECORDS generated records (default 20000) and a file of
# Latin-1 records; the tool's CSV and explanations of the same inputs are
# what the SQL cases compare with.  The cluster is stopped and removed at the
# end, also on failure or interruption; the test fails if a process of it is
# left, or if anything but the server wrote to its log.  CLUSTER_KEEP=1 keeps
# the folder.
set -euo pipefail
umask 022  # the server's user reads the data files
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run-tests.sh BUILD_DIR KESTRAVA_TOOL PG_CASE_DUMP PACK_GROUP}" && pwd)
tool=$(realpath "${2:?KESTRAVA_TOOL}")
case_dump=$(realpath "${3:?PG_CASE_DUMP}")
pack_group=$(realpath "${4:?PACK_GROUP}")
packs=${KESTRAVA_TEST_PACKS:?KESTRAVA_TEST_PACKS: the folder of icd9.pack and icd10.pack}
python=${PYTHON:-python3}
records=${RECORDS:-20000}
ext_build=$build/postgres
# A library built with a sanitizer needs the sanitizer's runtime loaded
# first in the server, and PostgreSQL's programs (postgres, psql, initdb)
# hang at start when it is preloaded (a deadlock in bindtextdomain, under
# GCC 12's AddressSanitizer): nothing of the extension can run there.
# scripts/sanitize.sh leaves this test out by name; run elsewhere, it fails.
if [ "${KESTRAVA_SANITIZED:-0}" = 1 ]; then
  echo "run-tests: FAIL: the server cannot load a sanitizer-instrumented library; run it from a plain build" >&2
  exit 1
fi
[ -x "${PG_CONFIG:-$(command -v pg_config)}" ] ||
  { echo "run-tests: pg_config not found: install postgresql-server-dev-15 (scripts/install-deps.sh)" >&2; exit 1; }

. "$top/postgres/test/cluster.sh"
# The tests' own EXPLAIN shows the plans chosen for the grouping functions;
# the JIT would add its lines for the larger tables.  Statements that fail
# on purpose are not logged with their text, so every log line carries the
# prefix (or continues a message with a tab).
cluster_start "$build" "$ext_build" "jit = off" "log_min_error_statement = panic" "log_timezone = 'UTC'"

files=$cluster_tmp/files
mkdir -p "$files"
"$case_dump" "$top/tests/cases/grouping_cases.txt" "$files"
"$python" "$top/postgres/test/make_records.py" "$records" "$files"
(
  cd "$files"
  "$tool" group --no-progress --format records case_records.txt >case_records.csv 2>/dev/null
  "$tool" group --no-progress --format xml xml/*.xml >case_xml.csv 2>/dev/null
  "$tool" group --no-progress --format records records.txt >records.csv 2>/dev/null
  "$tool" group --no-progress --format records records_latin1.txt >records_latin1.csv 2>/dev/null
  "$python" "$top/postgres/test/tool_output.py" csv case_records.csv tool_case_records.copy
  "$python" "$top/postgres/test/tool_output.py" csv case_xml.csv tool_case_xml.copy
  "$python" "$top/postgres/test/tool_output.py" csv records.csv tool_records.copy
  "$python" "$top/postgres/test/tool_output.py" csv records_latin1.csv tool_records_latin1.copy
  "$python" "$top/postgres/test/tool_output.py" explain "$tool" case_records.txt 1 \
    "$(wc -l <case_records.txt)" tool_case_explain.copy
  "$python" "$top/postgres/test/tool_output.py" explain "$tool" records.txt 1 300 tool_records_explain.copy
  "$python" "$top/postgres/test/tool_output.py" explain "$tool" records_latin1.txt 1 100 \
    tool_records_latin1_explain.copy
)

# The packs inside the data folder (relative paths in the setting keep the
# expected output free of temporary folders), and one with a byte changed.
packs_in_data=$cluster_tmp/data/kestrava-packs
mkdir -p "$packs_in_data"
cp "$packs/icd9.pack" "$packs/icd10.pack" "$packs_in_data/"
"$python" - "$packs/icd9.pack" "$packs_in_data/damaged.pack" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[2], "wb").write(data)
PY
[ "$(id -u)" -ne 0 ] || chown -R nobody:nogroup "$packs_in_data"
"$python" "$top/postgres/test/pack_records.py" "$files/records.txt" "$packs/icd9.pack" "$packs/icd10.pack" "$files"
"$pack_group" --pack "$packs/icd10.pack" --pack "$packs/icd9.pack" <"$files/pack_records.txt" >"$files/pack_expected.txt"

version=$(sed -n 's/^#define KESTRAVA_VERSION "\(.*\)"$/\1/p' "$top/include/kestrava.h")
status=0
KESTRAVA_TEST_FILES=$files KESTRAVA_TEST_RECORDS=$records KESTRAVA_TEST_VERSION=$version \
  make -s -C "$ext_build" -f "$top/postgres/Makefile" PG_CONFIG="$PG_CONFIG" KESTRAVA_BUILD="$build" \
  installcheck || status=$?
if [ "$status" -ne 0 ] && [ -f "$ext_build/regression.diffs" ]; then
  cat "$ext_build/regression.diffs" >&2
fi

foreign=$(cluster_foreign_log_lines | grep -v $'^\t' || true)
if [ -n "$foreign" ]; then
  echo "run-tests: lines in the server log that the server did not write:" >&2
  echo "$foreign" | head -20 >&2
  status=1
fi
if grep -Eq 'PANIC|server process .* was terminated|terminated by signal' "$cluster_tmp/server.log"; then
  echo "run-tests: a server process crashed:" >&2
  grep -E 'PANIC|terminated' "$cluster_tmp/server.log" >&2
  status=1
fi

# Stop now rather than on exit, so that a process left running fails the test.
cluster_stop || status=1
exit "$status"
