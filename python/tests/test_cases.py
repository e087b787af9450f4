"""The shared grouping cases (tests/cases/grouping_cases.txt, the table the
C library's own test and the Windows DLL's test check) through the package:
every case gives the outputs its "expect" line names."""
import re

import pytest

import kestrava
from conftest import ITEMS, RECORD_LEN, SOURCE_DIR

CASES_FILE = SOURCE_DIR / "tests" / "cases" / "grouping_cases.txt"


def _pairs(text):
    """KEY=VALUE and KEY="VALUE" pairs, as the table's reader splits them."""
    return {m.group(1): m.group(2) if m.group(2) is not None else m.group(3)
            for m in re.finditer(r'(\w+)=(?:"([^"]*)"|(\S*))', text)}


def load_cases():
    bases, cases, cur = {}, [], None
    for number, raw in enumerate(CASES_FILE.read_text().splitlines(), 1):
        line = raw.rstrip("\r\n")
        s = line.lstrip(" \t")
        if not s or s.startswith("#"):
            continue
        if s is not line:  # an indented item line
            key, _, value = s.partition("=")
            if key in ("xml", "path"):
                cur[key] = cur[key] + "\n" + value if cur.get(key) else value
                continue
            if value.startswith('"'):
                value = value[1:value.rindex('"')]
            else:
                value = value.rstrip(" \t")
            cur["items"][key] = value  # a case's value replaces its base's, in place
            continue
        word, _, rest = s.partition(" ")
        if word in ("base", "case"):
            name, _, settings = rest.strip().partition(" ")
            opts = _pairs(settings)
            cur = {"name": name, "line": number, "call": opts.get("call", "record"),
                   "items": dict(bases[opts["from"]]["items"]) if "from" in opts else {}}
            if word == "base":
                bases[name] = cur
            else:
                cases.append(cur)
        elif word == "end":
            cur = None
        elif word == "expect":
            e = _pairs(rest)
            cur["expect"] = {k: (int(v) if k in ("result", "returnCode", "cogScore", "age") else v) for k, v in e.items()}
            cur = None
    assert len(cases) > 50, "the table's cases were not all read"
    return cases


CASES = load_cases()


def build_record(case):
    r = bytearray(b" " * (RECORD_LEN - 2) + b"%\0")
    for name, value in case["items"].items():
        start = ITEMS[name].position - 1
        r[start:start + len(value)] = value.encode("latin-1")
    return bytes(r)


def build_xml(case):
    if "xml" in case:
        return case["xml"]
    body = "".join(f"  <{n}>{v}</{n}>\n" for n, v in case["items"].items())
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<ASSESSMENT>\n{body}</ASSESSMENT>\n'


def outcome(case, tmp_path):
    if case["call"] == "record":
        return kestrava.group(build_record(case))
    if case["call"] == "xml":
        return kestrava.group_xml(build_xml(case))
    if "path" in case:
        return kestrava.group_xml_file(tmp_path / case["path"])
    path = tmp_path / f"{case['name']}.xml"
    path.write_text(build_xml(case))
    return kestrava.group_xml_file(path)


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_case_table(case, tmp_path):
    r = outcome(case, tmp_path)
    e = case["expect"]
    assert r.result == e["result"]
    if r.result == 99:
        # The legacy calls leave their outputs untouched (the table's "#"
        # presets); the package's calls give a not-grouped result and the reason.
        assert (r.cmg_code, r.return_code, r.motor_score, r.cog_score, r.age, r.rule_version) == \
            ("     ", 99, " 0.0", 0, 0, "    ")
        assert r.message and r.meaning == kestrava.result_meaning(99)
        return
    assert (r.return_code, r.cmg_code, r.motor_score, r.cog_score, r.age, r.rule_version, r.grouper_release) == \
        (e["returnCode"], e["cmgCode"], e["motorScore"], e["cogScore"], e["age"], e["ruleVersion"],
         e["grouperRelease"])
    assert r.tier == (e["cmgCode"][0] if r.result == 0 else "")
    assert r.cmg_number == (e["cmgCode"][1:] if r.result == 0 else "")
    assert (len(r.ric) == 2) == (r.result == 0)
    assert r.message == ""


def test_record_cases_as_str_bytes_and_batches():
    """A record's str form (characters as bytes), its bytes form, and the
    batch call agree case by case."""
    records = [build_record(c) for c in CASES if c["call"] == "record"]
    singles = [kestrava.group(r) for r in records]
    assert [kestrava.group(r.decode("latin-1")) for r in records] == singles
    assert kestrava.group_many(records, threads=2) == singles
    assert kestrava.group_many((r.decode("latin-1") for r in records), threads=1) == singles
