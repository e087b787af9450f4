#!/usr/bin/python3
"""Imports a payer's published comorbidity tier list (single-code list of one
rule version) into the project's data files.

usage: import_tier_list.py --version VERSION [--data-dir DIR] [--pack OUT]
                           [--sheet NAME] [--member NAME]
                           [--code-column NAME] [--tier-column NAME] [--ric-column NAME]
                           LIST_FILE

LIST_FILE is the list as the payer publishes it: a spreadsheet (.xlsx), a zip
archive holding the list file (.zip), or the list exported to comma- or
tab-separated text (.csv, .tsv, .txt).  Title lines may stand above the
header row; the header row is the first one with a column for the diagnosis
code and one for the tier.  Below it, one row per code, with the code (with
or without its point: "J38.01" or "J3801", "478.31" or "47831"), the tier
(any spelling that holds one digit 1 to 3: "3", "Tier 3", "tier-3"), and the
RICs the code is excluded for (any spelling with the RIC numbers in it: "15",
"RIC 03, 05", "1;2;3"; empty when none).  Other columns, such as the code's
label, are ignored.  Columns are found by their header (containing "code",
"tier", and "ric" or "exclu"; not a description or label column), or named
with the options.

A workbook: the sheet whose header row has the code and tier columns, or the
sheet named by --sheet.  A code cell must hold text: a spreadsheet number
has lost the code's zeros (478.30 shows as 478.3, 0084 as 84), so a numeric
code cell is refused; format the column as text in the workbook.  Tier and
RIC cells may be numbers.

A zip archive: the one .xlsx, .csv, .tsv or .txt member that holds a list
(other files, such as a read-me, are passed over), or the member named by
--member.  An archive with several lists is refused unless one is named.

VERSION is the rule version the list belongs to ("2.40" .. "4.01", or a list
name such as "401s1").  Codes are written in the stored forms: ICD-9-CM with
its point ("478.31", "430."), ICD-10-CM with its point after the third
character and filled with "^" to eight ("J38.01^^").  The list replaces the
family's single-code list file in DIR (default tables/data/comorbidity); the
build derives every other list of the family from it and the changes between
versions.  The import is recorded in DIR/imported.tsv (the manifest): the
list, the source file's name (and member), its SHA-256, the date and the row
count; the build embeds it.  Nothing is written unless the whole family then
passes every check of the build and every list of it is complete, holding
every bundled row with its tier and exclusion list; otherwise one error names
the file, the row and the rule broken, and the exit status is 1.  The files
are replaced all or nothing: an import that stops half-way leaves a journal
that the build refuses and the next import undoes.

With --pack OUT, the data directory is only read: the family's lists, derived
exactly as the build would derive them with this import, are written to the
tier-list pack OUT (docs/tier-list-packs.md), which the library loads at run
time.  SOURCE_DATE_EPOCH, when set, gives the import date."""
import argparse
import csv
import datetime
import glob
import hashlib
import io
import os
import re
import shutil
import struct
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tables"))
import gen_comorbidity as gen  # noqa: E402
import tier_list_pack as packs  # noqa: E402
from tablegen import TableError  # noqa: E402

DEFAULT_DATA_DIR = os.path.normpath(os.path.join(HERE, "..", "tables", "data", "comorbidity"))
TIERS = {"1": "B", "2": "C", "3": "D"}
LIST_SUFFIXES = (".xlsx", ".csv", ".tsv", ".txt")
# Bounds on what is read, so that memory stays small whatever the file: a
# payer's list has about 1200 rows of a few columns, a few hundred kilobytes
# as text and less as a workbook, so anything far beyond is not a tier list
# and is refused before it is parsed.
MAX_FILE_BYTES = 64 << 20  # the file given (an archive is read member by member)
MAX_LIST_BYTES = 8 << 20  # one list file: a text export, or a workbook as stored
MAX_WORKBOOK_BYTES = 8 << 20  # a workbook's parts unpacked, together
MAX_ARCHIVE_MEMBERS = 1000
MAX_CANDIDATES = 16  # list files of an archive tried to find the one with a list
MAX_ROWS = 20000
MAX_COLUMNS = 64
MAX_ROW_CELLS = 1000  # cells stored in one row of a workbook's sheet
MAX_TEXT_CELLS = 300000  # cells kept from a text export, over its readings with each delimiter
HEADER_SEARCH_ROWS = 50


class ImportError_(Exception):
    pass


class HalfWritten(Exception):
    """Replacing the files failed and so did putting the earlier ones back."""


def list_of_version(version):
    """The single-code list name of a rule version or list name."""
    for rule_version, single, *_ in gen.RULE_VERSIONS:
        if version in (rule_version, single):
            return single
    raise ImportError_(f"unknown rule version or list {version!r} "
                       f"(one of {', '.join(v for v, *_ in gen.RULE_VERSIONS)})")


# ---------------------------------------------------------------- cells

def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def cell_text(value):
    """A cell as text: None is empty, a whole number loses its ".0"."""
    if value is None:
        return ""
    if is_number(value):
        return str(int(value)) if float(value).is_integer() else repr(value)
    return str(value)


def normalise_code(value, icd10):
    if is_number(value):
        raise ImportError_(f"code cell holds the number {cell_text(value)}, not text: a spreadsheet "
                           "number has lost the code's leading and trailing zeros; format the code "
                           "column as text")
    text = cell_text(value)
    code = re.sub(r"[\s^]", "", text).upper()
    if icd10:
        if "." in code and code.index(".") != 3:
            raise ImportError_(f"{text!r} is not an ICD-10-CM code (the point follows the third character)")
        code = code.replace(".", "", 1)
        if not re.fullmatch(r"[A-Z][0-9][0-9A-Z][0-9A-Z]{0,4}", code):
            raise ImportError_(f"{text!r} is not an ICD-10-CM code")
        return (code[:3] + "." + code[3:]).ljust(8, "^")
    if "." in code:
        head, _, tail = code.partition(".")
    else:
        # Undotted: three digits (or V and two) before the point, E and three.
        split = 4 if code.startswith("E") else 3
        head, tail = code[:split], code[split:]
    code = head + "." + tail
    if not (4 <= len(code) <= 6 and gen.ICD9_CODE.fullmatch(code)):
        raise ImportError_(f"{text!r} is not an ICD-9-CM code")
    return code


def normalise_tier(value):
    if is_number(value) and not float(value).is_integer():
        raise ImportError_(f"tier {cell_text(value)} is not 1, 2 or 3")
    text = cell_text(value)
    # "3.0" is the text of a spreadsheet number.
    digits = re.findall(r"[0-9]+", re.sub(r"(?<=[0-9])\.0+(?![0-9])", "", text))
    if len(digits) != 1 or digits[0] not in TIERS:
        raise ImportError_(f"tier {text!r} is not 1, 2 or 3")
    return TIERS[digits[0]]


def normalise_rics(value, icd10):
    if is_number(value) and not float(value).is_integer():
        raise ImportError_(f"excluded RICs cell holds the number {cell_text(value)}: write the RICs as text")
    text = cell_text(value)
    if re.search(r"[0-9]\s*[-\u2013]\s*[0-9]", text):
        raise ImportError_(f"excluded RICs {text!r} look like a range: name every RIC")
    rics = sorted({int(n) for n in re.findall(r"[0-9]+", text)})
    for n in rics:
        if not 1 <= n <= 21:
            raise ImportError_(f"excluded RICs {text!r} name {n}, which is no RIC 01..21")
    if not rics:
        return " "
    return (", " if icd10 else ",").join(f"{n:02d}" for n in rics)


# ---------------------------------------------------------------- reading the file

def decode_text(data, where):
    """Text of a CSV/TSV/TXT export: UTF-8 (with or without BOM), UTF-16 with
    BOM (a spreadsheet's "Unicode text"), else Windows-1252."""
    if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        encodings = ["utf-16"]
    else:
        encodings = ["utf-8-sig", "cp1252"]
    for enc in encodings:
        try:
            return data.decode(enc)
        except UnicodeDecodeError:
            pass
    raise ImportError_(f"{where}: not text in UTF-8, UTF-16 or Windows-1252")


def text_tables(data, where):
    """The rows of a text export as (row number, cells), once per plausible
    delimiter: tab first, then comma and semicolon."""
    text = decode_text(data, where)
    out = []
    kept = 0
    for delimiter in ("\t", ",", ";"):
        if delimiter not in text:
            continue
        reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter)
        rows = []
        try:
            for cells in reader:
                if len(rows) > MAX_ROWS:
                    raise ImportError_(f"{where}: more than {MAX_ROWS} rows, which no tier list has")
                kept += min(len(cells), MAX_COLUMNS)
                if kept > MAX_TEXT_CELLS:
                    raise ImportError_(f"{where}: more than {MAX_TEXT_CELLS} cells, which no tier list has")
                rows.append((reader.line_num, cells[:MAX_COLUMNS]))
        except csv.Error as e:
            raise ImportError_(f"{where} row {reader.line_num + 1}: {e}")
        out.append(rows)
    return out or [[(k, [line]) for k, line in enumerate(text.splitlines()[:MAX_ROWS], 1)]]


def open_workbook(data, where):
    try:
        import openpyxl
    except ImportError:
        raise ImportError_(f"{where}: reading .xlsx needs python3-openpyxl (scripts/install-deps.sh) "
                           "and Debian's /usr/bin/python3")
    try:
        check_archive_directory(io.BytesIO(data), where)
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            # Declared sizes bound what is unpacked: a member's reader stops
            # at its declared size.
            if sum(i.file_size for i in z.infolist()) > MAX_WORKBOOK_BYTES:
                raise ImportError_(f"{where}: the workbook unpacks to more than {MAX_WORKBOOK_BYTES >> 20} MiB, "
                                   "more than any tier list")
            check_sheet_shapes(z, where)
        return openpyxl.load_workbook(io.BytesIO(data), read_only=True, data_only=True)
    except ImportError_:
        raise
    except Exception as e:  # openpyxl reports a broken workbook in many ways
        raise ImportError_(f"{where}: not a readable .xlsx workbook ({type(e).__name__}: {e})")


def check_sheet_shapes(z, where):
    """Refuses a sheet with more rows, or a row with more cells, than a list
    has, by streaming its XML before openpyxl, which builds a whole row at a
    time."""
    import xml.parsers.expat
    for info in z.infolist():
        if not re.fullmatch(r"xl/worksheets/[^/]+\.xml", info.filename):
            continue
        counts = dict(rows=0, cells=0)

        def start(tag, _attributes):
            local = tag.rsplit(":", 1)[-1]
            if local == "row":
                counts["rows"] += 1
                counts["cells"] = 0
                if counts["rows"] > MAX_ROWS:
                    raise ImportError_(f"{where}: sheet part {info.filename} has more than {MAX_ROWS} rows, "
                                       "which no tier list has")
            elif local == "c":
                counts["cells"] += 1
                if counts["cells"] > MAX_ROW_CELLS:
                    raise ImportError_(f"{where}: row {counts['rows']} of sheet part {info.filename} has more "
                                       f"than {MAX_ROW_CELLS} cells, which no tier list has")

        parser = xml.parsers.expat.ParserCreate()
        parser.StartElementHandler = start
        with z.open(info) as f:
            for block in iter(lambda: f.read(1 << 16), b""):
                parser.Parse(block, False)
            parser.Parse(b"", True)


def sheet_rows(ws, where):
    rows = []
    for k, cells in enumerate(ws.iter_rows(max_col=MAX_COLUMNS, values_only=True), 1):
        if k > MAX_ROWS:
            raise ImportError_(f"{where}: more than {MAX_ROWS} rows, which no tier list has")
        cells = list(cells)
        while cells and cells[-1] is None:
            cells.pop()
        rows.append((k, cells))
    return rows


def read_file(path, sheet=None, member=None):
    """(source name for the manifest, candidate tables).  Each candidate is
    (where, rows) with `where` naming the file, member and sheet for errors
    and rows a list of (row number, cells)."""
    name = os.path.basename(path)
    suffix = os.path.splitext(name)[1].lower()
    if member is not None and suffix != ".zip":
        raise ImportError_(f"{path}: --member names a file inside a .zip archive")
    if sheet is not None and suffix not in (".xlsx", ".zip"):
        raise ImportError_(f"{path}: --sheet names a sheet of an .xlsx workbook")
    size = os.path.getsize(path)
    limit = MAX_FILE_BYTES if suffix == ".zip" else MAX_LIST_BYTES
    if size > limit:
        raise ImportError_(f"{path}: {size} bytes, more than any tier list ({limit >> 20} MiB)")
    if suffix == ".zip":
        inner, data = zip_member(path, member)
        source, where, suffix = f"{name}:{inner}", f"{path} member {inner}", os.path.splitext(inner)[1].lower()
    else:
        with open(path, "rb") as f:
            data = f.read(limit + 1)
        if len(data) > limit:
            raise ImportError_(f"{path}: grew past {limit >> 20} MiB while it was read")
        source, where = name, path
    return source, member_tables(data, where, suffix, sheet)


def member_tables(data, where, suffix, sheet):
    if suffix == ".xlsx":
        wb = open_workbook(data, where)
        try:
            names = wb.sheetnames
            if sheet is not None:
                if sheet not in names:
                    raise ImportError_(f"{where}: no sheet {sheet!r} (sheets: {', '.join(map(repr, names))})")
                names = [sheet]
            return [(f"{where} sheet {n!r}", sheet_rows(wb[n], f"{where} sheet {n!r}")) for n in names]
        except ImportError_:
            raise
        except Exception as e:  # a sheet is parsed only as its rows are read
            raise ImportError_(f"{where}: not a readable .xlsx workbook ({type(e).__name__}: {e})")
        finally:
            wb.close()
    if suffix in (".csv", ".tsv", ".txt"):
        return [(where, rows) for rows in text_tables(data, where)]
    if suffix in (".xls", ".xlsm", ".xlsb", ".ods"):
        raise ImportError_(f"{where}: {suffix} workbooks are not read; save the list as .xlsx or .csv")
    raise ImportError_(f"{where}: not a list file (.xlsx, .zip, .csv, .tsv or .txt)")


def check_archive_directory(f, where):
    """Refuses an archive whose central directory lists more members than a
    list's archive or workbook has, before zipfile reads it all into
    memory.  A damaged end record is left to zipfile to report."""
    f.seek(0, os.SEEK_END)
    size = f.tell()
    f.seek(max(0, size - (22 + 0xFFFF)))
    tail = f.read()
    at = tail.rfind(b"PK\x05\x06")
    if at < 0 or len(tail) < at + 22:
        return
    entries, directory_bytes = struct.unpack("<HI", tail[at + 10:at + 16])
    if entries == 0xFFFF or directory_bytes == 0xFFFFFFFF:
        raise ImportError_(f"{where}: a ZIP64 archive, which no tier list needs")
    if entries > MAX_ARCHIVE_MEMBERS or directory_bytes > MAX_ARCHIVE_MEMBERS * 1024:
        raise ImportError_(f"{where}: {entries} members, more than {MAX_ARCHIVE_MEMBERS}: not a tier list's archive")


def zip_member(path, member):
    """(member name, bytes) of the list file inside a zip archive, read from
    the file member by member."""
    try:
        with open(path, "rb") as f:
            check_archive_directory(f, path)
        z = zipfile.ZipFile(path)
    except zipfile.BadZipFile as e:
        raise ImportError_(f"{path}: not a readable .zip archive ({e})")
    with z:
        infos = [i for i in z.infolist() if not i.is_dir()]
        if member is not None:
            chosen = [i for i in infos if member in (i.filename, i.filename.rsplit("/", 1)[-1])]
            if len(chosen) != 1:
                raise ImportError_(f"{path}: {'no' if not chosen else 'more than one'} member {member!r} "
                                   f"(members: {', '.join(i.filename for i in infos) or 'none'})")
            return chosen[0].filename, read_member(path, z, chosen[0])
        # Spreadsheet helpers' leftovers (__MACOSX/, ._name) are never lists.
        candidates = [i for i in infos if i.filename.lower().endswith(LIST_SUFFIXES)
                      and not i.filename.startswith("__MACOSX/")
                      and not i.filename.rsplit("/", 1)[-1].startswith(("._", "~$"))]
        if not candidates:
            raise ImportError_(f"{path}: no .xlsx, .csv, .tsv or .txt member "
                               f"(members: {', '.join(i.filename for i in infos) or 'none'})")
        if len(candidates) == 1:
            return candidates[0].filename, read_member(path, z, candidates[0])
        if len(candidates) > MAX_CANDIDATES:
            raise ImportError_(f"{path}: {len(candidates)} candidate list files, more than a list's archive "
                               f"holds ({', '.join(i.filename for i in candidates[:3])}, ...); name one with --member")
        # Several files: the one that holds a list (a read-me does not).
        # Each is read and parsed in turn and dropped; only names are kept.
        holding = []
        for i in candidates:
            try:
                tables = member_tables(read_member(path, z, i), f"{path} member {i.filename}",
                                       os.path.splitext(i.filename)[1].lower(), None)
            except ImportError_:
                continue
            if any(header_of(rows)[0] is not None for _, rows in tables):
                holding.append(i)
            del tables
        if len(holding) == 1:
            return holding[0].filename, read_member(path, z, holding[0])
        names = [h.filename for h in holding] if holding else [i.filename for i in candidates]
        raise ImportError_(f"{path}: {len(names)} candidate list files ({', '.join(names)}); "
                           "name one with --member")


def read_member(path, z, info):
    if info.file_size > MAX_LIST_BYTES:
        raise ImportError_(f"{path} member {info.filename}: unpacks to {info.file_size} bytes, "
                           f"more than any tier list ({MAX_LIST_BYTES >> 20} MiB)")
    try:
        with z.open(info) as f:
            data = f.read(MAX_LIST_BYTES + 1)
    except (zipfile.BadZipFile, RuntimeError, NotImplementedError, OSError, EOFError) as e:
        raise ImportError_(f"{path} member {info.filename}: cannot be unpacked ({e})")
    if len(data) > MAX_LIST_BYTES:
        raise ImportError_(f"{path} member {info.filename}: unpacks to more than {MAX_LIST_BYTES >> 20} MiB")
    return data


# ---------------------------------------------------------------- header and rows

# Header words of columns that describe a code rather than hold it.
DESCRIPTIVE = ("desc", "label", "title", "name", "text", "long", "short")


def find_column(header, wanted, explicit, patterns):
    """Index of a column in a header row, or None."""
    lowered = [cell_text(h).strip().lower() for h in header]
    if explicit is not None:
        explicit = explicit.strip().lower()
        return lowered.index(explicit) if explicit in lowered else None
    found = [i for i, h in enumerate(lowered) if any(p in h for p in patterns)]
    plain = [i for i in found if not any(d in lowered[i] for d in DESCRIPTIVE)]
    return (plain or found or [None])[0]


def header_of(rows, code_column=None, tier_column=None, ric_column=None):
    """(position in rows, code, tier, ric column) of the header row: the first
    of the leading rows with distinct code and tier columns.  (None, message)
    when there is none."""
    first_partial = None
    for pos, (lineno, cells) in enumerate(rows[:HEADER_SEARCH_ROWS]):
        if not any(cell_text(c).strip() for c in cells):
            continue
        code_i = find_column(cells, "code", code_column, ["code"])
        tier_i = find_column(cells, "tier", tier_column, ["tier"])
        if code_i is not None and tier_i is not None and code_i != tier_i:
            ric_i = find_column(cells, "ric", ric_column, ["ric", "exclu"])
            if ric_i is None or ric_i in (code_i, tier_i):
                return None, (f"row {lineno}: no ric column in the header "
                              f"{[cell_text(c) for c in cells]}; name it with --ric-column")
            return pos, code_i, tier_i, ric_i
        if first_partial is None and (code_i is not None) != (tier_i is not None):
            missing = "code" if code_i is None else "tier"
            first_partial = (f"row {lineno}: no {missing} column in the header "
                             f"{[cell_text(c) for c in cells]}; name it with --{missing}-column")
    return None, first_partial or (f"no header row with a code column and a tier column in the first "
                                   f"{HEADER_SEARCH_ROWS} rows; name them with --code-column and --tier-column")


def pick_table(tables, columns):
    """The one candidate table (sheet, or delimiter reading) with a header."""
    found, errors = [], []
    for where, rows in tables:
        header = header_of(rows, *columns)
        if header[0] is None:
            errors.append(f"{where}: {header[1]}")
        else:
            found.append((where, rows, header))
    sheets = list(dict.fromkeys(where for where, _, _ in found))
    if len(sheets) > 1:
        names = ", ".join(w.rsplit(" sheet ", 1)[-1] for w in sheets)
        raise ImportError_(f"{found[0][0].rsplit(' sheet ', 1)[0]}: several sheets hold a list ({names}); "
                           "name one with --sheet")
    if not found:
        if len(tables) > 1 and all(" sheet " in w for w, _ in tables):
            raise ImportError_(f"{tables[0][0].rsplit(' sheet ', 1)[0]}: no sheet has a header row with a code "
                               f"and a tier column ({'; '.join(errors)})")
        raise ImportError_(errors[0])
    return found[0]


def read_payer_list(path, name, data_dir, code_column=None, tier_column=None, ric_column=None,
                    sheet=None, member=None):
    """(rows in list order, source name, {code: file row})."""
    fam = gen.family_of(name)
    icd10 = gen.FAMILIES[fam]["icd10"]
    source, tables = read_file(path, sheet, member)
    if not any(rows for _, rows in tables):
        raise ImportError_(f"{tables[0][0] if tables else path}: empty file")
    where, table, (pos, code_i, tier_i, ric_i) = pick_table(tables, (code_column, tier_column, ric_column))
    spelling = stored_spellings(data_dir, fam, name)
    rows, seen = [], {}
    for lineno, cells in table[pos + 1:]:
        cells = list(cells) + [None] * (max(code_i, tier_i, ric_i) + 1 - len(cells))
        if all(cell_text(cells[i]).strip() == "" for i in (code_i, tier_i, ric_i)):
            continue  # blank row, or one with only a label
        try:
            code = normalise_code(cells[code_i], icd10)
            tier = normalise_tier(cells[tier_i])
            ric = normalise_rics(cells[ric_i], icd10)
        except ImportError_ as e:
            raise ImportError_(f"{where} row {lineno}: {e}")
        stored = spelling.get(code)
        if stored is not None and stored.replace(" ", "") == ric.replace(" ", ""):
            ric = stored
        if code in seen:
            raise ImportError_(f"{where} row {lineno}: code {code} is also on row {seen[code]}")
        seen[code] = lineno
        rows.append(dict(tier=tier, code=code, ric=ric))
    if not rows:
        raise ImportError_(f"{where}: no rows below the header (row {table[pos][0]})")
    return sorted(rows, key=gen.sort_key), source, where, seen


def stored_spellings(data_dir, fam, name):
    """Exclusion lists whose stored spelling differs from the plain one in the
    list `name` (the rows whose list gained a trailing blank), keyed by code."""
    lists = gen.FAMILIES[fam]["lists"]
    steps = gen.read_changes(os.path.join(data_dir, f"changes_{fam}.tsv"), fam)
    spelling = {}
    for (a, b), changes in steps.items():
        for c in changes:
            if c["change"] == "changed":
                spelling[c["code"]] = c["ric"] if lists.index(name) >= lists.index(b) else c["was"]
    return spelling


def list_file_text(name, rows):
    fam = gen.family_of(name)
    # The source is recorded in the manifest, so the list file is the same
    # bytes whatever file (or archive) it was read from.
    out = [f"# Single-code comorbidity list {name} ({'ICD-10-CM' if fam == 'icd10' else 'ICD-9-CM'}), imported",
           "# from the payer's published list by tools/import_tier_list.py (source: imported.tsv).",
           "# The other lists of the family are derived from it by the changes between",
           "# versions.  Columns: tier letter, code as stored, RIC exclusion list exactly",
           "# as stored between double quotes (\" \" = no exclusion).",
           "tier\tcode\tric"]
    out += [f"{r['tier']}\t{r['code']}\t\"{r['ric']}\"" for r in rows]
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- manifest

MANIFEST_HEADER = ["# Payer's lists imported by tools/import_tier_list.py, one line per family:",
                   "# the list, the file it came from (archive:member for a zip), that file's",
                   "# SHA-256, the date of the import and the rows imported.  The build embeds",
                   "# it (tables/gen_comorbidity.py) and checks it against the list files.",
                   "\t".join(gen.MANIFEST_COLUMNS)]


def manifest_text(data_dir, entry):
    """The manifest of data_dir with the family's line replaced by entry."""
    fam = gen.family_of(entry["list"])
    path = os.path.join(data_dir, gen.MANIFEST)
    kept = []
    if os.path.exists(path):
        for r in gen.read_tsv(path):
            if r.get("list") not in gen.FAMILIES[fam]["lists"]:
                kept.append([r.get(c, "") for c in gen.MANIFEST_COLUMNS])
    kept.append([str(entry[c]) for c in gen.MANIFEST_COLUMNS])
    order = [n for f in gen.FAMILIES.values() for n in f["lists"]]
    kept.sort(key=lambda cells: order.index(cells[0]) if cells[0] in order else len(order))
    return "\n".join(MANIFEST_HEADER + ["\t".join(cells) for cells in kept]) + "\n"


def import_date():
    """Today, or the day of SOURCE_DATE_EPOCH when it is set, so that an import
    can be repeated byte for byte."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        if not epoch.isdigit():
            raise ImportError_(f"SOURCE_DATE_EPOCH {epoch!r} is not a number of seconds")
        return datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).date().isoformat()
    return datetime.date.today().isoformat()


def manifest_entry(name, source, path, rows):
    if len(source.encode("utf-8")) > gen.MAX_SOURCE_BYTES or not source.isprintable():
        raise ImportError_(f"{path}: the name {source!r} cannot be recorded (at most {gen.MAX_SOURCE_BYTES} "
                           "bytes, no control characters); rename the file")
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            sha.update(block)
    return dict(list=name, source=source, sha256=sha.hexdigest(), imported=import_date(), rows=rows)


def derive_family(data_dir, name, text, entry):
    """The lists of the data directory with `text` as the family's list file
    (and `entry` as its manifest line), derived and checked as the build
    does it, in a scratch copy: (derived lists, manifest text).  An import
    must make every list of the family complete, and keep every row the data
    directory bundles with its tier and exclusion list."""
    fam = gen.family_of(name)
    manifest = manifest_text(data_dir, entry)
    bundled = gen.derive(data_dir)
    with tempfile.TemporaryDirectory() as tmp:
        for f in glob.glob(os.path.join(data_dir, "*.tsv")):
            base = os.path.basename(f)
            if not base.startswith(f"single_{fam}.") and base != gen.MANIFEST:
                shutil.copy(f, tmp)
        with open(os.path.join(tmp, f"single_{fam}.{name}.tsv"), "w", encoding="utf-8") as f:
            f.write(text)
        with open(os.path.join(tmp, gen.MANIFEST), "w", encoding="utf-8") as f:
            f.write(manifest)
        derived = gen.derive(tmp)
    # The imported list first: every other list of the family is derived
    # from it, so its rows name the file's rows.
    for n in [name] + [n for n in gen.FAMILIES[fam]["lists"] if n != name]:
        gen.check_complete_list(n, derived.single[n], bundled.bundled_rows(n), bundled.known_absent[n])
    return derived, manifest


# ---------------------------------------------------------------- replacing a family's files

def replace_files(data_dir, put, remove):
    """Puts the files `put` ({name: text}) in data_dir and removes the files
    `remove`, all or nothing.  A journal (gen.IMPORT_JOURNAL) lists every step
    before the first file changes and goes once the last has; the build
    refuses the directory while it is there, and roll_back() undoes from it
    what was done.  The replaced files are kept under NAME.replaced until
    then."""
    journal = os.path.join(data_dir, gen.IMPORT_JOURNAL)
    steps = [("put" if not os.path.lexists(os.path.join(data_dir, n)) else "replace", n) for n in put]
    steps += [("remove", n) for n in remove]
    # Every name used below is then the import's own to create and remove.
    scratch = [journal, journal + ".importing"] + [os.path.join(data_dir, n + ".importing") for n in put]
    scratch += [os.path.join(data_dir, n + ".replaced") for a, n in steps if a != "put"]
    for path in scratch:
        if os.path.lexists(path):
            raise ImportError_(f"{path}: in the way of the import (it writes files of that name); remove it")
    text = ("# tools/import_tier_list.py is replacing these files; the build refuses the directory\n"
            "# until they are all in place, and the next import puts back the earlier ones.\n"
            "action\tfile\n" + "".join(f"{a}\t{n}\n" for a, n in steps))
    try:
        write_new(journal + ".importing", text)
        os.rename(journal + ".importing", journal)
    except OSError:
        discard(journal + ".importing")
        raise
    try:
        for n, content in put.items():
            write_new(os.path.join(data_dir, n + ".importing"), content)
        for action, n in steps:
            if action != "put":
                os.rename(os.path.join(data_dir, n), os.path.join(data_dir, n + ".replaced"))
        for n in put:
            os.rename(os.path.join(data_dir, n + ".importing"), os.path.join(data_dir, n))
        fsync_directory(data_dir)
        os.remove(journal)  # the commit: from here on the import has happened
    except BaseException as e:
        try:
            roll_back(data_dir)
        except OSError as undo:
            raise HalfWritten(f"{data_dir}: replacing the files failed ({e}), and so did putting the earlier "
                              f"ones back ({undo}); the build refuses the directory until an import is run on "
                              "it again") from e
        raise
    fsync_directory(data_dir)
    for action, n in steps:
        if action != "put":
            discard(os.path.join(data_dir, n + ".replaced"))


def roll_back(data_dir):
    """Undoes an unfinished replacement from its journal: new files out,
    replaced files back.  False when there was no journal."""
    journal = os.path.join(data_dir, gen.IMPORT_JOURNAL)
    if not os.path.lexists(journal):
        return False
    for r in gen.read_tsv(journal):
        action, n = r["action"], os.path.basename(r["file"])
        path = os.path.join(data_dir, n)
        discard(path + ".importing")
        if action == "put":
            discard(path)
        elif os.path.lexists(path + ".replaced"):
            os.replace(path + ".replaced", path)
    fsync_directory(data_dir)
    os.remove(journal)
    return True


def write_new(path, text):
    """Writes a file that must not exist yet, to the disk."""
    with open(path, "x", encoding="utf-8", newline="\n") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())


def discard(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def fsync_directory(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def install(data_dir, name, text, entry):
    """Checks the family with the new list and manifest line, then puts both
    in place, all or nothing.  Returns the rows of every list of the family."""
    fam = gen.family_of(name)
    if roll_back(data_dir):
        print(f"import_tier_list: {data_dir}: put back the files that an unfinished import had replaced",
              file=sys.stderr)
    derived, manifest = derive_family(data_dir, name, text, entry)
    target = f"single_{fam}.{name}.tsv"
    old = [os.path.basename(f) for f in glob.glob(os.path.join(data_dir, f"single_{fam}.*.tsv"))]
    replace_files(data_dir, {target: text, gen.MANIFEST: manifest}, [n for n in old if n != target])
    return {n: len(derived.single[n]) for n in gen.FAMILIES[fam]["lists"]}


def write_pack(data_dir, name, text, entry, out):
    """Writes the pack of the family to `out` and touches nothing else: the
    lists derived and checked as the build would derive them from the data
    directory with this import (the library's loader checks them again when
    it reads the pack).  Returns the rows of every list."""
    fam = gen.family_of(name)
    derived, _ = derive_family(data_dir, name, text, entry)
    lists = {n: derived.single[n] for n in gen.FAMILIES[fam]["lists"]}
    data = packs.pack_text(fam, lists, entry["source"], entry["sha256"], entry["imported"], name)
    tmp = f"{out}.{os.getpid()}.tmp"
    try:
        with open(tmp, "xb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, out)
    except BaseException:
        discard(tmp)
        raise
    return {n: len(rows) for n, rows in lists.items()}


def family_error(where, error, file_rows):
    """A build check failed on the imported list: name the file, and the
    file's row when the rule names one of its codes."""
    message = f"{where}: the list breaks a rule of the build: {error}"
    for code in re.findall(r"'([^']{4,8})'", str(error)):
        if code in file_rows:
            return f"{message} (the code is on row {file_rows[code]})"
    return message


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("list_file")
    p.add_argument("--version", required=True, help='rule version ("4.01") or list name ("401s1")')
    p.add_argument("--data-dir", default=DEFAULT_DATA_DIR)
    p.add_argument("--pack", metavar="OUT", help="write the family's tier-list pack to OUT instead of "
                                                 "replacing the data directory's files")
    p.add_argument("--sheet", help="the workbook's sheet holding the list (default: the one with a header row)")
    p.add_argument("--member", help="the archive's member holding the list (default: the one list file)")
    p.add_argument("--code-column")
    p.add_argument("--tier-column")
    p.add_argument("--ric-column")
    args = p.parse_args(argv)
    try:
        if args.pack is not None and os.path.lexists(args.pack) and (
                os.path.isdir(args.pack) or os.path.samefile(args.pack, args.list_file)):
            raise ImportError_(f"{args.pack}: the pack would replace "
                               f"{'a directory' if os.path.isdir(args.pack) else 'the list file it is made from'}")
        name = list_of_version(args.version)
        rows, source, where, file_rows = read_payer_list(
            args.list_file, name, args.data_dir, args.code_column, args.tier_column, args.ric_column,
            args.sheet, args.member)
        entry = manifest_entry(name, source, args.list_file, len(rows))
        try:
            if args.pack is not None:
                status = write_pack(args.data_dir, name, list_file_text(name, rows), entry, args.pack)
            else:
                status = install(args.data_dir, name, list_file_text(name, rows), entry)
        except TableError as e:
            raise ImportError_(family_error(where, e, file_rows))
    except HalfWritten as e:
        print(f"import_tier_list: {e}", file=sys.stderr)
        return 1
    except (ImportError_, TableError, OSError) as e:
        print(f"import_tier_list: {e}", file=sys.stderr)
        print("import_tier_list: nothing written", file=sys.stderr)
        return 1
    if args.pack is not None:
        print(f"wrote the tier-list pack {args.pack}: {len(rows)} rows imported as list {name} from {where}")
        print(f"  sha256 {entry['sha256']}, imported {entry['imported']}")
    else:
        print(f"imported {len(rows)} rows as list {name} from {where}")
        print(f"  sha256 {entry['sha256']}, recorded in {os.path.join(args.data_dir, gen.MANIFEST)}")
    for n, present in status.items():
        print(f"  {n:6} {present:5} of {gen.EXPECTED[n][0]:5} rows  complete")
    return 0


if __name__ == "__main__":
    sys.exit(main())
