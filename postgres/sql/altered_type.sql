-- The result type changed by its owner (ALTER TYPE): the grouping functions
-- refuse it with an error instead of putting values of other types into the
-- row, which crashed the backend, and group again once it is restored.  In a
-- database of its own: a column of the type (as in update) blocks changes.
\set regress_db :DBNAME
CREATE DATABASE kestrava_altered TEMPLATE template0;
\c kestrava_altered
CREATE EXTENSION kestrava;
CREATE TABLE stay AS SELECT rpad('IRF-PAI', 10) || '1' AS record;

-- Another type for a column.
ALTER TYPE kestrava_result ALTER ATTRIBUTE result TYPE text;
SELECT kestrava_group(record) FROM stay;
SELECT kestrava_group_xml('<ASSESSMENT/>');
ALTER TYPE kestrava_result ALTER ATTRIBUTE result TYPE int;
SELECT (kestrava_group(record)).result FROM stay;

ALTER TYPE kestrava_result ALTER ATTRIBUTE tier_may_be_d TYPE text;
SELECT kestrava_group(record) FROM stay;
ALTER TYPE kestrava_result ALTER ATTRIBUTE tier_may_be_d TYPE boolean;
-- Even one the value would fit: a length limit would not be kept.
ALTER TYPE kestrava_result ALTER ATTRIBUTE message TYPE varchar(5);
SELECT kestrava_group_xml('not a document');
ALTER TYPE kestrava_result ALTER ATTRIBUTE message TYPE text;

-- A renamed column.
ALTER TYPE kestrava_result RENAME ATTRIBUTE cmg_code TO cmg;
SELECT kestrava_group(record) FROM stay;
ALTER TYPE kestrava_result RENAME ATTRIBUTE cmg TO cmg_code;
SELECT (kestrava_group(record)).result FROM stay;

-- A column added; a column dropped, then added again (a dropped column
-- stays in the row type).
ALTER TYPE kestrava_result ADD ATTRIBUTE note text;
SELECT kestrava_group(record) FROM stay;
DROP EXTENSION kestrava;
CREATE EXTENSION kestrava;
ALTER TYPE kestrava_result DROP ATTRIBUTE message;
SELECT kestrava_group(record) FROM stay;
ALTER TYPE kestrava_result ADD ATTRIBUTE message text;
SELECT kestrava_group(record) FROM stay;

-- Created again, it groups.
DROP EXTENSION kestrava;
CREATE EXTENSION kestrava;
SELECT (kestrava_group(record)).result, (kestrava_group_xml('<x')).result AS xml_result FROM stay;
\c :regress_db
DROP DATABASE kestrava_altered;
SELECT 'the server is still up' AS status;
