"""Synthetic fixed-width records for the extension's tests, written twice:
as lines the kestrava tool reads and as a COPY file a table loads, so that
the database and the tool group the same bytes.

    make_records.py COUNT OUT_DIR [SEED]
      OUT_DIR/records.txt          one record per line
      OUT_DIR/records.copy         line number, record (COPY text format)
      OUT_DIR/records_latin1.txt   5000 records with bytes above 127 in
                                   items, one byte a character, as in a
                                   Latin-1 file

No real patient: dates, impairment groups, scoring items and comorbidity
codes are drawn at random from the layout and the bundled tables, for both
scoring schemes and every rule version.  On top of the plausible records
come damaged ones: cut at any length (empty included), bytes overwritten
with anything but a line break or NUL (tabs, backslashes, multi-byte UTF-8
characters, which item widths can cut in two), and lines longer than a
record.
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

RECORD_POSITIONS = 2784
LATIN1_RECORDS = 5000
ODD_TEXT = ["\t", "\\", "é", "ß", "€", "字", "😀", "^", "%", "'", '"', ",", "<", "&", "\x7f", "\x01"]


def items_by_name():
    return {it.name: it for it in structure.items()}


def code_pools():
    text = " ".join(open(f, encoding="utf-8").read()
                    for f in glob.glob(os.path.join(TABLES, "data", "comorbidity", "*.tsv")))
    icd10 = sorted(set(re.findall(r"\b[A-Z][0-9][0-9A-Z]\.[0-9A-Z^]{4}\b", text)))
    icd9 = sorted(set(re.findall(r"\b[0-9VE]\d\d\d?\.\d{0,2}\b", text)))
    return icd10, icd9


def impairment_groups():
    rows = [line.split("\t")[0] for line in open(os.path.join(TABLES, "data", "impairment_groups.tsv"))
            if line[:1].isdigit()]
    return rows + ["99.9", "", "01"]


def windows():
    return [(v.low, v.high, v.scheme) for v in structure.rule_versions()]


def main():
    count, out = int(sys.argv[1]), sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    rnd = random.Random(seed)
    items = items_by_name()
    icd10, icd9 = code_pools()
    groups = impairment_groups()
    wins = windows()
    function_items = {
        "item39": [n for n in items if n.startswith("R39")],
        "section_gg": [n for n in items if n.startswith("GG")],
    }
    comorbidity = [n for n in items if n.startswith("R24")]

    def date_in(low, high):
        high = min(high, 20301231)
        y = rnd.randint(low // 10000, high // 10000)
        d = "%04d%02d%02d" % (y, rnd.randint(1, 12), rnd.randint(1, 28))
        return d if low <= int(d) <= high else str(low)

    def plausible():
        r = [" "] * RECORD_POSITIONS

        def put(name, value):
            it = items[name]
            r[it.position - 1:it.position - 1 + len(value)] = value

        low, high, scheme = rnd.choice(wins)
        discharge = date_in(low, high) if rnd.random() > 0.03 else rnd.choice(["20100630", "20200350", "2020"])
        put("ASMT_SYS_CD", rnd.choice(["IRF-PAI"] * 20 + ["IRF PAI", " IRF-PAI", "irf-pai", ""]))
        put("TRANS_TYPE_CD", rnd.choice("1111112 3"))
        put("R6", "%04d%02d%02d" % (rnd.randint(1875, 2020), rnd.randint(1, 12), rnd.randint(1, 28))
            if rnd.random() > 0.05 else rnd.choice(["1950    ", "        ", "19501 15", discharge[:4] + "    "]))
        put("R12", discharge[:4] + "0101" if rnd.random() > 0.1 else discharge)
        put("R40", discharge)
        put("R21A", "  " + rnd.choice(groups))
        for name in function_items[scheme]:
            put(name, "%02d" % rnd.choice([0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 88]))
        if scheme == "section_gg":
            put("H0350", str(rnd.randint(0, 9)))
            put("H0400", str(rnd.randint(0, 9)))
        pool = icd10 if int(discharge[:8] or 0) >= 20151001 else icd9
        names = comorbidity[:]
        rnd.shuffle(names)
        for name in names[:rnd.randint(0, 14)]:
            put(name, rnd.choice(pool) if rnd.random() > 0.3 else rnd.choice(["Q99.9XYZ", "^^^^^^^^", "V44.0"]))
        return "".join(r)

    def damaged(line):
        kind = rnd.random()
        if kind < 0.4:
            return line[:rnd.randint(0, 1700)]
        if kind < 0.8:
            chars = list(line)
            for _ in range(rnd.randint(1, 40)):
                at = rnd.randrange(0, 1616)
                chars[at:at + 1] = rnd.choice(ODD_TEXT + [chr(rnd.randint(32, 126))])
            return "".join(chars)
        return line + "".join(rnd.choice("ABC xyz 0123") for _ in range(rnd.randint(1, 900)))

    with open(os.path.join(out, "records.txt"), "w", encoding="utf-8", newline="\n") as raw, \
            open(os.path.join(out, "records.copy"), "w", encoding="utf-8", newline="\n") as copy:
        for n in range(1, count + 1):
            line = plausible()
            if rnd.random() < 0.25:
                line = damaged(line)
            elif rnd.random() < 0.5:
                line = line.rstrip(" ")
            assert "\n" not in line and "\r" not in line and "\0" not in line
            raw.write(line + "\n")
            escaped = line.replace("\\", "\\\\").replace("\t", "\\t")
            copy.write("%d\t%s\n" % (n, escaped))

    # Bytes above 127 in items ("é" is 0xE9), one byte each as in a Latin-1
    # file.  Converted to UTF-8 text each would become two bytes, and every
    # later item would be read one position off.
    rnd.seed(seed + 1)  # a series of its own: records.txt stays as it was
    with open(os.path.join(out, "records_latin1.txt"), "wb") as latin1:
        for _ in range(LATIN1_RECORDS):
            line = bytearray(plausible().encode("ascii"))
            if rnd.random() < 0.8:
                for _ in range(rnd.randint(1, 8)):
                    line[rnd.randrange(0, 1615)] = rnd.randint(0x80, 0xFF)
            if rnd.random() < 0.5:
                line = line.rstrip(b" ")
            latin1.write(bytes(line) + b"\n")


if __name__ == "__main__":
    main()
