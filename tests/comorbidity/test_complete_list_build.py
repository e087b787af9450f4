"""A build with the payer's lists imported as published.

For one list of each family (260, ICD-9-CM; 401s1, ICD-10-CM) a synthetic
complete list is made (the bundled rows plus made-up tier-D codes, in the
payer's counts), written as the payer publishes it: an .xlsx workbook with
two title lines, undotted codes and "Tier N" strings, and the same workbook
inside a .zip next to a read-me.  Each copy is imported with
tools/import_tier_list.py into a copy of the data directory, the two copies
must agree, and the `kestrava` tool is built once against the first
(-DKESTRAVA_COMORBIDITY_DATA).  Then every list must be complete in that
build, and its results must differ from the bundled build's only where the
missing rows can change them.  The same .zip files are also made into
tier-list packs (--pack), and the C API of this build, grouping with the
packs, must give every field of every result exactly as the C API of the
rebuilt library gives it (tests/packs/pack_group.c, built against each),
and this build's tool given the packs (--tier-lists) must write the same
bytes as the tool rebuilt from the import.  This build's Python module
(kestrava.Grouper(tier_lists=the packs), python_pack_results.py) and its
PostgreSQL extension (kestrava.tier_lists naming the packs, in a throwaway
cluster: postgres_pack_digest.sh) must give every field of every result as
the rebuilt library does too.

The work is a sequence of steps, each a function of one Context, so that a
later step can use the build of an earlier one (`ctx.tool`, the tool built
with the complete lists; `ctx.bundled_tool`, the project's own).  Run as a
CTest (`comorbidity_complete_list_build`), or by hand, keeping the build:

    /usr/bin/python3 tests/comorbidity/test_complete_list_build.py --keep /tmp/complete \\
        --bundled-tool build/cli/kestrava --pack-group build/tests/packs/pack_group \\
        --python /usr/bin/python3 --pythonpath build/python/pkg --postgres-build build

Runs under /usr/bin/python3: the workbooks need Debian's python3-openpyxl.
Nothing here comes from the payer; every list and record is made up."""
import argparse
import csv
import datetime
import hashlib
import io
import itertools
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TOP, "tables"))
import gen_comorbidity as gen  # noqa: E402
import structure  # noqa: E402
from tablegen import read_tsv  # noqa: E402
from test_generator_importer import DATA, DataDir, fake_code  # noqa: E402

IMPORTER = os.path.join(TOP, "tools", "import_tier_list.py")
# The list imported for each family: the one a user would have at hand (the
# newest ICD-10-CM list; the ICD-9-CM list of 2.60 and 2.70), not the bundled
# base lists, so the build derives the others backwards.
IMPORTED = {"icd9": "260", "icd10": "401s1"}
BUILD_JOBS = os.environ.get("KESTRAVA_PROOF_JOBS", "2")


class Context:
    """What the steps share: the work directory, the synthetic lists, the data
    directories, and the tools."""

    def __init__(self, work, bundled_tool=None):
        self.work = work
        self.bundled_tool = bundled_tool
        self.truth = None        # {list name: rows} of the synthetic complete lists
        self.files = {}          # {family: {"xlsx": path, "zip": path}}
        self.data_dirs = {}      # {"xlsx": dir, "zip": dir}
        self.import_output = {}  # {(family, kind): importer's standard output}
        self.tool = None         # kestrava built with the complete lists
        self.packs = {}          # {family: tier-list pack made from the .zip}
        self.rebuilt_pack_group = None  # tests/packs/pack_group.c against the rebuilt library
        self.pack_group = None   # the same program of this build (KESTRAVA_PACK_GROUP)
        self.records = {}        # {count: generated records file}
        self.rebuilt_results = {}  # {count: the rebuilt library's results of those records}
        self.timings = {}


# ---------------------------------------------------------------- the payer's files, made up

def synthetic_complete_lists():
    """{list name: rows} of every list, complete: the bundled rows plus made-up
    tier-D codes in the payer's counts (test_generator_importer's generator)."""
    data = DataDir(complete=True)
    try:
        _, single, complete = data.generate()
    finally:
        data.cleanup()
    assert all(complete.values())
    return single


def payer_cells(row, k):
    """One row as the payer's workbook has it: code without its point or
    fill, "Tier N", RICs as words, or a number for a single RIC."""
    code = row["code"].rstrip("^").replace(".", "")
    rics = [int(x) for x in row["ric"].replace(" ", "").split(",") if x]
    if not rics:
        ric = None if k % 2 else ""
    elif len(rics) == 1 and k % 3 == 0:
        ric = rics[0]
    else:
        ric = "RIC " + ", ".join(f"{n:02d}" for n in rics)
    return [code, f"made-up label {k}", "Tier " + {"B": "1", "C": "2", "D": "3"}[row["tier"]], ric]


def write_payer_xlsx(path, name, rows):
    import openpyxl
    wb = openpyxl.Workbook()
    notes = wb.active
    notes.title = "Notes"
    notes.append(["Synthetic list made by the Kestrava tests; no payer data."])
    ws = wb.create_sheet(f"Tiers {name}")
    icd10 = gen.FAMILIES[gen.family_of(name)]["icd10"]
    ws.append([f"IRF PPS comorbidity tiers, list {name} (synthetic)"])
    ws.append(["Tier 1 = highest cost; codes are shown without their point"])
    ws.append(["ICD-10-CM Code" if icd10 else "ICD-9-CM Code", "Code Description", "Tier", "RIC Exclusions"])
    for k, r in enumerate(rows):
        ws.append(payer_cells(r, k))
    wb.save(path)


def write_payer_zip(path, xlsx):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("ReadMe.txt", "The comorbidity tier list of this release is in the workbook.\n")
        z.write(xlsx, "lists/" + os.path.basename(xlsx))


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(cmd, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if p.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} exited {p.returncode}\n{p.stdout[-4000:]}\n{p.stderr[-4000:]}")
    return p


def import_list(data_dir, path, version):
    """The importer as a user runs it; returns its standard output."""
    return run(["/usr/bin/python3", IMPORTER, "--version", version, "--data-dir", data_dir, path]).stdout


def build_tool(data_dir, build_dir):
    """Configures the project against data_dir and builds only the tool and
    the library."""
    run(["cmake", "-S", TOP, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         f"-DKESTRAVA_COMORBIDITY_DATA={data_dir}", "-DKESTRAVA_BUILD_TESTS=OFF"])
    run(["cmake", "--build", build_dir, "--target", "kestrava", "Kestrava", "-j", BUILD_JOBS])
    return os.path.join(build_dir, "cli", "kestrava")


def build_pack_group(build_dir, out):
    """tests/packs/pack_group.c linked with the library of build_dir."""
    library = os.path.join(build_dir, "api")
    run([os.environ.get("CC", "cc"), "-O2", "-I", os.path.join(TOP, "include"),
         os.path.join(TOP, "tests", "packs", "pack_group.c"), "-L", library, "-lKestrava",
         f"-Wl,-rpath,{library}", "-o", out])
    return out


def pack_group_path():
    """The program of this build, as CTest names it."""
    path = os.environ.get("KESTRAVA_PACK_GROUP")
    return path if path and os.access(path, os.X_OK) else None


def group(tool, records_path):
    """(results as dicts in input order, standard error) of the tool on a file."""
    p = run([tool, "group", "--threads", "2", "--no-progress", records_path])
    return list(csv.DictReader(io.StringIO(p.stdout))), p.stderr


# ---------------------------------------------------------------- synthetic records

def _run(first, last):
    """Positions of the items first..last of the record layout."""
    names = [it.name for it in structure.items()]
    return [structure.position(n) for n in names[names.index(first):names.index(last) + 1]]


COND = _run("R24A", "R24J") + _run("R24K", "R24Y")
ITEM39 = _run("R39AA", "R39RA")
GG = _run("GG0130A1", "GG0170M1")
H0350, H0400 = structure.position("H0350"), structure.position("H0400")
POS = {it.name: it.position for it in structure.items()}
SECTION_GG_FROM = structure.section_gg_from()
# Discharges drawn up to this date in the open last window.
LAST_DISCHARGE = 20251231
WINDOWS = [(v.version, v.low, min(v.high, LAST_DISCHARGE)) for v in structure.rule_versions()]
# Days on which something changes: windows, and the scoring scheme.
EDGE_DATES = sorted({d for _, lo, hi in WINDOWS for d in (lo, hi) if d != LAST_DISCHARGE})


def code_pools(complete=None):
    """Per rule version, the codes a record of it draws from:
    "listed"  codes on the version's bundled single-code, combination and
              etiology rows;
    "family"  codes on bundled rows of other lists of the same family (codes
              that a change added or removed);
    "missing" codes on no bundled row but on the complete list (the made-up
              tier-D codes);
    "nowhere" codes of the version's form that no list holds, bundled or
              complete;
    "foreign" codes of the other code system, and malformed spellings."""
    _, single, _ = gen.generate(DATA)
    combination = {n: gen.read_combination(DATA, n) for n in gen.COMBINATION}
    etiology = {n: gen.read_etiology(DATA, n) for n in gen.ETIOLOGY}
    complete = complete or synthetic_complete_lists()
    rnd = random.Random(260401)
    every = {r["code"] for rows in list(single.values()) + list(complete.values()) for r in rows}
    every |= {r[c] for rows in combination.values() for r in rows for c in ("code1", "code2")}
    every |= {r["code"] for rows in etiology.values() for r in rows}

    def nowhere(icd10, n):
        out = set()
        while len(out) < n:
            if icd10:
                c = (rnd.choice("ABCDEGHIJKLMNRSTZ") + f"{rnd.randint(0, 99):02d}." +
                     "".join(rnd.choice("0123456789X") for _ in range(rnd.randint(0, 3))))
                c = c.ljust(8, "^")
            else:
                c = rnd.choice([f"{rnd.randint(1, 999):03d}", f"V{rnd.randint(1, 89):02d}",
                                f"E{rnd.randint(800, 999)}"]) + "." + str(rnd.randint(0, 99))[:rnd.randint(0, 2)]
            if c not in every:
                out.add(c)
        return sorted(out)

    pools = {}
    for version, s, c, e, _ in gen.RULE_VERSIONS:
        fam = gen.family_of(s)
        icd10 = gen.FAMILIES[fam]["icd10"]
        listed = {r["code"] for r in single[s]}
        if c:
            listed |= {r[k] for r in combination[c] for k in ("code1", "code2")}
            listed |= {r["code"] for r in etiology[e]}
        family = {r["code"] for n in gen.FAMILIES[fam]["lists"] for r in single[n]} - listed
        missing = {r["code"] for r in complete[s]} - {r["code"] for r in single[s]}
        other = "icd9" if icd10 else "icd10"
        foreign = [r["code"] for r in single[gen.FAMILIES[other]["lists"][-1]][:40]]
        sample = sorted(listed)[:40]
        foreign += [x.rstrip("^") for x in sample[:10]] + [x.replace(".", "") for x in sample[10:20]]
        foreign += [x.lower() for x in sample[20:30]] + ["^" * 8, "^", "????????"]
        pools[version] = dict(listed=sorted(listed), family=sorted(family), missing=sorted(missing),
                              nowhere=nowhere(icd10, 300), foreign=foreign)
    return pools


def impairment_groups():
    """{RIC: [impairment group codes]} of the impairment group table."""
    groups = {}
    for r in read_tsv(os.path.join(TOP, "tables", "data", "impairment_groups.tsv")):
        groups.setdefault(r["ric"], []).append(r["code"])
    return groups


def as_date(n):
    return datetime.date(n // 10000, n // 100 % 100, n % 100)


def as_int(d):
    return d.year * 10000 + d.month * 100 + d.day


def generate_records(count, seed=401, pools=None):
    """Synthetic fixed-width records (no real patient), one line each, as a
    generator: every rule version and both scoring schemes, every RIC, up to
    25 comorbidity codes drawn from all five pools of code_pools() (listed,
    on other lists of the family, missing from the bundled lists, on no list,
    foreign or malformed), end codes and blanks among them, and a few records
    that fail a check."""
    rnd = random.Random(seed)
    pools = pools or code_pools()
    groups = impairment_groups()
    rics = sorted(groups)
    kinds = ["listed", "family", "missing", "nowhere", "foreign"]
    weights = [30, 10, 30, 20, 10]
    blank = bytearray(b" " * structure.grouper()["read_length"])
    for _ in range(count):
        r = bytearray(blank)

        def put(pos, text):
            b = text.encode("ascii")
            r[pos - 1:pos - 1 + len(b)] = b

        _, lo, hi = rnd.choice(WINDOWS)
        if rnd.random() < 0.05:
            discharge = as_date(rnd.choice(EDGE_DATES))
        else:
            discharge = as_date(lo) + datetime.timedelta(days=rnd.randint(0, (as_date(hi) - as_date(lo)).days))
        version = next(v for v, a, b in WINDOWS if a <= as_int(discharge) <= b)
        admit = discharge - datetime.timedelta(days=rnd.randint(0, 60))
        birth = f"{admit.year - rnd.randint(18, 100):04d}{rnd.randint(1, 12):02d}{rnd.randint(1, 28):02d}"
        odd = rnd.random()
        if odd < 0.01:
            birth = birth[:4] + "    "  # completed to mid-year
        elif odd < 0.013:
            birth = f"{admit.year}    "  # 5
        elif odd < 0.016:
            birth = f"{admit.year + 1}0101"  # 6
        elif odd < 0.019:
            birth = f"{admit.year - 141}0101"  # 7
        discharge = as_int(discharge)
        if rnd.random() < 0.002:
            discharge = 20200350  # in no window: no comorbidity pass
        put(POS["ASMT_SYS_CD"], "IRF-PAI" if rnd.random() > 0.01 else "IRF PAX")
        put(POS["TRANS_TYPE_CD"], "3" if rnd.random() < 0.005 else "1")
        put(POS["R6"], birth)
        put(POS["R12"], str(as_int(admit)))
        put(POS["R40"], str(discharge))
        ric = rnd.choice(rics)
        # The impairment group code proper starts two positions into R21A.
        put(POS["R21A"] + 2, rnd.choice(groups[ric]) if rnd.random() > 0.01 else "99.9")
        if discharge >= SECTION_GG_FROM:
            for pos in GG:
                put(pos, rnd.choice(["01", "02", "03", "04", "05", "06", "07", "09", "10", "88"]))
            put(H0350, str(rnd.randint(0, 9)))
            put(H0400, str(rnd.randint(0, 9)))
        else:
            for pos in ITEM39:
                put(pos, f"{rnd.randint(0, 7):02d}")
        pool = pools[version]
        n = min(25, int(rnd.expovariate(0.35)))
        for pos in rnd.sample(COND, n) if rnd.random() < 0.3 else COND[:n]:
            kind = rnd.choices(kinds, weights)[0]
            code = rnd.choice(pool[kind]) if pool[kind] else ""
            if len(code) < 8 and rnd.random() < 0.1:
                k = rnd.randint(0, len(code))
                code = code[:k] + " " + code[k:]  # blanks are removed before the search
            put(pos, code)
        yield r.decode("ascii").rstrip() + "\n"


def write_records(path, count, seed=401, pools=None):
    with open(path, "w", encoding="ascii") as f:
        f.writelines(generate_records(count, seed, pools))


def stay(version, code):
    """A grouped stay of rule version `version` (its last discharge day, RIC
    01, impairment group 01.2, excluded by no row used here) with `code` as
    its only comorbidity."""
    discharge = next(hi for v, lo, hi in WINDOWS if v == version)
    r = [" "] * structure.grouper()["read_length"]
    for pos, text in ((POS["ASMT_SYS_CD"], "IRF-PAI"), (POS["TRANS_TYPE_CD"], "1"), (POS["R6"], "19500101"),
                      (POS["R12"], str(discharge - 20)), (POS["R40"], str(discharge)),
                      (POS["R21A"] + 2, "01.2"), (POS["R24A"], code)):
        r[pos - 1:pos - 1 + len(text)] = text
    for pos in (GG if discharge >= SECTION_GG_FROM else ITEM39):
        r[pos - 1:pos + 1] = "03"
    return "".join(r).rstrip() + "\n"


# Codes that no complete list can hold under any ICD-10-CM rule version: a
# neighbouring version pairs them in its combination list.
ABSENT_EVERYWHERE = ["K56.60^^", "K56.600^", "K56.601^", "K56.609^"]


def probe_records(truth):
    """Per rule version, a record whose only code is a made-up tier-D code of
    the complete list without exclusion (tier "D" with the complete list,
    "A" without), and one with a bundled tier-B code ("B" in both builds).
    The RIC (01, impairment group 01.2) is excluded by neither row."""
    out = []
    made_up = {fake_code(fam, i) for fam in gen.FAMILIES for i in range(2000)}
    for version, s, *_ in gen.RULE_VERSIONS:
        missing = next(r["code"] for r in truth[s] if r["code"] in made_up and r["ric"] == " ")
        tier_b = next(r["code"] for r in truth[s] if r["tier"] == "B" and r["ric"] == " ")
        for code, want in ((missing, ("A", "D")), (tier_b, ("B", "B"))):
            out.append((stay(version, code), version, code, want))
    return out


# ---------------------------------------------------------------- steps

def step_import_and_build(ctx):
    """Writes each family's synthetic complete list as .xlsx and as .zip,
    imports the .xlsx copies into one copy of the data directory and the .zip
    copies into another, and builds the tool against the first."""
    t0 = time.monotonic()
    ctx.truth = synthetic_complete_lists()
    for kind in ("xlsx", "zip"):
        d = os.path.join(ctx.work, f"data-{kind}")
        shutil.copytree(DATA, d)
        ctx.data_dirs[kind] = d
    for fam, name in IMPORTED.items():
        xlsx = os.path.join(ctx.work, f"IRF_comorbidity_tiers_{name}.xlsx")
        write_payer_xlsx(xlsx, name, ctx.truth[name])
        archive = os.path.join(ctx.work, f"IRF_comorbidity_tiers_{name}.zip")
        write_payer_zip(archive, xlsx)
        ctx.files[fam] = dict(xlsx=xlsx, zip=archive)
        for kind in ("xlsx", "zip"):
            ctx.import_output[(fam, kind)] = import_list(ctx.data_dirs[kind], ctx.files[fam][kind], name)
        ctx.packs[fam] = os.path.join(ctx.work, f"{fam}.pack")
        run(["/usr/bin/python3", IMPORTER, "--version", name, "--pack", ctx.packs[fam], archive])
    ctx.timings["import"] = time.monotonic() - t0
    t0 = time.monotonic()
    ctx.tool = build_tool(ctx.data_dirs["xlsx"], os.path.join(ctx.work, "build"))
    ctx.rebuilt_pack_group = build_pack_group(os.path.join(ctx.work, "build"), os.path.join(ctx.work, "pack_group"))
    ctx.timings["build"] = time.monotonic() - t0


def step_check_complete(ctx):
    """Every list of both families complete in the build, the manifest
    embedded, and each version's made-up tier-D code found."""
    t0 = time.monotonic()
    probes = probe_records(ctx.truth)
    path = os.path.join(ctx.work, "probes.txt")
    with open(path, "w") as f:
        f.writelines(p[0] for p in probes)
    results, err = group(ctx.tool, path)
    ctx.probe_results = (probes, results, err)
    if ctx.bundled_tool:
        ctx.bundled_probe_results = group(ctx.bundled_tool, path)
    ctx.timings["check"] = time.monotonic() - t0


def step_compare_with_bundled(ctx, count=None):
    """Groups `count` generated stays (default KESTRAVA_PROOF_RECORDS, a
    million) with the bundled and the complete build, and compares the two
    outputs row by row as they are read.  Returns the figures: rows, rows
    that differ, rows flagged by the bundled build, differing rows it did not
    flag, rows the complete build flagged, and the first rows that differ
    otherwise than tier "A" becoming "D"."""
    count = count or int(os.environ.get("KESTRAVA_PROOF_RECORDS", "1000000"))
    t0 = time.monotonic()
    path = records_of(ctx, count)
    outputs = {}
    for name, tool in (("bundled", ctx.bundled_tool), ("complete", ctx.tool)):
        outputs[name] = os.path.join(ctx.work, f"results-{name}.csv")
        with open(outputs[name], "w") as out, open(os.path.join(ctx.work, f"stderr-{name}.txt"), "w") as err:
            subprocess.run([tool, "group", "--threads", "2", "--no-progress", path], stdout=out, stderr=err,
                           check=True)
    figures = dict(rows=0, differ=0, flagged=0, differ_unflagged=0, complete_flagged=0, wrong=[])
    with open(outputs["bundled"], newline="") as fb, open(outputs["complete"], newline="") as fc:
        rb, rc = csv.reader(fb), csv.reader(fc)
        header = next(rb)
        if next(rc) != header:
            raise AssertionError("the two builds write different columns")
        cmg, flag = header.index("cmgCode"), header.index("tierMayBeD")
        for b, c in itertools.zip_longest(rb, rc):
            if b is None or c is None:
                raise AssertionError("the two builds wrote different numbers of rows")
            figures["rows"] += 1
            figures["flagged"] += b[flag] == "1"
            figures["complete_flagged"] += c[flag] == "1"
            if all(x == y for i, (x, y) in enumerate(zip(b, c)) if i != flag):
                continue  # the same result; only the bundled build may flag it
            figures["differ"] += 1
            figures["differ_unflagged"] += b[flag] != "1"
            same_otherwise = all(x == y for i, (x, y) in enumerate(zip(b, c)) if i not in (cmg, flag))
            if not (same_otherwise and b[cmg][0] == "A" and c[cmg][0] == "D" and b[cmg][1:] == c[cmg][1:]):
                if len(figures["wrong"]) < 5:
                    figures["wrong"].append((b, c))
    with open(os.path.join(ctx.work, "stderr-complete.txt")) as f:
        figures["complete_stderr"] = f.read()
    ctx.timings["compare"] = time.monotonic() - t0
    return figures


def step_compare_tool_packs_with_rebuilt(ctx, count=None):
    """Groups `count` generated stays (default KESTRAVA_PROOF_RECORDS, a
    million) with this build's tool given the packs (--tier-lists, one per
    family) and with the tool rebuilt from the same import, and compares the
    two outputs byte for byte.  Returns the figures: rows of each, the first
    line that differs (None when none does), the rows the pack run flagged
    tierMayBeD, and its standard error."""
    count = count or int(os.environ.get("KESTRAVA_PROOF_RECORDS", "1000000"))
    t0 = time.monotonic()
    path = records_of(ctx, count)
    pack_args = [a for fam in ("icd9", "icd10") for a in ("--tier-lists", ctx.packs[fam])]
    outputs = {}
    for name, cmd in (("packs", [ctx.bundled_tool, "group"] + pack_args), ("rebuilt", [ctx.tool, "group"])):
        outputs[name] = os.path.join(ctx.work, f"tool-{name}.csv")
        with open(outputs[name], "wb") as out, open(os.path.join(ctx.work, f"tool-{name}.err"), "wb") as err:
            subprocess.run(cmd + ["--threads", "2", "--no-progress", path], stdout=out, stderr=err, check=True)
    figures = dict(rows={}, first_difference=None, flagged=0)
    with open(outputs["packs"], "rb") as fp, open(outputs["rebuilt"], "rb") as fr:
        header = fp.readline().rstrip(b"\n").split(b",")
        # Counted from the end: an input name may hold commas, the marks do not.
        flag = header.index(b"tierMayBeD") - len(header)
        fp.seek(0)
        figures["rows"] = dict(packs=0, rebuilt=0)
        for number, (p, r) in enumerate(itertools.zip_longest(fp, fr), 1):
            figures["rows"]["packs"] += p is not None
            figures["rows"]["rebuilt"] += r is not None
            if p != r and figures["first_difference"] is None:
                figures["first_difference"] = (number, p, r)
            if number > 1 and p is not None:
                figures["flagged"] += p.rstrip(b"\n").split(b",")[flag] == b"1"
    with open(os.path.join(ctx.work, "tool-packs.err")) as f:
        figures["stderr"] = f.read()
    for f in outputs.values():
        os.remove(f)
    ctx.timings["tool packs"] = time.monotonic() - t0
    return figures


def records_of(ctx, count):
    """The file of `count` generated stays, written once per run."""
    if count not in ctx.records:
        path = os.path.join(ctx.work, f"records-{count}.txt")
        write_records(path, count, pools=code_pools(ctx.truth))
        ctx.records[count] = path
    return ctx.records[count]


def rebuilt_results_of(ctx, count):
    """The rebuilt library's results of the `count` generated stays, every
    field of each on one line (pack_group), written once per run: what every
    surface with the packs is compared with."""
    if count not in ctx.rebuilt_results:
        records = records_of(ctx, count)
        t0 = time.monotonic()
        path = os.path.join(ctx.work, f"rebuilt-{count}.txt")
        with open(records, "rb") as f, open(path, "wb") as out:
            subprocess.run([ctx.rebuilt_pack_group], stdin=f, stdout=out, check=True)
        ctx.rebuilt_results[count] = path
        ctx.timings["rebuilt library"] = time.monotonic() - t0
    return ctx.rebuilt_results[count]


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def compare_results(path, expected):
    """Compares two files of results in pack_group's lines as they are read.
    Returns the figures: rows of each, rows that differ (a row one of them
    lacks counts), the first few (row number, line, expected line), and
    the rows of `path` that carry KESTRAVA_TIER_MAY_BE_D."""
    figures = dict(rows=0, expected_rows=0, differ=0, first=[], flagged=0)
    with open(path, "rb") as fp, open(expected, "rb") as fe:
        for number, (p, e) in enumerate(itertools.zip_longest(fp, fe), 1):
            figures["rows"] += p is not None
            figures["expected_rows"] += e is not None
            if p is not None:
                figures["flagged"] += int(p.split(b"|")[9]) & 1
            if p != e:
                figures["differ"] += 1
                if len(figures["first"]) < 5:
                    figures["first"].append((number, p, e))
    return figures


def step_compare_packs_with_rebuilt(ctx, count=None):
    """Groups `count` generated stays (default KESTRAVA_PROOF_RECORDS, a
    million) through the C API twice: this build's library with the packs,
    and the library rebuilt from the same import without them; compares
    every field of every result as the outputs are read.  Returns the
    figures: rows, rows that differ (with the first few), rows carrying
    KESTRAVA_TIER_MAY_BE_D with the packs, rows whose tier the packs change
    from what the bundled lists give (tier letters differ), and the origin
    lines of the set."""
    count = count or int(os.environ.get("KESTRAVA_PROOF_RECORDS", "1000000"))
    t0 = time.monotonic()
    path = records_of(ctx, count)
    pack_args = [a for fam in ("icd9", "icd10") for a in ("--pack", ctx.packs[fam])]
    outputs = {}
    for name, cmd in (("packs", [ctx.pack_group] + pack_args), ("bundled", [ctx.pack_group])):
        outputs[name] = os.path.join(ctx.work, f"api-{name}.txt")
        with open(path, "rb") as records, open(outputs[name], "wb") as out:
            subprocess.run(cmd, stdin=records, stdout=out, check=True)
    figures = compare_results(outputs["packs"], rebuilt_results_of(ctx, count))
    figures["lists"] = run([ctx.pack_group, "--lists"] + pack_args).stdout
    figures["changed"] = 0
    with open(outputs["packs"], "rb") as fp, open(outputs["bundled"], "rb") as fb:
        for p, b in itertools.zip_longest(fp, fb):
            if p is None or b is None:
                raise AssertionError("the runs wrote different numbers of results")
            figures["changed"] += p.split(b"|")[1][:1] != b.split(b"|")[1][:1]
    for f in outputs.values():
        os.remove(f)
    ctx.timings["api"] = time.monotonic() - t0
    return figures


def proof_count():
    return int(os.environ.get("KESTRAVA_PROOF_RECORDS", "1000000"))


def step_compare_python_with_rebuilt(ctx, python, pythonpath, count=None):
    """Groups `count` generated stays (default KESTRAVA_PROOF_RECORDS, a
    million) through this build's Python module, kestrava.Grouper with the
    packs (python_pack_results.py, group_file), and compares every field of
    every result with the rebuilt library's.  Returns compare_results'
    figures, the lists the Grouper groups with (rule version, list, origin,
    complete) and the module's warnings."""
    count = count or proof_count()
    path = records_of(ctx, count)
    expected = rebuilt_results_of(ctx, count)
    t0 = time.monotonic()
    out = os.path.join(ctx.work, "python-packs.txt")
    env = dict(os.environ, PYTHONPATH=pythonpath, PYTHONDONTWRITEBYTECODE="1")
    p = run([python, os.path.join(HERE, "python_pack_results.py"), path, out, ctx.packs["icd9"], ctx.packs["icd10"]],
            env=env)
    figures = compare_results(out, expected)
    figures["lists"] = [line.split() for line in p.stdout.splitlines()]
    figures["stderr"] = p.stderr
    os.remove(out)
    ctx.timings["python"] = time.monotonic() - t0
    return figures


def step_compare_postgres_with_rebuilt(ctx, build, count=None):
    """Groups `count` generated stays (default KESTRAVA_PROOF_RECORDS, a
    million) in a throwaway PostgreSQL cluster with the extension of this
    build and kestrava.tier_lists naming the packs (postgres_pack_digest.sh:
    ALTER SYSTEM, the README's \\copy, a parallel plan), and compares the
    MD5 of every field of every result, in record order, with the rebuilt
    library's.  Only when they differ are the server's results fetched and
    compared row by row.  Returns the figures: rows, rows that differ,
    rows marked tier_may_be_d, workers launched, and the lists (from the
    packs and complete, of all)."""
    count = count or proof_count()
    path = records_of(ctx, count)
    expected = rebuilt_results_of(ctx, count)
    t0 = time.monotonic()
    expected_md5 = md5_of(expected)
    diff_out = os.path.join(ctx.work, "postgres-packs.txt")
    p = run(["bash", os.path.join(HERE, "postgres_pack_digest.sh"), build, os.path.join(ctx.work, "postgres"),
             path, expected_md5, diff_out, ctx.packs["icd9"], ctx.packs["icd10"]])
    said = {line.split()[0]: line.split()[1:] for line in p.stdout.splitlines() if line.strip()}
    figures = dict(rows=int(said["rows"][0]), flagged=int(said["flagged"][0]), workers=int(said["workers"][0]),
                   lists=tuple(int(n) for n in said["lists"]), differ=0, first=[])
    with open(expected, "rb") as f:
        figures["expected_rows"] = sum(1 for _ in f)
    if said["md5"][0] != expected_md5:
        compared = compare_results(diff_out, expected)
        figures.update(differ=compared["differ"], first=compared["first"])
        os.remove(diff_out)
    ctx.timings["postgres"] = time.monotonic() - t0
    return figures


# ---------------------------------------------------------------- the test

def bundled_tool_path():
    """The tool built from the bundled lists, as CTest names it."""
    path = os.environ.get("KESTRAVA_BUNDLED_TOOL")
    return path if path and os.access(path, os.X_OK) else None


def python_module():
    """(interpreter, PYTHONPATH) of this build's Python module, as CTest
    names them; None when the build has none."""
    python, path = os.environ.get("KESTRAVA_PROOF_PYTHON"), os.environ.get("KESTRAVA_PROOF_PYTHONPATH")
    return (python, path) if python and path else None


def postgres_build():
    """This build's folder when the PostgreSQL extension can be built from it
    and a server run, as CTest says; else None."""
    return os.environ.get("KESTRAVA_PROOF_POSTGRES_BUILD") or None


class CompleteListBuild(unittest.TestCase):
    """One build for the whole class; each test checks one property of it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kestrava-complete-")
        cls.ctx = Context(cls.tmp.name, bundled_tool_path())
        cls.ctx.pack_group = pack_group_path()
        step_import_and_build(cls.ctx)
        step_check_complete(cls.ctx)

    @classmethod
    def tearDownClass(cls):
        t = cls.ctx.timings
        print(f"\nimport {t.get('import', 0):.1f} s, build {t.get('build', 0):.1f} s, "
              f"check {t.get('check', 0):.1f} s, rebuilt library {t.get('rebuilt library', 0):.1f} s, "
              f"C API {t.get('api', 0):.1f} s, compare {t.get('compare', 0):.1f} s, "
              f"tool with packs {t.get('tool packs', 0):.1f} s, Python {t.get('python', 0):.1f} s, "
              f"PostgreSQL {t.get('postgres', 0):.1f} s",
              file=sys.stderr)
        cls.tmp.cleanup()

    def test_xlsx_and_zip_give_the_same_data(self):
        a, b = self.ctx.data_dirs["xlsx"], self.ctx.data_dirs["zip"]
        self.assertEqual(sorted(os.listdir(a)), sorted(os.listdir(b)))
        for name in os.listdir(a):
            if name == gen.MANIFEST:
                continue
            with open(os.path.join(a, name), "rb") as fa, open(os.path.join(b, name), "rb") as fb:
                self.assertEqual(fa.read(), fb.read(), name)
        lines = {kind: {r["list"]: r for r in read_tsv(os.path.join(d, gen.MANIFEST))}
                 for kind, d in self.ctx.data_dirs.items()}
        self.assertEqual(sorted(lines["xlsx"]), sorted(IMPORTED.values()))
        today = datetime.date.today().isoformat()
        for fam, name in IMPORTED.items():
            for kind in ("xlsx", "zip"):
                line = lines[kind][name]
                path = self.ctx.files[fam][kind]
                self.assertEqual(line["sha256"], sha256_of(path))
                self.assertEqual(line["rows"], str(gen.EXPECTED[name][0]))
                self.assertLessEqual(line["imported"], today)
            self.assertEqual(lines["xlsx"][name]["source"], os.path.basename(self.ctx.files[fam]["xlsx"]))
            self.assertEqual(lines["zip"][name]["source"], os.path.basename(self.ctx.files[fam]["zip"])
                             + ":lists/" + os.path.basename(self.ctx.files[fam]["xlsx"]))

    def test_importer_reports_every_list_of_the_family_complete(self):
        for (fam, kind), out in self.ctx.import_output.items():
            for name in gen.FAMILIES[fam]["lists"]:
                n = gen.EXPECTED[name][0]
                self.assertIn(f"{name:6} {n:5} of {n:5} rows  complete", out, (fam, kind))

    def test_imported_lists_equal_the_synthetic_complete_lists(self):
        _, single, complete = gen.generate(self.ctx.data_dirs["xlsx"])
        for name in gen.EXPECTED:
            self.assertTrue(complete[name], name)
            self.assertEqual(single[name], self.ctx.truth[name], name)

    def test_build_embeds_where_each_list_came_from(self):
        # As the built tool reports it (it links the library, which holds the lists).
        listing = run([self.ctx.tool, "lists"]).stdout
        for fam, name in IMPORTED.items():
            path = self.ctx.files[fam]["xlsx"]
            self.assertIn(f"SHA-256 {sha256_of(path)}\n", listing)
            self.assertIn(f" from {os.path.basename(path)}\n", listing)

    def test_every_rule_version_groups_with_its_complete_list(self):
        probes, results, err = self.ctx.probe_results
        # A complete build warns about nothing: no incomplete list, no tier
        # that may be "D".
        self.assertEqual(err, "")
        self.assertEqual(len(results), len(probes))
        for (_, version, code, want), r in zip(probes, results):
            self.assertEqual((r["result"], r["ruleVersion"]), ("0", version), code)
            self.assertEqual(r["cmgCode"][0], want[1], f"{version} {code}")
            if "tierMayBeD" in r:
                self.assertIn(r["tierMayBeD"], ("0", "false"), f"{version} {code}")
        self.assertEqual({p[1] for p in probes}, {v for v, *_ in gen.RULE_VERSIONS})

    def test_bundled_build_misses_the_made_up_rows(self):
        if not self.ctx.bundled_tool:
            self.skipTest("no bundled build of the tool (KESTRAVA_BUNDLED_TOOL)")
        probes = self.ctx.probe_results[0]
        results, err = self.ctx.bundled_probe_results
        self.assertNotEqual(err, "")  # the warning about incomplete lists
        for (_, version, code, want), r in zip(probes, results):
            self.assertEqual(r["cmgCode"][0], want[0], f"{version} {code}")

    def test_codes_no_complete_list_holds_are_not_flagged(self):
        """Tier "A" from a code that a neighbouring version pairs is exact on
        the bundled lists: no flag, and the complete build agrees."""
        if not self.ctx.bundled_tool:
            self.skipTest("no bundled build of the tool (KESTRAVA_BUNDLED_TOOL)")
        path = os.path.join(self.ctx.work, "absent.txt")
        cases = [(v, code) for v, s, c, *_ in gen.RULE_VERSIONS if c for code in ABSENT_EVERYWHERE]
        with open(path, "w") as f:
            f.writelines(stay(v, code) for v, code in cases)
        bundled, _ = group(self.ctx.bundled_tool, path)
        complete, _ = group(self.ctx.tool, path)
        self.assertEqual(len(bundled), len(cases))
        for (version, code), b, c in zip(cases, bundled, complete):
            self.assertEqual((b["ruleVersion"], b["cmgCode"][0], b["tierMayBeD"]), (version, "A", "0"), code)
            self.assertEqual(c["cmgCode"], b["cmgCode"], f"{version} {code}")

    def test_the_tool_with_the_packs_writes_what_the_rebuilt_tool_writes(self):
        """Over a million generated stays: `kestrava group --tier-lists` of
        this build, with the packs made from the same import, writes the same
        bytes as the tool rebuilt from it; no row carries tierMayBeD and no
        warning is given."""
        if not self.ctx.bundled_tool:
            self.skipTest("no bundled build of the tool (KESTRAVA_BUNDLED_TOOL)")
        f = step_compare_tool_packs_with_rebuilt(self.ctx)
        print(f"\ntool, {f['rows']['packs'] - 1} stays: the output with the packs and the rebuilt tool's are "
              f"{'the same bytes' if f['first_difference'] is None else 'different'}; {f['flagged']} rows carry "
              f"tierMayBeD with the packs", file=sys.stderr)
        self.assertIsNone(f["first_difference"])
        self.assertEqual(f["rows"]["packs"], f["rows"]["rebuilt"])
        self.assertGreaterEqual(f["rows"]["packs"] - 1, int(os.environ.get("KESTRAVA_PROOF_RECORDS", "1000000")))
        self.assertEqual(f["flagged"], 0)
        self.assertEqual(f["stderr"], "")

    def test_the_c_api_with_the_packs_groups_as_the_rebuilt_library(self):
        """Over a million generated stays: every field of every result of
        this build's library with the packs equals the rebuilt library's,
        and no result carries KESTRAVA_TIER_MAY_BE_D."""
        if not self.ctx.pack_group:
            self.skipTest("no pack_group of this build (KESTRAVA_PACK_GROUP)")
        f = step_compare_packs_with_rebuilt(self.ctx)
        print(f"\nC API, {f['rows']} stays: {f['differ']} results differ between this library with the packs and "
              f"the library rebuilt from the same import; {f['flagged']} carry tierMayBeD with the packs; "
              f"the packs change the tier letter of {f['changed']} from the built-in lists", file=sys.stderr)
        self.assert_groups_as_the_rebuilt_library(f)
        # The packs matter: they change many results of the built-in lists.
        self.assertGreater(f["changed"], f["rows"] // 50)
        for fam, name in IMPORTED.items():
            self.assertIn(f"source \"{os.path.basename(self.ctx.files[fam]['zip'])}:lists/"
                          f"{os.path.basename(self.ctx.files[fam]['xlsx'])}\" sha256 "
                          f"{sha256_of(self.ctx.files[fam]['zip'])} imported ", f["lists"])
        self.assertEqual(f["lists"].count(" complete 1 origin 2 "), 10)

    def assert_groups_as_the_rebuilt_library(self, f):
        self.assertEqual(f["first"], [])
        self.assertEqual(f["differ"], 0)
        self.assertEqual(f["flagged"], 0)
        self.assertEqual(f["rows"], f["expected_rows"])
        self.assertGreaterEqual(f["rows"], proof_count())

    def test_python_with_the_packs_groups_as_the_rebuilt_library(self):
        """Over a million generated stays: kestrava.Grouper(tier_lists=the
        packs).group_file of this build's module gives every field of every
        result as the rebuilt library does, marks none tierMayBeD, and
        groups every rule version with a complete list from the packs."""
        module = python_module()
        if not module:
            self.skipTest("no Python module of this build (KESTRAVA_PROOF_PYTHON, KESTRAVA_PROOF_PYTHONPATH)")
        f = step_compare_python_with_rebuilt(self.ctx, *module)
        print(f"\nPython, {f['rows']} stays: {f['differ']} results differ between Grouper(tier_lists=the packs) "
              f"and the library rebuilt from the same import; {f['flagged']} carry tierMayBeD with the packs",
              file=sys.stderr)
        self.assert_groups_as_the_rebuilt_library(f)
        self.assertEqual(f["stderr"], "")
        self.assertEqual({(origin, complete) for _, _, origin, complete in f["lists"]}, {("pack", "1")})
        self.assertEqual(len(f["lists"]), len(gen.RULE_VERSIONS))

    def test_postgres_with_the_packs_groups_as_the_rebuilt_library(self):
        """Over a million generated stays, loaded with the README's \\copy
        and grouped by a parallel plan with kestrava.tier_lists naming the
        packs: every field of every result as the rebuilt library gives it,
        none marked tier_may_be_d, every list complete from the packs."""
        build = postgres_build()
        if not build:
            self.skipTest("no PostgreSQL server and PGXS for this build (KESTRAVA_PROOF_POSTGRES_BUILD)")
        f = step_compare_postgres_with_rebuilt(self.ctx, build)
        print(f"\nPostgreSQL, {f['rows']} stays: {f['differ']} results differ between kestrava_group with "
              f"kestrava.tier_lists naming the packs and the library rebuilt from the same import; {f['flagged']} "
              f"carry tier_may_be_d with the packs; {f['workers']} parallel workers grouped", file=sys.stderr)
        self.assert_groups_as_the_rebuilt_library(f)
        self.assertEqual(f["lists"], (len(gen.RULE_VERSIONS), len(gen.RULE_VERSIONS)))
        self.assertGreater(f["workers"], 0)

    def test_only_flagged_results_differ_and_only_from_tier_a_to_d(self):
        """Over a million generated stays: every result that the complete
        lists change is one the bundled build flagged, and changes only from
        tier "A" to "D"; the complete build flags nothing."""
        if not self.ctx.bundled_tool:
            self.skipTest("no bundled build of the tool (KESTRAVA_BUNDLED_TOOL)")
        f = step_compare_with_bundled(self.ctx)
        print(f"\n{f['rows']} stays: {f['differ']} differ between the bundled and the complete lists, "
              f"{f['flagged']} flagged on the bundled build, {f['differ_unflagged']} differ unflagged; "
              f"{100.0 * f['differ'] / max(f['flagged'], 1):.1f}% of the flagged results changed", file=sys.stderr)
        self.assertEqual(f["wrong"], [])
        self.assertEqual(f["differ_unflagged"], 0)
        self.assertEqual(f["complete_flagged"], 0)
        self.assertEqual(f["complete_stderr"], "")
        # The generator draws missing codes often enough to change results.
        self.assertGreater(f["differ"], f["rows"] // 50)


def main():
    p = argparse.ArgumentParser(description="Import synthetic complete lists, build the tool against "
                                            "them, and check it; the work directory is kept.")
    p.add_argument("--keep", required=True, help="work directory (created; the build stays there)")
    p.add_argument("--bundled-tool", default=bundled_tool_path(),
                   help="the tool built from the bundled lists (build/cli/kestrava)")
    p.add_argument("--pack-group", default=pack_group_path(),
                   help="tests/packs/pack_group of the bundled build (build/tests/packs/pack_group)")
    p.add_argument("--python", default=(python_module() or (None,))[0],
                   help="the Python this build's module is for (with --pythonpath)")
    p.add_argument("--pythonpath", default=(python_module() or (None, None))[1],
                   help="the folder that holds this build's kestrava package (build/python/pkg)")
    p.add_argument("--postgres-build", default=postgres_build(),
                   help="the build whose library the PostgreSQL extension links (build)")
    p.add_argument("--records", type=int, default=1000000, help="stays for the comparison")
    args = p.parse_args()
    os.makedirs(args.keep, exist_ok=True)
    ctx = Context(os.path.abspath(args.keep), args.bundled_tool and os.path.abspath(args.bundled_tool))
    step_import_and_build(ctx)
    for (fam, kind), out in sorted(ctx.import_output.items()):
        print(f"--- import of {os.path.basename(ctx.files[fam][kind])}\n{out}", end="")
    step_check_complete(ctx)
    ctx.pack_group = args.pack_group
    if ctx.pack_group:
        f = step_compare_packs_with_rebuilt(ctx, args.records)
        print(f"C API: {f['rows']} stays, {f['differ']} differ between the packs and the rebuilt library, "
              f"{f['flagged']} carry tierMayBeD with the packs, {f['changed']} tier letters changed by the packs")
    if ctx.bundled_tool:
        f = step_compare_with_bundled(ctx, args.records)
        print(f"{f['rows']} stays: {f['differ']} differ, {f['flagged']} flagged on the bundled build, "
              f"{f['differ_unflagged']} differ unflagged, {len(f['wrong'])} differ otherwise than A to D")
        f = step_compare_tool_packs_with_rebuilt(ctx, args.records)
        print(f"tool: {f['rows']['packs'] - 1} stays, first difference between --tier-lists and the rebuilt tool: "
              f"{f['first_difference']}, {f['flagged']} carry tierMayBeD with the packs")
    if args.python and args.pythonpath:
        f = step_compare_python_with_rebuilt(ctx, args.python, os.path.abspath(args.pythonpath), args.records)
        print(f"Python: {f['rows']} stays, {f['differ']} differ between Grouper(tier_lists=the packs) and the "
              f"rebuilt library, {f['flagged']} carry tierMayBeD with the packs")
    if args.postgres_build:
        f = step_compare_postgres_with_rebuilt(ctx, os.path.abspath(args.postgres_build), args.records)
        print(f"PostgreSQL: {f['rows']} stays, {f['differ']} differ between kestrava.tier_lists = the packs and "
              f"the rebuilt library, {f['flagged']} carry tier_may_be_d with the packs, {f['workers']} workers")
    print(f"tool built with the complete lists: {ctx.tool}")
    print(", ".join(f"{k} {v:.1f} s" for k, v in ctx.timings.items()))


if __name__ == "__main__":
    main()
