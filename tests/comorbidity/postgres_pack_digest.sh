#!/usr/bin/env bash
# Groups a file of records in PostgreSQL with tier-list packs, as a DBA
# would: a throwaway cluster (postgres/test/cluster.sh) with the extension
# built against the library of BUILD_DIR, kestrava.tier_lists set to the
# packs with ALTER SYSTEM, the records loaded as the README's \copy loads
# them into an UNLOGGED table, and grouped by a parallel plan into another.
#
#   postgres_pack_digest.sh BUILD_DIR EXTENSION_BUILD_DIR RECORDS EXPECTED_MD5 DIFF_OUT PACK...
#
# Prints, one "name value..." line each:
#   lists N M    N of the M lists the server groups with come complete from the packs
#   workers N    parallel workers launched for the grouping
#   rows N       results
#   md5 HEX      MD5 of the results in record order, each a line of every
#                field as tests/packs/pack_group.c prints the C API's
#   flagged N    results marked tier_may_be_d
# When the MD5 is not EXPECTED_MD5, the lines themselves are written to
# DIFF_OUT, so that the caller counts the rows that differ.  The cluster is
# stopped and removed at the end, also on failure.
set -euo pipefail
umask 022
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: postgres_pack_digest.sh BUILD_DIR EXTENSION_BUILD_DIR RECORDS EXPECTED_MD5 DIFF_OUT PACK...}" && pwd)
ext_build=${2:?EXTENSION_BUILD_DIR}
records=$(realpath "${3:?RECORDS}")
expected=${4:?EXPECTED_MD5}
diff_out=${5:?DIFF_OUT}
shift 5
[ $# -gt 0 ] || { echo "postgres_pack_digest: no pack named" >&2; exit 2; }
case "$records$diff_out" in
  *"'"*) echo "postgres_pack_digest: a path holds a quote" >&2; exit 2 ;;
esac

# shellcheck source=SCRIPTDIR/../../postgres/test/cluster.sh
. "$here/../../postgres/test/cluster.sh"
cluster_start "$build" "$ext_build" "jit = off"

# The packs where the server's user reads them, named relative to the data
# folder as a DBA may name them.
packs_dir=$cluster_tmp/data/kestrava-packs
mkdir -p "$packs_dir"
setting=""
for pack in "$@"; do
  cp "$pack" "$packs_dir/"
  setting="${setting:+$setting, }kestrava-packs/$(basename "$pack")"
done
[ "$(id -u)" -ne 0 ] || chown -R nobody:nogroup "$packs_dir"

sql() { psql -X -q -At -v ON_ERROR_STOP=1 "$@"; }

sql >/dev/null <<SQL
CREATE EXTENSION kestrava;
ALTER SYSTEM SET kestrava.tier_lists = '$setting';
SELECT pg_reload_conf();
SQL
# A new session sees the setting once the postmaster has read it again.
for _ in $(seq 100); do
  [ "$(sql -c 'SHOW kestrava.tier_lists')" = "$setting" ] && break
  sleep 0.1
done

# The records where the server's user reads them (a link, else a copy),
# loaded by the server with the options of the README's \copy: the same
# rows, without passing a gigabyte through psql.  The table has no key:
# COPY numbers the rows in file order, and an index would only slow it.
ln "$records" "$cluster_tmp/records.txt" 2>/dev/null || cp "$records" "$cluster_tmp/records.txt"
chmod 644 "$cluster_tmp/records.txt"

# Each result becomes a line of every field as pack_group prints them, flags
# as kestrava.h numbers the marks, in the parallel workers that group.  The
# costs of a parallel plan are set to nothing, so that it is taken for any
# number of records.
sql >"$cluster_tmp/grouping.out" <<SQL
SELECT 'lists', count(*) FILTER (WHERE origin = 'pack' AND complete), count(*) FROM kestrava_tier_lists();
CREATE UNLOGGED TABLE stays (id bigserial, record text);
COPY stays (record) FROM '$cluster_tmp/records.txt'
    WITH (FORMAT csv, DELIMITER E'\x1f', QUOTE E'\x1e', FORCE_NOT_NULL (record));
SET max_parallel_workers_per_gather = 2;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF)
CREATE UNLOGGED TABLE results AS
SELECT s.id, g.tier_may_be_d,
       format('%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s', g.result, g.cmg_code, g.return_code, g.motor_score, g.cog_score,
              g.age, g.rule_version, g.grouper_release, g.ric,
              g.tier_may_be_d::int | (g.no_rule_version::int << 1) | (g.no_cmg_row::int << 2), g.message) AS line
FROM stays s, LATERAL kestrava_group(s.record) g;
SELECT 'rows', count(*) FROM results;
SELECT 'md5', md5(string_agg(line || E'\n', '' ORDER BY id)) FROM results;
SELECT 'flagged', count(*) FILTER (WHERE tier_may_be_d) FROM results;
SQL
grep -E '^(lists|rows|md5|flagged)\|' "$cluster_tmp/grouping.out" | tr '|' ' '
workers=$(sed -n 's/.*Workers Launched: \([0-9]*\).*/\1/p' "$cluster_tmp/grouping.out")
echo "workers ${workers:-0}"

if ! grep -qx "md5|$expected" "$cluster_tmp/grouping.out"; then
  sql -c "\\copy (SELECT line FROM results ORDER BY id) TO '$diff_out'"
fi

# Stop now rather than on exit, so that a process left running fails.
cluster_stop 0
