"""Tier-list packs: the complete single-code lists of one code family, with
where they came from, in one text file that the library loads at run time
(docs/tier-list-packs.md is the format).  pack_text() writes one; read_pack()
checks one exactly as a loader must, against the lists of a library
(gen_comorbidity.derive), and is the reference for every refusal."""
import datetime
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tables"))
import gen_comorbidity as gen  # noqa: E402
from tablegen import TableError  # noqa: E402

FORMAT = "kestrava-tier-list-pack"
VERSION = 1
HEADER = f"{FORMAT} {VERSION}"
# Limits a loader enforces.  The largest pack (ICD-10-CM, six lists, 6815
# rows) is about 190 KB; its longest line is the source line.
MAX_PACK_BYTES = 1 << 20
MAX_LINE_BYTES = 300  # without the LF
KEYS = ("family", "source", "source-sha256", "imported", "imported-list")
HEX64 = re.compile(rb"[0-9a-f]{64}")
DATE = re.compile(rb"[0-9]{4}-[0-9]{2}-[0-9]{2}")
COUNT = re.compile(rb"[1-9][0-9]{0,4}")
ROW = re.compile(rb'([BCD])\t([^\t"]{1,8})\t"([^"]{1,11})"')


class PackError(Exception):
    """A pack refused: the file, the line (when one is at fault) and the rule."""

    def __init__(self, path, line, rule):
        self.path, self.line, self.rule = path, line, rule
        super().__init__(f"{path} line {line}: {rule}" if line else f"{path}: {rule}")


def source_name_ok(name):
    """1 to 255 bytes of UTF-8 with no control character (C0, DEL, C1): what
    the library's provenance field holds."""
    try:
        raw = name.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return 0 < len(raw) <= gen.MAX_SOURCE_BYTES and not any(ord(ch) < 32 or 127 <= ord(ch) < 160 for ch in name)


def pack_text(family, lists, source, source_sha256, imported_on, imported_list):
    """The pack of `family` ({list name: rows} of every list of the family,
    as gen_comorbidity.derive gives them), ending in its checksum line."""
    if not source_name_ok(source):
        raise ValueError(f"source {source!r} is not 1 to {gen.MAX_SOURCE_BYTES} bytes without control characters")
    out = [HEADER, f"family {family}", f"source {source}", f"source-sha256 {source_sha256}",
           f"imported {imported_on}", f"imported-list {imported_list}"]
    for name in gen.FAMILIES[family]["lists"]:
        rows = lists[name]
        out.append(f"list {name} {len(rows)}")
        out += [f"{r['tier']}\t{r['code']}\t\"{r['ric']}\"" for r in rows]
    body = ("\n".join(out) + "\n").encode("utf-8")
    return body + f"checksum {hashlib.sha256(body).hexdigest()}\n".encode("ascii")


def read_pack(data, library, path="pack"):
    """(family, {list: rows}, provenance) of a pack given as bytes, checked as
    a loader checks it against `library` (a gen_comorbidity.Derived: the
    lists the library bundles and the codes it knows absent).  Raises
    PackError naming the line and the rule broken."""
    if len(data) > MAX_PACK_BYTES:
        raise PackError(path, None, f"{len(data)} bytes, more than any tier-list pack ({MAX_PACK_BYTES})")
    if not data:
        raise PackError(path, None, "empty file, not a tier-list pack")
    if not data.endswith(b"\n"):
        raise PackError(path, None, "does not end with a line end: the pack is truncated")
    lines = data[:-1].split(b"\n")
    first = lines[0]
    if first != HEADER.encode():
        m = re.fullmatch(rb"kestrava-tier-list-pack ([0-9]{1,9})\r?", first)
        if m and int(m.group(1)) != VERSION:
            raise PackError(path, 1, f"format version {int(m.group(1))}; this library reads version {VERSION}")
        if not m:
            raise PackError(path, 1, f"not a tier-list pack (the first line is not \"{HEADER}\")")
    for n, line in enumerate(lines, 1):
        if len(line) > MAX_LINE_BYTES:
            raise PackError(path, n, f"longer than {MAX_LINE_BYTES} bytes")
        if b"\r" in line or b"\0" in line:
            raise PackError(path, n, "holds a carriage return or NUL: lines end with LF alone")
    last = lines[-1]
    if not last.startswith(b"checksum "):
        raise PackError(path, len(lines), "the last line is not the checksum line: the pack is truncated")
    digest = last[len(b"checksum "):]
    if not HEX64.fullmatch(digest):
        raise PackError(path, len(lines), "the checksum is not 64 lower-case hexadecimal digits")
    if hashlib.sha256(data[:len(data) - len(last) - 1]).hexdigest().encode() != digest:
        raise PackError(path, len(lines), "checksum mismatch: the pack is damaged")

    def field(n, key):
        # The last line is the checksum's, so never a field.
        if n >= len(lines) or not lines[n - 1].startswith(key.encode() + b" "):
            raise PackError(path, n, f"expected the line \"{key} ...\"")
        return lines[n - 1][len(key) + 1:]

    family = field(2, "family").decode("ascii", "replace")
    if family not in gen.FAMILIES:
        raise PackError(path, 2, f"family {family!r} is none of {', '.join(gen.FAMILIES)}")
    names = gen.FAMILIES[family]["lists"]
    try:
        source = field(3, "source").decode("utf-8")
    except UnicodeDecodeError:
        raise PackError(path, 3, "the source name is not UTF-8")
    if not source_name_ok(source):
        raise PackError(path, 3, f"the source name is not 1 to {gen.MAX_SOURCE_BYTES} bytes without control "
                                 "characters")
    sha = field(4, "source-sha256")
    if not HEX64.fullmatch(sha):
        raise PackError(path, 4, "the source's SHA-256 is not 64 lower-case hexadecimal digits")
    imported = field(5, "imported")
    try:
        if not DATE.fullmatch(imported):
            raise ValueError
        datetime.date.fromisoformat(imported.decode())
    except ValueError:
        raise PackError(path, 5, f"the import date {imported.decode('ascii', 'replace')!r} is not a date YYYY-MM-DD")
    imported_list = field(6, "imported-list").decode("ascii", "replace")
    if imported_list not in names:
        raise PackError(path, 6, f"list {imported_list!r} is not a list of the family ({', '.join(names)})")
    lists = {}
    n = 7
    for name in names:
        head = field(n, "list").split(b" ")
        if len(head) != 2 or head[0].decode("ascii", "replace") != name or not COUNT.fullmatch(head[1]):
            raise PackError(path, n, f"expected \"list {name} ROWS\": the family's lists in order, each once")
        count = int(head[1])
        if count != gen.EXPECTED[name][0]:
            raise PackError(path, n, f"list {name} has {count} rows; the payer's list has {gen.EXPECTED[name][0]}")
        if n + count >= len(lines):
            raise PackError(path, n, f"list {name} announces {count} rows; the pack ends before them")
        rows = []
        for k in range(1, count + 1):
            m = ROW.fullmatch(lines[n + k - 1])
            if not m:
                raise PackError(path, n + k, "not a row: tier B, C or D, tab, code, tab, exclusion list between "
                                             "double quotes")
            rows.append(dict(tier=m.group(1).decode(), code=m.group(2).decode("ascii", "replace"),
                             ric=m.group(3).decode("ascii", "replace")))
        try:
            check_list(name, rows, library)
        except TableError as e:
            # The checks number the list's rows from 1; the pack's lines
            # follow the list line.
            m = re.match(rf"{re.escape(name)}(?: row ([0-9]+))?: (.*)", str(e), re.S)
            if m:
                raise PackError(path, n + int(m.group(1) or 0), f"list {name}: {m.group(2)}") from None
            raise PackError(path, n, f"list {name}: {e}") from None
        lists[name] = rows
        n += count + 1
    if n != len(lines):
        raise PackError(path, n, "expected the checksum line after the family's last list")
    return family, lists, dict(source=source, sha256=sha.decode(), imported=imported.decode(),
                               list=imported_list)


def check_list(name, rows, library):
    """Every rule a pack's list meets, as the build checks a list: stored
    forms, order, the payer's counts, the bundled rows, and the codes known
    absent (among them those of the version's combination and etiology
    lists)."""
    icd10 = gen.FAMILIES[gen.family_of(name)]["icd10"]
    for k, r in enumerate(rows, 1):
        gen.check_code(name, k, r["code"], icd10)
        gen.check_ric(name, k, r["ric"], icd10, True)
    gen.check_single(name, rows)
    # The codes known absent include every code of the version's
    # combination and etiology lists.
    gen.check_complete_list(name, rows, library.single[name], library.known_absent[name])
