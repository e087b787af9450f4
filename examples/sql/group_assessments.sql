-- Groups fixed-width IRF-PAI records held in a table with the kestrava
-- extension, and prints per record its line, the result code, the CMG (tier
-- letter and CMG number; five blanks when not grouped), the motor score and
-- the rule version of the discharge date.  The records come on psql's
-- standard input, one per line:
--
--   psql -f group_assessments.sql < ../../samples/records.txt
--
-- CREATE EXTENSION needs a role allowed to create it (a superuser, or the
-- database owner once a superuser has trusted it); it is done once per
-- database.
CREATE EXTENSION IF NOT EXISTS kestrava;

CREATE TEMPORARY TABLE assessment (
  line int GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  record text NOT NULL
);

-- COPY's text format reads a backslash as an escape; IRF-PAI records hold
-- letters, digits, blanks and punctuation of their codes only.
\copy assessment (record) FROM pstdin

SELECT a.line, g.result, g.cmg_code, g.motor_score, g.rule_version
FROM assessment AS a, kestrava_group(a.record) AS g
ORDER BY a.line;
