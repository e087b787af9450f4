-- DROP EXTENSION and CREATE EXTENSION again: a column of type
-- kestrava_result holds the drop back until CASCADE; the new objects group
-- as the old ones did.
CREATE TABLE kept AS SELECT id, result, cmg FROM assessments;
DROP EXTENSION kestrava;
DROP EXTENSION kestrava CASCADE;
SELECT count(*) AS objects_left FROM pg_proc WHERE proname LIKE 'kestrava%';
SELECT count(*) AS types_left FROM pg_type WHERE typname = 'kestrava_result';

CREATE EXTENSION kestrava;
SELECT kestrava_version() IS NOT NULL AS version;
SELECT count(*) AS rows_differing
FROM kept k JOIN assessments a USING (id)
WHERE (kestrava_group(a.record)).result IS DISTINCT FROM k.result
   OR (kestrava_group(a.record)).cmg_code IS DISTINCT FROM k.cmg;
SELECT count(*) FROM kept;

DROP EXTENSION kestrava;
CREATE EXTENSION kestrava;
SELECT (kestrava_group(record)).cmg_code FROM stays ORDER BY name;

-- A database that has version 1.0 updates in place; the update brings the
-- functions that take a record as bytes, which group as the text functions do.
DROP EXTENSION kestrava;
CREATE EXTENSION kestrava VERSION '1.0';
SELECT count(*) AS bytea_functions FROM pg_proc
WHERE proname LIKE 'kestrava%' AND 'bytea'::regtype::oid = ANY (proargtypes::oid[]);
-- Until it is updated, the new module fills the 1.0 result type, which has
-- no marks, and its tier-list function without origin.
SELECT name, kestrava_group(record) FROM stays ORDER BY name;
SELECT count(*) AS lists FROM kestrava_tier_lists();
CREATE TABLE stored_1_0 AS SELECT name, kestrava_group(record) AS g FROM stays;
ALTER EXTENSION kestrava UPDATE;
SELECT extversion FROM pg_extension WHERE extname = 'kestrava';
-- A value stored by 1.0 reads the marks as NULL; a new one has them.
SELECT name, (g).cmg_code, (g).no_rule_version, (g).no_cmg_row FROM stored_1_0 ORDER BY name;
SELECT name, (kestrava_group(record)).no_rule_version FROM stays ORDER BY name;
SELECT DISTINCT origin FROM kestrava_tier_lists();
SELECT p.oid::regprocedure AS function, p.provolatile FROM pg_proc p
WHERE p.proname LIKE 'kestrava_group%' OR p.proname = 'kestrava_explain' ORDER BY p.oid::regprocedure::text;
DROP TABLE stored_1_0;
SELECT proname, pg_get_function_arguments(oid) AS arguments FROM pg_proc
WHERE proname LIKE 'kestrava%' AND 'bytea'::regtype::oid = ANY (proargtypes::oid[]) ORDER BY proname;
SELECT name, kestrava_group(convert_to(record, 'UTF8')) = kestrava_group(record) AS same_result,
       kestrava_explain(convert_to(record, 'UTF8')) = kestrava_explain(record) AS same_explanation
FROM stays ORDER BY name;
