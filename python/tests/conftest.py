"""Shared helpers of the package's tests: where the repository, the tool and
the C program that dumps the library's results are, the record layout, a
generator of synthetic records, and runners for the C programs the results
are compared with."""
import os
import random
import struct
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("KESTRAVA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = SOURCE_DIR / "build"
TOOL = Path(os.environ.get("KESTRAVA_TOOL", BUILD_DIR / "cli" / "kestrava"))
RESULT_DUMP = Path(os.environ.get("KESTRAVA_RESULT_DUMP", BUILD_DIR / "tests" / "python" / "python_result_dump"))
SANITIZED = os.environ.get("KESTRAVA_SANITIZED") == "1"

sys.path.insert(0, str(SOURCE_DIR / "tables"))
import structure  # noqa: E402  (the record layout, from tables/data)

ITEMS = {i.name: i for i in structure.items()}
RECORD_LEN = structure.grouper()["record_length"]  # a record as the XML front ends build it
READ_LEN = structure.grouper()["read_length"]  # the positions grouping reads
SECTION_GG_FROM = str(structure.section_gg_from())


def put(record, name, value):
    """Writes value (bytes) at the item's position of a bytearray record."""
    start = ITEMS[name].position - 1
    record[start:start + len(value)] = value


def _codes():
    import re
    text = " ".join(p.read_text() for p in (SOURCE_DIR / "tables" / "data" / "comorbidity").rglob("*.tsv"))
    icd10 = sorted(set(re.findall(r"\b[A-Z][0-9][0-9A-Z]\.[0-9A-Z^]{4}\b", text)))
    icd9 = sorted(set(re.findall(r"\b[0-9V]\d\d\.\d{0,2}\b", text)))
    return icd10, icd9


ICD10, ICD9 = _codes()
GROUPS = ["01.2", "02.1", "02.21", "03.1", "04.110", "05.1", "06.1", "08.51", "09", "10.1", "14.1", "16", "17.1", "99.9"]
DATES = ["20100630", "20100815", "20101115", "20120301", "20150105", "20151001", "20160210", "20170305",
         "20180606", "20190505", "20190930", "20191001", "20200510", "20240101", "20250230"]
SECTION_GG = [n for n in ITEMS if n.startswith("GG")]
ITEM_39 = [n for n in ITEMS if n.startswith("R39")]
COMORBID = [n for n in ITEMS if n.startswith("R24")]


def make_record(rnd):
    """One synthetic record (bytes), of every kind: both scoring schemes,
    every rule version, listed codes and codes in none, rejections, odd
    bytes, and lengths from none to past the record."""
    r = bytearray(b" " * READ_LEN)
    discharge = rnd.choice(DATES)
    put(r, "ASMT_SYS_CD", rnd.choice([b"IRF-PAI", b"IRF-PAI", b"IRF-PAI", b"IRF PAX", b" IRF-PAI", b"irf-pai"]))
    put(r, "TRANS_TYPE_CD", rnd.choice([b"1", b"1", b"1", b"2", b"3"]))
    birth = b"%04d%02d%02d" % (rnd.randint(1870, 2021), rnd.randint(1, 12), rnd.randint(1, 28))
    if rnd.random() < 0.05:
        birth = birth[:6] + b"  "
    put(r, "R6", birth)
    put(r, "R12", discharge[:4].encode() + rnd.choice([b"0101", b"0215"]))
    put(r, "R40", discharge.encode())
    put(r, "R21A", b"  " + rnd.choice(GROUPS).encode())
    for name in SECTION_GG if discharge >= SECTION_GG_FROM else ITEM_39:
        put(r, name, b"%02d" % rnd.choice([0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 88]))
    put(r, "H0350", str(rnd.randint(0, 9)).encode())
    put(r, "H0400", str(rnd.randint(0, 9)).encode())
    pool = ICD10 if discharge >= "20151001" else ICD9
    for name in rnd.sample(COMORBID, rnd.randint(0, 8)):
        put(r, name, (rnd.choice(pool) if rnd.random() > 0.25 else rnd.choice(["Q99.9XYZ", "V44.0", "^^^^^^^^"])).encode())
    if rnd.random() < 0.05:  # bytes no assessment holds
        for _ in range(rnd.randint(1, 20)):
            r[rnd.randrange(len(r))] = rnd.randrange(256)
    cut = rnd.random()
    if cut < 0.1:
        r = r[:rnd.randint(0, READ_LEN)]
    elif cut < 0.2:
        r = r + bytes(rnd.randrange(256) for _ in range(rnd.randint(1, 1500)))
    elif cut < 0.6:
        r = r.rstrip(b" ")
    return bytes(r)


def make_records(n, seed=14):
    rnd = random.Random(seed)
    return [make_record(rnd) for _ in range(n)]


def library_results(records, tmp_path):
    """The C library's kestrava_group on each record, every field, as the
    program result_dump prints them."""
    data = tmp_path / "records.bin"
    with open(data, "wb") as f:
        for rec in records:
            f.write(struct.pack("<I", len(rec)) + rec)
    out = subprocess.run([str(RESULT_DUMP), str(data)], check=True, capture_output=True).stdout
    rows = []
    for line in out.decode("latin-1").split("\n")[:-1]:
        f = line.split("\t")
        rows.append(dict(result=int(f[0]), cmg_code=f[1], return_code=int(f[2]), motor_score=f[3],
                         cog_score=int(f[4]), age=int(f[5]), rule_version=f[6], grouper_release=f[7],
                         ric=f[8], flags=int(f[9]), message=f[10]))
    assert len(rows) == len(records)
    return rows


def run_tool(*args, **kwargs):
    return subprocess.run([str(TOOL), *map(str, args)], check=True, capture_output=True, **kwargs).stdout


def tool_rows(path, threads=1):
    """The tool's CSV for a records file, as dicts by column name (string
    values as written, unquoted)."""
    import csv
    import io
    text = run_tool("group", "--format", "records", "--threads", threads, "--no-progress", path).decode("latin-1")
    return list(csv.DictReader(io.StringIO(text, newline="")))


@pytest.fixture(scope="session")
def records():
    return make_records(6000)
