#!/usr/bin/env python3
"""Writes OUT_DIR/icd9.pack and OUT_DIR/icd10.pack: tier-list packs made by
tools/import_tier_list.py --pack from synthetic complete lists (the bundled
rows plus made-up tier-D codes in the payer's counts, as the comorbidity
tests make them), written as the payer's CSV export of lists 260 and 401s1.
Nothing here comes from the payer.  The import date is fixed
(SOURCE_DATE_EPOCH), so the packs are the same bytes on every run.

usage: make_packs.py OUT_DIR"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "comorbidity"))
from test_generator_importer import DataDir, payer_csv  # noqa: E402

IMPORTED = {"icd9": "260", "icd10": "401s1"}
EPOCH = "1700000000"  # 2023-11-14


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    data = DataDir(complete=True)
    try:
        _, lists, complete = data.generate()
    finally:
        data.cleanup()
    assert all(complete.values())
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
    for fam, name in IMPORTED.items():
        source = os.path.join(out, f"IRF_comorbidity_tiers_{name}.csv")
        with open(source, "w", encoding="utf-8") as f:
            f.write(payer_csv(lists[name], fam == "icd10"))
        pack = os.path.join(out, f"{fam}.pack")
        subprocess.run([sys.executable, os.path.join(TOP, "tools", "import_tier_list.py"), "--version", name,
                        "--pack", pack, source], check=True, env=env, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
