"""kestrava.Grouper with tier-list packs (the synthetic complete packs the
library's pack tests make, KESTRAVA_TEST_PACKS): every call groups as the C
API does with the same packs, no result is marked tier_may_be_d, the lists
say where they came from, damaged packs are refused naming file, line and
rule, and one Grouper serves several threads."""
import hashlib
import os
import random
import re
import subprocess
import threading
from pathlib import Path

import pytest

import kestrava
from conftest import COMORBID, READ_LEN, SOURCE_DIR, make_records, put

PACKS = Path(os.environ.get("KESTRAVA_TEST_PACKS", SOURCE_DIR / "build" / "tests" / "packs" / "packs"))
PACK_GROUP = os.environ.get("KESTRAVA_PACK_GROUP", str(SOURCE_DIR / "build" / "tests" / "packs" / "pack_group"))
ICD9, ICD10 = PACKS / "icd9.pack", PACKS / "icd10.pack"
BUNDLED = list((SOURCE_DIR / "tables" / "data" / "comorbidity").rglob("*.tsv"))


@pytest.fixture(scope="module")
def grouper():
    assert ICD9.is_file() and ICD10.is_file(), f"no packs in {PACKS} (the test packs_make writes them)"
    return kestrava.Grouper(tier_lists=[ICD10, str(ICD9)])


@pytest.fixture(scope="module")
def lines():
    """Generated records; a third carry a comorbidity code that only the
    packs list (tier "D" there, on no bundled row)."""
    only_in_packs = sorted(set(re.findall(rb"^D\t(\S+)\t", ICD10.read_bytes() + ICD9.read_bytes(), re.M)) -
                           set(re.findall(rb"\S+", b" ".join(p.read_bytes() for p in BUNDLED))))
    rnd = random.Random(21)
    out = []
    for rec in make_records(20000, seed=21):
        rec = bytearray(rec.ljust(READ_LEN))
        if rnd.random() < 0.33:
            put(rec, rnd.choice(COMORBID), rnd.choice(only_in_packs).ljust(8))
        out.append(bytes(rec).replace(b"\n", b"#").replace(b"\r", b"#"))
    return out


def c_api(records, *packs):
    """Every field of kestrava_group_with for each record, as pack_group prints it."""
    args = [PACK_GROUP] + [a for p in packs for a in ("--pack", str(p))]
    out = subprocess.run(args, input=b"\n".join(records) + b"\n", capture_output=True, check=True).stdout
    return out.decode("latin-1").split("\n")[:-1]


def as_c_fields(r):
    flags = r.tier_may_be_d | r.no_rule_version << 1 | r.no_cmg_row << 2
    return "|".join(map(str, (r.result, r.cmg_code, r.return_code, r.motor_score, r.cog_score, r.age,
                              r.rule_version, r.grouper_release, r.ric, flags, r.message)))


def test_grouping_with_packs_equals_the_c_api(grouper, lines):
    results = grouper.group_many(lines, threads=2)
    assert [as_c_fields(r) for r in results] == c_api(lines, ICD10, ICD9)
    assert not any(r.tier_may_be_d for r in results)
    built_in = kestrava.group_many(lines)
    assert any(r.tier_may_be_d for r in built_in), "the records reach no code the packs add"
    changed = sum(a.cmg_code != b.cmg_code for a, b in zip(results, built_in))
    assert changed > 0 and all(a.result == b.result for a, b in zip(results, built_in))


@pytest.mark.filterwarnings("ignore::kestrava.InputWarning")
def test_every_call_of_a_grouper_agrees(grouper, lines, tmp_path):
    sample = lines[:3000]
    want = grouper.group_many(sample, threads=1)
    assert [grouper.group(r) for r in sample[:500]] == want[:500]
    path = tmp_path / "records.txt"
    path.write_bytes(b"\r\n".join(sample))
    assert list(grouper.group_file(path, threads=2)) == list(enumerate(want, 1))
    assert grouper.explain(sample[0]) != "" and grouper.explain(sample[0]) == grouper.explain(sample[0].decode("latin-1"))
    xml = (SOURCE_DIR / "samples" / "xml" / "section_gg.xml").read_bytes()
    xml_path = tmp_path / "stay.xml"
    xml_path.write_bytes(xml.decode().encode("utf-16"))
    assert grouper.group_xml(xml) == grouper.group_xml_file(xml_path) == list(grouper.group_file(xml_path))[0][1]
    assert grouper.explain_xml(xml) == kestrava.explain_xml(xml) or "tier" in grouper.explain_xml(xml)
    pd = pytest.importorskip("pandas")
    frame = grouper.group_frame(pd.DataFrame({"record": sample}))
    assert list(frame["cmg_code"]) == [r.cmg_code for r in want]
    assert not frame["tier_may_be_d"].any()


def test_a_grouper_without_packs_is_the_module(lines):
    g = kestrava.Grouper()
    assert g.group_many(lines[:2000]) == kestrava.group_many(lines[:2000])
    assert g.tier_lists() == kestrava.tier_lists() == kestrava.Grouper(tier_lists=[]).tier_lists()
    assert {t.origin for t in g.tier_lists()} <= {"built-in", "imported"}


def test_tier_lists_say_where_the_lists_came_from(grouper):
    lists = grouper.tier_lists()
    assert [t.rule_version for t in lists] == [t.rule_version for t in kestrava.tier_lists()]
    for t in lists:
        assert (t.origin, t.complete, t.rows_bundled) == ("pack", True, t.rows_expected)
        source = PACKS / t.source
        assert t.sha256 == hashlib.sha256(source.read_bytes()).hexdigest(), t
        assert t.imported_on == "2023-11-14"
    one = kestrava.Grouper(tier_lists=ICD9).tier_lists()
    assert {t.origin for t in one if t.rule_version < "2.82"} == {"pack"}
    assert {t.origin for t in one if t.rule_version >= "2.82"} == {"built-in"}


def damaged(tmp_path, name, change):
    text = ICD9.read_bytes()
    path = tmp_path / name
    path.write_bytes(change(text))
    return path


REFUSALS = [
    ("flipped_byte", lambda t: t[:2000] + bytes([t[2000] ^ 0x01]) + t[2001:]),
    ("truncated", lambda t: t[:len(t) // 2]),
    ("other_version", lambda t: t.replace(b"kestrava-tier-list-pack 1", b"kestrava-tier-list-pack 9", 1)),
    ("dropped_row", lambda t: t.replace(b"B\t478.32\t\"15\"\n", b"", 1)),
]


@pytest.mark.parametrize("name,change", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_damaged_packs_are_refused_naming_file_line_and_rule(tmp_path, name, change):
    path = damaged(tmp_path, f"{name}.pack", change)
    with pytest.raises(kestrava.TierListError) as refused:
        kestrava.Grouper(tier_lists=[ICD10, path])
    e = refused.value
    assert isinstance(e, ValueError) and e.file == str(path) and e.rule
    assert str(e) == (f"{path}, line {e.line}: {e.rule}" if e.line else f"{path}: {e.rule}")
    refusal = subprocess.run([PACK_GROUP, "--pack", str(ICD10), "--pack", str(path)], capture_output=True,
                             input=b"")
    assert refusal.returncode == 3 and e.rule.encode() in refusal.stdout + refusal.stderr


def test_unreadable_and_doubled_packs_are_refused(tmp_path):
    with pytest.raises(kestrava.TierListError) as missing:
        kestrava.Grouper(tier_lists=tmp_path / "missing.pack")
    assert missing.value.file == str(tmp_path / "missing.pack") and missing.value.line == 0
    with pytest.raises(kestrava.TierListError):
        kestrava.Grouper(tier_lists=[ICD9, ICD9])
    with pytest.raises(TypeError):
        kestrava.Grouper(tier_lists=5)
    with pytest.raises(TypeError):
        kestrava.Grouper(tier_lists=[ICD9, None])


def test_one_grouper_serves_several_threads(grouper, lines):
    sample = lines[:4000]
    want = grouper.group_many(sample, threads=1)
    got = {}

    def run(k):
        got[k] = grouper.group_many(sample, threads=2) if k % 2 else [grouper.group(r) for r in sample]

    workers = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert all(got[k] == want for k in range(4))


@pytest.mark.filterwarnings("ignore::kestrava.InputWarning")
def test_a_file_iterator_keeps_its_grouper(lines, tmp_path):
    path = tmp_path / "records.txt"
    path.write_bytes(b"\n".join(lines[:20000]))
    it = kestrava.Grouper(tier_lists=[ICD9, ICD10]).group_file(path)  # the only reference to the Grouper
    assert [r for _, r in it] == kestrava.Grouper(tier_lists=[ICD9, ICD10]).group_many(lines[:20000])
