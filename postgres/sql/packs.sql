-- Tier-list packs named by kestrava.tier_lists: only a superuser (or the
-- server's configuration) sets it; a session's SET is checked at once; the
-- functions then group as the C API does with the same packs, no result is
-- marked tier_may_be_d, parallel workers group with the leader's packs, and
-- kestrava_tier_lists() says where the lists came from.  A damaged pack
-- named by the configuration fails the grouping calls, and tells an
-- ordinary user no more than that.  The packs lie in the data folder
-- (postgres/test/run-tests.sh), named by relative paths.
\set regress_db :DBNAME
\getenv files KESTRAVA_TEST_FILES
\set records_file :files '/pack_records.copy'
\set expected_file :files '/pack_expected.txt'

CREATE TABLE pack_records (line int PRIMARY KEY, record text);
COPY pack_records FROM :'records_file';
CREATE TABLE pack_expected (line serial, result int, cmg_code text, return_code int, motor_score text,
                            cog_score int, age int, rule_version text, grouper_release text, ric text,
                            flags int, message text);
COPY pack_expected (result, cmg_code, return_code, motor_score, cog_score, age, rule_version, grouper_release,
                    ric, flags, message)
    FROM :'expected_file' WITH (DELIMITER '|');
ANALYZE pack_records;
SELECT count(*) > 1000 AS records, count(*) = (SELECT count(*) FROM pack_expected) AS one_expected_each
FROM pack_records;

-- The built-in lists: incomplete, and some records are marked.
SELECT DISTINCT origin, complete FROM kestrava_tier_lists() WHERE rule_version = '4.01';
SHOW kestrava.tier_lists;
CREATE TABLE built_in AS
SELECT line, kestrava_group(record) AS g, md5(kestrava_explain(record)) AS explanation FROM pack_records;
SELECT count(*) FILTER (WHERE (g).tier_may_be_d) > 0 AS some_may_be_d FROM built_in;

-- No ordinary user can name a file for the server to open.
CREATE ROLE kestrava_clerk LOGIN;
GRANT SELECT ON pack_records TO kestrava_clerk;
SET ROLE kestrava_clerk;
SET kestrava.tier_lists = 'kestrava-packs/icd9.pack';
SELECT set_config('kestrava.tier_lists', '/etc/passwd', false);
ALTER ROLE kestrava_clerk SET kestrava.tier_lists = 'kestrava-packs/icd9.pack';
RESET ROLE;
-- Nor before the module is loaded in a session: the value waits as a
-- placeholder, and loading the module refuses it.
\c - kestrava_clerk
SET kestrava.tier_lists = 'kestrava-packs/icd9.pack';
SELECT DISTINCT origin FROM kestrava_tier_lists();
SHOW kestrava.tier_lists;
-- A superuser's value set before the module is loaded is checked where it
-- is used: the calls fail, rather than group with the built-in lists.
\c - postgres
SET kestrava.tier_lists = 'PG_VERSION';
SELECT DISTINCT origin FROM kestrava_tier_lists();
SELECT (kestrava_group('')).result;
\c - postgres
SELECT kestrava_version() IS NOT NULL AS module_loaded;

-- A superuser's SET is checked when it is made: a file that is no pack, a
-- damaged pack, two packs of one family, a missing file.
SET kestrava.tier_lists = 'PG_VERSION';
SET kestrava.tier_lists = 'kestrava-packs/damaged.pack';
SET kestrava.tier_lists = 'kestrava-packs/icd9.pack, kestrava-packs/icd9.pack';
SET kestrava.tier_lists = 'kestrava-packs/no-such.pack';
SHOW kestrava.tier_lists;

-- With the packs: the C API's results, and no record marked.
SET kestrava.tier_lists = 'kestrava-packs/icd10.pack, kestrava-packs/icd9.pack';
SELECT rule_version, list_name, rows_bundled = rows_expected AS all_rows, complete, origin, source,
       sha256 ~ '^[0-9a-f]{64}$' AS sha256, imported_on
FROM kestrava_tier_lists();
CREATE TABLE with_packs AS SELECT line, kestrava_group(record) AS g FROM pack_records;
GRANT SELECT ON with_packs TO kestrava_clerk;
SELECT count(*) AS differing_from_c_api
FROM with_packs w JOIN pack_expected e USING (line)
WHERE ((w.g).result, (w.g).cmg_code, (w.g).return_code, (w.g).motor_score, (w.g).cog_score, (w.g).age,
       (w.g).rule_version, (w.g).grouper_release, (w.g).ric,
       (w.g).tier_may_be_d::int | ((w.g).no_rule_version::int << 1) | ((w.g).no_cmg_row::int << 2), (w.g).message)
      IS DISTINCT FROM
      (e.result, e.cmg_code, e.return_code, e.motor_score, e.cog_score, e.age, e.rule_version,
       e.grouper_release, e.ric, e.flags, e.message);
SELECT count(*) FILTER (WHERE (g).tier_may_be_d) AS may_be_d,
       count(*) FILTER (WHERE (g).cmg_code <> (SELECT (b.g).cmg_code FROM built_in b WHERE b.line = w.line)) > 0
       AS some_tiers_changed
FROM with_packs w;
-- explain says the packs' tier: its text changes wherever the CMG does.
SELECT count(*) AS changed_but_explained_alike
FROM pack_records r JOIN built_in b USING (line), LATERAL kestrava_group(r.record) g
WHERE g.cmg_code <> (b.g).cmg_code AND md5(kestrava_explain(r.record)) = b.explanation;

-- Parallel workers group with the leader's packs.
SET force_parallel_mode = on;
SET max_parallel_workers_per_gather = 2;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET parallel_leader_participation = off;
SELECT workers_launched('SELECT line, kestrava_group(record) FROM pack_records') AS grouping_workers;
CREATE TABLE parallel_packs AS SELECT line, kestrava_group(record) AS g FROM pack_records;
SELECT count(*) AS differing_in_parallel FROM (TABLE parallel_packs EXCEPT TABLE with_packs) d;
RESET force_parallel_mode;
RESET max_parallel_workers_per_gather;
RESET parallel_setup_cost;
RESET parallel_tuple_cost;
RESET min_parallel_table_scan_size;
RESET parallel_leader_participation;

-- An ordinary user groups with the packs the superuser named.
SET ROLE kestrava_clerk;
SELECT count(*) AS clerk_differing FROM pack_records r, LATERAL kestrava_group(r.record) g
WHERE g IS DISTINCT FROM (SELECT w.g FROM with_packs w WHERE w.line = r.line);
RESET ROLE;
RESET kestrava.tier_lists;
SELECT DISTINCT origin FROM kestrava_tier_lists();

-- Named by the server's configuration, which is read before any check (here
-- ALTER SYSTEM, then a reload), a damaged pack fails every grouping call,
-- and only a superuser is told why: the reason may quote the file.
ALTER SYSTEM SET kestrava.tier_lists = 'kestrava-packs/damaged.pack';
SELECT pg_reload_conf();
SELECT pg_sleep(0.5);
\c - kestrava_clerk
SHOW kestrava.tier_lists;
SELECT (kestrava_group(record)).result FROM pack_records LIMIT 1;
SELECT count(*) FROM kestrava_tier_lists();
\c - postgres
SELECT (kestrava_group(record)).result FROM pack_records LIMIT 1;
ALTER SYSTEM RESET kestrava.tier_lists;
SELECT pg_reload_conf();
SELECT pg_sleep(0.5);
\c - postgres
SELECT (kestrava_group(record)).result FROM pack_records ORDER BY line LIMIT 1;

DROP TABLE pack_records, pack_expected, built_in, with_packs, parallel_packs;
DROP OWNED BY kestrava_clerk;
DROP ROLE kestrava_clerk;
