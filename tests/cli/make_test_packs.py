"""Synthetic tier-list packs for the tool's tests, made as a user makes them.

For each code family a synthetic complete list (the bundled rows plus
made-up tier-D codes in the payer's counts; test_generator_importer's
generator) is written as the payer publishes it (an .xlsx workbook inside a
.zip), and tools/import_tier_list.py --pack turns it into a pack.  Beside the
packs, probes.txt holds one stay per rule version whose only comorbidity is a
made-up tier-D code: tier "D" with the packs, tier "A" (tierMayBeD) without.

    /usr/bin/python3 tests/cli/make_test_packs.py DIR

writes DIR/icd9.pack, DIR/icd10.pack and DIR/probes.txt (and the workbooks
and archives the packs come from).  Runs under /usr/bin/python3
(python3-openpyxl).  Nothing here comes from the payer."""
import hashlib
import io
import os
import sys
from contextlib import redirect_stderr, redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "comorbidity"))
from test_complete_list_build import (IMPORTED, probe_records, synthetic_complete_lists,  # noqa: E402
                                      write_payer_xlsx, write_payer_zip)
from test_generator_importer import importer  # noqa: E402

# The import date every pack made here records: 2023-11-14.
EPOCH = "1700000000"
IMPORTED_ON = "2023-11-14"


def make_packs(directory, truth=None):
    """Writes the packs of both families into directory.  Returns
    {family: {"pack": path, "source": as the pack records it, "sha256": of
    the archive, "list": the list imported}} and the synthetic lists."""
    truth = truth or synthetic_complete_lists()
    made = {}
    saved = os.environ.get("SOURCE_DATE_EPOCH")
    os.environ["SOURCE_DATE_EPOCH"] = EPOCH
    try:
        for fam, name in IMPORTED.items():
            xlsx = os.path.join(directory, f"IRF_tiers_{name}.xlsx")
            write_payer_xlsx(xlsx, name, truth[name])
            archive = os.path.join(directory, f"IRF_tiers_{name}.zip")
            write_payer_zip(archive, xlsx)
            pack = os.path.join(directory, f"{fam}.pack")
            out, err = io.StringIO(), io.StringIO()
            with redirect_stdout(out), redirect_stderr(err):
                status = importer.main(["--version", name, "--pack", pack, archive])
            if status != 0:
                raise RuntimeError(f"the importer refused {archive}: {err.getvalue()}")
            with open(archive, "rb") as f:
                sha = hashlib.sha256(f.read()).hexdigest()
            made[fam] = dict(pack=pack, source=f"{os.path.basename(archive)}:lists/{os.path.basename(xlsx)}",
                             sha256=sha, list=name)
    finally:
        if saved is None:
            del os.environ["SOURCE_DATE_EPOCH"]
        else:
            os.environ["SOURCE_DATE_EPOCH"] = saved
    return made, truth


def write_probes(path, truth):
    """The probe stays, one per line; returns [(version, code, (tier without
    the packs, tier with them))] in line order."""
    probes = [p for p in probe_records(truth) if p[3] == ("A", "D")]
    with open(path, "w", encoding="ascii") as f:
        f.writelines(p[0] for p in probes)
    return [p[1:] for p in probes]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    _, truth = make_packs(directory)
    write_probes(os.path.join(directory, "probes.txt"), truth)


if __name__ == "__main__":
    main()
