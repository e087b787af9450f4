-- Writing results into a table of assessments with UPDATE: the whole row
-- into a kestrava_result column, and chosen fields into columns of their
-- own, one call per row.
CREATE TABLE assessments (id int PRIMARY KEY, record text, grouping kestrava_result,
                          result int, cmg text, ric text, tier_may_be_d boolean);
INSERT INTO assessments (id, record) SELECT line, record FROM generated WHERE line <= 2000;
INSERT INTO assessments (id, record) VALUES (0, NULL);

UPDATE assessments SET grouping = kestrava_group(record);
UPDATE assessments a SET (result, cmg, ric, tier_may_be_d) =
    (SELECT g.result, g.cmg_code, g.ric, g.tier_may_be_d FROM kestrava_group(a.record) g);

-- The NULL record got NULL everywhere; every other row what the tool gives.
SELECT grouping IS NULL AS no_grouping, result IS NULL AS no_result, cmg IS NULL AS no_cmg
FROM assessments WHERE id = 0;
SELECT count(*) AS rows_differing_from_the_tool
FROM assessments a JOIN tool_results t ON t.input = 'records.txt' AND t.line = a.id
WHERE result_differences(a.grouping, t) <> '{}'
   OR a.result IS DISTINCT FROM t.result OR a.cmg IS DISTINCT FROM t.cmg_code
   OR a.ric IS DISTINCT FROM (a.grouping).ric OR a.tier_may_be_d IS DISTINCT FROM (a.grouping).tier_may_be_d;
SELECT count(*) = 2000 AS all_compared FROM assessments a JOIN tool_generated t ON t.line = a.id;

-- The count of stays by CMG (the README's example) covers every grouped row.
SELECT sum(stays) = (SELECT count(*) FROM assessments WHERE (grouping).result = 0) AS every_grouped_stay_counted
FROM (SELECT g.cmg_code, count(*) AS stays
      FROM assessments a, LATERAL kestrava_group(a.record) g
      WHERE g.result = 0
      GROUP BY g.cmg_code) s;
