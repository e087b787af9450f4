#!/usr/bin/python3
"""Feeds one corpus of awkward input files (make_corpus.py) through every
surface and compares what each gives: rows (line, result, CMG code, motor
score, rule version), and messages (the reader's notes, its refusal, the
reason a document was not read).  Prints the table surface x file -> rows,
result codes, message.

Records pass, each file read as that surface reads a file:
  tool       kestrava group (every file in one run)
  C API      read_records.c: kestrava_detect_content, kestrava_read_records
  Python     kestrava.group_file
  PostgreSQL docs/postgresql.md's byte-keeping \\copy recipe (ENCODING 'LATIN1', then
             kestrava_group(convert_to(record, 'LATIN1')))
  exe        kestrava.exe group under 64-bit Wine
Document pass, the XML files and a text that is none, given as documents:
  tool --format xml, read_records --xml (kestrava_group_xml_file),
  kestrava.group_xml_file, kestrava_group_xml(bytea) of the file's bytes in
  PostgreSQL, kestrava.exe --format xml.

Every surface gives the tool's rows and messages, except where docs/input-rules.md
says PostgreSQL's \\copy differs: it says nothing of what it reshaped
(blank, long and CR-only lines), and the files it cannot read as the tool
does, with exactly what \\copy does with them, are listed in COPY_DIFFERS.

    run_surfaces.py CORPUS_DIR CORPUS_LIST
Environment: KESTRAVA_TOOL, KESTRAVA_READ_RECORDS, KESTRAVA_EXE (run with
wine), PYTHONPATH holding the kestrava package, PGHOST and friends for psql.
"""
import collections
import csv
import io
import os
import subprocess
import sys
import warnings

import kestrava

corpus, listing = sys.argv[1], sys.argv[2]
FILES = [line.split("\t") for line in open(listing).read().splitlines()]
RECORD_FILES = [name for name, _ in FILES]
DOCUMENTS = [name for name, kind in FILES if kind == "xml"]
TOOL, READER, EXE = os.environ["KESTRAVA_TOOL"], os.environ["KESTRAVA_READ_RECORDS"], os.environ["KESTRAVA_EXE"]

Outcome = collections.namedtuple("Outcome", "rows messages")
NOT_LOADED = Outcome((), ("(a document: grouped whole in the document pass)",))

# What the byte-keeping \copy recipe (docs/postgresql.md) does where it cannot read a file as the
# tool does (one PostgreSQL value is one line as COPY splits it): the rows
# it loads, and its error.  psql's \copy reads each line only up to a NUL
# byte and gives no error: the rest of the file is joined or lost.
COPY_DIFFERS = {
    "mixed_cr_first.txt": (0, "unquoted newline found in data"),
    "mixed_lf_first.txt": (0, "unquoted carriage return found in data"),
    "nul_bytes.txt": (1, None),
    "utf16le_bom.txt": (1, None),
    "utf16be_bom.txt": (1, None),
    "utf16le_no_bom.txt": (1, None),
    "utf16be_no_bom.txt": (0, None),
    "utf32le_bom.txt": (1, None),
}


def csv_outcomes(out, err, names):
    """Rows and messages of `kestrava group` runs on several inputs."""
    rows = collections.defaultdict(list)
    for r in csv.DictReader(io.StringIO(out.decode("latin-1"), newline="")):
        rows[r["input"]].append((int(r["line"]), int(r["result"]), r["cmgCode"], r["motorScore"], r["ruleVersion"]))
    messages = collections.defaultdict(list)
    for line in err.decode("latin-1").replace("\r", "").splitlines():
        for name in names:
            for prefix in (f"kestrava: warning: {name}: ", f"kestrava: {name}: "):
                if line.startswith(prefix):
                    text = line[len(prefix):]
                    text = text.split("XML document not grouped (result 99): ", 1)[-1]
                    messages[name].append(text)
    return {n: Outcome(tuple(rows[n]), tuple(messages[n])) for n in names}


def tool(command, names, xml):
    fmt = ["--format", "xml"] if xml else []
    run = subprocess.run(command + ["group", "--no-progress", *fmt, *names], cwd=corpus, capture_output=True)
    return csv_outcomes(run.stdout, run.stderr, names)


def c_api(names, xml):
    out = {}
    for name in names:
        run = subprocess.run([READER, *(["--xml"] if xml else []), name], cwd=corpus, capture_output=True, check=False)
        rows, messages = [], []
        for line in run.stdout.decode("latin-1").splitlines():
            kind, _, rest = line.partition(" ")
            if kind == "ROW":
                n, result, cmg, motor, rule = rest.split("\t")
                rows.append((int(n), int(result), cmg, motor, rule))
            else:
                messages.append(rest)
        out[name] = Outcome(tuple(rows), tuple(messages))
    return out


def row_of(line, r):
    return (line, r.result, r.cmg_code, r.motor_score, r.rule_version)


def python(names, xml):
    out = {}
    for name in names:
        path = os.path.join(corpus, name)
        prefix = f"{path}: "
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            if xml:
                r = kestrava.group_xml_file(path)
                out[name] = Outcome((row_of(1, r),), (r.message,) if r.message else ())
                continue
            try:
                results = list(kestrava.group_file(path))
                rows = tuple(row_of(n, r) for n, r in results)
                messages = [r.message for _, r in results if r.message]
            except ValueError as e:
                rows, messages = (), [str(e)]
            messages += [str(w.message) for w in caught]
        out[name] = Outcome(rows, tuple(m[len(prefix):] if m.startswith(prefix) else m for m in messages))
    return out


def psql(script):
    run = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-F", "\t", "-f", "-"], cwd=corpus, input=script.encode(),
                         capture_output=True)
    errors = [line.split("ERROR:  ", 1)[1] for line in run.stderr.decode().splitlines() if "ERROR:  " in line]
    return run.stdout.decode("latin-1").splitlines(), errors


def postgres(names, xml):
    out = {}
    for name in names:
        if not xml and name in DOCUMENTS and name.endswith(".xml"):
            out[name] = NOT_LOADED
            continue
        if xml:
            lines, errors = psql(f"\\set doc `base64 -w0 {name}`\n"
                                 "SELECT 1, result, cmg_code, motor_score, rule_version, message\n"
                                 "FROM kestrava_group_xml(decode(:'doc', 'base64'));\n")
        else:
            lines, errors = psql(
                "DROP TABLE IF EXISTS assessments;\n"
                "CREATE TABLE assessments (id bigserial PRIMARY KEY, record text);\n"
                f"\\copy assessments (record) FROM '{name}' WITH (FORMAT csv, DELIMITER E'\\x1f', QUOTE E'\\x1e', "
                "FORCE_NOT_NULL (record), ENCODING 'LATIN1')\n"
                "SELECT row_number() OVER (ORDER BY a.id), g.result, g.cmg_code, g.motor_score, g.rule_version, ''\n"
                "FROM assessments a, LATERAL kestrava_group(convert_to(a.record, 'LATIN1')) g ORDER BY a.id;\n")
        rows, messages = [], list(errors)
        for line in lines:
            n, result, cmg, motor, rule, message = line.split("\t")
            rows.append((int(n), int(result), cmg, motor, rule))
            if message:
                messages.append(message)
        out[name] = Outcome(tuple(rows), tuple(messages))
    return out


def summary(outcome):
    counts = collections.Counter(r[1] for r in outcome.rows)
    return " ".join(f"{code}x{n}" if n > 1 else str(code) for code, n in sorted(counts.items())) or "-"


def compare(title, names, xml):
    surfaces = {
        "tool": tool([TOOL], names, xml),
        "C API": c_api(names, xml),
        "Python": python(names, xml),
        "PostgreSQL": postgres(names, xml),
        "kestrava.exe (Wine)": tool(["wine", EXE], names, xml),
    }
    failures = []
    print(f"\n{title}\n{'file':25} {'surface':20} {'rows':>4}  {'result codes':24} message")
    for name in names:
        want = surfaces["tool"][name]
        for i, (surface, outcomes) in enumerate(surfaces.items()):
            got = outcomes[name]
            mark = ""
            if surface == "PostgreSQL" and not xml and got is NOT_LOADED:
                mark = ""
            elif surface == "PostgreSQL" and not xml and name in COPY_DIFFERS:
                rows, error = COPY_DIFFERS[name]
                mark = "(\\copy, as docs/input-rules.md says)"
                if len(got.rows) != rows or (error is None and got.messages) or \
                        (error is not None and got.messages != (error,)):
                    failures.append(f"{name}: PostgreSQL's \\copy gives {len(got.rows)} rows {got.messages}, "
                                    f"not the {rows} rows {error!r} docs/input-rules.md says")
            elif surface == "PostgreSQL" and not xml:
                # The tool's rows; COPY tells nothing of what it reshaped.
                mark = "(no notes from \\copy)" if want.messages else ""
                if got != Outcome(want.rows, ()):
                    mark = "DIFFERS from the tool"
                    failures.append(f"{name}: {surface} gives {got}, the tool's rows are {want.rows}")
            elif got != want:
                mark = "DIFFERS from the tool"
                failures.append(f"{name}: {surface} gives {got}, the tool {want}")
            message = " | ".join(got.messages)
            print(f"{name if i == 0 else '':25} {surface:20} {len(got.rows):>4}  {summary(got):24} "
                  f"{message[:110]}{'...' if len(message) > 110 else ''} {mark}".rstrip())
    return failures


failures = compare("Records pass: each file as the surface reads a file", RECORD_FILES, False)
failures += compare("Document pass: each file given as an XML document", DOCUMENTS, True)
checked = len(RECORD_FILES) + len(DOCUMENTS)
if failures:
    print("\n" + "\n".join(failures), file=sys.stderr)
print(f"\ninput_surfaces: {checked * 5 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
