-- The shared case table (tests/cases/grouping_cases.txt): every case groups
-- as the table expects and as the kestrava tool groups the same record or
-- document, and explains as the tool explains it.
\getenv files KESTRAVA_TEST_FILES
\set cases_file :files '/cases.copy'
\set tool_records_file :files '/tool_case_records.copy'
\set tool_xml_file :files '/tool_case_xml.copy'
\set tool_explain_file :files '/tool_case_explain.copy'

CREATE TABLE cases (name text, call text, source text, input text, result int, return_code int,
                    cmg_code text, motor_score text, cog_score int, age int, rule_version text,
                    grouper_release text);
COPY cases FROM :'cases_file';
-- What the tool printed, for these and (later) for the generated records:
-- input file, line, outputs.
CREATE TABLE tool_results (input text, line int, result int, cmg_code text, return_code int,
                           motor_score text, cog_score int, age int, rule_version text,
                           grouper_release text, ric text, tier_may_be_d boolean);
COPY tool_results FROM :'tool_records_file';
COPY tool_results FROM :'tool_xml_file';
CREATE TABLE tool_case_explanations (line int, explanation text);
COPY tool_case_explanations FROM :'tool_explain_file';

-- Equal results, or the columns that differ.  A column the tool does not
-- print (NULL) is not compared.
CREATE FUNCTION result_differences(g kestrava_result, t tool_results) RETURNS text[] LANGUAGE sql IMMUTABLE AS $$
    SELECT array_remove(ARRAY[
        CASE WHEN g.result IS DISTINCT FROM t.result THEN 'result' END,
        CASE WHEN g.cmg_code IS DISTINCT FROM t.cmg_code THEN 'cmg_code' END,
        CASE WHEN g.return_code IS DISTINCT FROM t.return_code THEN 'return_code' END,
        CASE WHEN g.motor_score IS DISTINCT FROM t.motor_score THEN 'motor_score' END,
        CASE WHEN g.cog_score IS DISTINCT FROM t.cog_score THEN 'cog_score' END,
        CASE WHEN g.age IS DISTINCT FROM t.age THEN 'age' END,
        CASE WHEN g.rule_version IS DISTINCT FROM t.rule_version THEN 'rule_version' END,
        CASE WHEN g.grouper_release IS DISTINCT FROM t.grouper_release THEN 'grouper_release' END,
        CASE WHEN t.ric IS NOT NULL AND g.ric IS DISTINCT FROM t.ric THEN 'ric' END,
        CASE WHEN t.tier_may_be_d IS NOT NULL AND g.tier_may_be_d IS DISTINCT FROM t.tier_may_be_d
             THEN 'tier_may_be_d' END], NULL)
$$;

CREATE TABLE case_results AS
SELECT c.*, CASE c.call WHEN 'record' THEN kestrava_group(c.input) ELSE kestrava_group_xml(c.input) END AS g
FROM cases c;

-- Against the table's expectations: all eight outputs when the case groups
-- or is rejected; for an unreadable document (99), the result and a reason.
SELECT name, result AS expected_result, g
FROM case_results
WHERE (g).result IS DISTINCT FROM result
   OR result <> 99 AND ((g).return_code, (g).cmg_code, (g).motor_score, (g).cog_score, (g).age,
                        (g).rule_version, (g).grouper_release, (g).message)
                       IS DISTINCT FROM (return_code, cmg_code, motor_score, cog_score, age,
                                         rule_version, grouper_release, '')
   OR result = 99 AND ((g).return_code <> 99 OR (g).message = '');

-- Against the tool.
SELECT c.name, result_differences(c.g, t) AS differing, c.g, t AS tool
FROM case_results c
LEFT JOIN tool_results t ON t.input = CASE c.call WHEN 'record' THEN 'case_records.txt' ELSE c.source END
                      AND t.line = CASE c.call WHEN 'record' THEN c.source::int ELSE 1 END
WHERE t.line IS NULL OR result_differences(c.g, t) <> '{}';

-- Every case compared, both calls among them, and the tool printed one
-- line per case.
SELECT count(*) > 0 AS cases_compared, count(*) FILTER (WHERE call = 'xml') > 0 AS xml_cases,
       count(*) FILTER (WHERE (g).result = 99) > 0 AS unreadable_documents,
       count(*) = (SELECT count(*) FROM tool_results) AS one_tool_line_per_case
FROM case_results;

-- Explanations equal to the tool's, for every record case.
SELECT c.name, length(kestrava_explain(c.input)) AS length, length(e.explanation) AS tool_length
FROM cases c LEFT JOIN tool_case_explanations e ON e.line = c.source::int
WHERE c.call = 'record' AND kestrava_explain(c.input) IS DISTINCT FROM e.explanation;
SELECT count(*) = (SELECT count(*) FROM cases WHERE call = 'record') AS every_record_case_explained
FROM tool_case_explanations;
DROP TABLE case_results;
