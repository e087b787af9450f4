-- A parallel plan groups every row as a plan without workers does: two
-- workers do all the grouping (the leader only gathers), and the results,
-- the documents' results and the explanations equal the serial ones.

-- Serial first.
SET max_parallel_workers_per_gather = 0;
CREATE TABLE serial_results AS
SELECT line, kestrava_group(record) AS g, md5(kestrava_explain(record)) AS explanation FROM generated;
CREATE TABLE serial_documents AS SELECT name, kestrava_group_xml(input) AS g FROM cases;

SET force_parallel_mode = on;
SET max_parallel_workers_per_gather = 2;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET parallel_leader_participation = off;

-- The plan: the functions run in the workers' scan.
EXPLAIN (VERBOSE, COSTS OFF)
CREATE TABLE parallel_results AS
SELECT line, kestrava_group(record) AS g, md5(kestrava_explain(record)) AS explanation FROM generated;
EXPLAIN (COSTS OFF)
SELECT g.cmg_code, count(*) FROM generated, LATERAL kestrava_group(record) g GROUP BY g.cmg_code;

-- Workers launched by a statement, from its EXPLAIN ANALYZE.
CREATE FUNCTION workers_launched(statement text) RETURNS int LANGUAGE plpgsql AS $$
DECLARE
    plan jsonb;
BEGIN
    EXECUTE 'EXPLAIN (ANALYZE, FORMAT JSON) ' || statement INTO plan;
    RETURN jsonb_path_query_first(plan, 'strict $.**."Workers Launched"')::int;
END $$;
SELECT workers_launched('SELECT line, kestrava_group(record), md5(kestrava_explain(record)) FROM generated')
       AS grouping_workers,
       workers_launched('SELECT count(kestrava_group(record)) FROM generated') AS counting_workers;

CREATE TABLE parallel_results AS
SELECT line, kestrava_group(record) AS g, md5(kestrava_explain(record)) AS explanation FROM generated;
CREATE TABLE parallel_documents AS SELECT name, kestrava_group_xml(input) AS g FROM cases;

RESET ALL;
SELECT (SELECT count(*) FROM parallel_results) = (SELECT count(*) FROM serial_results) AS same_rows,
       (SELECT count(*) FROM (TABLE parallel_results EXCEPT TABLE serial_results) d) AS records_differing,
       (SELECT count(*) FROM (TABLE parallel_documents EXCEPT ALL TABLE serial_documents) d) AS documents_differing;

-- Counting stays by CMG in parallel gives the serial counts.
SET max_parallel_workers_per_gather = 2;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
CREATE TABLE parallel_counts AS
SELECT g.cmg_code, count(*) FROM generated, LATERAL kestrava_group(record) g GROUP BY g.cmg_code;
RESET ALL;
SELECT count(*) AS cmgs_differing
FROM ((TABLE parallel_counts EXCEPT
       SELECT (g).cmg_code, count(*) FROM serial_results GROUP BY (g).cmg_code)
      UNION ALL
      (SELECT (g).cmg_code, count(*) FROM serial_results GROUP BY (g).cmg_code
       EXCEPT TABLE parallel_counts)) d;
DROP TABLE serial_results, serial_documents, parallel_results, parallel_documents, parallel_counts;
