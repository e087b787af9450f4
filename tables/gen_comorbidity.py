#!/usr/bin/env python3
"""Generates the comorbidity tier lists of every rule version from
tables/data/comorbidity/, checking every invariant and count.

usage: gen_comorbidity.py DATA_DIR OUT_CPP [OUT_H]

OUT_H, when given, receives the declarations of every generated array with
its size, and the payer's counts (comorbidity_tables.h, which
comorbidity_lists.h includes).

Each single-code family (ICD-9-CM: 240, 250, 260; ICD-10-CM: 281s1 .. 401s1)
is one list file, `single_<family>.<list>.tsv`, for any one list of the family,
plus the version-to-version changes `changes_<family>.tsv`.  Every other list
of the family is derived from those, forward and backward, and re-sorted by
tier and code.  A list with fewer rows than the payer's list is built and
marked incomplete; a complete one must meet every count exactly.  The
manifest imported.tsv, when tools/import_tier_list.py has written one, says
where an imported family's list came from; it is checked and embedded.

A broken row stops the build with a message naming the list, the row and the
rule it breaks."""
import datetime
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import structure  # noqa: E402
from tablegen import TableError, cell_array, fail, main_guard, read_tsv, write_if_changed  # noqa: E402

RICS = {f"{i:02d}" for i in range(1, 22)}
TIER_ORDER = {"B": 0, "C": 1, "D": 2}

FAMILIES = {
    "icd9": dict(lists=["240", "250", "260"], icd10=False),
    "icd10": dict(lists=["281s1", "290s1", "300s1", "310s1", "400s1", "401s1"], icd10=True),
}
# Rows removed, added and changed by each step.
STEP_TOTALS = {
    ("240", "250"): (2, 7, 0), ("250", "260"): (3, 19, 0),
    ("281s1", "290s1"): (45, 199, 10), ("290s1", "300s1"): (1, 2, 0), ("300s1", "310s1"): (3, 11, 0),
    ("310s1", "400s1"): (0, 2, 0), ("400s1", "401s1"): (0, 1, 0),
}
# Array widths: tier, code, exclusion list.
WIDTHS = {"240": (8, 8, 20), "250": (2, 8, 20), "260": (2, 8, 20)}
WIDTHS.update({n: (3, 9, 21) for n in FAMILIES["icd10"]["lists"]})
# Row 0 of the exclusion column: two blanks in the single-code lists of 2.90 on.
ROW0_RIC = {n: "  " if n in ("290s1", "300s1", "310s1", "400s1", "401s1") else " " for n in WIDTHS}

COMBINATION = {"281c": ("combination_281c.tsv", 63), "290c": ("combination_281c.tsv", 63),
               "300c": ("combination_300c.tsv", 87)}
ETIOLOGY = {"281s2": ("etiology_281s2.tsv", 48), "290s2": ("etiology_281s2.tsv", 48)}

# The table set of each rule version, from tables/data/rule_versions.tsv:
# (version, single-code list, combination list, etiology list, whether the
# patient codes end at the end code "^" rather than being entries 0-9).
RULE_VERSIONS = [(v.version, v.single, v.combination, v.etiology, v.end_code)
                 for v in structure.rule_versions()]

ICD9_CODE = re.compile(r"(?:[0-9]{3}|V[0-9]{2}|E[0-9]{3})\.[0-9]{0,2}")
ICD10_CODE = re.compile(r"[A-Z][0-9][0-9A-Z]\.[0-9A-Z]{0,4}\^*")
RIC9 = re.compile(r"[0-9]{2}(?:,[0-9]{2})*")
RIC10 = re.compile(r"[0-9]{2}(?:, [0-9]{2})*( ?)")


def family_of(name):
    for fam, family in FAMILIES.items():
        if name in family["lists"]:
            return fam
    raise TableError(f"unknown single-code list {name!r}")


def unquote(where, row, column, cell):
    if len(cell) < 2 or cell[0] != '"' or cell[-1] != '"':
        fail(where, row, f"{column} {cell!r} must be written between double quotes")
    return cell[1:-1]


def check_code(where, row, code, icd10):
    if icd10:
        if len(code) != 8 or not ICD10_CODE.fullmatch(code):
            fail(where, row, f"code {code!r} is not an ICD-10-CM code with its point after the third "
                             "character, filled with ^ to eight characters")
    elif not (4 <= len(code) <= 6 and ICD9_CODE.fullmatch(code)):
        fail(where, row, f"code {code!r} is not an ICD-9-CM code of 4 to 6 characters with its point")


def check_ric(where, row, ric, icd10, trailing_blank_allowed):
    if ric == " ":
        return
    if len(ric) > 11:
        fail(where, row, f"exclusion list {ric!r} is longer than 11 characters")
    m = (RIC10 if icd10 else RIC9).fullmatch(ric)
    if not m:
        shape = "two-digit RICs separated by ', '" if icd10 else "two-digit RICs separated by ','"
        fail(where, row, f"exclusion list {ric!r} is neither a single blank nor {shape}")
    if icd10 and m.group(1) and not trailing_blank_allowed:
        fail(where, row, f"exclusion list {ric!r} ends in a blank, which only single-code lists may")
    for piece in re.findall(r"[0-9]{2}", ric):
        if piece not in RICS:
            fail(where, row, f"exclusion list {ric!r} names {piece}, which is no RIC 01..21")


# ---------------------------------------------------------------- the payer's counts

PAYER_LISTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "comorbidity", "payer_lists.tsv")


def read_payer_lists(path=PAYER_LISTS):
    """The payer's counts of every single-code list, written once in
    payer_lists.tsv: ({list: (rows, B, C, D rows)}, {list: {exclusion list:
    rows}}), exclusion lists in file order."""
    names = [n for family in FAMILIES.values() for n in family["lists"]]
    counts = {n: {} for n in names}
    rics = {n: {} for n in names}
    where = os.path.basename(path)
    for r in read_tsv(path):
        at = f"{where} line {r['_line']}"
        name, kind, of = r["list"], r["count"], r["of"]
        if name not in counts:
            fail(at, None, f"list {name!r} is no single-code list ({', '.join(names)})")
        if not re.fullmatch(r"[0-9]{1,5}", r["rows"]):
            fail(at, None, f"rows {r['rows']!r} is not a row count")
        n = int(r["rows"])
        if kind == "rows" and of == "-" or kind == "tier" and of in TIER_ORDER:
            key = kind if kind == "rows" else of
            if key in counts[name]:
                fail(at, None, f"a second count of {kind} {of} for list {name}")
            counts[name][key] = n
        elif kind == "exclusion":
            ric = unquote(at, None, "exclusion list", of)
            check_ric(at, None, ric, FAMILIES[family_of(name)]["icd10"], True)
            if ric in rics[name]:
                fail(at, None, f"a second count of exclusion list {ric!r} for list {name}")
            rics[name][ric] = n
        else:
            fail(at, None, f"count {kind!r} of {of!r} is none of: rows -, tier B/C/D, exclusion \"LIST\"")
    expected = {}
    for name in names:
        c = counts[name]
        missing = [k for k in ("rows", "B", "C", "D") if k not in c]
        if missing or not rics[name]:
            fail(where, None, f"list {name} has no count of {missing[0] if missing else 'exclusion lists'}")
        if c["B"] + c["C"] + c["D"] != c["rows"] or sum(rics[name].values()) != c["rows"]:
            fail(where, None, f"list {name}: the counts per tier and per exclusion list do not add up "
                              f"to its {c['rows']} rows")
        expected[name] = (c["rows"], c["B"], c["C"], c["D"])
    return expected, rics


# Data rows, tier counts and exclusion-list counts of the payer's lists.
EXPECTED, EXPECTED_RICS = read_payer_lists()


def sort_key(r):
    return (TIER_ORDER[r["tier"]], r["code"].encode())


# ---------------------------------------------------------------- single-code lists

def read_single(path, name):
    icd10 = FAMILIES[family_of(name)]["icd10"]
    rows = []
    for k, r in enumerate(read_tsv(path), 1):
        where = f"{name} ({os.path.basename(path)} line {r['_line']})"
        tier, code = r["tier"], r["code"]
        ric = unquote(where, k, "exclusion list", r["ric"])
        if tier not in TIER_ORDER:
            fail(where, k, f"tier {tier!r} is not B, C or D")
        check_code(where, k, code, icd10)
        check_ric(where, k, ric, icd10, True)
        rows.append(dict(tier=tier, code=code, ric=ric))
    return rows


def read_changes(path, fam):
    lists = FAMILIES[fam]["lists"]
    steps = {(a, b): [] for a, b in zip(lists, lists[1:])}
    icd10 = FAMILIES[fam]["icd10"]
    for r in read_tsv(path):
        where = f"{os.path.basename(path)} line {r['_line']}"
        step = tuple(r["step"].split(">"))
        if step not in steps:
            fail(where, None, f"step {r['step']!r} is not two consecutive lists of the family ({', '.join(lists)})")
        if r["change"] not in ("removed", "added", "changed"):
            fail(where, None, f"change {r['change']!r} is not removed, added or changed")
        if r["tier"] not in TIER_ORDER:
            fail(where, None, f"tier {r['tier']!r} is not B, C or D")
        check_code(where, None, r["code"], icd10)
        ric = unquote(where, None, "exclusion list", r["ric"])
        check_ric(where, None, ric, icd10, True)
        was = None
        if r["change"] == "changed":
            was = unquote(where, None, "earlier exclusion list", r["was_ric"])
            check_ric(where, None, was, icd10, True)
        elif r["was_ric"] != "-":
            fail(where, None, "only a changed row has an earlier exclusion list")
        steps[step].append(dict(change=r["change"], tier=r["tier"], code=r["code"], ric=ric, was=was,
                                where=where))
    for step, changes in steps.items():
        got = tuple(sum(1 for c in changes if c["change"] == kind) for kind in ("removed", "added", "changed"))
        if got != STEP_TOTALS[step]:
            fail(f"changes {step[0]} to {step[1]}", None,
                 "expected %d removed, %d added, %d changed rows; the data has %d, %d, %d"
                 % (STEP_TOTALS[step] + got))
        codes = [c["code"] for c in changes]
        dup = {c for c in codes if codes.count(c) > 1}
        if dup:
            fail(f"changes {step[0]} to {step[1]}", None, f"code {sorted(dup)[0]!r} is named twice")
    return steps


def apply_step(name_from, name_to, rows, changes, forward):
    """The list name_to from the list name_from by one step of changes,
    applied forward (earlier to later) or backward (later to earlier)."""
    by_code = {r["code"]: r for r in rows}
    where = f"{name_to} derived from {name_from}"
    for c in changes:
        kind = c["change"]
        if kind == "changed":
            have, want = (c["was"], c["ric"]) if forward else (c["ric"], c["was"])
            r = by_code.get(c["code"])
            if r is None or r["tier"] != c["tier"] or r["ric"] != have:
                fail(where, None, f"{c['where']}: changed row {c['code']!r} should be in {name_from} "
                                  f"with tier {c['tier']} and exclusion list {have!r}")
            by_code[c["code"]] = dict(r, ric=want)
            continue
        leaves = (kind == "removed") == forward
        if leaves:
            r = by_code.get(c["code"])
            if r is None:
                fail(where, None, f"{c['where']}: row {c['code']!r} leaves the list but is not in {name_from}")
            if r["tier"] != c["tier"] or r["ric"] != c["ric"]:
                fail(where, None, f"{c['where']}: row {c['code']!r} is in {name_from} with tier {r['tier']} "
                                  f"and exclusion list {r['ric']!r}, the change says {c['tier']} and {c['ric']!r}")
            del by_code[c["code"]]
    for c in changes:
        if c["change"] != "changed" and (c["change"] == "added") == forward:
            if c["code"] in by_code:
                fail(where, None, f"{c['where']}: row {c['code']!r} joins the list but is already in {name_from}")
            by_code[c["code"]] = dict(tier=c["tier"], code=c["code"], ric=c["ric"])
    return sorted(by_code.values(), key=sort_key)


def check_counts_consistent(fam, steps):
    """The published counts of consecutive lists must differ by exactly what
    the changes of the step add and remove, tier by tier and exclusion list by
    exclusion list."""
    for (a, b), changes in steps.items():
        delta_rows = sum(1 if c["change"] == "added" else -1 for c in changes if c["change"] != "changed")
        if EXPECTED[b][0] - EXPECTED[a][0] != delta_rows:
            fail(f"changes {a} to {b}", None, f"they change the row count by {delta_rows}, "
                                              f"the lists have {EXPECTED[a][0]} and {EXPECTED[b][0]} rows")
        for i, tier in enumerate("BCD", 1):
            d = sum((1 if c["change"] == "added" else -1) for c in changes
                    if c["change"] != "changed" and c["tier"] == tier)
            if EXPECTED[b][i] - EXPECTED[a][i] != d:
                fail(f"changes {a} to {b}", None, f"they change the tier {tier} count by {d}, "
                                                  f"the lists have {EXPECTED[a][i]} and {EXPECTED[b][i]}")
        for ric in EXPECTED_RICS[a]:
            d = 0
            for c in changes:
                if c["change"] == "changed":
                    d += (c["ric"] == ric) - (c["was"] == ric)
                elif c["ric"] == ric:
                    d += 1 if c["change"] == "added" else -1
            if EXPECTED_RICS[b][ric] - EXPECTED_RICS[a][ric] != d:
                fail(f"changes {a} to {b}", None, f"they change the count of exclusion list {ric!r} by {d}, "
                                                  f"the lists have {EXPECTED_RICS[a][ric]} and {EXPECTED_RICS[b][ric]}")


def check_order(name, rows, where=None):
    """Tier order, byte order within a tier, unique codes; errors name
    `where` (the list, or the file it was read from)."""
    where = where or name
    for k, r in enumerate(rows, 1):
        if k > 1:
            p = rows[k - 2]
            if TIER_ORDER[r["tier"]] < TIER_ORDER[p["tier"]]:
                fail(where, k, f"tier {r['tier']} row {r['code']!r} follows tier {p['tier']}: rows are ordered B, C, D")
            if r["tier"] == p["tier"] and r["code"].encode() <= p["code"].encode():
                rule = "occurs twice" if r["code"] == p["code"] else "is not after %r in byte order" % p["code"]
                fail(where, k, f"code {r['code']!r} {rule} within tier {r['tier']}")
        if r["ric"] not in EXPECTED_RICS[name]:
            fail(where, k, f"exclusion list {r['ric']!r} is not one of the lists this list uses")
    seen = {}
    for k, r in enumerate(rows, 1):
        if r["code"] in seen:
            fail(where, k, f"code {r['code']!r} occurs twice (also row {seen[r['code']]})")
        seen[r["code"]] = k


def check_single(name, rows):
    """Order, uniqueness and counts.  Returns True when the list is complete."""
    expected_rows, *expected_tiers = EXPECTED[name]
    check_order(name, rows)
    complete = len(rows) == expected_rows
    if len(rows) > expected_rows:
        fail(name, None, f"{len(rows)} rows, more than the {expected_rows} of the payer's list")
    for tier, want in zip("BCD", expected_tiers):
        n = sum(1 for r in rows if r["tier"] == tier)
        # B and C rows are given in full; D rows may be missing from an incomplete list.
        exact = complete or tier != "D"
        if (n != want) if exact else (n > want):
            fail(name, None, f"{n} tier {tier} rows, expected {want}")
    for ric, want in EXPECTED_RICS[name].items():
        n = sum(1 for r in rows if r["ric"] == ric)
        if (n != want) if complete else (n > want):
            fail(name, None, f"{n} rows with exclusion list {ric!r}, expected {want}")
    return complete


def check_complete_list(name, rows, bundled, known_absent, where=None):
    """A list that claims to be the payer's complete list: exactly the payer's
    rows, every bundled row in it with the same tier and exclusion list, and
    no code the lists and changes show absent.  Order, tier and
    exclusion-list counts are check_single's."""
    where = where or name
    want = EXPECTED[name]
    if len(rows) != want[0]:
        tiers = ", ".join(f"tier {t} {sum(1 for r in rows if r['tier'] == t)} of {n}" for t, n in zip("BCD", want[1:]))
        fail(where, None, f"{len(rows)} rows where the payer's list has {want[0]} ({tiers}): "
                          "a list taken for complete must hold every row")
    held = {r["code"]: (k, r) for k, r in enumerate(rows, 1)}
    for b in bundled:
        k, r = held.get(b["code"], (None, None))
        if r is None:
            fail(where, None, f"the bundled row {b['code']!r} (tier {b['tier']}, exclusion list {b['ric']!r}) "
                              "is missing")
        if (r["tier"], r["ric"]) != (b["tier"], b["ric"]):
            fail(where, k, f"code {r['code']!r} has tier {r['tier']} and exclusion list {r['ric']!r}; the bundled "
                           f"row has tier {b['tier']} and exclusion list {b['ric']!r}")
    for code in sorted(known_absent):
        if code in held:
            fail(where, held[code][0], f"code {code!r} is on no row of {name}: the combination and etiology lists "
                                       "and the changes between versions show it absent")


def build_family(data_dir, fam):
    lists = FAMILIES[fam]["lists"]
    anchors = sorted(glob.glob(os.path.join(data_dir, f"single_{fam}.*.tsv")))
    if len(anchors) != 1:
        fail(f"single-code lists {fam}", None,
             f"expected exactly one file single_{fam}.<list>.tsv in {data_dir}, found {len(anchors)}")
    anchor = os.path.basename(anchors[0])[len(f"single_{fam}."):-len(".tsv")]
    if anchor not in lists:
        fail(os.path.basename(anchors[0]), None, f"{anchor!r} is not a list of the family ({', '.join(lists)})")
    steps = read_changes(os.path.join(data_dir, f"changes_{fam}.tsv"), fam)
    check_counts_consistent(fam, steps)
    built = {anchor: read_single(anchors[0], anchor)}
    check_order(anchor, built[anchor], f"{anchor} ({os.path.basename(anchors[0])})")
    i = lists.index(anchor)
    for a, b in zip(lists[i:], lists[i + 1:]):
        built[b] = apply_step(a, b, built[a], steps[(a, b)], True)
    for a, b in reversed(list(zip(lists[:i], lists[1:i + 1]))):
        built[a] = apply_step(b, a, built[b], steps[(a, b)], False)
    complete = {name: check_single(name, built[name]) for name in lists}
    return built, complete, steps


def known_absent_codes(fam, built, steps, pair_codes):
    """Per list of the family, the codes shown to be on none of its rows,
    bundled or missing.  A code a change names and the bundled list does
    not hold is absent (the changes establish every row they name), and so
    is a code of a version's combination or etiology list (pair_codes), which
    that version's single-code list shares with neither.  Absence then
    travels along the chain: a code absent from one list is absent from the
    next unless the step adds it, and from the one before unless the step
    removed it; repeated until nothing more is learnt."""
    lists = FAMILIES[fam]["lists"]
    changed = {c["code"] for changes in steps.values() for c in changes}
    absent = {name: (changed | pair_codes.get(name, set())) - {r["code"] for r in built[name]}
              for name in lists}
    moves = [(a, b, {c["code"] for c in changes if c["change"] == "added"},
              {c["code"] for c in changes if c["change"] == "removed"}) for (a, b), changes in steps.items()]
    grown = True
    while grown:
        grown = False
        for a, b, added, removed in moves:
            for src, dst, unless in ((a, b, added), (b, a, removed)):
                new = absent[src] - unless - absent[dst]
                if new:
                    absent[dst] |= new
                    grown = True
    for name in lists:
        held = absent[name] & {r["code"] for r in built[name]}
        if held:
            fail(name, None, f"code {sorted(held)[0]!r} is on a bundled row, but the lists and the changes between "
                             "versions show it absent")
    return absent


# ---------------------------------------------------------------- combination and etiology lists

def read_combination(data_dir, name):
    fname, expected = COMBINATION[name]
    rows = []
    for k, r in enumerate(read_tsv(os.path.join(data_dir, fname)), 1):
        where = f"{name} ({fname})"
        if r["tier"] != "D":
            fail(where, k, f"tier {r['tier']!r}: every combination row has tier D")
        for col in ("code1", "code2"):
            check_code(where, k, r[col], True)
        if r["code1"] == r["code2"]:
            fail(where, k, f"both codes are {r['code1']!r}: a combination pairs two different codes")
        ric = unquote(where, k, "exclusion list", r["ric"])
        check_ric(where, k, ric, True, False)
        rows.append(dict(tier="D", code1=r["code1"], code2=r["code2"], ric=ric))
    if len(rows) != expected:
        fail(name, None, f"{len(rows)} rows, expected {expected}")
    pairs = [(r["code1"], r["code2"]) for r in rows]
    for k, p in enumerate(pairs, 1):
        if p in pairs[:k - 1] or (p[1], p[0]) in pairs[:k - 1]:
            fail(name, k, f"pair {p} occurs twice")
    return rows


def read_etiology(data_dir, name):
    fname, expected = ETIOLOGY[name]
    rows = []
    seen = set()
    for k, r in enumerate(read_tsv(os.path.join(data_dir, fname)), 1):
        where = f"{name} ({fname})"
        if r["tier"] != "D":
            fail(where, k, f"tier {r['tier']!r}: every etiology row has tier D")
        check_code(where, k, r["code"], True)
        if r["code"] in seen:
            fail(where, k, f"code {r['code']!r} occurs twice")
        seen.add(r["code"])
        ric = unquote(where, k, "exclusion list", r["ric"])
        check_ric(where, k, ric, True, False)
        rows.append(dict(tier="D", code=r["code"], ric=ric))
    if len(rows) != expected:
        fail(name, None, f"{len(rows)} rows, expected {expected}")
    return rows


def check_version_sets(single, combination, etiology):
    for version, s, c, e, _ in RULE_VERSIONS:
        if c is None:
            continue
        codes = {r["code"]: k for k, r in enumerate(single[s], 1)}
        for k, r in enumerate(combination[c], 1):
            for col in ("code1", "code2"):
                if r[col] in codes:
                    fail(c, k, f"code {r[col]!r} is also row {codes[r[col]]} of {s}: rule version {version}'s "
                               "single-code list shares no code with its combination list")
        for k, r in enumerate(etiology[e], 1):
            if r["code"] in codes:
                fail(e, k, f"code {r['code']!r} is also row {codes[r['code']]} of {s}: rule version {version}'s "
                           "single-code list shares no code with its etiology list")


# ---------------------------------------------------------------- manifest of imported lists

MANIFEST = "imported.tsv"
MANIFEST_COLUMNS = ["list", "source", "sha256", "imported", "rows"]
MAX_SOURCE_BYTES = 255  # kestrava_tier_list_info.source holds 256 with its NUL


# While tools/import_tier_list.py replaces a family's files it keeps this
# journal in the data directory; it is removed once every file is in place.
# A .tsv name, so that the build notices it appear.
IMPORT_JOURNAL = "import_in_progress.tsv"


def check_not_half_written(data_dir):
    """Refuses a data directory that an interrupted import left with some of
    its files replaced and some not."""
    if os.path.lexists(os.path.join(data_dir, IMPORT_JOURNAL)):
        fail(os.path.join(data_dir, IMPORT_JOURNAL), None,
             "an import into this directory did not finish, so some of its files may be replaced and others "
             "not: run tools/import_tier_list.py on it again (it first puts back what the unfinished import "
             "replaced), or restore the directory")


def read_manifest(data_dir):
    """Where each family's list came from: {family: line} from imported.tsv,
    written by tools/import_tier_list.py ({} when nothing was imported).
    Every line must name a list, and the family's list file must be that
    list with the rows recorded."""
    path = os.path.join(data_dir, MANIFEST)
    if not os.path.exists(path):
        return {}
    imported = {}
    for r in read_tsv(path):
        where = f"{MANIFEST} line {r['_line']}"
        missing = [c for c in MANIFEST_COLUMNS if c not in r]
        if missing:
            fail(where, None, f"no column {missing[0]!r}: the columns are {', '.join(MANIFEST_COLUMNS)}")
        name = r["list"]
        fam = next((f for f, family in FAMILIES.items() if name in family["lists"]), None)
        if fam is None:
            fail(where, None, f"list {name!r} is no single-code list "
                              f"({', '.join(n for family in FAMILIES.values() for n in family['lists'])})")
        if fam in imported:
            fail(where, None, f"a second line for the family of {name} (line {imported[fam]['_line']} "
                              f"names {imported[fam]['list']})")
        source = r["source"]
        if not source or not source.isprintable() or len(source.encode("utf-8")) > MAX_SOURCE_BYTES:
            fail(where, None, f"source {source!r} is not a file name of 1 to {MAX_SOURCE_BYTES} bytes")
        if not re.fullmatch(r"[0-9a-f]{64}", r["sha256"]):
            fail(where, None, f"sha256 {r['sha256']!r} is not 64 lower-case hexadecimal digits")
        try:
            if not re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}", r["imported"]):
                raise ValueError
            datetime.date.fromisoformat(r["imported"])
        except ValueError:
            fail(where, None, f"date {r['imported']!r} is not a date YYYY-MM-DD")
        if not re.fullmatch(r"[0-9]{1,5}", r["rows"]):
            fail(where, None, f"rows {r['rows']!r} is not a row count")
        anchors = glob.glob(os.path.join(data_dir, f"single_{fam}.*.tsv"))
        list_file = f"single_{fam}.{name}.tsv"
        if [os.path.basename(a) for a in anchors] != [list_file]:
            fail(where, None, f"list {name} was imported, but the family's list file is "
                              f"{', '.join(sorted(os.path.basename(a) for a in anchors)) or 'missing'}, "
                              f"not {list_file}: import the list again")
        held = len(read_single(anchors[0], name))
        if held != int(r["rows"]):
            fail(where, None, f"{r['rows']} rows imported as list {name}, but {list_file} holds {held}: "
                              "import the list again")
        imported[fam] = r
    return imported


def c_text(text):
    """A C string literal of any text: bytes outside printable ASCII as
    octal escapes (a file name may hold any character); "?" escaped so
    that no two of them read as a trigraph."""
    out = []
    for b in text.encode("utf-8"):
        ch = chr(b)
        out.append("\\" + ch if ch in '"\\?' else ch if 32 <= b < 127 else f"\\{b:03o}")
    return '"' + "".join(out) + '"'


# ---------------------------------------------------------------- index

MASK64 = (1 << 64) - 1


def code_key(code):
    """The code's bytes as a little-endian integer, as cmd_code_key computes it."""
    return int.from_bytes(code.encode("ascii").ljust(8, b"\0"), "little")


def multipliers():
    """Odd 64-bit multipliers from a fixed splitmix64 sequence."""
    x = 0x9E3779B97F4A7C15
    while True:
        x = (x + 0x9E3779B97F4A7C15) & MASK64
        z = x
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        yield (z ^ (z >> 31)) | 1


def build_index(name, single, combination, etiology, known_absent):
    """One open-addressing hash table per table set, from a code to its row in
    the single-code and etiology lists and its combination rows.  Codes the
    version changes show absent from the single-code list are entries without
    rows, so the stage can tell them from codes a missing row may hold.
    Sized at least three slots per code; the multiplier is the one of the
    first 64 that gives the fewest probes."""
    entries = {}

    def entry(code):
        return entries.setdefault(code, dict(single=0, etiology=0, first=0, second=0))

    for code in sorted(known_absent):
        entry(code)

    for r, row in enumerate(single, 1):
        entry(row["code"])["single"] = r
    combo_codes = []
    if combination:
        for r, row in enumerate(combination, 1):
            for col, mask in (("code1", "first"), ("code2", "second")):
                e = entry(row[col])
                e[mask] |= 1 << (r - 1)
                if row[col] not in combo_codes:
                    combo_codes.append(row[col])
        for r, row in enumerate(etiology, 1):
            e = entry(row["code"])
            e["etiology"] = e["etiology"] or r
    bits = 4
    while (1 << bits) < 3 * len(entries):
        bits += 1
    size = 1 << bits
    keys = {code: code_key(code) for code in entries}
    if 0 in keys.values():
        fail(f"index {name}", None, "an empty code cannot be indexed")
    best = None
    for _, m in zip(range(64), multipliers()):
        table = [None] * size
        probes = 0
        for code in entries:
            i = ((keys[code] * m) & MASK64) >> (64 - bits)
            while table[i] is not None:
                i = (i + 1) & (size - 1)
                probes += 1
            table[i] = code
        if best is None or probes < best[0]:
            best = (probes, m, table)
    _, m, table = best
    combo_id = {code: k for k, code in enumerate(combo_codes, 1)}
    slots_keys = [keys[c] if c else 0 for c in table]
    slots_hits = [(entries[c]["single"], entries[c]["etiology"], combo_id.get(c, 0)) if c else (0, 0, 0)
                  for c in table]
    masks = [(0, 0, 0, 0)] + [(entries[c]["first"] & MASK64, entries[c]["first"] >> 64,
                               entries[c]["second"] & MASK64, entries[c]["second"] >> 64) for c in combo_codes]
    combo_etiology = [(0, 0)]
    if combination:
        etio_row = {}
        for r, row in enumerate(etiology, 1):
            etio_row.setdefault(row["code"], r)
        combo_etiology += [(etio_row.get(row["code1"], 0), etio_row.get(row["code2"], 0)) for row in combination]
    return dict(bits=bits, multiplier=m, keys=slots_keys, hits=slots_hits, masks=masks,
                combo_etiology=combo_etiology, has_combination=bool(combination))


def index_source(name, ix):
    out = [f"// Index of table set {name}: {sum(1 for k in ix['keys'] if k)} codes in {len(ix['keys'])} slots."]
    out.append(f"const std::uint64_t CmdIndexKeys{name}[{len(ix['keys'])}] = {{")
    for i in range(0, len(ix["keys"]), 4):
        out.append("    " + ", ".join(f"0x{k:016x}u" for k in ix["keys"][i:i + 4]) + ",")
    out.append("};")
    out.append(f"const CmdIndexHit CmdIndexHits{name}[{len(ix['hits'])}] = {{")
    for i in range(0, len(ix["hits"]), 6):
        out.append("    " + ", ".join(f"{{{a}, {b}, {c}}}" for a, b, c in ix["hits"][i:i + 6]) + ",")
    out.append("};")
    if ix["has_combination"]:
        out.append(f"const std::uint64_t CmdIndexPairs{name}[{len(ix['masks'])}][4] = {{")
        for m in ix["masks"]:
            out.append("    {" + ", ".join(f"0x{v:016x}u" for v in m) + "},")
        out.append("};")
        out.append(f"const std::uint8_t CmdIndexPairEtiology{name}[{len(ix['combo_etiology'])}][2] = {{")
        for i in range(0, len(ix["combo_etiology"]), 8):
            out.append("    " + ", ".join(f"{{{a}, {b}}}" for a, b in ix["combo_etiology"][i:i + 8]) + ",")
        out.append("};")
    pairs = f"CmdIndexPairs{name}, CmdIndexPairEtiology{name}" if ix["has_combination"] else "nullptr, nullptr"
    out.append(f"const CmdIndex kCmdIndex{name} = {{{ix['bits']}, 0x{ix['multiplier']:016x}u, CmdIndexKeys{name}, "
               f"CmdIndexHits{name}, {pairs}}};")
    out.append("")
    return out


# ---------------------------------------------------------------- output

def c_name(s):
    return s.replace(".", "")


def check_rule_version_lists():
    """Every list a rule version names is one this generator builds."""
    for version, s, c, e, _ in RULE_VERSIONS:
        for name, known in ((s, EXPECTED), (c, COMBINATION), (e, ETIOLOGY)):
            if name is not None and name not in known:
                fail("rule_versions.tsv", None, f"rule version {version} names list {name!r}, which is no "
                                                f"list of the comorbidity data")


class Derived:
    """Every list of every rule version as the build derives it from a data
    directory, checked: the single-code lists ({name: rows}) with their
    completeness and the changes between them, the combination and etiology
    lists, the codes known absent from each single-code list, and the
    manifest of imported families."""

    def __init__(self, single, complete, steps, combination, etiology, known_absent, imported):
        self.single = single
        self.steps = steps  # {family: {(list, next list): changes}}
        self.complete = complete
        self.combination = combination
        self.etiology = etiology
        self.known_absent = known_absent
        self.imported = imported

    def bundled_rows(self, name):
        """The rows of list `name` that the repository bundles and that any
        complete list holds unchanged: every tier "B" and "C" row, and every
        row whose code a change between versions names."""
        named = {c["code"] for changes in self.steps[family_of(name)].values() for c in changes}
        return [r for r in self.single[name] if r["tier"] != "D" or r["code"] in named]


def derive(data_dir):
    """The one derivation of the lists, shared by the build (generate) and
    by the tier-list packs of tools/import_tier_list.py."""
    check_rule_version_lists()
    check_not_half_written(data_dir)
    single, complete, steps = {}, {}, {}
    for fam in FAMILIES:
        b, c, steps[fam] = build_family(data_dir, fam)
        single.update(b)
        complete.update(c)
    combination = {n: read_combination(data_dir, n) for n in COMBINATION}
    # 281c and 300c differ only in their "K56.60" rows (one code in 281c,
    # three subdivisions in 300c).
    for (a, b) in [((0, 41), (0, 41)), ((53, 63), (77, 87))]:
        for k, (r, s) in enumerate(zip(combination["281c"][a[0]:a[1]], combination["300c"][b[0]:b[1]])):
            if r != s:
                fail("281c", a[0] + k + 1, f"differs from row {b[0] + k + 1} of 300c, which it equals")
    etiology = {n: read_etiology(data_dir, n) for n in ETIOLOGY}
    check_version_sets(single, combination, etiology)
    pair_codes = {}
    for _, s, c, e, _ in RULE_VERSIONS:
        if c is not None:
            pair_codes.setdefault(s, set()).update(
                {r[k] for r in combination[c] for k in ("code1", "code2")} | {r["code"] for r in etiology[e]})
    known_absent = {}
    for fam in FAMILIES:
        known_absent.update(known_absent_codes(fam, {n: single[n] for n in FAMILIES[fam]["lists"]}, steps[fam],
                                               pair_codes))
    return Derived(single, complete, steps, combination, etiology, known_absent, read_manifest(data_dir))



def generate(data_dir, d=None):
    """(C++ source of every list and index, single-code lists, completeness),
    from the lists derived from data_dir (or given as d)."""
    d = d or derive(data_dir)
    single, complete, combination, etiology = d.single, d.complete, d.combination, d.etiology
    known_absent, imported = d.known_absent, d.imported

    out = ["// Generated by tables/gen_comorbidity.py from tables/data/comorbidity/; do not edit.",
           '#include "comorbidity_lists.h"', "", "#include <cstdint>", "", "namespace kestrava {", ""]
    for name, rows in single.items():
        tw, cw, rw = WIDTHS[name]
        icd10 = FAMILIES[family_of(name)]["icd10"]
        out.append(f"// {name}: {len(rows)} of {EXPECTED[name][0]} rows"
                   + ("" if complete[name] else " (incomplete)"))
        out.append(cell_array(f"CmdTier{name}", tw, [" "] + [r["tier"] for r in rows]))
        out.append(cell_array(f"CmdICD{name}", cw, [" " * 8 if icd10 else " "] + [r["code"] for r in rows]))
        out.append(cell_array(f"CmdRIC{name}", rw, [ROW0_RIC[name]] + [r["ric"] for r in rows]))
        origin = imported.get(family_of(name), dict(source="", sha256="", imported=""))
        out.append(f"const CmdSingleList kCmdList{name} = {{\"{name}\", &CmdTier{name}[0][0], {tw}, "
                   f"&CmdICD{name}[0][0], {cw}, &CmdRIC{name}[0][0], {rw}, {len(rows)}, "
                   f"{EXPECTED[name][0]}, {'true' if icd10 else 'false'}, {c_text(origin['source'])}, "
                   f"\"{origin['sha256']}\", \"{origin['imported']}\", {1 if origin['source'] else 0}}};")
        out.append("")
    for name, rows in combination.items():
        out.append(f"// {name}: {len(rows)} rows")
        out.append(cell_array(f"CmdTier{name}", 3, [" "] + [r["tier"] for r in rows]))
        out.append(cell_array(f"CmdICD{name}1", 9, [" " * 8] + [r["code1"] for r in rows]))
        out.append(cell_array(f"CmdICD{name}2", 9, [" " * 8] + [r["code2"] for r in rows]))
        out.append(cell_array(f"CmdRIC{name}", 21, [" "] + [r["ric"] for r in rows]))
        out.append(f"const CmdCombinationList kCmdList{name} = {{\"{name}\", CmdTier{name}, CmdICD{name}1, "
                   f"CmdICD{name}2, CmdRIC{name}, {len(rows)}}};")
        out.append("")
    for name, rows in etiology.items():
        out.append(f"// {name}: {len(rows)} rows")
        out.append(cell_array(f"CmdTier{name}", 3, [" "] + [r["tier"] for r in rows]))
        out.append(cell_array(f"CmdICD{name}", 9, [" " * 8] + [r["code"] for r in rows]))
        out.append(cell_array(f"CmdRIC{name}", 21, [" "] + [r["ric"] for r in rows]))
        out.append(cell_array(f"CmdEflag{name}", 3, [" "] + ["0"] * len(rows)))
        out.append(f"const CmdEtiologyList kCmdList{name} = {{\"{name}\", CmdTier{name}, CmdICD{name}, "
                   f"CmdRIC{name}, CmdEflag{name}, {len(rows)}}};")
        out.append("")
    indexed = set()
    for _, s, c, e, _ in RULE_VERSIONS:
        if s not in indexed:
            indexed.add(s)
            out += index_source(s, build_index(s, single[s], combination.get(c), etiology.get(e), known_absent[s]))
    out.append("const CmdTableSet kCmdTableSets[kRuleVersionCount] = {")
    for version, s, c, e, end_code in RULE_VERSIONS:
        out.append(f"    {{\"{version}\", &kCmdList{s}, {'&kCmdList' + c if c else 'nullptr'}, "
                   f"{'&kCmdList' + e if e else 'nullptr'}, {'true' if end_code else 'false'}, &kCmdIndex{s}}},")
    out.append("};")
    out.append("")
    out.append("}  // namespace kestrava")
    return "\n".join(out) + "\n", single, complete


def header_source(d):
    """Declarations of the arrays generate() defines, sized as generated, and
    the payer's counts of every single-code list."""
    out = ["// Generated by tables/gen_comorbidity.py from tables/data/comorbidity/; do not edit.",
           "// Included by comorbidity_lists.h after the list types.",
           "#ifndef KESTRAVA_TABLES_COMORBIDITY_TABLES_H", "#define KESTRAVA_TABLES_COMORBIDITY_TABLES_H", "",
           "namespace kestrava {", "",
           "// Single-code lists: row 0 and the rows bundled (kCmdList<name>.rows).  An",
           "// imported family has every row of the payer's list."]
    for name, rows in d.single.items():
        tw, cw, rw = WIDTHS[name]
        n = len(rows) + 1
        out.append(f"extern const char CmdTier{name}[{n}][{tw}], CmdICD{name}[{n}][{cw}], CmdRIC{name}[{n}][{rw}];")
    out.append("extern const CmdSingleList " + ", ".join(f"kCmdList{n}" for n in d.single) + ";")
    out += ["", "// Combination lists (290c holds the bytes of 281c)."]
    for name, rows in d.combination.items():
        n = len(rows) + 1
        out.append(f"extern const char CmdTier{name}[{n}][3], CmdICD{name}1[{n}][9], CmdICD{name}2[{n}][9], "
                   f"CmdRIC{name}[{n}][21];")
    out.append("extern const CmdCombinationList " + ", ".join(f"kCmdList{n}" for n in d.combination) + ";")
    sizes = {len(rows) for rows in d.etiology.values()}
    if len(sizes) != 1:
        fail("etiology lists", None, "the etiology lists must have the same number of rows (kCmdEtiologyRows)")
    out += ["", "// Etiology lists (290s2 holds the bytes of 281s2).", f"constexpr int kCmdEtiologyRows = {sizes.pop()};"]
    for name, rows in d.etiology.items():
        n = len(rows) + 1
        out.append(f"extern const char CmdTier{name}[{n}][3], CmdICD{name}[{n}][9], CmdRIC{name}[{n}][21], "
                   f"CmdEflag{name}[{n}][3];")
    out.append("extern const CmdEtiologyList " + ", ".join(f"kCmdList{n}" for n in d.etiology) + ";")
    out += ["", "// The payer's published single-code lists (data/comorbidity/payer_lists.tsv):",
            "// data rows, and rows of tier B, C and D.",
            "struct CmdPayerCounts {", "    const char* list;", "    int rows, tierB, tierC, tierD;", "};",
            f"constexpr CmdPayerCounts kCmdPayerCounts[{len(EXPECTED)}] = {{"]
    out += [f"    {{\"{name}\", {rows}, {b}, {c}, {dd}}}," for name, (rows, b, c, dd) in EXPECTED.items()]
    exclusions = [(name, ric, n) for name, rics in EXPECTED_RICS.items() for ric, n in rics.items()]
    out += ["};", "", "// Their rows per exclusion list (as stored; \" \" = no exclusion), in file order.",
            "struct CmdPayerExclusion {", "    const char* list;", "    const char* exclusion;", "    int rows;", "};",
            f"constexpr CmdPayerExclusion kCmdPayerExclusions[{len(exclusions)}] = {{"]
    out += [f"    {{\"{name}\", {c_text(ric)}, {n}}}," for name, ric, n in exclusions]
    out += ["};", "", "}  // namespace kestrava", "", "#endif"]
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    d = derive(sys.argv[1])
    text, _, _ = generate(sys.argv[1], d)
    if len(sys.argv) == 4:
        write_if_changed(sys.argv[3], header_source(d))
    write_if_changed(sys.argv[2], text)


if __name__ == "__main__":
    main_guard(main)
