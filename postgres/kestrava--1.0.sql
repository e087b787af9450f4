-- The kestrava extension: grouping functions over libKestrava's kestrava_* calls.
\echo Use "CREATE EXTENSION kestrava" to load this file. \quit

-- The outcome of one grouping call: the result code, the seven outputs of
-- the legacy record call, the RIC, the tier-may-be-D flag and, for a result
-- 99, why the document could not be read.  Text fields are as the library
-- writes them: cmg_code is five blanks and rule_version may be four blanks.
CREATE TYPE kestrava_result AS (
    result int,
    cmg_code text,
    return_code int,
    motor_score text,
    cog_score int,
    age int,
    rule_version text,
    grouper_release text,
    ric text,
    tier_may_be_d boolean,
    message text
);

-- The COSTs (in units of a simple operator) are measured: about 1 us to
-- group a record, 10-15 us to read a document or write an explanation.  With
-- the default cost of 1 the planner finds a parallel plan not worth its
-- tuple transfers, so CREATE TABLE ... AS would group on one core.

-- A fixed-width IRF-PAI record of any length: positions past its end count
-- as blanks.
CREATE FUNCTION kestrava_group(record text) RETURNS kestrava_result
    AS 'MODULE_PATHNAME', 'pg_kestrava_group'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 100;

-- An XML assessment document; one that cannot be read gives result 99 with
-- the reason in message.
CREATE FUNCTION kestrava_group_xml(document text) RETURNS kestrava_result
    AS 'MODULE_PATHNAME', 'pg_kestrava_group_xml'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 1000;

-- How the record's result comes about, as `kestrava explain` prints it.
CREATE FUNCTION kestrava_explain(record text) RETURNS text
    AS 'MODULE_PATHNAME', 'pg_kestrava_explain'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 1000;

-- The comorbidity single-code list built in for each rule version, and
-- where an imported list came from.
CREATE FUNCTION kestrava_tier_lists(
    OUT rule_version text,
    OUT list_name text,
    OUT rows_bundled int,
    OUT rows_expected int,
    OUT complete boolean,
    OUT source text,
    OUT sha256 text,
    OUT imported_on date)
    RETURNS SETOF record
    AS 'MODULE_PATHNAME', 'pg_kestrava_tier_lists'
    LANGUAGE C STABLE STRICT PARALLEL SAFE ROWS 10;

-- The version of the library linked into the extension.
CREATE FUNCTION kestrava_version() RETURNS text
    AS 'MODULE_PATHNAME', 'pg_kestrava_version'
    LANGUAGE C STABLE STRICT PARALLEL SAFE;
