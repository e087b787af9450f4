"""Records for the tier-list pack case (sql/packs.sql): the generated
records of make_records.py (records.txt), every other one given a
comorbidity code that only the packs list, tier "D" there and on no
bundled row, so that grouping with the packs changes their tier.

    pack_records.py RECORDS_TXT PACK... OUT_DIR
      OUT_DIR/pack_records.txt    one record per line
      OUT_DIR/pack_records.copy   line number, record (COPY text format)
"""
import glob
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(HERE, "..", "..", "tables")
sys.path.insert(0, TABLES)
import structure  # noqa: E402

source, packs, out = sys.argv[1], sys.argv[2:-1], sys.argv[-1]
listed = set()
for path in glob.glob(os.path.join(TABLES, "data", "comorbidity", "**", "*.tsv"), recursive=True):
    listed |= set(re.findall(r"\S+", open(path, encoding="latin-1").read()))
only_in_packs = sorted({code for p in packs for code in re.findall(r"^D\t(\S+)\t", open(p).read(), re.M)} - listed)
assert only_in_packs, "the packs list no code the bundled lists lack"
comorbid = [it for it in structure.items() if it.name.startswith("R24")]
rnd = random.Random(401)
lines = []
with open(source, "rb") as f:
    for n, line in enumerate(f.read().split(b"\n")[:-1]):
        record = bytearray(line.ljust(1615))
        if n % 2 == 0:
            item = rnd.choice(comorbid)
            record[item.position - 1:item.position - 1 + 8] = rnd.choice(only_in_packs).encode().ljust(8)
        try:
            lines.append(bytes(record.decode("utf-8").encode()))
        except UnicodeDecodeError:  # the code cut a character of the record in two
            lines.append(line)
with open(os.path.join(out, "pack_records.txt"), "wb") as f:
    f.write(b"".join(r + b"\n" for r in lines))
with open(os.path.join(out, "pack_records.copy"), "wb") as f:
    for n, r in enumerate(lines, 1):
        f.write(b"%d\t" % n + r.replace(b"\\", b"\\\\").replace(b"\t", b"\\t") + b"\n")
