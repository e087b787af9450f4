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
