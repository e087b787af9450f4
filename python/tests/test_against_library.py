"""The package against the C library on generated records: every field
against a C program calling kestrava_group, group_file against the tool's
CSV on files with the line forms the tool reads, explanations against
`kestrava explain`, and the same results for every thread count."""
import random

import pytest

import kestrava
from conftest import READ_LEN, SANITIZED, library_results, make_records, put, run_tool, tool_rows


def as_library_fields(r):
    return dict(result=r.result, cmg_code=r.cmg_code, return_code=r.return_code, motor_score=r.motor_score,
                cog_score=r.cog_score, age=r.age, rule_version=r.rule_version,
                grouper_release=r.grouper_release, ric=r.ric,
                flags=r.tier_may_be_d | r.no_rule_version << 1 | r.no_cmg_row << 2, message=r.message)


def with_no_rule_version(records):
    """Records that group, given a discharge date in no rule-version window
    ("20180931" is no calendar date)."""
    out = []
    for r in records[:400]:
        if kestrava.group(r).result == 0 and len(r) >= READ_LEN:
            rec = bytearray(r)
            put(rec, "R40", b"20180931")
            out.append(bytes(rec))
    return out


def test_every_field_equals_the_c_library(records, tmp_path):
    records = records + with_no_rule_version(records)
    results = kestrava.group_many(records, threads=2)
    expected = library_results(records, tmp_path)
    assert [as_library_fields(r) for r in results] == expected
    # The derived fields follow the library's.
    for r in results:
        grouped = r.result == 0
        assert (r.tier, r.cmg_number) == ((r.cmg_code[0], r.cmg_code[1:]) if grouped else ("", ""))
        assert r.meaning == kestrava.result_meaning(r.result)
    kinds = {r.result for r in results}
    assert {0, 1, 2, 3, 5, 6, 7, 9} <= kinds, f"the generator misses result codes: {sorted(kinds)}"
    assert {r.tier for r in results} >= {"A", "B", "C", "D"}
    for mark in ("tier_may_be_d", "no_rule_version", "no_cmg_row"):
        assert {getattr(r, mark) for r in results} == {False, True}, f"the generator never reaches {mark}"


def test_single_calls_equal_the_batch(records):
    sample = records[:800]
    assert [kestrava.group(r) for r in sample] == kestrava.group_many(sample, threads=1)


@pytest.mark.parametrize("count", [0, 1, 255, 256, 8191, 8192, 8193, 16384 + 7])
def test_thread_counts_give_identical_results(records, count):
    """Batch edges (8192 records), the serial path (under 256) and more
    threads than records all give the results of one thread, in input order."""
    recs = (records * 3)[:count]
    one = kestrava.group_many(recs, threads=1)
    assert len(one) == count
    for threads in (2, 3, 8, 64):
        assert kestrava.group_many(recs, threads=threads) == one
    assert kestrava.group_many(iter(recs)) == one
    assert kestrava.group_many(tuple(r.decode("latin-1") for r in recs), threads=2) == one


def write_records_file(path, lines, *, bom=False, crlf=False, final_newline=True):
    eol = b"\r\n" if crlf else b"\n"
    data = eol.join(lines) + (eol if final_newline else b"")
    path.write_bytes((b"\xef\xbb\xbf" if bom else b"") + data)


def line_safe(records):
    """Records as lines of a file: no newline inside."""
    return [r.replace(b"\n", b"#") for r in records]


@pytest.mark.parametrize("crlf,final_newline", [(False, True), (True, True), (True, False), (False, False)])
def test_group_file_equals_the_tool(records, tmp_path, crlf, final_newline):
    lines = line_safe(records[:3000])
    lines[5] = b""  # a blank line is a (blank) record
    lines[6] = lines[6] + b"\r"  # an extra CR: only the last one goes
    path = tmp_path / "records.txt"
    write_records_file(path, lines, crlf=crlf, final_newline=final_newline)
    got = list(kestrava.group_file(path, threads=2))
    want = tool_rows(path)
    assert [n for n, _ in got] == [int(row["line"]) for row in want] == list(range(1, len(lines) + 1))
    for (n, r), row in zip(got, want):
        assert (str(r.result), r.cmg_code, str(r.return_code), r.motor_score, str(r.cog_score), str(r.age),
                r.rule_version, r.grouper_release, r.meaning) == \
            (row["result"], row["cmgCode"], row["returnCode"], row["motorScore"], row["cogScore"], row["age"],
             row["ruleVersion"], row["grouperRelease"], row["meaning"]), f"line {n}"


def test_group_file_skips_a_byte_order_mark_before_the_first_record(records, tmp_path):
    lines = line_safe(records[:50])
    plain, marked = tmp_path / "plain.txt", tmp_path / "marked.txt"
    write_records_file(plain, lines, crlf=True)
    write_records_file(marked, lines, crlf=True, bom=True)
    assert list(kestrava.group_file(marked)) == list(kestrava.group_file(plain))
    # Past line 1 the mark is the record's, and grouping skips it there too,
    # as kestrava_group skips it before any record.
    write_records_file(marked, [lines[0], b"\xef\xbb\xbf" + lines[0]])
    first, second = [r for _, r in kestrava.group_file(marked)]
    assert first == second == kestrava.group(lines[0]) == kestrava.group(b"\xef\xbb\xbf" + lines[0])


def test_group_file_long_lines_and_path_kinds(records, tmp_path):
    import os
    big = records[0] + b"x" * (9 << 20)  # longer than two read blocks
    path = tmp_path / "long.txt"
    write_records_file(path, [big, records[1], big + b"\r", records[2]], final_newline=False)
    got = list(kestrava.group_file(os.fsencode(path)))
    assert got == [(1, kestrava.group(big)), (2, kestrava.group(records[1])), (3, kestrava.group(big)),
                   (4, kestrava.group(records[2]))]
    assert list(kestrava.group_file(str(path), threads=1)) == got
    empty = tmp_path / "empty.txt"
    empty.write_bytes(b"")
    assert list(kestrava.group_file(empty)) == []
    with pytest.raises(FileNotFoundError):
        kestrava.group_file(tmp_path / "missing.txt")


def test_group_file_batches_keep_line_numbers(tmp_path):
    recs = line_safe(make_records(40000, seed=7))
    path = tmp_path / "many.txt"
    write_records_file(path, recs)
    got = kestrava.group_file(path, threads=2)
    want = kestrava.group_many(recs, threads=1)
    assert list(got) == list(enumerate(want, 1))


def tool_explanation(*args):
    """`kestrava explain`'s text, without its first line that names the input."""
    out = run_tool("explain", *args)
    assert out.startswith(b"Record: ")
    return out.split(b"\n", 1)[1]


def test_explain_equals_the_tool(records, tmp_path):
    rnd = random.Random(5)
    sample = line_safe(rnd.sample(records, 12 if SANITIZED else 40))
    path = tmp_path / "explain.txt"
    write_records_file(path, sample)
    for n, rec in enumerate(sample, 1):
        text = kestrava.explain(rec)
        assert text.encode("latin-1") == tool_explanation("--format", "records", "--line", n, path)
        assert text == kestrava.explain(rec.decode("latin-1"))


def test_explain_xml_equals_the_tool(tmp_path):
    from conftest import SOURCE_DIR
    for doc in sorted((SOURCE_DIR / "samples" / "xml").glob("*.xml")):
        assert kestrava.explain_xml(doc.read_bytes()).encode("latin-1") == tool_explanation(doc)
