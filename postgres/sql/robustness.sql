-- Whatever text the functions get, they give a row (or text) and the server
-- stays up: empty text, very long text, stored long values in each of the
-- forms the server keeps them, NUL-free binary, and invalid UTF-8 in a
-- SQL_ASCII database.

-- Empty text: a blank record; an empty document.
SELECT kestrava_group('') AS empty_record;
SELECT (kestrava_group_xml('')).*;
SELECT split_part(kestrava_explain(''), E'\n', 1) AS empty_record_explained;

-- Very long text.  Grouping reads positions 1-1615 only: anything after
-- them changes nothing.
SELECT kestrava_group(record) = kestrava_group(record || repeat('Z', 20000000)) AS long_tail_ignored,
       kestrava_explain(record) = kestrava_explain(record || repeat('Z', 20000000)) AS long_tail_not_explained
FROM stays WHERE name = 'gg';
SELECT (kestrava_group(repeat('x', 20000000))).result AS long_garbage;
-- A document larger than the XML front end accepts is refused, not parsed.
SELECT result, message FROM kestrava_group_xml('<ASSESSMENT>' || repeat(' ', 2 * 1024 * 1024) || '</ASSESSMENT>');

-- Stored values: inline, compressed inline, out of line compressed and out
-- of line uncompressed.  Grouping reads only what it needs of each.
CREATE TABLE stored (form text, record text);
INSERT INTO stored SELECT 'inline', record FROM stays WHERE name = 'gg';
INSERT INTO stored SELECT 'compressed', rpad(record, 2784) || '%' FROM stays WHERE name = 'gg';
INSERT INTO stored SELECT 'out of line', record || repeat(md5(i::text), 40000) FROM stays, generate_series(1, 1) i
WHERE name = 'gg';
CREATE TABLE stored_external (form text, record text);
ALTER TABLE stored_external ALTER COLUMN record SET STORAGE EXTERNAL;
INSERT INTO stored_external SELECT 'external', record || repeat(' ', 10000) FROM stays WHERE name = 'gg';
SELECT s.form, pg_column_compression(s.record) IS NOT NULL AS compressed,
       pg_column_size(s.record) < octet_length(s.record) AS smaller_than_the_text,
       kestrava_group(s.record) = kestrava_group(g.record) AS same_result,
       kestrava_explain(s.record) = kestrava_explain(g.record) AS same_explanation
FROM (TABLE stored UNION ALL TABLE stored_external) s, stays g WHERE g.name = 'gg'
ORDER BY s.form;

-- Documents that cannot be read: result 99 and the reason, no error.
SELECT name, (g).result, (g).return_code, (g).cmg_code, (g).message
FROM (VALUES ('not xml', 'hello'),
             ('unclosed', '<ASSESSMENT><R40>20200510</ASSESSMENT>'),
             ('no assessment', '<?xml version="1.0"?><OTHER/>'),
             ('nested 300 deep', repeat('<a>', 300) || repeat('</a>', 300)),
             ('1001 attributes', '<ASSESSMENT ' || (SELECT string_agg('a' || i || '="1"', ' ')
                                                     FROM generate_series(1, 1001) i) || '/>'),
             ('a record', (SELECT record FROM stays WHERE name = 'gg'))) d(name, doc),
     LATERAL (SELECT kestrava_group_xml(doc) AS g) s;

-- NUL-free binary, in a UTF-8 database: every code point from 1 to 3000,
-- and the explanation of it, which quotes items cut at their widths, is
-- still valid UTF-8.
CREATE TABLE binary_text AS
SELECT string_agg(chr(i), '' ORDER BY i) AS t FROM generate_series(1, 3000) i;
SELECT (kestrava_group(t)).result AS record_result, (kestrava_group_xml(t)).result AS xml_result,
       convert_to(kestrava_explain(t), 'UTF8') IS NOT NULL AS explanation_is_valid_utf8
FROM binary_text;
-- A two-byte character across the end of a comorbidity code (positions
-- 761-762): grouped, and cut in two in the explanation, which shows the
-- bytes it cannot show as "?".
SELECT (kestrava_group(r)).result,
       convert_to(kestrava_explain(r), 'UTF8') IS NOT NULL AS explanation_is_valid_utf8,
       strpos(kestrava_explain(r), '"Z99.2^^?"') > 0 AS cut_character_shown
FROM (SELECT overlay(record PLACING 'Z99.2^^é' FROM 754 FOR 9) AS r FROM stays WHERE name = 'gg') s;

-- Invalid UTF-8 in a SQL_ASCII database, where any byte but NUL is text.
\set regress_db :DBNAME
CREATE DATABASE kestrava_sql_ascii TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C';
\c kestrava_sql_ascii
CREATE EXTENSION kestrava;
CREATE TABLE bytes AS
SELECT 'every byte 1-255' AS name, string_agg(chr(1 + i % 255), '' ORDER BY i) AS t
FROM generate_series(0, 4000) i
UNION ALL SELECT 'cut sequences', E'IRF-PAI\xc3 \xe2\x82\xff\xfe\xc0\xaf\xed\xa0\x80'
UNION ALL SELECT 'high bytes in items', overlay(rpad('IRF-PAI', 1615, E'\xe9') PLACING '1' FROM 11);
SELECT name, octet_length(t), (kestrava_group(t)).result AS record_result,
       (kestrava_group(t)).cmg_code AS cmg_code, (kestrava_group_xml(t)).result AS xml_result,
       length(kestrava_explain(t)) > 0 AS explained
FROM bytes ORDER BY name;
-- UTF-8 documents: one whose text ends inside a character, one with invalid
-- bytes inside an item.
SELECT result, message
FROM kestrava_group_xml(E'<?xml version="1.0" encoding="UTF-8"?><ASSESSMENT><R40>2020\xe2\x82');
SELECT result, return_code, rule_version, message
FROM kestrava_group_xml(E'<?xml version="1.0" encoding="UTF-8"?>'
                        '<ASSESSMENT><ASMT_SYS_CD>IRF\xff\xfe</ASMT_SYS_CD><R40>20200510</R40></ASSESSMENT>');
\c :regress_db
DROP DATABASE kestrava_sql_ascii;
SELECT 'the server is still up' AS status;
