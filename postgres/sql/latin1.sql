-- Records are bytes.  A file of Latin-1 records (bytes above 127 in items)
-- in this UTF-8 database: the plain \copy refuses it; loaded as the README
-- says (each byte one Latin-1 character) and grouped as bytes again
-- (convert_to), every line gives the tool's result.  Grouping the text,
-- where each such byte became two, does not.
\getenv files KESTRAVA_TEST_FILES
\set tool_file :files '/tool_records_latin1.copy'
\set tool_explain_file :files '/tool_records_latin1_explain.copy'
\cd :files

CREATE TABLE refused (record text);
\copy refused (record) FROM 'records_latin1.txt' WITH (FORMAT csv, DELIMITER E'\x1f', QUOTE E'\x1e', FORCE_NOT_NULL (record))
DROP TABLE refused;
CREATE TABLE latin1_records (line bigserial PRIMARY KEY, record text);
\copy latin1_records (record) FROM 'records_latin1.txt' WITH (FORMAT csv, DELIMITER E'\x1f', QUOTE E'\x1e', FORCE_NOT_NULL (record), ENCODING 'LATIN1')
COPY tool_results FROM :'tool_file';
CREATE TABLE tool_latin1_explanations (line int, explanation text);
COPY tool_latin1_explanations FROM :'tool_explain_file';

SELECT count(*) AS records,
       count(*) FILTER (WHERE octet_length(substr(record, 1, 1615)) > length(substr(record, 1, 1615)))
           AS with_bytes_above_127_in_items,
       count(*) = (SELECT count(*) FROM tool_results WHERE input = 'records_latin1.txt') AS one_tool_line_per_record
FROM latin1_records;

-- No line differs from the tool (the first few are shown if any does).
SELECT l.line, result_differences(kestrava_group(convert_to(l.record, 'LATIN1')), t) AS differing
FROM latin1_records l LEFT JOIN tool_results t ON t.input = 'records_latin1.txt' AND t.line = l.line
WHERE t.line IS NULL OR result_differences(kestrava_group(convert_to(l.record, 'LATIN1')), t) <> '{}'
ORDER BY l.line LIMIT 5;
SELECT e.line, length(kestrava_explain(convert_to(l.record, 'LATIN1'))) AS length, length(e.explanation) AS tool_length
FROM tool_latin1_explanations e JOIN latin1_records l USING (line)
WHERE kestrava_explain(convert_to(l.record, 'LATIN1')) IS DISTINCT FROM e.explanation
ORDER BY e.line LIMIT 5;
SELECT count(*) = 100 AS explanations_compared FROM tool_latin1_explanations;

-- The text, in UTF-8, moves items: many lines differ.
SELECT count(*) > 1000 AS text_differs_on_many_lines
FROM latin1_records l JOIN tool_results t ON t.input = 'records_latin1.txt' AND t.line = l.line
WHERE result_differences(kestrava_group(l.record), t) <> '{}';
DROP TABLE latin1_records, tool_latin1_explanations;
