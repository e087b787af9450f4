-- kestrava 1.1: records and documents given as bytes, the result marks, and
-- tier-list packs named by the setting kestrava.tier_lists.
\echo Use "ALTER EXTENSION kestrava UPDATE TO '1.1'" to load this file. \quit

-- The results can depend on the setting kestrava.tier_lists (tier-list
-- packs a superuser names): the grouping functions are STABLE, no longer
-- IMMUTABLE.  The same record gives the same result within a statement,
-- not across a change of the setting, so no index or generated column may
-- store one.
ALTER FUNCTION kestrava_group(text) STABLE;
ALTER FUNCTION kestrava_group_xml(text) STABLE;
ALTER FUNCTION kestrava_explain(text) STABLE;

-- A record as bytea, every byte as it is: for records that are not text in
-- the database's encoding, such as a Latin-1 file in a UTF-8 database.  The
-- same C functions as for text, which hand the value's bytes to the library.
CREATE FUNCTION kestrava_group(record bytea) RETURNS kestrava_result
    AS 'MODULE_PATHNAME', 'pg_kestrava_group'
    LANGUAGE C STABLE STRICT PARALLEL SAFE COST 100;

CREATE FUNCTION kestrava_explain(record bytea) RETURNS text
    AS 'MODULE_PATHNAME', 'pg_kestrava_explain'
    LANGUAGE C STABLE STRICT PARALLEL SAFE COST 1000;

-- An XML document as bytes: a UTF-16 document, which no text value holds,
-- is decoded by the library, as the tool decodes it.
CREATE FUNCTION kestrava_group_xml(document bytea) RETURNS kestrava_result
    AS 'MODULE_PATHNAME', 'pg_kestrava_group_xml'
    LANGUAGE C STABLE STRICT PARALLEL SAFE COST 1000;

-- The marks a billing user filters on, beside tier_may_be_d: grouped with a
-- discharge date in no rule-version window, and grouped with CMG number
-- "0000" (no decision-table row fits).  Added at the end: a value stored
-- by version 1.0 reads them as NULL.
ALTER TYPE kestrava_result ADD ATTRIBUTE no_rule_version boolean, ADD ATTRIBUTE no_cmg_row boolean;

-- Where each rule version's list comes from: 'built-in', 'imported' (before
-- the library was built) or 'pack' (kestrava.tier_lists).
DROP FUNCTION kestrava_tier_lists();
CREATE FUNCTION kestrava_tier_lists(
    OUT rule_version text,
    OUT list_name text,
    OUT rows_bundled int,
    OUT rows_expected int,
    OUT complete boolean,
    OUT source text,
    OUT sha256 text,
    OUT imported_on date,
    OUT origin text)
    RETURNS SETOF record
    AS 'MODULE_PATHNAME', 'pg_kestrava_tier_lists'
    LANGUAGE C STABLE STRICT PARALLEL SAFE ROWS 10;
