"""The import tool on the files a payer publishes (workbooks, zip archives,
text exports with title lines) and the manifest of imported lists that the
build embeds.  Runs under /usr/bin/python3 (python3-openpyxl).  Every list
here is synthetic."""
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from contextlib import redirect_stderr, redirect_stdout

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_generator_importer import TOP, DataDir, gen, importer, snapshot  # noqa: E402
from tablegen import TableError, read_tsv  # noqa: E402

TIER_WORDS = {"B": "Tier 1", "C": "Tier 2", "D": "Tier 3"}


def payer_rows(rows):
    """Rows as a workbook has them: undotted codes, "Tier N", a number for a
    single excluded RIC, "RIC 03, 05" for several."""
    out = []
    for k, r in enumerate(rows):
        rics = [int(x) for x in r["ric"].replace(" ", "").split(",") if x]
        ric = None if not rics else rics[0] if len(rics) == 1 else "RIC " + ", ".join(map(str, rics))
        out.append([r["code"].rstrip("^").replace(".", ""), f"label {k}", TIER_WORDS[r["tier"]], ric])
    return out


def write_xlsx(path, sheets):
    """sheets: {sheet name: rows of cells}."""
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for name, rows in sheets.items():
        ws = wb.create_sheet(name)
        for row in rows:
            ws.append(row)
    wb.save(path)


TITLES = [["Comorbidity tier list (synthetic)"], ["Made by the tests", None, "not a header"], []]
HEADER = ["Diagnosis Code", "Code Description", "Tier", "RIC Exclusions"]


class ImportCase(unittest.TestCase):
    def setUp(self):
        self.complete = DataDir(complete=True)
        _, self.truth, _ = self.complete.generate()
        self.target = DataDir()
        self.scratch = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.complete.cleanup()
        self.target.cleanup()
        self.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.scratch.name, name)

    def run_import(self, path, version, *options):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            code = importer.main([path, "--version", version, "--data-dir", self.target.dir, *options])
        return code, out.getvalue(), err.getvalue()

    def assert_imported(self, path, version, *options):
        code, out, err = self.run_import(path, version, *options)
        self.assertEqual(code, 0, err)
        name = importer.list_of_version(version)
        _, single, complete = self.target.generate()
        for n in gen.FAMILIES[gen.family_of(name)]["lists"]:
            self.assertTrue(complete[n], n)
            self.assertEqual(single[n], self.truth[n], n)
        return out

    def assert_refused(self, path, version, *fragments, options=()):
        before = snapshot(self.target.dir)
        code, _, err = self.run_import(path, version, *options)
        self.assertEqual(code, 1, err)
        for fragment in fragments:
            self.assertIn(fragment, err)
        self.assertEqual(err.count("\n"), 2, err)  # the error, and "nothing written"
        self.assertIn("nothing written", err)
        self.assertEqual(before, snapshot(self.target.dir))
        return err

    def manifest(self):
        return {r["list"]: r for r in read_tsv(os.path.join(self.target.dir, gen.MANIFEST))}


class Workbooks(ImportCase):
    def test_list_sheet_is_found_below_title_rows(self):
        path = self.path("IRF tiers FY2021.xlsx")
        write_xlsx(path, {"Read me": [["About this list"], ["Code", "is a column"]],
                          "Tiers": TITLES + [HEADER] + payer_rows(self.truth["401s1"])})
        out = self.assert_imported(path, "4.01")
        self.assertIn("from " + path + " sheet 'Tiers'", out)
        n = gen.EXPECTED["401s1"][0]
        self.assertIn(f"401s1  {n:5} of {n:5} rows  complete", out)

    def test_icd9_workbook_with_numeric_tiers(self):
        rows = payer_rows(self.truth["240"])
        for r in rows:
            r[2] = float(r[2][-1])  # 3.0, as a spreadsheet number
        path = self.path("tiers.xlsx")
        write_xlsx(path, {"Sheet1": [["ICD-9-CM comorbidity tiers"], HEADER] + rows})
        self.assert_imported(path, "2.40")

    def test_several_list_sheets_need_sheet(self):
        rows = [HEADER] + payer_rows(self.truth["401s1"])
        path = self.path("two.xlsx")
        write_xlsx(path, {"FY2020": rows, "FY2021": rows})
        self.assert_refused(path, "4.01", "two.xlsx: several sheets hold a list ('FY2020', 'FY2021')",
                            "--sheet")
        self.assert_imported(path, "4.01", "--sheet", "FY2021")
        self.assert_refused(path, "4.01", "no sheet 'FY2022'", options=("--sheet", "FY2022"))

    def test_bad_cells_name_file_sheet_row_and_rule(self):
        def with_cell(col, value):
            rows = [[c for c in r] for r in payer_rows(self.truth["401s1"][:3])]
            rows[1][col] = value
            return TITLES + [HEADER] + rows  # the edited row is row 6

        cases = [
            (0, 3801.0, "row 6: code cell holds the number 3801, not text"),
            (0, "J380.1", "row 6: 'J380.1' is not an ICD-10-CM code (the point follows the third"),
            (2, "Tier 4", "row 6: tier 'Tier 4' is not 1, 2 or 3"),
            (2, "Tier 1-3", "row 6: tier 'Tier 1-3' is not 1, 2 or 3"),
            (2, 2.5, "row 6: tier 2.5 is not 1, 2 or 3"),
            (2, None, "row 6: tier '' is not 1, 2 or 3"),
            (3, "01-03", "row 6: excluded RICs '01-03' look like a range"),
            (3, 22, "row 6: excluded RICs '22' name 22, which is no RIC"),
        ]
        for col, value, message in cases:
            with self.subTest(value=value):
                path = self.path("bad.xlsx")
                write_xlsx(path, {"Tiers": with_cell(col, value)})
                self.assert_refused(path, "4.01", f"{path} sheet 'Tiers' {message}")

    def test_a_list_that_breaks_the_family_names_the_file_row(self):
        # A code that 4.01 adds cannot be in the 4.00 list: named with its row.
        row = next(k for k, r in enumerate(self.truth["400s1"]) if r["code"].startswith("Y") and r["ric"] == " ")
        rows400 = payer_rows(self.truth["400s1"])
        rows400[row][0] = "U071"
        path = self.path("tiers400.xlsx")
        write_xlsx(path, {"Tiers": [HEADER] + rows400})
        self.assert_refused(path, "4.00", f"{path} sheet 'Tiers': the list breaks a rule of the build:",
                            "'U07.1^^^' joins the list but is already in 400s1",
                            f"(the code is on row {row + 2})")

    def test_files_that_are_no_workbook(self):
        path = self.path("broken.xlsx")
        with open(path, "wb") as f:
            f.write(b"not a zip")
        self.assert_refused(path, "4.01", f"{path}: not a readable .xlsx workbook")
        path = self.path("old.xls")
        with open(path, "wb") as f:
            f.write(b"\xd0\xcf\x11\xe0")
        self.assert_refused(path, "4.01", ".xls workbooks are not read; save the list as .xlsx or .csv")


class Archives(ImportCase):
    def workbook(self, name="IRF_tiers.xlsx", rows=None):
        path = self.path(name)
        write_xlsx(path, {"Tiers": TITLES + [HEADER] + (rows or payer_rows(self.truth["401s1"]))})
        return path

    def test_the_one_list_beside_a_read_me(self):
        xlsx = self.workbook()
        archive = self.path("IRF_FY2021.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("ReadMe.txt", "Codes, tiers and RIC exclusions are in the workbook.\n")
            z.writestr("__MACOSX/._IRF_tiers.xlsx", "resource fork")
            z.write(xlsx, "FY2021/IRF_tiers.xlsx")
        out = self.assert_imported(archive, "4.01")
        self.assertIn(f"from {archive} member FY2021/IRF_tiers.xlsx sheet 'Tiers'", out)
        line = self.manifest()["401s1"]
        self.assertEqual(line["source"], "IRF_FY2021.zip:FY2021/IRF_tiers.xlsx")
        with open(archive, "rb") as f:
            self.assertEqual(line["sha256"], hashlib.sha256(f.read()).hexdigest())

    def test_several_lists_need_member(self):
        xlsx = self.workbook()
        csv_text = "Code,Tier,RIC\n" + "".join(f"{r[0]},{r[2]},{r[3] or ''}\n"
                                               for r in payer_rows(self.truth["401s1"]))
        archive = self.path("both.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.write(xlsx, "tiers.xlsx")
            z.writestr("export/tiers.csv", csv_text.replace("RIC ", "").replace(", ", ";"))
        self.assert_refused(archive, "4.01", "2 candidate list files (tiers.xlsx, export/tiers.csv); "
                                             "name one with --member")
        self.assert_imported(archive, "4.01", "--member", "tiers.csv")
        self.assertEqual(self.manifest()["401s1"]["source"], "both.zip:export/tiers.csv")
        self.assert_refused(archive, "4.01", "no member 'tiers.txt' (members: tiers.xlsx, export/tiers.csv)",
                            options=("--member", "tiers.txt"))

    def test_errors_inside_a_member_name_it(self):
        archive = self.path("bad.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("list.csv", "Title line\nCode,Tier,RIC\nJ3801,1,15\nJ3802,one,15\n")
        self.assert_refused(archive, "4.01", f"{archive} member list.csv row 4: tier 'one' is not 1, 2 or 3")

    def test_archives_without_a_list(self):
        empty = self.path("none.zip")
        with zipfile.ZipFile(empty, "w") as z:
            z.writestr("notes.pdf", "%PDF")
        self.assert_refused(empty, "4.01", "no .xlsx, .csv, .tsv or .txt member (members: notes.pdf)")
        big = self.path("big.zip")
        with zipfile.ZipFile(big, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("huge.csv", b"\0" * ((64 << 20) + 1))
        self.assert_refused(big, "4.01", "member huge.csv: unpacks to 67108865 bytes, more than any tier list")
        self.assert_refused(self.workbook(), "4.01", "--member names a file inside a .zip archive",
                            options=("--member", "x.csv"))


class TextExports(ImportCase):
    def test_csv_with_title_lines_and_utf16_text(self):
        rows = payer_rows(self.truth["260"])
        lines = ['"IRF PPS comorbidity tiers, FY 2014"', "Tier 1 = highest, 3 = lowest", "",
                 "Code,Description,Tier,Excluded RICs"]
        lines += [f'{r[0]},"label, {k}",{r[2]},"{"" if r[3] is None else r[3]}"' for k, r in enumerate(rows)]
        path = self.path("tiers.csv")
        with open(path, "w", encoding="cp1252") as f:
            f.write("Liste (r\u00e9sum\u00e9)\n" + "\n".join(lines) + "\n")
        self.assert_imported(path, "2.60")
        # A spreadsheet's "Unicode text": UTF-16 with BOM, tab-separated.
        path = self.path("tiers.txt")
        text = "\n".join(["Comorbidity tiers", "Code\tTier\tRIC"] +
                         [f"{r[0]}\t{r[2]}\t{'' if r[3] is None else r[3]}" for r in rows])
        with open(path, "wb") as f:
            f.write(text.encode("utf-16"))
        self.assert_imported(path, "2.70")

    def test_semicolon_separated_export(self):
        # Spreadsheets in locales with a decimal comma separate with ";".
        rows = payer_rows(self.truth["401s1"])
        path = self.path("tiers.csv")
        with open(path, "w", encoding="utf-8-sig") as f:
            f.write("Liste des comorbidit\u00e9s;;;\nCode;Libell\u00e9;Tier;RIC\n")
            f.writelines(f"{r[0]};{r[1]};{r[2]};{'' if r[3] is None else r[3]}\n" for r in rows)
        self.assert_imported(path, "4.01")

    def test_header_without_a_code_or_tier_column(self):
        path = self.path("odd.csv")
        with open(path, "w") as f:
            f.write("Title\nDiagnosis,Tier,RIC\nJ3801,1,15\n")
        self.assert_refused(path, "4.01", f"{path}: row 2: no code column in the header "
                                          "['Diagnosis', 'Tier', 'RIC']; name it with --code-column")

    def test_tier_and_code_spellings(self):
        for value in ("3", "Tier 3", "tier-3", "TIER3", " 3 ", 3, 3.0, "3.0", "Tier 3.0"):
            self.assertEqual(importer.normalise_tier(value), "D", repr(value))
        for value in ("4", "Tier 1-3", "", None, 2.5, "Tier III", "13", "3.5"):
            with self.assertRaises(importer.ImportError_, msg=repr(value)):
                importer.normalise_tier(value)
        cases = [("00842", False, "008.42"), ("E8497", False, "E849.7"), ("E849", False, "E849."),
                 ("v4511", False, "V45.11"), ("T800XXA", True, "T80.0XXA"), ("G02.", True, "G02.^^^^"),
                 ("J38.01^^", True, "J38.01^^"), (" j38 01 ", True, "J38.01^^")]
        for text, icd10, stored in cases:
            self.assertEqual(importer.normalise_code(text, icd10), stored, text)
        for text, icd10 in (("J380.1", True), ("4783.1", False), ("47831", True), ("J3801", False),
                            (47831, False), (478.31, False), ("E84971", False)):
            with self.assertRaises(importer.ImportError_, msg=repr(text)):
                importer.normalise_code(text, icd10)
        self.assertEqual(importer.normalise_rics(15.0, True), "15")
        self.assertEqual(importer.normalise_rics("RIC-03; RIC-05", False), "03,05")
        self.assertEqual(importer.normalise_rics("None", True), " ")

    def test_description_columns_are_not_the_code_column(self):
        header = ["Tier", "Code description", "ICD-10-CM code", "Exclusions"]
        self.assertEqual(importer.header_of([(1, header)])[:4], (0, 2, 0, 3))


class Manifest(ImportCase):
    def import_workbook(self, name, version, rows=None):
        path = self.path(name)
        write_xlsx(path, {"Tiers": [HEADER] + payer_rows(rows or self.truth[importer.list_of_version(version)])})
        code, _, err = self.run_import(path, version)
        self.assertEqual(code, 0, err)
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def test_one_line_per_family_embedded_in_every_list_of_it(self):
        sha401 = self.import_workbook("tiers_401.xlsx", "4.01")
        sha240 = self.import_workbook("tiers_240.xlsx", "2.40")
        # A new import of a family replaces its line, whatever list it is.
        sha300 = self.import_workbook("tiers_300.xlsx", "3.00")
        lines = self.manifest()
        self.assertEqual(sorted(lines), ["240", "300s1"])
        self.assertEqual((lines["300s1"]["source"], lines["300s1"]["sha256"], lines["300s1"]["rows"]),
                         ("tiers_300.xlsx", sha300, str(gen.EXPECTED["300s1"][0])))
        self.assertNotEqual(sha401, sha300)
        text, _, _ = self.target.generate()
        date = lines["240"]["imported"]
        initialisers = {line.split()[2]: line for line in text.splitlines() if line.startswith("const CmdSingleList")}
        for name in gen.FAMILIES["icd10"]["lists"]:
            self.assertTrue(initialisers[f"kCmdList{name}"].endswith(
                f'true, "tiers_300.xlsx", "{sha300}", "{date}", 1}};'), name)
        for name in gen.FAMILIES["icd9"]["lists"]:
            self.assertTrue(initialisers[f"kCmdList{name}"].endswith(
                f'false, "tiers_240.xlsx", "{sha240}", "{date}", 1}};'), name)

    def test_bundled_lists_carry_empty_origins(self):
        text, _, _ = self.target.generate()
        # No source, and the origin of a list built in (kListBuiltIn).
        self.assertEqual(text.count('"", "", "", 0};'), 9)

    def test_manifest_is_checked_like_data(self):
        sha = self.import_workbook("tiers.xlsx", "4.01")
        path = os.path.join(self.target.dir, gen.MANIFEST)
        with open(path) as f:
            good = f.read()
        line = [x for x in good.splitlines() if x.startswith("401s1\t")][0]
        n = gen.EXPECTED["401s1"][0]
        cases = [
            (line.replace("401s1\t", "402s1\t"), "list '402s1' is no single-code list"),
            (line.replace(sha, sha[:-1] + "G"), "is not 64 lower-case hexadecimal digits"),
            (line.replace(f"\t{n}", f"\t{n - 1}"), f"{n - 1} rows imported as list 401s1, but "
                                                     f"single_icd10.401s1.tsv holds {n}: import the list again"),
            (line.replace("401s1\t", "400s1\t"), "list 400s1 was imported, but the family's list file is "
                                                 "single_icd10.401s1.tsv, not single_icd10.400s1.tsv"),
            (line + "\n" + line.replace("tiers.xlsx", "again.xlsx"), "line 7: a second line for the family"),
            (line.replace(f"\t{n}", "\tmany"), "rows 'many' is not a row count"),
        ]
        date = line.split("\t")[3]
        cases.append((line.replace(date, date[:5] + "13" + date[7:]), "is not a date YYYY-MM-DD"))
        for bad, message in cases:
            with self.subTest(message=message):
                with open(path, "w") as f:
                    f.write(good.replace(line, bad))
                with self.assertRaises(TableError) as cm:
                    self.target.generate()
                self.assertIn("imported.tsv line", str(cm.exception))
                self.assertIn(message, str(cm.exception))
        # The build stops with the generator's error.
        out = os.path.join(self.scratch.name, "tables.cpp")
        p = subprocess.run([sys.executable, os.path.join(TOP, "tables", "gen_comorbidity.py"), self.target.dir, out],
                           stderr=subprocess.PIPE, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stderr.startswith("table error: imported.tsv line 6: "), p.stderr)
        self.assertFalse(os.path.exists(out))

    def test_a_list_file_restored_by_hand_fails_the_build_until_imported_again(self):
        self.import_workbook("tiers.xlsx", "4.01")
        os.remove(os.path.join(self.target.dir, "single_icd10.401s1.tsv"))
        shutil.copy(os.path.join(TOP, "tables", "data", "comorbidity", "single_icd10.281s1.tsv"), self.target.dir)
        with self.assertRaises(TableError) as cm:
            self.target.generate()
        self.assertIn("is single_icd10.281s1.tsv, not single_icd10.401s1.tsv", str(cm.exception))

    def test_failed_import_keeps_the_manifest(self):
        self.import_workbook("tiers.xlsx", "4.01")
        rows = [dict(r) for r in self.truth["401s1"]]
        rows[-1]["tier"] = "C"
        path = self.path("broken.xlsx")
        write_xlsx(path, {"Tiers": [HEADER] + payer_rows(rows)})
        self.assert_refused(path, "4.01", "tier C rows, expected")

    def test_file_names_outside_ascii_are_embedded_as_bytes(self):
        self.import_workbook("Liste_\u00e9t\u00e9 ??=.xlsx", "4.01")
        text, _, _ = self.target.generate()
        self.assertIn('"Liste_\\303\\251t\\303\\251 \\?\\?=.xlsx"', text)


class CompleteAndWhole(ImportCase):
    """An import is complete or refused, and replaces the family's files all
    or nothing."""

    def csv_of(self, rows, name="tiers.csv"):
        path = self.path(name)
        with open(path, "w") as f:
            f.write("Code,Tier,RIC\n" + "".join(f"{r[0]},{r[2]},\"{'' if r[3] is None else r[3]}\"\n"
                                                 for r in payer_rows(rows)))
        return path

    def test_incomplete_or_contradicting_lists_are_refused(self):
        rows = self.truth["401s1"]
        made_up = [r for r in rows if r["code"].startswith("Y")]
        swapped = [dict(r) for r in rows]
        for r in swapped:
            if r["code"] == "B96.5^^^":  # bundled tier C, named by no change
                r["tier"] = "D"
            elif r["code"] == made_up[0]["code"]:
                r["tier"] = "C"
        n = gen.EXPECTED["401s1"][0]
        cases = [
            ("one tier-3 row dropped", [r for r in rows if r is not made_up[0]],
             f"401s1: {n - 1} rows where the payer's list has {n}"),
            ("100 tier-3 rows dropped", [r for r in rows if r not in made_up[:100]],
             f"401s1: {n - 100} rows where the payer's list has {n}"),
            ("a tier-2 and a tier-3 row swapped", sorted(swapped, key=gen.sort_key),
             "code 'B96.5^^^' has tier D and exclusion list ' '; the bundled row has tier C"),
        ]
        for label, edited, message in cases:
            with self.subTest(label):
                self.assert_refused(self.csv_of(edited), "4.01", message)
                self.assert_refused(self.csv_of(edited), "4.01", message,
                                    options=("--pack", self.path("refused.pack")))
                self.assertFalse(os.path.exists(self.path("refused.pack")))

    def listing(self):
        """Names, and the content of every file."""
        out = {}
        for n in sorted(os.listdir(self.target.dir)):
            path = os.path.join(self.target.dir, n)
            if os.path.isdir(path):
                out[n] = None
            else:
                with open(path, "rb") as f:
                    out[n] = f.read()
        return out

    def test_a_name_in_the_way_writes_nothing(self):
        for name in ("imported.tsv.importing", "single_icd10.401s1.tsv.importing", gen.IMPORT_JOURNAL + ".importing",
                     "single_icd10.281s1.tsv.replaced"):
            with self.subTest(name):
                os.mkdir(os.path.join(self.target.dir, name))
                before = self.listing()
                code, _, err = self.run_import(self.csv_of(self.truth["401s1"]), "4.01")
                self.assertEqual(code, 1)
                self.assertIn(f"{name}: in the way of the import", err)
                self.assertIn("nothing written", err)
                self.assertEqual(self.listing(), before)
                os.rmdir(os.path.join(self.target.dir, name))

    def test_a_failure_at_any_step_puts_everything_back(self):
        # The import renames: the journal in, the old list and manifest out,
        # the new ones in.  Fail each in turn.
        path = self.csv_of(self.truth["401s1"])
        self.assert_imported(path, "4.01")  # a manifest and a list to replace
        rows = [dict(r) for r in self.truth["300s1"]]
        path300 = self.path("tiers300.csv")
        with open(path300, "w") as f:
            f.write("Code,Tier,RIC\n" + "".join(f"{r[0]},{r[2]},\"{'' if r[3] is None else r[3]}\"\n"
                                                 for r in payer_rows(rows)))
        real_rename = os.rename
        for fail_at in range(1, 6):
            with self.subTest(fail_at=fail_at):
                calls = []

                def rename(a, b):
                    calls.append(a)
                    if len(calls) == fail_at:
                        raise OSError(28, "No space left on device")
                    return real_rename(a, b)

                before = snapshot(self.target.dir)
                importer.os.rename = rename
                try:
                    code, _, err = self.run_import(path300, "3.00")
                finally:
                    importer.os.rename = real_rename
                self.assertEqual(code, 1, err)
                self.assertIn("No space left on device", err)
                self.assertIn("nothing written", err)
                self.assertEqual(snapshot(self.target.dir), before)
        code, _, err = self.run_import(path300, "3.00")
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(self.manifest()), ["300s1"])

    def test_an_interrupted_import_is_refused_by_the_build_and_undone_by_the_next(self):
        path = self.csv_of(self.truth["401s1"])
        before = snapshot(self.target.dir)
        real_rename, real_roll_back = os.rename, importer.roll_back

        def die_half_way():
            """The import as if the process died once the old list went out."""
            calls = []

            def rename(a, b):
                calls.append(a)
                if len(calls) == 3:
                    raise KeyboardInterrupt
                return real_rename(a, b)

            importer.os.rename, importer.roll_back = rename, lambda d: False
            try:
                with self.assertRaises(KeyboardInterrupt):
                    self.run_import(path, "4.01")
            finally:
                importer.os.rename, importer.roll_back = real_rename, real_roll_back

        die_half_way()
        self.assertFalse(os.path.exists(os.path.join(self.target.dir, "single_icd10.281s1.tsv")))
        with self.assertRaises(TableError) as cm:
            self.target.generate()
        self.assertIn(f"{gen.IMPORT_JOURNAL}: an import into this directory did not finish", str(cm.exception))
        out = self.path("x.pack")
        code, _, err = self.run_import(path, "4.01", "--pack", out)  # a pack leaves it as it is
        self.assertIn("did not finish", err)
        self.assertTrue(os.path.exists(os.path.join(self.target.dir, gen.IMPORT_JOURNAL)))
        # Undone from the journal, then imported.
        self.assertTrue(importer.roll_back(self.target.dir))
        self.assertEqual(snapshot(self.target.dir), before)
        die_half_way()
        code, _, err = self.run_import(path, "4.01")
        self.assertEqual(code, 0, err)
        self.assertIn("put back the files that an unfinished import had replaced", err)
        self.assertEqual(sorted(os.listdir(self.target.dir)), sorted(
            [n for n in before if not n.startswith("single_icd10.")] + ["single_icd10.401s1.tsv", gen.MANIFEST]))

    def test_files_beyond_a_list_are_refused_before_they_are_parsed(self):
        big = self.path("members.zip")
        body = b"Code,Tier,RIC\n" + b"J3801,1,15\n" * 1000
        with zipfile.ZipFile(big, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(importer.MAX_CANDIDATES + 1):
                z.writestr(f"list{i:02d}.csv", body)
        self.assert_refused(big, "4.01", f"{importer.MAX_CANDIDATES + 1} candidate list files, more than a list's "
                                         "archive holds")
        wide = self.path("wide.xlsx")
        write_xlsx(wide, {"Tiers": [HEADER, list(range(importer.MAX_ROW_CELLS + 1))]})
        self.assert_refused(wide, "4.01", f"{wide}: row 2 of sheet part xl/worksheets/sheet1.xml has more than "
                                          f"{importer.MAX_ROW_CELLS} cells")
        huge = self.path("huge.xlsx")
        write_xlsx(huge, {"Tiers": [HEADER] + [["x" * 1000] * 10 for _ in range(1000)]})
        self.assert_refused(huge, "4.01", f"{huge}: the workbook unpacks to more than 8 MiB")
        cells = self.path("cells.csv")
        with open(cells, "w") as f:
            # Each delimiter splits every line: three readings of 64 cells a row.
            f.write("Code,Tier,RIC\n" + ("a;b\tc," * 63 + "a\n") * 2000)
        self.assert_refused(cells, "4.01", f"{cells}: more than {importer.MAX_TEXT_CELLS} cells")
        many = self.path("many.zip")
        with zipfile.ZipFile(many, "w") as z:
            for i in range(importer.MAX_ARCHIVE_MEMBERS + 1):
                z.writestr(f"n{i}.pdf", b"")
        self.assert_refused(many, "4.01", f"{many}: {importer.MAX_ARCHIVE_MEMBERS + 1} members, more than")

    def test_a_damaged_workbook_gets_one_line_naming_it(self):
        good = self.path("good.xlsx")
        write_xlsx(good, {"Tiers": [HEADER] + payer_rows(self.truth["401s1"])})
        damaged = self.path("damaged.xlsx")
        with zipfile.ZipFile(good) as zin, zipfile.ZipFile(damaged, "w") as zout:
            for info in zin.infolist():
                data = zin.read(info)
                if info.filename == "xl/worksheets/sheet1.xml":
                    data = data[:len(data) // 2]
                zout.writestr(info, data)
        self.assert_refused(damaged, "4.01", f"{damaged}: not a readable .xlsx workbook (ExpatError: ")


if __name__ == "__main__":
    unittest.main()
