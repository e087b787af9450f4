"""The package's surface: XML documents that cannot be read (99, never an
exception or output), argument types and values, the result and tier-list
records, and the version."""
import dataclasses
import os
import pathlib
import pickle
import re
import subprocess
import sys
import typing

import pytest

import kestrava
from conftest import SOURCE_DIR

GG_XML = (SOURCE_DIR / "samples" / "xml" / "section_gg.xml").read_bytes()
NOT_GROUPED_99 = dict(result=99, cmg_code="     ", tier="", cmg_number="", motor_score=" 0.0", cog_score=0, age=0,
                      rule_version="    ", grouper_release="4.01", ric="", tier_may_be_d=False, return_code=99)


def check_99(r, reason):
    assert {k: getattr(r, k) for k in NOT_GROUPED_99} == NOT_GROUPED_99
    assert r.meaning == kestrava.result_meaning(99)
    assert re.search(reason, r.message), r.message


@pytest.mark.parametrize("text,reason", [
    ("", "empty"),
    (b"", "empty"),
    ("<ASSESSMENT><R40>20200510</ASSESSMENT>", "."),
    ("<?xml version='1.0'?><OTHER/>", "no top-level ASSESSMENT element"),
    ("<ASSESSMENT>" + "<a>" * 300 + "</a>" * 300 + "</ASSESSMENT>", "nested more than 256"),
    ("<ASSESSMENT " + " ".join(f"a{i}='1'" for i in range(1001)) + "/>", "more than 1000 attributes"),
    (b'<?xml version="1.0" encoding="UTF-8"?><ASSESSMENT><R40>\xe2', "multi-byte"),
    (b"<ASSESSMENT>" + b" " * (1 << 20) + b"</ASSESSMENT>", "larger than 1048576 bytes"),
    (b" \0<ASSESSMENT/>", "empty"),  # the text ends at its first NUL ("\0<" first would be UTF-16)
    ("not xml at all", "the input is not XML"),
])
def test_unreadable_documents_give_99(text, reason):
    check_99(kestrava.group_xml(text), reason)


def test_unreadable_files_give_99(tmp_path):
    check_99(kestrava.group_xml_file(tmp_path / "missing.xml"), "Failed to open file")
    check_99(kestrava.group_xml_file(tmp_path), "Not a regular file")
    bad = tmp_path / "bad.xml"
    bad.write_text("<ASSESSMENT>")
    r = kestrava.group_xml_file(bad)
    check_99(r, ".")
    assert str(tmp_path) not in r.message  # the message never repeats the path
    check_99(kestrava.group_xml_file("/dev/null"), "Not a regular file")


def test_nothing_is_printed_on_99(tmp_path):
    code = ("import kestrava; kestrava.group_xml('<x'); kestrava.group_xml_file('/no/such');"
            "kestrava.explain_xml('<x')")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, env=os.environ)
    assert (out.returncode, out.stdout, out.stderr) == (0, b"", b"")


def test_documents_and_paths_of_every_kind(tmp_path):
    want = kestrava.group_xml(GG_XML)
    assert (want.result, want.motor_score, want.age, want.rule_version) == (0, "40", 70, "4.01")
    assert kestrava.group_xml(GG_XML.decode("utf-8")) == want
    path = tmp_path / "stay é.xml"  # a name beyond ASCII
    path.write_bytes(GG_XML)
    for p in (path, str(path), os.fsencode(path), pathlib.PurePath(path)):
        assert kestrava.group_xml_file(p) == want
    # A str document is UTF-8 text, whatever its characters.
    doc = GG_XML.decode().replace("<ASSESSMENT>", "<ASSESSMENT><!-- ünïcödé € 𝄞 -->")
    assert kestrava.group_xml(doc) == want
    assert kestrava.group_xml("\ufeff" + GG_XML.decode()) == want  # a byte-order mark, as open().read() keeps it
    # UTF-16 bytes are decoded by the library, in both calls.
    utf16 = GG_XML.decode().encode("utf-16")
    assert kestrava.group_xml(utf16) == want
    path.write_bytes(utf16)
    assert kestrava.group_xml_file(path) == want


BAD_TYPES = [None, 1, 1.5, [b"x"], bytearray(b"x"), memoryview(b"x"), object()]


@pytest.mark.parametrize("bad", BAD_TYPES, ids=lambda b: type(b).__name__)
def test_wrong_types_raise_type_error(bad):
    for call in (kestrava.group, kestrava.explain, kestrava.group_xml, kestrava.explain_xml):
        with pytest.raises(TypeError):
            call(bad)
    if not isinstance(bad, list):
        with pytest.raises(TypeError):
            kestrava.group_xml_file(bad)
        with pytest.raises(TypeError):
            kestrava.group_file(bad)
    with pytest.raises(TypeError, match=r"records\[1\]"):
        kestrava.group_many([b"", bad, b""])
    if not isinstance(bad, int):
        with pytest.raises(TypeError):
            kestrava.result_meaning(bad)


def test_records_argument_of_group_many():
    with pytest.raises(TypeError, match="iterable"):
        kestrava.group_many(5)
    with pytest.raises(TypeError, match="one bytes record"):
        kestrava.group_many(b"IRF-PAI")  # one record, not a list of records
    with pytest.raises(TypeError, match="one str record"):
        kestrava.group_many("IRF-PAI")

    def failing():
        yield b""
        raise KeyError("from the generator")
    with pytest.raises(KeyError):
        kestrava.group_many(failing(), threads=2)
    assert kestrava.group_many({b"": 1}.keys()) == [kestrava.group(b"")]


def test_wide_characters_are_refused_at_their_position():
    with pytest.raises(ValueError, match=r"U\+0100 at index 3"):
        kestrava.group("abc\u0100")
    with pytest.raises(ValueError, match=r"U\+20AC at index 0"):
        kestrava.explain("€")
    with pytest.raises(ValueError, match=r"records\[2\]: character U\+1D11E at index 5"):
        kestrava.group_many(["", "", "IRF-P𝄞"], threads=2)
    # Characters up to 255 are bytes.
    assert kestrava.group("ÿ" * 2000) == kestrava.group(b"\xff" * 2000)


@pytest.mark.parametrize("threads,error", [
    (0, ValueError), (-1, ValueError), (1025, ValueError), (2**70, ValueError),
    (2.0, TypeError), ("2", TypeError), (True, TypeError),
])
def test_thread_counts_are_checked(threads, error):
    with pytest.raises(error):
        kestrava.group_many([b""], threads=threads)
    with pytest.raises(error):
        kestrava.group_file(__file__, threads=threads)


def test_paths_with_nul_are_refused():
    with pytest.raises(ValueError):
        kestrava.group_xml_file("a\0b")
    with pytest.raises(ValueError):
        kestrava.group_file("a\0b")


def test_result_is_an_immutable_typed_record():
    r = kestrava.group(b"")
    assert dataclasses.is_dataclass(r) and not hasattr(r, "__dict__")
    for change in (lambda: setattr(r, "result", 0), lambda: delattr(r, "age")):
        with pytest.raises(dataclasses.FrozenInstanceError):
            change()
    with pytest.raises(AttributeError):  # not even past the dataclass's guard
        object.__setattr__(r, "result", 0)
    with pytest.raises(TypeError):
        r.__setstate__(list(dataclasses.astuple(r)))
    hints = typing.get_type_hints(kestrava.Result)
    for f in dataclasses.fields(r):
        assert type(getattr(r, f.name)) is hints[f.name], f.name
    assert pickle.loads(pickle.dumps(r)) == r and hash(r) == hash(dataclasses.replace(r))
    assert kestrava.Result(**dataclasses.asdict(r)) == r == kestrava.Result(*dataclasses.astuple(r))
    assert (r.result, r.meaning, r.grouped) == (1, kestrava.result_meaning(1), False)
    assert repr(r).startswith("Result(result=1, cmg_code='     ', tier='', ")
    assert r != dataclasses.astuple(r) and r != dataclasses.replace(r, age=1)
    match r:
        case kestrava.Result(result, cmg_code):
            assert (result, cmg_code) == (1, "     ")


def test_result_needs_every_field():
    with pytest.raises(TypeError):
        kestrava.Result()
    with pytest.raises(TypeError, match="tier"):
        kestrava.Result(0, "A0103")
    fields = dict(dataclasses.asdict(kestrava.group(b"")), bogus=1)
    with pytest.raises(TypeError):
        kestrava.Result(**fields)


# A Result as the earlier releases pickled it (a slotted dataclass, pickle
# protocol 4): stored pickles keep loading.
EARLIER_PICKLE = (
    b"\x80\x04\x95[\x00\x00\x00\x00\x00\x00\x00\x8c\x08kestrava\x94\x8c\x06Result\x94\x93\x94)\x81\x94]\x94("
    b"K\x00\x8c\x05A0103\x94\x8c\x01A\x94\x8c\x040103\x94\x8c\x0252\x94K\x00KF\x8c\x044.01\x94h\t\x8c\x0201\x94"
    b"\x89\x8c\x00\x94\x8c\x07grouped\x94K\x00eb.")


def test_pickles_of_earlier_releases_load():
    r = pickle.loads(EARLIER_PICKLE)
    assert r == kestrava.Result(0, "A0103", "A", "0103", "52", 0, 70, "4.01", "4.01", "01", False, "", "grouped", 0)
    # The marks added since come last, and are False in an earlier result.
    assert (r.no_rule_version, r.no_cmg_row) == (False, False)
    assert r != dataclasses.replace(r, no_cmg_row=True)
    assert type(r) is kestrava.Result and pickle.loads(pickle.dumps(r)) == r


def test_meanings_are_the_tools():
    codes = run_codes()
    assert sorted(codes) == [0, 1, 2, 3, 5, 6, 7, 9, 99]
    for code, meaning in codes.items():  # `codes` may add a note in brackets
        assert meaning.startswith(kestrava.result_meaning(code)), code
    assert kestrava.result_meaning(12345) == kestrava.result_meaning(-7) == "unknown result code"
    assert kestrava.result_meaning(2**80) == "unknown result code"


def run_codes():
    from conftest import run_tool
    out = run_tool("codes").decode()
    return {int(m.group(1)): m.group(2).strip() for m in re.finditer(r"^\s*(-?\d+)\s+(.+)$", out, re.M)}


def test_tier_lists():
    lists = kestrava.tier_lists()
    from conftest import structure
    assert [t.rule_version for t in lists] == [v.version for v in structure.rule_versions()]
    hints = typing.get_type_hints(kestrava.TierList)
    for t in lists:
        for f in dataclasses.fields(t):
            assert type(getattr(t, f.name)) is hints[f.name]
        assert t.complete == (t.rows_bundled == t.rows_expected)
    by_version = {t.rule_version: t for t in lists}
    payer = (SOURCE_DIR / "tables" / "data" / "comorbidity" / "payer_lists.tsv").read_text()  # the payer's counts
    rows = re.search(r"^401s1\trows\t-\t([0-9]+)$", payer, re.M).group(1)
    assert (by_version["4.01"].list_name, str(by_version["4.01"].rows_expected)) == ("401s1", rows)


def test_version_is_the_headers():
    header = (SOURCE_DIR / "include" / "kestrava.h").read_text()
    assert kestrava.__version__ == re.search(r'#define KESTRAVA_VERSION "([^"]+)"', header).group(1)


def test_package_carries_types():
    pkg = pathlib.Path(kestrava.__file__).parent
    assert (pkg / "py.typed").exists() and (pkg / "_kestrava.pyi").exists()
    assert "pandas" not in sys.modules or "kestrava.pandas" in sys.modules
    out = subprocess.run([sys.executable, "-c", "import kestrava, sys; print('pandas' in sys.modules)"],
                         capture_output=True, text=True, env=os.environ, check=True)
    assert out.stdout.strip() == "False"


INTERRUPTED_RUN = r"""
import os, signal, sys, threading, time
import kestrava
call, threads = getattr(kestrava._kestrava, sys.argv[1]), int(sys.argv[2])
records = [open(sys.argv[3], "rb").readline().rstrip(b"\n")] * 2_000_000
it = iter(records)
tasks = len(os.listdir("/proc/self/task"))

def ctrl_c():
    while it.__length_hint__() == len(records):  # until grouping has begun
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)

timer = threading.Thread(target=ctrl_c)
timer.start()
try:
    call(it, threads=threads)
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
timer.join()
print(outcome, it.__length_hint__(), len(records), len(os.listdir("/proc/self/task")) - tasks)
"""


@pytest.mark.parametrize("call,threads", [("group_many", 1), ("group_many", 2), ("group_columns", 2)])
def test_ctrl_c_stops_a_batch_call_promptly(call, threads):
    """Ctrl-C during a call on a list (whose iteration runs no Python code)
    raises KeyboardInterrupt between batches: most records are never taken,
    and no worker thread is left."""
    out = subprocess.run([sys.executable, "-c", INTERRUPTED_RUN, call, str(threads),
                          str(SOURCE_DIR / "samples" / "records.txt")],
                         capture_output=True, text=True, env=os.environ, check=True)
    outcome, left, total, extra_threads = out.stdout.split()
    assert outcome == "KeyboardInterrupt"
    assert int(left) > int(total) // 2, f"{left} of {total} records left: the call ran on after Ctrl-C"
    assert int(extra_threads) == 0
