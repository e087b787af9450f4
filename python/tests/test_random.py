"""Random inputs at every call (standard library only; Hypothesis is not
packaged for Debian's Python here): bytes and str of random lengths and
contents, near-records, random documents and paths, and values of the
wrong type.  Every call must return a well-formed result or raise TypeError
or ValueError, never crash or read outside a buffer (CTest also runs this
file in the AddressSanitizer build).  KESTRAVA_RANDOM_SEED and
KESTRAVA_RANDOM_ROUNDS change the run; a failure prints its seed."""
import os
import random

import pytest

import kestrava
from conftest import SOURCE_DIR, make_record

SEED = int(os.environ.get("KESTRAVA_RANDOM_SEED", "14"))
ROUNDS = int(os.environ.get("KESTRAVA_RANDOM_ROUNDS", "3000"))
CODES = {0, 1, 2, 3, 5, 6, 7, 9}
SAMPLE_XML = [p.read_bytes() for p in sorted((SOURCE_DIR / "samples" / "xml").glob("*.xml"))]


def random_bytes(rnd):
    kind = rnd.random()
    n = rnd.choice([0, 1, 2, 10, 100, 1614, 1615, 1616, 2786, rnd.randint(0, 5000), rnd.randint(0, 200000)])
    if kind < 0.4:
        return make_record(rnd)
    if kind < 0.6:
        return bytes(rnd.randrange(256) for _ in range(min(n, 4000))) * (1 + n // 4000)
    if kind < 0.8:
        return rnd.choice([b" ", b"\0", b"9", b"\xff", b"\n", b"%"]) * n
    rec = bytearray(make_record(rnd))
    for _ in range(rnd.randint(1, 30)):  # a record with bytes flipped
        if rec:
            rec[rnd.randrange(len(rec))] = rnd.randrange(256)
    return bytes(rec)


def random_str(rnd, wide):
    b = random_bytes(rnd)
    s = b.decode("latin-1")
    if wide and s:
        i = rnd.randrange(len(s))
        s = s[:i] + chr(rnd.choice([0x100, 0x2013, 0xFFFF, 0x1D11E, 0xD800])) + s[i + 1:]
    return s


def random_document(rnd):
    kind = rnd.random()
    if kind < 0.3:
        doc = bytearray(rnd.choice(SAMPLE_XML))
        for _ in range(rnd.randint(0, 10)):
            if doc:
                i = rnd.randrange(len(doc))
                op = rnd.random()
                if op < 0.4:
                    doc[i] = rnd.randrange(256)
                elif op < 0.7:
                    del doc[i:i + rnd.randint(1, 40)]
                else:
                    doc[i:i] = rnd.choice([b"<", b">", b"</", b"&", b"<![CDATA[", b"<!--", b"\0", b"\xf0", b"<a>" * 300])
        return bytes(doc)
    if kind < 0.5:
        depth = rnd.randint(0, 400)
        return b"<ASSESSMENT>" + b"<a>" * depth + b"x" + b"</a>" * rnd.randint(0, depth) + b"</ASSESSMENT>"
    if kind < 0.6:
        return b"<ASSESSMENT " + b" ".join(b"a%d='1'" % i for i in range(rnd.randint(990, 1010))) + b"/>"
    return random_bytes(rnd)


WRONG = [None, 0, -1, 2**70, 1.5, [], [b"x"], (b"x",), {}, bytearray(b"x"), memoryview(b"x"), object(), int, ...]


def check_result(r):
    assert isinstance(r, kestrava.Result)
    assert r.result == r.return_code
    assert r.result in CODES or r.result == 99
    grouped = r.result == 0
    assert (r.tier, r.cmg_number) == ((r.cmg_code[0], r.cmg_code[1:]) if grouped else ("", ""))
    assert len(r.cmg_code) == 5 and len(r.motor_score) <= 6 and len(r.rule_version) == 4
    assert len(r.ric) == (2 if grouped else 0)
    assert r.grouper_release == "4.01"
    assert r.meaning == kestrava.result_meaning(r.result)
    assert bool(r.message) == (r.result == 99)


def expect_errors(call, *args, **kwargs):
    try:
        return call(*args, **kwargs)
    except (TypeError, ValueError):
        return None


@pytest.mark.parametrize("part", range(4))
def test_random_calls(part, tmp_path):
    seed = SEED * 1000 + part
    rnd = random.Random(seed)
    try:
        for _ in range(ROUNDS // 4):
            op = rnd.random()
            if op < 0.35:
                rec = random_bytes(rnd)
                r = kestrava.group(rec)
                check_result(r)
                assert r.result != 99
                assert kestrava.group(rec.decode("latin-1")) == r
            elif op < 0.45:
                s = random_str(rnd, wide=True)
                r = expect_errors(kestrava.group, s)
                assert (r is None) == any(ord(c) > 255 for c in s)
            elif op < 0.55:
                batch = [random_bytes(rnd) if rnd.random() < 0.8 else random_str(rnd, wide=rnd.random() < 0.1)
                         for _ in range(rnd.randint(0, 40))]
                threads = rnd.choice([None, 1, 2, 3, 17])
                got = expect_errors(kestrava.group_many, batch, threads=threads)
                if got is not None:
                    assert got == [kestrava.group(x) for x in batch]
                    for r in got:
                        check_result(r)
            elif op < 0.7:
                doc = random_document(rnd)
                r = kestrava.group_xml(doc)
                check_result(r)
                text = kestrava.explain_xml(doc)
                assert isinstance(text, str) and text
                s = doc.decode("utf-8", "surrogateescape")
                if expect_errors(kestrava.group_xml, s) is not None:
                    check_result(kestrava.group_xml(s))
            elif op < 0.78:
                path = tmp_path / "doc.xml"
                path.write_bytes(random_document(rnd))
                r = kestrava.group_xml_file(rnd.choice([path, str(path), bytes(path), str(tmp_path),
                                                        str(tmp_path / "missing"), "/dev/null"]))
                check_result(r)
                s = random_str(rnd, wide=rnd.random() < 0.3)[:300]
                if "\0" not in s and s:
                    r = expect_errors(kestrava.group_xml_file, s)
                    if r is not None:
                        check_result(r)
            elif op < 0.85:
                rec = random_bytes(rnd)
                text = kestrava.explain(rec)
                assert text.startswith("Result %d: " % kestrava.group(rec).result)
            elif op < 0.9:
                path = tmp_path / "records.txt"
                lines = [random_bytes(rnd) for _ in range(rnd.randint(0, 30))]
                path.write_bytes(rnd.choice([b"", b"\xef\xbb\xbf"]) + rnd.choice([b"\n", b"\r\n"]).join(lines))
                got = list(kestrava.group_file(path, threads=rnd.choice([None, 1, 2])))
                assert [n for n, _ in got] == list(range(1, len(got) + 1))
                for _, r in got:
                    check_result(r)
            else:
                bad = rnd.choice(WRONG)
                call = rnd.choice([kestrava.group, kestrava.explain, kestrava.group_xml, kestrava.explain_xml,
                                   kestrava.group_xml_file, kestrava.group_many, kestrava.result_meaning,
                                   lambda x: kestrava.group_many([b""], threads=x),
                                   lambda x: kestrava.group_file(__file__, threads=x)])
                try:
                    out = call(bad)
                except (TypeError, ValueError):
                    pass
                else:  # only ints are result codes and thread counts; [] and () are empty batches
                    assert isinstance(bad, (int, list, tuple, dict)) or out is not None, (call, bad)
        assert kestrava.tier_lists()
    except AssertionError as e:
        raise AssertionError(f"KESTRAVA_RANDOM_SEED={SEED}, part {part}: {e}") from e
