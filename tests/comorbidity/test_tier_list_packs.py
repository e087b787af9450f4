"""Tier-list packs: written by tools/import_tier_list.py --pack from a
synthetic complete list as the payer publishes it, equal row by row to the
lists the build derives from the same import, and refused by the reference
reader (tools/tier_list_pack.py) when damaged or inconsistent with the
library.  Runs under /usr/bin/python3 (python3-openpyxl).  Every list here is
made up; no pack is committed."""
import hashlib
import io
import os
import re
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_complete_list_build import write_payer_xlsx, write_payer_zip  # noqa: E402
from test_generator_importer import DATA, DataDir, gen, importer  # noqa: E402
import tier_list_pack as packs  # noqa: E402

IMPORTED = {"icd9": "260", "icd10": "401s1"}
EPOCH = "1700000000"  # 2023-11-14


def snapshot(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            out[name] = f.read()
    return out


def resign(data):
    """The pack with its checksum line made right again, so that a reader
    reaches the check that the damage is meant for."""
    body = data[:data.rindex(b"checksum ")]
    return body + b"checksum " + hashlib.sha256(body).hexdigest().encode() + b"\n"


class Packs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        complete = DataDir(complete=True)
        try:
            _, cls.truth, _ = complete.generate()
        finally:
            complete.cleanup()
        cls.library = gen.derive(DATA)
        cls.files, cls.packs, cls.out = {}, {}, {}
        os.environ["SOURCE_DATE_EPOCH"] = EPOCH
        try:
            for fam, name in IMPORTED.items():
                xlsx = cls.path(f"IRF_tiers_{name}.xlsx")
                write_payer_xlsx(xlsx, name, cls.truth[name])
                archive = cls.path(f"IRF_tiers_{name}.zip")
                write_payer_zip(archive, xlsx)
                cls.files[fam] = archive
                cls.packs[fam] = cls.path(f"{fam}.pack")
                cls.out[fam] = cls.run_importer(archive, "--version", name, "--pack", cls.packs[fam])
        finally:
            del os.environ["SOURCE_DATE_EPOCH"]

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.scratch.name, name)

    @staticmethod
    def run_importer(*args):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            code = importer.main(list(args))
        return code, out.getvalue(), err.getvalue()

    def pack_bytes(self, fam):
        with open(self.packs[fam], "rb") as f:
            return f.read()

    def test_pack_holds_the_lists_the_build_derives_from_the_same_import(self):
        for fam, name in IMPORTED.items():
            with self.subTest(family=fam):
                code, out, err = self.out[fam]
                self.assertEqual(code, 0, err)
                target = DataDir()
                try:
                    code, _, err = self.run_importer(self.files[fam], "--version", name, "--data-dir", target.dir)
                    self.assertEqual(code, 0, err)
                    built = gen.derive(target.dir).single
                finally:
                    target.cleanup()
                family, lists, origin = packs.read_pack(self.pack_bytes(fam), self.library, self.packs[fam])
                self.assertEqual(family, fam)
                self.assertEqual(list(lists), gen.FAMILIES[fam]["lists"])
                for n, rows in lists.items():
                    self.assertEqual(len(rows), len(built[n]), n)
                    for k, (a, b) in enumerate(zip(rows, built[n]), 1):
                        self.assertEqual(a, b, f"{n} row {k}")
                    self.assertEqual(rows, self.truth[n], n)
                with open(self.files[fam], "rb") as f:
                    sha = hashlib.sha256(f.read()).hexdigest()
                self.assertEqual(origin, dict(source=f"IRF_tiers_{name}.zip:lists/IRF_tiers_{name}.xlsx",
                                              sha256=sha, imported="2023-11-14", list=name))
                self.assertIn(f"wrote the tier-list pack {self.packs[fam]}", out)

    def test_pack_text_is_plain_deterministic_and_signed(self):
        data = self.pack_bytes("icd10")
        self.assertNotIn(b"\r", data)
        lines = data.decode("utf-8").split("\n")
        self.assertEqual(lines[0], "kestrava-tier-list-pack 1")
        self.assertEqual(lines[-1], "")
        self.assertEqual([x for x in lines if x.startswith("list ")],
                         [f"list {n} {gen.EXPECTED[n][0]}" for n in gen.FAMILIES["icd10"]["lists"]])
        self.assertTrue(lines[-2].startswith("checksum "))
        body = data[:data.rindex(b"checksum ")]
        self.assertEqual(lines[-2], "checksum " + hashlib.sha256(body).hexdigest())
        self.assertIn('\tI60.00^^\t"01, 02, 03 "\n', data.decode())  # a stored trailing blank kept
        # The same file and date give the same bytes.
        again = self.path("again.pack")
        os.environ["SOURCE_DATE_EPOCH"] = EPOCH
        try:
            code, _, err = self.run_importer(self.files["icd10"], "--version", "4.01", "--pack", again)
        finally:
            del os.environ["SOURCE_DATE_EPOCH"]
        self.assertEqual(code, 0, err)
        with open(again, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_making_a_pack_touches_nothing_else(self):
        target = DataDir()
        try:
            before = snapshot(target.dir)
            out = self.path("only.pack")
            code, _, err = self.run_importer(self.files["icd9"], "--version", "2.60", "--data-dir", target.dir,
                                             "--pack", out)
            self.assertEqual(code, 0, err)
            self.assertEqual(snapshot(target.dir), before)
            self.assertEqual(sorted(os.listdir(self.scratch.name)).count("only.pack"), 1)
            self.assertFalse([n for n in os.listdir(self.scratch.name) if n.endswith(".tmp")])
        finally:
            target.cleanup()

    def test_an_incomplete_list_makes_no_pack(self):
        rows = [r for r in self.truth["401s1"] if r["code"] != "Y00.00^^"]
        xlsx = self.path("short.xlsx")
        write_payer_xlsx(xlsx, "401s1", rows)
        out = self.path("short.pack")
        code, _, err = self.run_importer(xlsx, "--version", "4.01", "--pack", out)
        self.assertEqual(code, 1)
        self.assertIn("401s1: 1167 rows where the payer's list has 1168", err)
        self.assertFalse(os.path.exists(out))
        code, _, err = self.run_importer(xlsx, "--version", "4.01", "--pack", xlsx)
        self.assertIn("the pack would replace the list file it is made from", err)

    def refused(self, data, line, *fragments):
        with self.assertRaises(packs.PackError) as cm:
            packs.read_pack(data, self.library, "x.pack")
        self.assertEqual(cm.exception.line, line, str(cm.exception))
        for fragment in fragments:
            self.assertIn(fragment, str(cm.exception))

    def test_damaged_and_inconsistent_packs_are_refused(self):
        good = self.pack_bytes("icd10")
        text = good.decode("utf-8")
        lines = text.split("\n")
        at = {x: k for k, x in enumerate(lines, 1)}
        first_d = next(k for k, x in enumerate(lines, 1) if x.startswith("D\tY"))  # a made-up row of 281s1
        b96 = next(k for k, x in enumerate(lines, 1) if x.startswith("C\tB96.5^^^"))
        end = len(lines) - 1  # the checksum line

        def edit(k, new):
            out = list(lines)
            out[k - 1] = new
            return "\n".join(out).encode("utf-8")

        flipped = bytearray(good)
        flipped[len(good) // 2] ^= 0x01
        made_up_blank = next(k for k, x in enumerate(lines, 1) if re.match(r'D\tY\d\d\.\d\d\^\^\t" "', x))
        self.assertLess(made_up_blank, at["list 290s1 1156"])
        cases = [
            ("flipped byte", bytes(flipped), end, "checksum mismatch: the pack is damaged"),
            ("cut short", good[:len(good) // 2], None, "does not end with a line end: the pack is truncated"),
            ("cut at a line", "\n".join(lines[:first_d]).encode() + b"\n", first_d,
             "the last line is not the checksum line"),
            ("no checksum", resign(good)[:-(len(lines[-2]) + 1)], end - 1, "the last line is not the checksum line"),
            ("bad checksum", good.replace(lines[-2].encode(), b"checksum " + b"0" * 63 + b"X"), end,
             "64 lower-case hexadecimal digits"),
            ("other version", resign(good.replace(b"kestrava-tier-list-pack 1", b"kestrava-tier-list-pack 2", 1)),
             1, "format version 2; this library reads version 1"),
            ("not a pack", b"tier\tcode\tric\n", 1, "not a tier-list pack"),
            ("CRLF", resign(good.replace(b"\n", b"\r\n")), 1, "carriage return"),
            ("dropped row", resign(edit(first_d, "").replace(b"\n\n", b"\n", 1)), 7 + 1002,
             "not a row"),
            ("dropped row, count adjusted",
             resign(edit(first_d, "").replace(b"\n\n", b"\n", 1).replace(b"list 281s1 1002", b"list 281s1 1001")),
             7, "list 281s1 has 1001 rows; the payer's list has 1002"),
            ("changed tier", resign(edit(b96, lines[b96 - 1].replace("C", "D", 1))), b96 + 1,
             "list 281s1: tier C row 'I69.091^' follows tier D"),
            ("bundled row with another exclusion list, counts kept",
             resign(edit(8, 'B\tJ38.01^^\t" "').replace(lines[made_up_blank - 1].encode(),
                                                         lines[made_up_blank - 1].replace('" "', '"15"').encode())),
             8, "list 281s1: code 'J38.01^^' has tier B and exclusion list ' '; the bundled row has tier B and "
                "exclusion list '15'"),
            ("another family", resign(good.replace(b"family icd10", b"family icd11", 1)), 2, "family 'icd11'"),
            ("source with a control character", resign(good.replace(b"source IRF", b"source \x01IRF", 1)), 3,
             "control characters"),
            ("impossible date", resign(good.replace(b"imported 2023-11-14", b"imported 2023-02-30", 1)), 5,
             "is not a date"),
            ("lists out of order", resign(good.replace(b"list 281s1 1002", b"list 290s1 1002", 1)), 7,
             'expected "list 281s1 ROWS"'),
            ("row in another form", resign(edit(first_d, lines[first_d - 1].replace("^^", "  "))), first_d,
             "is not an ICD-10-CM code"),
            ("long line", resign(edit(3, "source " + "x" * 300)), 3, "longer than 300 bytes"),
            ("trailing bytes", good + b"list 500s1 1\n", end + 1, "the last line is not the checksum line"),
        ]
        for label, data, line, *fragments in cases:
            with self.subTest(label):
                self.refused(data, line, *fragments)
        packs.read_pack(good, self.library)  # the undamaged pack loads

    def test_inconsistent_rows_name_their_line_and_rule(self):
        good = self.pack_bytes("icd10")
        lines = good.decode().split("\n")
        k300 = lines.index("list 300s1 1157") + 1
        # A made-up row of 300s1 without exclusion turned into "K56.60^^": a
        # code that 290c pairs, so no single-code list of the chain has it.
        made_up = next(k for k in range(k300 + 1, len(lines)) if re.match(r'D\tY..\...\^\^\t" "', lines[k - 1]))
        swapped = list(lines)
        del swapped[made_up - 1]
        first_d = next(k for k in range(k300 + 1, len(lines)) if lines[k - 1].startswith("D\t"))
        place = next(k for k in range(first_d, made_up) if lines[k - 1][2:10] > "K56.60^^")
        swapped.insert(place - 1, 'D\tK56.60^^\t" "')
        self.refused(resign("\n".join(swapped).encode()), place,
                     "list 300s1: code 'K56.60^^' is on no row of 300s1")
        # B96.5 (bundled tier C) and a made-up tier-D row trade tiers: the
        # counts hold, the bundled row does not.
        b96 = lines.index('C\tB96.5^^^\t" "', k300) + 1
        rows = [dict(zip(("tier", "code", "ric"), x.split("\t"))) for x in lines[k300:k300 + 1157]]
        for r in rows:
            r["ric"] = r["ric"][1:-1]
            if r["code"] == "B96.5^^^":
                r["tier"] = "D"
            elif r["code"] == lines[made_up - 1][2:10]:
                r["tier"] = "C"
        rows.sort(key=gen.sort_key)
        swapped = lines[:k300] + [f"{r['tier']}\t{r['code']}\t\"{r['ric']}\"" for r in rows] + lines[k300 + 1157:]
        at = next(k for k, r in enumerate(rows, 1) if r["code"] == "B96.5^^^")
        self.assertNotEqual(b96, k300 + at)
        self.refused(resign("\n".join(swapped).encode()), k300 + at,
                     "list 300s1: code 'B96.5^^^' has tier D", "the bundled row has tier C")


if __name__ == "__main__":
    unittest.main()
