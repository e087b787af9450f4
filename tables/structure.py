"""The record layout, the rule versions and the grouper constants, read from
tables/data/{items,rule_versions,grouper}.tsv and checked.

These files are the one source of the structure: gen_structure.py turns them
into the C++ and C headers the library, the tests and the Windows test program
compile, gen_comorbidity.py takes the rule versions' lists from them, and the
Python tools, tests and benchmarks import this module.

    import structure
    structure.items()            # [Item(name, position, width, read, working_value), ...]
    structure.position("R40")    # 996
    structure.rule_versions()    # [RuleVersion(version, low, high, scheme, ...), ...]
    structure.rule_version_of(20200510)  # "4.01"
"""
import datetime
import os
import re
from collections import namedtuple

from tablegen import TableError, fail, read_tsv

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

Item = namedtuple("Item", "name position width read working_value")
RuleVersion = namedtuple("RuleVersion", "version low high scheme single combination etiology end_code")

ITEM_COUNT = 66
SCHEMES = ("item39", "section_gg")
# The runs of items the engine takes as consecutive slots: comorbidity
# entries 0-9 and 10-24 (together the patient's code list), the 17 item-39
# function items, the 16 Section GG items followed by H0350 and H0400.
COMORBIDITY_RUNS = [
    ("comorbid conditions A-J", "R24A", "R24J", 10),
    ("comorbid conditions K-Y", "R24K", "R24Y", 15),
]
RUNS = COMORBIDITY_RUNS + [
    ("item-39 function items", "R39AA", "R39RA", 17),
    ("Section GG items and H0350, H0400", "GG0130A1", "H0400", 18),
]
COMORBIDITY_ENTRIES = sum(count for *_, count in COMORBIDITY_RUNS)
NO_UPPER_BOUND = 2**31 - 1


def _path(data_dir, name):
    return os.path.join(data_dir or DATA, name)


def items(data_dir=None):
    """The item table, checked: 66 items in ascending position order, no two
    overlapping, unique names and working values, names that fit 15
    characters, and the runs the engine reads as consecutive slots."""
    t = "items.tsv"
    out = []
    for k, r in enumerate(read_tsv(_path(data_dir, t)), 1):
        try:
            position, width, read = int(r["position"]), int(r["width"]), int(r["read"])
        except ValueError:
            fail(t, k, "position, width and read must be whole numbers")
        name, value = r["item"], r["working_value"]
        if not re.fullmatch(r"[A-Z][A-Z0-9_]{0,14}", name):
            fail(t, k, f"item name {name!r} is not 1-15 upper-case letters, digits or _")
        if not re.fullmatch(r"[A-Z][A-Z0-9_]*", value):
            fail(t, k, f"working value {value!r} is no identifier")
        if position < 1 or width < 1 or read < width:
            fail(t, k, f"position {position}, width {width}, read {read}: need position >= 1, width >= 1, read >= width")
        out.append(Item(name, position, width, read, value))
    if len(out) != ITEM_COUNT:
        fail(t, None, f"expected {ITEM_COUNT} items, found {len(out)}")
    for k in range(1, len(out)):
        a, b = out[k - 1], out[k]
        if b.position < a.position + a.width:
            fail(t, k + 1, f"{b.name} at {b.position} overlaps or precedes {a.name} ({a.position}-{a.position + a.width - 1})")
    for field in ("name", "working_value"):
        seen = {}
        for k, it in enumerate(out, 1):
            v = getattr(it, field)
            if v in seen:
                fail(t, k, f"{field} {v!r} also on row {seen[v]}")
            seen[v] = k
    names = [it.name for it in out]
    for label, first, last, count in RUNS:
        if first not in names or last not in names or names.index(last) - names.index(first) + 1 != count:
            fail(t, None, f"{label}: {first} to {last} must be {count} consecutive items")
    return out


def position(name, data_dir=None):
    for it in items(data_dir):
        if it.name == name:
            return it.position
    raise KeyError(name)


def _is_calendar_date(value):
    try:
        datetime.date(value // 10000, value // 100 % 100, value % 100)
        return True
    except ValueError:
        return False


def rule_versions(data_dir=None):
    """The rule versions in window order, checked: versions "N.NN" ascending,
    windows ascending and disjoint, only the last one open, every gap between
    windows free of calendar dates, the item-39 windows before the Section GG
    windows, and lists named as the comorbidity lists are."""
    t = "rule_versions.tsv"
    out = []
    for k, r in enumerate(read_tsv(_path(data_dir, t)), 1):
        version = r["version"]
        if not re.fullmatch(r"\d\.\d\d", version):
            fail(t, k, f"version {version!r} is not N.NN")
        try:
            low = int(r["discharge_from"])
            high = NO_UPPER_BOUND if r["discharge_to"] == "-" else int(r["discharge_to"])
        except ValueError:
            fail(t, k, "discharge_from and discharge_to must be dates as YYYYMMDD (discharge_to may be -)")
        if not (_is_calendar_date(low) and (high == NO_UPPER_BOUND or _is_calendar_date(high)) and low <= high):
            fail(t, k, f"window {low}-{r['discharge_to']} is not a pair of calendar dates in order")
        if r["scheme"] not in SCHEMES:
            fail(t, k, f"scheme {r['scheme']!r} is not one of {', '.join(SCHEMES)}")
        if not re.fullmatch(r"\d{3}(s1)?", r["single"]):
            fail(t, k, f"single-code list {r['single']!r} is no single-code list name")
        combination = None if r["combination"] == "-" else r["combination"]
        etiology = None if r["etiology"] == "-" else r["etiology"]
        if (combination is None) != (etiology is None):
            fail(t, k, "a rule version has both a combination and an etiology list, or neither")
        if combination and not (re.fullmatch(r"\d{3}c", combination) and re.fullmatch(r"\d{3}s2", etiology)):
            fail(t, k, f"lists {combination!r}, {etiology!r} are no combination and etiology list names")
        if r["codes"] not in ("first10", "end_code"):
            fail(t, k, f"codes {r['codes']!r} is not first10 or end_code")
        out.append(RuleVersion(version, low, high, r["scheme"], r["single"], combination, etiology,
                               r["codes"] == "end_code"))
    if not out:
        fail(t, None, "no rule version")
    for k in range(1, len(out)):
        a, b = out[k - 1], out[k]
        if b.version <= a.version:
            fail(t, k + 1, f"version {b.version} does not follow {a.version}")
        if a.high == NO_UPPER_BOUND or b.low <= a.high:
            fail(t, k + 1, f"window of {b.version} does not start after the window of {a.version} ends")
        gap = [v for v in range(a.high + 1, b.low) if _is_calendar_date(v)]
        if gap:
            fail(t, k + 1, f"calendar date {gap[0]} lies between the windows of {a.version} and {b.version}")
        if SCHEMES.index(b.scheme) < SCHEMES.index(a.scheme):
            fail(t, k + 1, f"{b.version} is scored by {b.scheme} after a {a.scheme} version")
    for k, v in enumerate(out[:-1], 1):
        if v.high == NO_UPPER_BOUND:
            fail(t, k, "only the last window may be open")
    return out


def rule_version_of(discharge, data_dir=None):
    """The rule version of a discharge date value, or None."""
    for v in rule_versions(data_dir):
        if v.low <= discharge <= v.high:
            return v.version
    return None


def section_gg_from(data_dir=None):
    """The first discharge date value scored by the Section GG scheme."""
    return next(v.low for v in rule_versions(data_dir) if v.scheme == "section_gg")


def grouper(data_dir=None):
    """The grouper constants, checked: release "N.NN", a record long enough
    for every item plus its end marker and NUL, a one-character end marker,
    a whole number of years for the oldest age."""
    t = "grouper.tsv"
    values = {r["key"]: r["value"] for r in read_tsv(_path(data_dir, t))}
    for key in ("release", "record_length", "end_marker", "max_age"):
        if key not in values:
            fail(t, None, f"no {key}")
    if not re.fullmatch(r"\d{1,3}", values["max_age"]):
        fail(t, None, f"max_age {values['max_age']!r} is not a whole number of years")
    if not re.fullmatch(r"\d\.\d\d", values["release"]):
        fail(t, None, f"release {values['release']!r} is not N.NN")
    last = max(it.position + it.read - 1 for it in items(data_dir))
    length = int(values["record_length"])
    if length < last + 2:
        fail(t, None, f"record_length {length} leaves no room for the end marker and NUL after position {last}")
    if len(values["end_marker"]) != 1:
        fail(t, None, "end_marker must be one character")
    return dict(release=values["release"], record_length=length, end_marker=values["end_marker"],
                read_length=last, max_age=int(values["max_age"]))


__all__ = ["COMORBIDITY_ENTRIES", "Item", "RuleVersion", "TableError", "items", "position", "rule_versions", "rule_version_of",
           "section_gg_from", "grouper"]
