-- kestrava 1.1: a record can be given as bytes.
\echo Use "ALTER EXTENSION kestrava UPDATE TO '1.1'" to load this file. \quit

-- A record as bytea, every byte as it is: for records that are not text in
-- the database's encoding, such as a Latin-1 file in a UTF-8 database.  The
-- same C functions as for text, which hand the value's bytes to the library.
CREATE FUNCTION kestrava_group(record bytea) RETURNS kestrava_result
    AS 'MODULE_PATHNAME', 'pg_kestrava_group'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 100;

CREATE FUNCTION kestrava_explain(record bytea) RETURNS text
    AS 'MODULE_PATHNAME', 'pg_kestrava_explain'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 1000;
