"""Groups a file of records through the Python package with tier-list packs
(kestrava.Grouper(tier_lists=...).group_file) and writes every field of each
result on one line, as tests/packs/pack_group.c prints the C API's:

    result|cmg_code|return_code|motor_score|cog_score|age|rule_version|grouper_release|ric|flags|message

so that the output compares line by line with the C API's.  The flags are
put back together from the result's marks, bit by bit as kestrava.h numbers
them.  Standard output gets one line per list the Grouper groups with:
rule version, list, origin, complete (1 or 0).

    python3 python_pack_results.py RECORDS OUT PACK...

Runs under the Python the module was built for, with PYTHONPATH naming the
build's python/pkg (test_complete_list_build.py sets both)."""
import sys

import kestrava

TIER_MAY_BE_D, NO_RULE_VERSION, NO_CMG_ROW = 0x1, 0x2, 0x4


def main():
    records, out, *packs = sys.argv[1:]
    grouper = kestrava.Grouper(tier_lists=packs)
    # Texts come back one character per byte: latin-1 writes them back as
    # the bytes the library wrote.
    with open(out, "w", encoding="latin-1", newline="\n") as f:
        for _, r in grouper.group_file(records, threads=2):
            flags = ((TIER_MAY_BE_D if r.tier_may_be_d else 0) | (NO_RULE_VERSION if r.no_rule_version else 0) |
                     (NO_CMG_ROW if r.no_cmg_row else 0))
            f.write(f"{r.result}|{r.cmg_code}|{r.return_code}|{r.motor_score}|{r.cog_score}|{r.age}|"
                    f"{r.rule_version}|{r.grouper_release}|{r.ric}|{flags}|{r.message}\n")
    for t in grouper.tier_lists():
        print(t.rule_version, t.list_name, t.origin, int(t.complete))


if __name__ == "__main__":
    main()
