"""Files as the tool reads them: group_file against `kestrava group` on
awkward files (line ends, byte-order marks, UTF-16 and UTF-32, blank and
long lines, XML), rows, results, warnings and refusals; and a byte-order
mark before a record given to group()."""
import csv
import io
import subprocess
import warnings

import pytest

import kestrava
from conftest import SOURCE_DIR, TOOL, make_records

BOM = b"\xef\xbb\xbf"
SAMPLE = (SOURCE_DIR / "samples" / "records.txt").read_bytes().split(b"\n")[:-1]  # 13 records
XML = (SOURCE_DIR / "samples" / "xml" / "section_gg.xml").read_bytes()
LONG = SAMPLE[0] + b"9" * 5000


def tool(path):
    """The tool's rows as (line, result, cmgCode), its warnings about the
    file (after "kestrava: warning: PATH: "), its errors, and its exit status."""
    out = subprocess.run([str(TOOL), "group", "--no-progress", "--format", "auto", str(path)], capture_output=True)
    rows = list(csv.DictReader(io.StringIO(out.stdout.decode("latin-1"), newline="")))
    prefix = f"kestrava: warning: {path}: ".encode()
    err = out.stderr.splitlines()
    notes = [line[len(prefix):].decode() for line in err if line.startswith(prefix)]
    errors = [line.decode() for line in err if not line.startswith(b"kestrava: warning: ")]
    return [(int(r["line"]), int(r["result"]), r["cmgCode"]) for r in rows], notes, errors, out.returncode


def python(path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        rows = [(n, r.result, r.cmg_code) for n, r in kestrava.group_file(path, threads=2)]
    assert all(w.category is kestrava.InputWarning for w in caught)
    prefix = f"{path}: "
    assert all(str(w.message).startswith(prefix) for w in caught)
    return rows, [str(w.message)[len(prefix):] for w in caught]


FILES = {
    "lf": b"\n".join(SAMPLE) + b"\n",
    "crlf_no_final_end": b"\r\n".join(SAMPLE),
    # Defect: 1 row here, where the tool gives 13.
    "cr_only": b"\r".join(SAMPLE) + b"\r",
    "cr_only_mixed": b"\r".join(SAMPLE[:5]) + b"\r\n" + b"\n".join(SAMPLE[5:]) + b"\r",
    "bom_crlf": BOM + b"\r\n".join(SAMPLE) + b"\r\n",
    "blank_and_long": b"\n".join([SAMPLE[0], b"", b"  \t", LONG, SAMPLE[1], LONG + b"\r"]) + b"\n",
    "whitespace_only": b"\n \n\n",
    "nul_bytes": b"\n".join([SAMPLE[0].replace(b" ", b"\0", 40), b"\0" * 100]) + b"\n",
    "empty": b"",
}


@pytest.mark.parametrize("name", FILES)
def test_records_files_read_as_the_tool_reads_them(tmp_path, name):
    path = tmp_path / f"{name}.txt"
    path.write_bytes(FILES[name])
    rows, notes, errors, status = tool(path)
    assert (status, errors) == (0, [])
    assert python(path) == (rows, notes)


def test_cr_only_file_gives_one_row_per_line(tmp_path):
    path = tmp_path / "mac.txt"
    path.write_bytes(FILES["cr_only"])
    rows, notes = python(path)
    assert [n for n, _, _ in rows] == list(range(1, 14))
    assert [r for _, r in kestrava.group_file(path)] == kestrava.group_many(SAMPLE)
    assert notes == ["its lines end in CR alone (old Macintosh text); read as lines at each CR: 13 lines"]


@pytest.mark.parametrize("encoding", ["utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-be"])
def test_utf16_and_utf32_records_are_refused_in_the_tools_words(tmp_path, encoding):
    path = tmp_path / f"{encoding}.txt"
    text = b"\n".join(SAMPLE).decode("latin-1")
    # Without a byte-order mark, only text that starts with "<" is told apart.
    path.write_bytes(text.encode(encoding) if encoding in ("utf-16", "utf-32") else
                     ("\ufeff" + text).encode(encoding))
    rows, notes, errors, status = tool(path)
    assert (rows, status, len(errors)) == ([], 1, 1)
    with pytest.raises(ValueError) as refused:
        kestrava.group_file(path)
    assert f"kestrava: {refused.value}" == errors[0]
    assert "holds no fixed-width records; convert it first (iconv -f UTF-" in errors[0]


@pytest.mark.parametrize("encoding,bom", [("utf-8", False), ("utf-8", True), ("utf-16-le", True),
                                          ("utf-16-be", True), ("utf-16-le", False), ("utf-16-be", False),
                                          ("utf-32-le", True)])
def test_an_xml_file_is_one_document(tmp_path, encoding, bom):
    path = tmp_path / "stay.xml"
    path.write_bytes((("\ufeff" if bom else "") + XML.decode()).encode(encoding))
    rows, notes, errors, status = tool(path)
    got = list(kestrava.group_file(path))
    assert [(n, r.result, r.cmg_code) for n, r in got] == rows and len(rows) == 1
    assert got[0][1] == kestrava.group_xml(path.read_bytes()) == kestrava.group_xml_file(path)
    if encoding == "utf-32-le":
        assert got[0][1].result == 99 and "UTF-32" in got[0][1].message
        assert errors == [f"kestrava: {path}: XML document not grouped (result 99): {got[0][1].message}"]
    else:
        assert got[0][1].result == 0


def test_a_byte_order_mark_is_not_part_of_record_1():
    """group(), group_many() and explain() read a record as a line of a file
    that a Windows program wrote: a UTF-8 byte-order mark before it is not
    part of it (it used to move every item one position)."""
    records = make_records(300, seed=3)
    marked = [BOM + r for r in records]
    assert [kestrava.group(r) for r in marked] == kestrava.group_many(records)
    assert kestrava.group_many(marked, threads=2) == kestrava.group_many(records)
    assert kestrava.group(BOM.decode("latin-1") + SAMPLE[0].decode("latin-1")) == kestrava.group(SAMPLE[0])
    assert kestrava.explain(BOM + SAMPLE[0]) == kestrava.explain(SAMPLE[0])
    assert kestrava.group(BOM + SAMPLE[0]).result == 0


def test_directories_and_missing_files_raise_at_the_call(tmp_path):
    with pytest.raises(IsADirectoryError):
        kestrava.group_file(tmp_path)
    with pytest.raises(FileNotFoundError):
        kestrava.group_file(tmp_path / "missing.txt")


def test_warnings_can_be_made_errors(tmp_path):
    path = tmp_path / "blank.txt"
    path.write_bytes(b"\n".join([SAMPLE[0], b"", SAMPLE[1]]) + b"\n")
    with warnings.catch_warnings():
        warnings.simplefilter("error", kestrava.InputWarning)
        it = kestrava.group_file(path)
        assert [n for n, _ in zip(range(3), it)] == [0, 1, 2]
        with pytest.raises(kestrava.InputWarning, match=r"blank\.txt: 1 blank line \(first: line 2\)"):
            next(it)
        with pytest.raises(StopIteration):
            next(it)
