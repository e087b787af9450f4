#!/usr/bin/python3
"""Imports a payer's published comorbidity tier list (single-code list of one
rule version) into the project's data files.

usage: import_tier_list.py --version VERSION [--data-dir DIR]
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
passes every check of the build; otherwise one error names the file, the row
and the rule broken, and the exit status is 1."""
import argparse
import csv
import datetime
import glob
import hashlib
import io
import os
import re
import shutil
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tables"))
import gen_comorbidity as gen  # noqa: E402
from tablegen import TableError  # noqa: E402

DEFAULT_DATA_DIR = os.path.normpath(os.path.join(HERE, "..", "tables", "data", "comorbidity"))
TIERS = {"1": "B", "2": "C", "3": "D"}
LIST_SUFFIXES = (".xlsx", ".csv", ".tsv", ".txt")
# Bounds on what is read: a payer's list has about 1200 rows and is well
# under a megabyte, so anything far beyond is not a tier list.
MAX_FILE_BYTES = 64 << 20
MAX_WORKBOOK_BYTES = 256 << 20  # unpacked size of a workbook's parts
MAX_ROWS = 100000
MAX_COLUMNS = 64
HEADER_SEARCH_ROWS = 50


class ImportError_(Exception):
    pass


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
    for delimiter in ("\t", ",", ";"):
        if delimiter not in text:
            continue
        reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter)
        rows = []
        try:
            for cells in reader:
                if len(rows) > MAX_ROWS:
                    raise ImportError_(f"{where}: more than {MAX_ROWS} rows, which no tier list has")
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
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            if sum(i.file_size for i in z.infolist()) > MAX_WORKBOOK_BYTES:
                raise ImportError_(f"{where}: the workbook unpacks to more than {MAX_WORKBOOK_BYTES >> 20} MiB")
        return openpyxl.load_workbook(io.BytesIO(data), read_only=True, data_only=True)
    except ImportError_:
        raise
    except Exception as e:  # openpyxl reports a broken workbook in many ways
        raise ImportError_(f"{where}: not a readable .xlsx workbook ({type(e).__name__}: {e})")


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
    if size > MAX_FILE_BYTES:
        raise ImportError_(f"{path}: {size} bytes, more than any tier list ({MAX_FILE_BYTES >> 20} MiB)")
    with open(path, "rb") as f:
        data = f.read()
    if suffix == ".zip":
        inner, data = zip_member(path, data, member)
        source, where, suffix = f"{name}:{inner}", f"{path} member {inner}", os.path.splitext(inner)[1].lower()
    else:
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
        finally:
            wb.close()
    if suffix in (".csv", ".tsv", ".txt"):
        return [(where, rows) for rows in text_tables(data, where)]
    if suffix in (".xls", ".xlsm", ".xlsb", ".ods"):
        raise ImportError_(f"{where}: {suffix} workbooks are not read; save the list as .xlsx or .csv")
    raise ImportError_(f"{where}: not a list file (.xlsx, .zip, .csv, .tsv or .txt)")


def zip_member(path, data, member):
    """(member name, bytes) of the list file inside a zip archive."""
    try:
        z = zipfile.ZipFile(io.BytesIO(data))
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
        # Several files: the one that holds a list (a read-me does not).
        holding = []
        for i in candidates:
            data_i = read_member(path, z, i)
            try:
                tables = member_tables(data_i, f"{path} member {i.filename}", os.path.splitext(i.filename)[1].lower(),
                                       None)
            except ImportError_:
                continue
            if any(header_of(rows)[0] is not None for _, rows in tables):
                holding.append((i.filename, data_i))
        if len(holding) == 1:
            return holding[0]
        names = [h[0] for h in holding] if holding else [i.filename for i in candidates]
        raise ImportError_(f"{path}: {len(names)} candidate list files ({', '.join(names)}); "
                           "name one with --member")


def read_member(path, z, info):
    if info.file_size > MAX_FILE_BYTES:
        raise ImportError_(f"{path} member {info.filename}: unpacks to {info.file_size} bytes, "
                           f"more than any tier list ({MAX_FILE_BYTES >> 20} MiB)")
    try:
        with z.open(info) as f:
            data = f.read(MAX_FILE_BYTES + 1)
    except (zipfile.BadZipFile, RuntimeError, NotImplementedError, OSError, EOFError) as e:
        raise ImportError_(f"{path} member {info.filename}: cannot be unpacked ({e})")
    if len(data) > MAX_FILE_BYTES:
        raise ImportError_(f"{path} member {info.filename}: unpacks to more than {MAX_FILE_BYTES >> 20} MiB")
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


def manifest_entry(name, source, path, rows):
    if len(source.encode("utf-8")) > gen.MAX_SOURCE_BYTES or not source.isprintable():
        raise ImportError_(f"{path}: the name {source!r} cannot be recorded (at most {gen.MAX_SOURCE_BYTES} "
                           "bytes, no control characters); rename the file")
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            sha.update(block)
    return dict(list=name, source=source, sha256=sha.hexdigest(), imported=datetime.date.today().isoformat(),
                rows=rows)


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def install(data_dir, name, text, entry=None):
    """Checks the family with the new list (and manifest line) in a copy of
    data_dir, then puts both in place.  Returns the completeness of every
    list."""
    fam = gen.family_of(name)
    manifest = manifest_text(data_dir, entry) if entry else None
    with tempfile.TemporaryDirectory() as tmp:
        for f in glob.glob(os.path.join(data_dir, "*.tsv")):
            if not os.path.basename(f).startswith(f"single_{fam}."):
                shutil.copy(f, tmp)
        with open(os.path.join(tmp, f"single_{fam}.{name}.tsv"), "w", encoding="utf-8") as f:
            f.write(text)
        if manifest:
            with open(os.path.join(tmp, gen.MANIFEST), "w", encoding="utf-8") as f:
                f.write(manifest)
        _, single, complete = gen.generate(tmp)
    target = os.path.join(data_dir, f"single_{fam}.{name}.tsv")
    write_atomically(target, text)
    for old in glob.glob(os.path.join(data_dir, f"single_{fam}.*.tsv")):
        if old != target:
            os.remove(old)
    if manifest:
        write_atomically(os.path.join(data_dir, gen.MANIFEST), manifest)
    return {n: (len(single[n]), gen.EXPECTED[n][0], complete[n]) for n in gen.FAMILIES[fam]["lists"]}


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
    p.add_argument("--sheet", help="the workbook's sheet holding the list (default: the one with a header row)")
    p.add_argument("--member", help="the archive's member holding the list (default: the one list file)")
    p.add_argument("--code-column")
    p.add_argument("--tier-column")
    p.add_argument("--ric-column")
    args = p.parse_args(argv)
    try:
        name = list_of_version(args.version)
        rows, source, where, file_rows = read_payer_list(
            args.list_file, name, args.data_dir, args.code_column, args.tier_column, args.ric_column,
            args.sheet, args.member)
        entry = manifest_entry(name, source, args.list_file, len(rows))
        try:
            status = install(args.data_dir, name, list_file_text(name, rows), entry)
        except TableError as e:
            raise ImportError_(family_error(where, e, file_rows))
    except (ImportError_, TableError, OSError) as e:
        print(f"import_tier_list: {e}", file=sys.stderr)
        print("import_tier_list: nothing written", file=sys.stderr)
        return 1
    print(f"imported {len(rows)} rows as list {name} from {where}")
    print(f"  sha256 {entry['sha256']}, recorded in {os.path.join(args.data_dir, gen.MANIFEST)}")
    for n, (present, expected, complete) in status.items():
        print(f"  {n:6} {present:5} of {expected:5} rows  {'complete' if complete else 'INCOMPLETE'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
