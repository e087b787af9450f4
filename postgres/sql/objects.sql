-- The extension's objects, their properties, the version functions, the row
-- a grouping call gives and NULL in, NULL out.
CREATE EXTENSION kestrava;
\dx kestrava
\dx+ kestrava
\d kestrava_result

-- Immutable (or stable), strict and parallel safe, every one; grouping
-- costs what it takes, so that the planner sees when workers pay.
SELECT oid::regprocedure AS function, pg_get_function_result(oid) AS returns, provolatile, proisstrict,
       proparallel, procost
FROM pg_proc WHERE proname LIKE 'kestrava%' ORDER BY oid::regprocedure::text;

-- The library's version is the header's; the extension has its own.
\getenv header_version KESTRAVA_TEST_VERSION
SELECT kestrava_version() = :'header_version' AS library_version_is_the_headers,
       kestrava_version() ~ '^[0-9]+\.[0-9]+\.[0-9]+$' AS looks_like_a_version;
SELECT extversion FROM pg_extension WHERE extname = 'kestrava';

-- One row per rule version, in window order, with the payer's row counts;
-- complete exactly when every row is bundled, and a source only for an
-- imported list.
SELECT rule_version, list_name, rows_expected,
       complete = (rows_bundled = rows_expected) AS complete_when_all_rows_bundled,
       rows_bundled BETWEEN 1 AND rows_expected AS rows_bundled_in_range,
       (source IS NULL) = (sha256 IS NULL) AND (source IS NULL) = (imported_on IS NULL) AS source_all_or_nothing
FROM kestrava_tier_lists();

-- A record from item positions: test_record(position, value, ...).
CREATE FUNCTION test_record(VARIADIC items text[]) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    r text := '';
    i int;
    pos int;
BEGIN
    FOR i IN 1 .. array_length(items, 1) BY 2 LOOP
        pos := items[i]::int;
        r := rpad(r, greatest(length(r), pos - 1 + length(items[i + 1])));
        r := overlay(r PLACING items[i + 1] FROM pos FOR length(items[i + 1]));
    END LOOP;
    RETURN r;
END $$;

-- A Section GG stay (rule version 4.01, stroke 01.2, RIC 01) and an item-39
-- stay (2.70), kept for the later cases; their whole rows, then the Section
-- GG stay as an XML document.
CREATE TABLE stays AS SELECT 'gg' AS name, test_record(
    '1', 'IRF-PAI', '11', '1', '657', '19491215', '688', '20200101', '996', '20200510', '720', '  01.2',
    '1462', '04', '1468', '04', '1474', '04', '1480', '03', '1486', '03', '1492', '03', '1498', '03',
    '1510', '04', '1516', '04', '1522', '03', '1528', '03', '1534', '03', '1548', '02', '1554', '02',
    '1560', '02', '1572', '02', '1614', '1', '1615', '1') AS record
UNION ALL SELECT 'item39', test_record(
    '1', 'IRF-PAI', '11', '1', '657', '19500601', '688', '20141215', '996', '20150101', '720', '  01.2',
    '882', '05', '888', '04', '894', '03', '900', '04', '906', '03', '912', '03', '918', '04', '924', '05',
    '930', '04', '936', '04', '948', '02', '956', '01', '962', '05', '970', '04', '978', '05', '984', '03',
    '990', '04');
SELECT name, length(record), kestrava_group(record) FROM stays ORDER BY name;
SELECT (kestrava_group(record)).* FROM stays ORDER BY name;
SELECT kestrava_group_xml('<ASSESSMENT><ASMT_SYS_CD>IRF-PAI</ASMT_SYS_CD><TRANS_TYPE_CD>1</TRANS_TYPE_CD>'
    '<R6>19491215</R6><R12>20200101</R12><R40>20200510</R40><R21A>xx01.2</R21A>'
    '<GG0130A1>04</GG0130A1><GG0130B1>04</GG0130B1><GG0130C1>04</GG0130C1><GG0130E1>03</GG0130E1>'
    '<GG0130F1>03</GG0130F1><GG0130G1>03</GG0130G1><GG0130H1>03</GG0130H1><GG0170B1>04</GG0170B1>'
    '<GG0170C1>04</GG0170C1><GG0170D1>03</GG0170D1><GG0170E1>03</GG0170E1><GG0170F1>03</GG0170F1>'
    '<GG0170I1>02</GG0170I1><GG0170J1>02</GG0170J1><GG0170K1>02</GG0170K1><GG0170M1>02</GG0170M1>'
    '<H0350>1</H0350><H0400>1</H0400></ASSESSMENT>');
-- Trailing blanks are the blanks past the end: the same result.
SELECT kestrava_group(record) = kestrava_group(rtrim(record)) AS blanks_past_the_end,
       kestrava_group(record) = kestrava_group(record || repeat(' ', 3000)) AS blanks_beyond
FROM stays;

-- Rejected records: the check that failed, no CMG, no RIC, never an error.
SELECT kestrava_group(test_record('1', 'IRF-PAI', '11', '3', '996', '20200510')) AS transaction_3,
       kestrava_group(overlay(record PLACING '99.9' FROM 722)) AS unknown_impairment_group
FROM stays WHERE name = 'gg';

-- The explanation: the record's result first.
SELECT name, split_part(kestrava_explain(record), E'\n', 2) AS result_line,
       length(kestrava_explain(record)) > 1000 AS explains_every_stage
FROM stays ORDER BY name;

-- NULL in, NULL out.
SELECT kestrava_group(NULL) IS NULL AS group_null, kestrava_group_xml(NULL) IS NULL AS xml_null,
       kestrava_explain(NULL) IS NULL AS explain_null, kestrava_group(NULL::bytea) IS NULL AS group_bytes_null,
       kestrava_explain(NULL::bytea) IS NULL AS explain_bytes_null;
SELECT count(*) AS rows, count(g) AS results
FROM (SELECT kestrava_group(r) AS g FROM (VALUES (NULL::text), ('IRF-PAI'), (NULL)) v(r)) s;
