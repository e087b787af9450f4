"""Tier-list packs: written by tools/import_tier_list.py --pack from a
synthetic complete list as the payer publishes it, equal row by row to the
lists the build derives from the same import, deterministic, and written
only when complete.  The library's loader, the one reader of a pack, checks
every refusal (tests/packs).  Runs under /usr/bin/python3 (python3-openpyxl).
Every list here is made up; no pack is committed."""
import hashlib
import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_complete_list_build import write_payer_xlsx, write_payer_zip  # noqa: E402
from test_generator_importer import DataDir, gen, importer  # noqa: E402

IMPORTED = {"icd9": "260", "icd10": "401s1"}
EPOCH = "1700000000"  # 2023-11-14


def snapshot(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            out[name] = f.read()
    return out


def lists_of(data):
    """(family, {list: rows}, provenance) of a pack as written, read plainly:
    the rows as they stand, for comparison (the library checks packs)."""
    lines = data.decode("utf-8").split("\n")
    keys = dict(line.split(" ", 1) for line in lines[1:6])
    lists, name = {}, None
    for line in lines[6:-2]:
        if line.startswith("list "):
            name = line.split(" ")[1]
            lists[name] = []
        else:
            tier, code, ric = line.split("\t")
            lists[name].append(dict(tier=tier, code=code, ric=ric[1:-1]))
    return keys["family"], lists, dict(source=keys["source"], sha256=keys["source-sha256"],
                                       imported=keys["imported"], list=keys["imported-list"])


class Packs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        complete = DataDir(complete=True)
        try:
            _, cls.truth, _ = complete.generate()
        finally:
            complete.cleanup()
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
                family, lists, origin = lists_of(self.pack_bytes(fam))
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


if __name__ == "__main__":
    unittest.main()
