#!/usr/bin/env python3
"""Generates the impairment group table and both CMG decision tables from
tables/data/*.tsv, checking every invariant the grouping stages rely on:
their definitions (OUT_CPP) and the headers that declare them,
impairment_groups.h and cmg_decision.h, beside OUT_CPP, so each width and
row count is written once.

usage: gen_tables.py DATA_DIR OUT_CPP

A broken row stops the build with a message naming the table, the row and
the rule it breaks."""
import os
import re
import sys

import structure
from tablegen import cell_array, cpp_header, fail, main_guard, read_tsv, write_if_changed

GENERATED_BY = "tables/gen_tables.py from tables/data/*.tsv"

RICS = [f"{i:02d}" for i in range(1, 22)]

# Rows per RIC of the impairment group table; their sum is its row count.
IMP_ROWS_PER_RIC = dict(zip(RICS, [5, 2, 2, 9, 9, 6, 4, 6, 1, 5, 3, 1, 2, 1, 2, 4, 2, 3, 1, 16, 1]))
# Rows per RIC of the decision tables.
I39_ROWS_PER_RIC = dict(zip(RICS, [10, 7, 4, 5, 6, 4, 4, 6, 4, 3, 2, 3, 3, 4, 4, 3, 4, 3, 3, 4, 1]))
GG_ROWS_PER_RIC = dict(zip(RICS, [6, 5, 5, 7, 5, 4, 4, 5, 4, 4, 3, 4, 5, 4, 4, 4, 5, 6, 4, 5, 2]))

I39_MOTOR = (120, 840)
GG_MOTOR = (180, 1040)
COG = (5, 35)


def check_impairment_groups(rows):
    t = "impairment_groups (Imp240/Ric240)"
    expected = sum(IMP_ROWS_PER_RIC.values())
    if len(rows) != expected:
        fail(t, None, f"expected {expected} rows, found {len(rows)}")
    seen = set()
    for k, r in enumerate(rows, 1):
        code, ric = r["code"], r["ric"]
        if not re.fullmatch(r"\d\d(\.\d{1,4})?", code):
            fail(t, k, f"code {code!r} is not two digits optionally followed by a point and 1-4 digits")
        if code in seen:
            fail(t, k, f"code {code!r} occurs twice")
        seen.add(code)
        if ric not in RICS:
            fail(t, k, f"RIC {ric!r} is not one of 01..21")
        if k > 1:
            prev = rows[k - 2]
            if ric < prev["ric"]:
                fail(t, k, f"RIC {ric} follows RIC {prev['ric']}: rows must be ordered by RIC")
            if ric == prev["ric"] and code.encode() <= prev["code"].encode():
                fail(t, k, f"code {code!r} is not after {prev['code']!r} in byte order within RIC {ric}")
    for ric in RICS:
        n = sum(1 for r in rows if r["ric"] == ric)
        if n != IMP_ROWS_PER_RIC[ric]:
            fail(t, None, f"RIC {ric} has {n} codes, expected {IMP_ROWS_PER_RIC[ric]}")


def num(cell):
    return None if cell == "-" else int(cell)


def check_decision(name, rows, rows_per_ric, motor_domain, age_domain, has_cog, mot_high_digits):
    expected_rows = sum(rows_per_ric.values())
    if len(rows) != expected_rows:
        fail(name, None, f"expected {expected_rows} rows, found {len(rows)}")
    c = dict(cmg="CMG", ric="RicCode", ml="MotLow", mh="MotHigh", cl="CogLow", ch="CogHigh",
             al="AgeLow", ah="AgeHigh")
    if not has_cog:
        c = {k: v + "40" for k, v in c.items() if k not in ("cl", "ch")}
    prev_ric, seq = None, 0
    for k, r in enumerate(rows, 1):
        ric, cmg = r[c["ric"]], r[c["cmg"]]
        if ric not in RICS:
            fail(name, k, f"RIC {ric!r} is not one of 01..21")
        if prev_ric is not None and ric < prev_ric:
            fail(name, k, f"RIC {ric} follows RIC {prev_ric}: each RIC must be one consecutive run in ascending order")
        seq = seq + 1 if ric == prev_ric else 1
        prev_ric = ric
        if cmg != f"{ric}{seq:02d}":
            fail(name, k, f"CMG {cmg!r} should be {ric}{seq:02d}: RIC followed by consecutive sequence numbers from 01")
        ml, mh = r[c["ml"]], r[c["mh"]]
        if not re.fullmatch(r"\d{3}", ml):
            fail(name, k, f"motor low {ml!r} is not three digits")
        if not re.fullmatch(r"\d{%d}" % mot_high_digits, mh):
            fail(name, k, f"motor high {mh!r} is not {mot_high_digits} digits")
        lo, hi = int(ml), int(mh)
        if not (motor_domain[0] <= lo <= hi <= motor_domain[1]):
            fail(name, k, f"motor band {lo}-{hi} is empty or outside {motor_domain[0]}-{motor_domain[1]}")
        if not has_cog:
            if lo != motor_domain[0] and lo % 10 != 5:
                fail(name, k, f"motor low {lo} must end in 5 (or be the domain start)")
            if hi != motor_domain[1] and hi % 10 != 4:
                fail(name, k, f"motor high {hi} must end in 4 (or be the domain end)")
        pairs = [("age", c["al"], c["ah"], age_domain, r"\d{1,3}", r"\d{1,3}")]
        if has_cog:
            pairs.insert(0, ("cognitive", c["cl"], c["ch"], COG, r"\d{1,2}", r"\d{2}"))
        for label, lk, hk, dom, lo_re, hi_re in pairs:
            a, b = r[lk], r[hk]
            if (a == "-") != (b == "-"):
                fail(name, k, f"{label} cells must be blank together")
            if a != "-":
                if not re.fullmatch(lo_re, a) or not re.fullmatch(hi_re, b):
                    fail(name, k, f"{label} band {a}-{b} has the wrong cell shape")
                if not (dom[0] <= int(a) <= int(b) <= dom[1]):
                    fail(name, k, f"{label} band {a}-{b} is empty or outside {dom[0]}-{dom[1]}")
    for ric in RICS:
        n = sum(1 for r in rows if r[c["ric"]] == ric)
        if n != rows_per_ric[ric]:
            fail(name, None, f"RIC {ric} has {n} rows, expected {rows_per_ric[ric]}")
    check_exactly_one_match(name, rows, c, motor_domain, age_domain, has_cog)


def segments(bounds, domain):
    """Representatives of the elementary intervals that the bands cut the
    domain into: every value of the domain behaves like one of them."""
    cuts = {domain[0], domain[1] + 1}
    for lo, hi in bounds:
        cuts.add(lo)
        cuts.add(hi + 1)
    cuts = sorted(x for x in cuts if domain[0] <= x <= domain[1] + 1)
    return cuts[:-1]


def check_exactly_one_match(name, rows, c, motor_domain, age_domain, has_cog):
    """Every RIC, motor value, cognitive score and age of the domain matches
    exactly one row: checked on every elementary interval of each RIC."""
    for ric in RICS:
        band = []
        for k, r in enumerate(rows, 1):
            if r[c["ric"]] != ric:
                continue
            cog = (num(r[c["cl"]]), num(r[c["ch"]])) if has_cog else (None, None)
            band.append((k, (int(r[c["ml"]]), int(r[c["mh"]])), cog, (num(r[c["al"]]), num(r[c["ah"]]))))
        ms = segments([b[1] for b in band], motor_domain)
        cs = segments([b[2] for b in band if b[2][0] is not None], COG) if has_cog else [COG[0]]
        ags = segments([b[3] for b in band if b[3][0] is not None], age_domain)
        for m in ms:
            for cg in cs:
                for a in ags:
                    hits = [k for k, mot, cog, age in band
                            if mot[0] <= m <= mot[1]
                            and (cog[0] is None or cog[0] <= cg <= cog[1])
                            and (age[0] is None or age[0] <= a <= age[1])]
                    if len(hits) != 1:
                        what = f"RIC {ric}, motor {m}" + (f", cognitive {cg}" if has_cog else "") + f", age {a}"
                        fail(name, hits[1] if hits else None,
                             f"{what} matches {len(hits)} rows {hits}, expected exactly one")


def by_code(rows):
    """Row numbers (from 1) ordered by the byte order of their codes; codes
    are unique, so a search of this order finds the row a scan would."""
    return [k for _, k in sorted((r["code"].encode(), k) for k, r in enumerate(rows, 1))]


def first_rows(name, rows, ric_key):
    """First decision row of each RIC, indexed by the RIC's number (entry 0
    unused).  Each RIC is one consecutive run (checked above), so a search
    that starts there and stops when the RIC changes sees every row a scan
    from row 1 could match."""
    first = [0] * (len(RICS) + 1)
    for k, r in enumerate(rows, 1):
        n = int(r[ric_key])
        if not first[n]:
            first[n] = k
    return "const unsigned char %s[kRicCount + 1] = {%s};" % (name, ", ".join(map(str, first)))


def cells(rows, key, row0, blank=" "):
    return [row0] + [blank if r[key] == "-" else r[key] for r in rows]


def decision_table(var, label, rows, data, suffix, columns):
    """The column arrays of one decision table, its first-row index and the
    descriptor the CMG search reads, each width written once: their
    definitions and their declarations."""
    out, decl = [], [f"constexpr int {rows} = {len(data)};"]
    for _, array, width, row0 in columns:
        if array:
            out.append(cell_array(array, width, cells(data, array, row0)))
            decl.append(f"extern const char {array}[{rows} + 1][{width}];")
    out.append(first_rows("CmgFirstRow" + suffix, data, "RicCode" + suffix))
    decl.append(f"extern const unsigned char CmgFirstRow{suffix}[kRicCount + 1];")
    fields = ", ".join(f"{{{array}[0], {width}}}" if array else "{nullptr, 0}" for _, array, width, _ in columns)
    out.append(f'const DecisionTable {var} = {{"{label}", {rows}, {fields}, CmgFirstRow{suffix}}};')
    out.append("")
    decl.append(f"extern const DecisionTable {var};")
    return out, decl


IMPAIRMENT_COLUMNS = [("Imp240", "code", 10), ("Ric240", "ric", 3)]

ITEM39_COLUMNS = [
    ("cmg", "CMG", 5, "    "), ("ric", "RicCode", 3, "  "), ("motorLow", "MotLow", 4, "   "),
    ("motorHigh", "MotHigh", 4, "   "), ("cogLow", "CogLow", 3, " "), ("cogHigh", "CogHigh", 3, " "),
    ("ageLow", "AgeLow", 4, " "), ("ageHigh", "AgeHigh", 4, " ")]
SECTION_GG_COLUMNS = [
    ("cmg", "CMG40", 5, "    "), ("ric", "RicCode40", 3, "  "), ("motorLow", "MotLow40", 4, "   "),
    ("motorHigh", "MotHigh40", 5, "    "), ("cogLow", None, 0, None), ("cogHigh", None, 0, None),
    ("ageLow", "AgeLow40", 4, " "), ("ageHigh", "AgeHigh40", 4, " ")]


def impairment_header(imp):
    return cpp_header(GENERATED_BY, "KESTRAVA_TABLES_IMPAIRMENT_GROUPS_H", comment=[
        "// Impairment group table: impairment group code -> RIC.  Row 0 is a blank",
        "// placeholder; rows 1..kImpairmentRows are searched in order.",
    ], body=[
        f"constexpr int kImpairmentRows = {len(imp)};",
        *(f"extern const char {array}[kImpairmentRows + 1][{width}];" for array, _, width in IMPAIRMENT_COLUMNS),
        "// Rows 1..kImpairmentRows ordered by code bytes: the lookup binary-searches this.",
        "extern const unsigned char ImpByCode[kImpairmentRows];",
    ])


def decision_header(i39_decl, gg_decl):
    return cpp_header(GENERATED_BY, "KESTRAVA_TABLES_CMG_DECISION_H", comment=[
        "// CMG decision tables of both scoring schemes, as parallel columns of text",
        "// cells.  Row 0 is blank and never searched; a cell whose first character is",
        "// a blank sets no condition.",
    ], body=[
        f"// RICs \"01\"..\"{RICS[-1]}\"; the first-row indexes are indexed by RIC number.",
        f"constexpr int kRicCount = {len(RICS)};",
        "",
        "// One column of a decision table: fixed-width NUL-padded text cells, row 0 a",
        "// blank placeholder.",
        "struct DecisionColumn {",
        "    const char* cells;  // null: the table has no such column",
        "    int width;",
        "    const char* at(int r) const { return cells + r * width; }",
        "};",
        "",
        "// A decision table as the one CMG search reads it.  A cell whose first",
        "// character is a blank sets no condition; a table without cognitive columns",
        "// sets none either.",
        "struct DecisionTable {",
        "    const char* name;  // \"item-39\", \"Section GG\"",
        "    int rows;          // data rows 1..rows",
        "    DecisionColumn cmg, ric, motorLow, motorHigh, cogLow, cogHigh, ageLow, ageHigh;",
        "    const unsigned char* firstRow;  // first row of each RIC's run, by RIC number 1..kRicCount",
        "};",
        "",
        "// Item-39 scheme (discharge before the first Section GG window); motor",
        "// bounds in tenths.",
        *i39_decl,
        "",
        "// Section GG scheme; motor bounds are score x 10.",
        *gg_decl,
    ])


def generate(data_dir, out_cpp):
    imp = read_tsv(f"{data_dir}/impairment_groups.tsv")
    i39 = read_tsv(f"{data_dir}/cmg_item39.tsv")
    gg = read_tsv(f"{data_dir}/cmg_section_gg.tsv")
    # Ages the grouping call lets through: 0 to the oldest it groups.
    ages = (0, structure.grouper(data_dir)["max_age"])
    check_impairment_groups(imp)
    check_decision("cmg_item39 (CMG/RicCode/...)", i39, I39_ROWS_PER_RIC, I39_MOTOR, ages, True, 3)
    check_decision("cmg_section_gg (CMG40/RicCode40/...)", gg, GG_ROWS_PER_RIC, GG_MOTOR, ages, False, 4)

    parts = [
        f"// Generated by {GENERATED_BY}; do not edit.",
        '#include "impairment_groups.h"',
        '#include "cmg_decision.h"',
        "",
        "namespace kestrava {",
        "",
        *(cell_array(array, width, cells(imp, key, "  ")) for array, key, width in IMPAIRMENT_COLUMNS),
        "// Rows of Imp240 in byte order of their codes, for a binary search.",
        "const unsigned char ImpByCode[kImpairmentRows] = {",
        "    " + ", ".join(str(k) for k in by_code(imp)) + ",",
        "};",
        "",
    ]
    i39_def, i39_decl = decision_table("kItem39Decision", "item-39", "kItem39Rows", i39, "", ITEM39_COLUMNS)
    gg_def, gg_decl = decision_table("kSectionGGDecision", "Section GG", "kSectionGGRows", gg, "40",
                                     SECTION_GG_COLUMNS)
    parts += i39_def + gg_def + [
        "}  // namespace kestrava",
        "",
    ]
    out_dir = os.path.dirname(out_cpp)
    write_if_changed(os.path.join(out_dir, "impairment_groups.h"), impairment_header(imp))
    write_if_changed(os.path.join(out_dir, "cmg_decision.h"), decision_header(i39_decl, gg_decl))
    write_if_changed(out_cpp, "\n".join(parts))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main_guard(lambda: generate(sys.argv[1], sys.argv[2]))
