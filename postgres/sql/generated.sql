-- Generated records (postgres/test/make_records.py): plausible stays of
-- every rule version and both scoring schemes, and damaged ones (cut,
-- overwritten with odd bytes, too long).  Loaded with COPY, grouped in the
-- database, and compared with the tool's results for the same lines.
\getenv files KESTRAVA_TEST_FILES
\getenv records KESTRAVA_TEST_RECORDS
\set records_file :files '/records.copy'
\set tool_file :files '/tool_records.copy'
\set tool_explain_file :files '/tool_records_explain.copy'

CREATE TABLE generated (line int PRIMARY KEY, record text);
COPY generated FROM :'records_file';
COPY tool_results FROM :'tool_file';
CREATE VIEW tool_generated AS SELECT * FROM tool_results WHERE input = 'records.txt';
CREATE TABLE tool_generated_explanations (line int, explanation text);
COPY tool_generated_explanations FROM :'tool_explain_file';
ANALYZE generated;

SELECT count(*) = :records AS all_records_loaded, count(*) = (SELECT count(*) FROM tool_generated)
       AS one_tool_line_per_record
FROM generated;

CREATE TABLE generated_results AS SELECT line, kestrava_group(record) AS g FROM generated;

-- No record differs from the tool (the first few are shown if any does).
SELECT g.line, result_differences(g.g, t) AS differing, g.g, t AS tool
FROM generated_results g LEFT JOIN tool_results t ON t.input = 'records.txt' AND t.line = g.line
WHERE t.line IS NULL OR result_differences(g.g, t) <> '{}'
ORDER BY g.line LIMIT 5;

-- The records reach every result the record call has, and flagged tiers.
SELECT array_agg(DISTINCT (g).result ORDER BY (g).result) AS results_seen,
       count(*) FILTER (WHERE (g).tier_may_be_d) > 0 AS some_tier_may_be_d,
       count(DISTINCT (g).rule_version) AS rule_versions_seen
FROM generated_results;

-- Explanations equal to the tool's for the first lines.
SELECT e.line, length(kestrava_explain(g.record)) AS length, length(e.explanation) AS tool_length
FROM tool_generated_explanations e JOIN generated g USING (line)
WHERE kestrava_explain(g.record) IS DISTINCT FROM e.explanation
ORDER BY e.line LIMIT 5;
SELECT count(*) >= 300 AS explanations_compared FROM tool_generated_explanations;
DROP TABLE generated_results;
