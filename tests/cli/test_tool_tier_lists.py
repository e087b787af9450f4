"""The kestrava tool with tier-list packs (--tier-lists): packs made from
synthetic complete lists as a user makes them (make_test_packs.py), given to
group, explain and lists; what the output, the summary, the report and the
warnings say about the lists used; and the packs the tool refuses.

    /usr/bin/python3 tests/cli/test_tool_tier_lists.py --tool build/cli/kestrava

Runs under /usr/bin/python3 (the packs' workbooks need python3-openpyxl)."""
import argparse
import csv
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_test_packs import IMPORTED_ON, make_packs, write_probes  # noqa: E402
from test_complete_list_build import WINDOWS, gen, stay  # noqa: E402

TOOL = None
FAMILY_OF_VERSION = {v: gen.family_of(s) for v, s, *_ in gen.RULE_VERSIONS}


def resign(data):
    """The pack with its checksum made right again, so that the damage is
    what the loader finds."""
    body = data[:data.rindex(b"checksum ")]
    return body + b"checksum " + hashlib.sha256(body).hexdigest().encode() + b"\n"


class ToolWithPacks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kestrava-tool-packs-")
        cls.dir = cls.tmp.name
        cls.made, truth = make_packs(cls.dir)
        cls.icd9, cls.icd10 = cls.made["icd9"]["pack"], cls.made["icd10"]["pack"]
        cls.probes_file = os.path.join(cls.dir, "probes.txt")
        cls.probes = write_probes(cls.probes_file, truth)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def tool(self, *args, stdin=None):
        p = subprocess.run([TOOL, *args], cwd=self.dir, stdin=stdin or subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")

    def group(self, *args):
        status, out, err = self.tool("group", "--no-progress", *args)
        self.assertEqual(status, 0, err)
        return list(csv.DictReader(io.StringIO(out))), err

    def path(self, name):
        return os.path.join(self.dir, name)

    def provenance(self, fam):
        m = self.made[fam]
        return f"imported {IMPORTED_ON} from {m['source']}", f"SHA-256 {m['sha256']}"

    # ---- lists

    def test_lists_shows_the_packs_lists_complete_with_their_provenance(self):
        for packs in ([self.icd10], [self.icd10, self.icd9]):
            with self.subTest(packs=packs):
                args = [a for p in packs for a in ("--tier-lists", p)]
                status, out, err = self.tool("lists", *args)
                self.assertEqual((status, err), (0, ""))
                lines = out.split("\n")
                self.assertEqual(lines[0], "ruleVersion  list     rows  rowsExpected  status      origin")
                incomplete = 0
                for version, single, *_ in gen.RULE_VERSIONS:
                    fam = gen.family_of(single)
                    rows = gen.EXPECTED[single][0]
                    loaded = self.made[fam]["pack"] in packs
                    row = next(line for line in lines if line.startswith(f"{version:12} "))
                    if loaded:
                        self.assertEqual(row, f"{version:12} {single:6} {rows:6} {rows:13}  complete    "
                                              f"pack {self.made[fam]['pack']}")
                    else:
                        self.assertRegex(row, rf"^{version:12} {single:6} +\d+ {rows:13}  incomplete  built in$")
                        incomplete += 1
                for fam in IMPORTED_FAMILIES:
                    said = [line.strip() for line in lines if line.startswith(" " * 12)]
                    for fact in self.provenance(fam):
                        # Once for all the rule versions the pack serves.
                        self.assertEqual(said.count(fact), 1 if self.made[fam]["pack"] in packs else 0, fact)
                if incomplete:
                    self.assertIn(f"\n{incomplete} of 10 rule versions have an incomplete single-code list: ", out)
                    self.assertIn("--tier-lists", out)
                else:
                    self.assertTrue(out.endswith("\n\nEvery rule version has a complete single-code list.\n"), out)

    # ---- group

    def test_grouping_with_the_packs_gives_the_complete_lists_tier_and_no_warning(self):
        built_in, warning = self.group(self.probes_file)
        both, quiet = self.group("--tier-lists", self.icd9, "--tier-lists", self.icd10, self.probes_file)
        icd10_only, icd9_warning = self.group("--tier-lists", self.icd10, self.probes_file)
        self.assertEqual(len(both), len(self.probes))
        for (version, code, (without, with_packs)), b, p, one in zip(self.probes, built_in, both, icd10_only):
            with self.subTest(version=version, code=code):
                self.assertEqual((b["ruleVersion"], b["cmgCode"][0], b["tierMayBeD"]), (version, without, "1"))
                self.assertEqual((p["ruleVersion"], p["cmgCode"][0], p["tierMayBeD"]), (version, with_packs, "0"))
                self.assertEqual({k: v for k, v in p.items() if k != "cmgCode"},
                                 {k: v for k, v in b.items() if k != "cmgCode"} | {"tierMayBeD": "0"})
                self.assertEqual(one, p if FAMILY_OF_VERSION[version] == "icd10" else b)
        # The end-of-run warning only while a list used is incomplete, and
        # about those lists alone.
        self.assertEqual(quiet, "")
        self.assertIn("10 grouped records got tier \"A\" but may be tier \"D\"", warning)
        self.assertIn("4 grouped records got tier \"A\" but may be tier \"D\"", icd9_warning)
        self.assertIn("(rule version 2.40: 1, 2.50: 1, 2.60: 1, 2.70: 1)", icd9_warning)
        self.assertNotIn("401s1", icd9_warning)

    def test_output_does_not_depend_on_threads_or_format_with_packs(self):
        packs = ["--tier-lists", self.icd10, "--tier-lists", self.icd9]
        many = self.path("many.txt")
        with open(self.probes_file) as f, open(many, "w") as out:
            probes = f.read()
            out.write(probes * 2000)  # 20,000 records: many batches' parts
        outputs = {t: self.tool("group", "--no-progress", "--threads", t, *packs, many) for t in ("1", "3")}
        self.assertEqual(outputs["1"], outputs["3"])
        status, out, err = self.tool("group", "--output", "jsonl", *packs, self.probes_file)
        self.assertEqual((status, err), (0, ""))
        rows = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([r["cmgCode"][0] for r in rows], ["D"] * len(self.probes))
        self.assertEqual({(r["tierMayBeD"], r["noRuleVersion"], r["noCmgRow"]) for r in rows}, {(False, False, False)})

    def test_xml_assessments_are_grouped_with_the_packs(self):
        version, code, _ = self.probes[-1]
        record = stay(version, code)
        items = {"ASMT_SYS_CD": "IRF-PAI", "TRANS_TYPE_CD": "1", "R6": "19500101", "R21A": "0001.2", "R24A": code}
        discharge = next(hi for v, lo, hi in WINDOWS if v == version)
        items.update(R12=str(discharge - 20), R40=str(discharge))
        for name in ("GG0130A1", "GG0130B1", "GG0130C1", "GG0130E1", "GG0130F1", "GG0130G1", "GG0130H1", "GG0170B1",
                     "GG0170C1", "GG0170D1", "GG0170E1", "GG0170F1", "GG0170I1", "GG0170J1", "GG0170K1", "GG0170M1"):
            items[name] = "03"
        doc = self.path("probe.xml")
        with open(doc, "w") as f:
            f.write("<ASSESSMENT>" + "".join(f"<{k}>{v}</{k}>" for k, v in items.items()) + "</ASSESSMENT>\n")
        with open(self.path("probe.txt"), "w") as f:
            f.write(record)
        xml, _ = self.group("--tier-lists", self.icd10, doc)
        fixed, _ = self.group("--tier-lists", self.icd10, self.path("probe.txt"))
        self.assertEqual(xml[0]["cmgCode"], fixed[0]["cmgCode"])
        self.assertEqual(xml[0]["cmgCode"][0], "D")
        status, out, err = self.tool("explain", "--tier-lists", self.icd10, doc)
        self.assertEqual((status, err), (0, ""))
        self.assertIn(f"CMG result \"{fixed[0]['cmgCode']}\"", out)

    # ---- explain

    def test_explain_groups_with_the_packs(self):
        line = len(self.probes)  # 4.01's probe
        version, code, _ = self.probes[line - 1]
        status, out, err = self.tool("explain", "--line", str(line), "--tier-lists", self.icd10, self.probes_file)
        self.assertEqual((status, err), (0, ""))
        self.assertIn(code, out)
        self.assertRegex(out, r'CMG result "D\d{4}"')
        self.assertNotIn("tier may be \"D\"", out)
        status, out, err = self.tool("explain", "--line", str(line), self.probes_file)
        self.assertEqual(status, 0)
        self.assertRegex(out, r'CMG result "A\d{4}"')
        self.assertIn("1 grouped record got tier \"A\" but may be tier \"D\"", err)

    # ---- summary and report

    def test_summary_and_report_name_the_lists_used(self):
        status, _, err = self.tool("group", "--no-progress", "--tier-lists", self.icd10, "--summary=summary.txt",
                                   "--report", "report.html", self.probes_file)
        self.assertEqual(status, 0, err)
        with open(self.path("summary.txt")) as f:
            summary = f.read()
        with open(self.path("report.html")) as f:
            page = f.read()
        block = summary.split("\nTier lists\n", 1)[1].split("\n\n", 1)[0].split("\n")
        imported, sha = self.provenance("icd10")
        icd10_lists = ",".join(gen.FAMILIES["icd10"]["lists"])
        self.assertEqual([line.split(None, 3) for line in block],
                         [["versions", "lists", "status", "origin"],
                          ["2.40-2.70", "240,250,260", "incomplete", "built in"],
                          ["2.82-4.01", icd10_lists, "complete", f"pack {self.icd10}: {imported}, {sha}"]])
        self.assertIn(f"<tr><td>2.82-4.01</td><td>{icd10_lists}</td><td>complete</td>"
                      f"<td>pack {self.icd10}: {imported}, {sha}</td></tr>", page)
        self.assertIn("<tr><td>2.40-2.70</td><td>240,250,260</td><td>incomplete</td><td>built in</td></tr>", page)
        # The ICD-9-CM probes are still flagged and counted; the others not.
        self.assertIn('  tier may be "D"                 4\n', summary)
        self.assertIn("<tr><td>tier may be &quot;D&quot;</td><td>4</td></tr>", page)

    # ---- refusals

    def damaged(self):
        """(name, pack path, what the library's message says) of packs the
        library refuses."""
        with open(self.icd10, "rb") as f:
            data = f.read()
        cases = []

        def write(name, content):
            p = self.path(name)
            with open(p, "wb") as f:
                f.write(content)
            return p

        at = data.index(b"\nB\t") + 3  # inside the first row's code
        flipped = data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]
        cases.append(("a flipped byte", write("flipped.pack", flipped), "checksum"))
        first_row = data.index(b"\nB\t") + 1
        dropped = resign(data[:first_row] + data[data.index(b"\n", first_row) + 1:])
        cases.append(("a dropped row", write("dropped.pack", dropped), "line "))
        cases.append(("another format version",
                      write("version.pack", resign(data.replace(b"kestrava-tier-list-pack 1\n",
                                                                b"kestrava-tier-list-pack 2\n", 1))), "version 2"))
        cases.append(("a truncated file", write("truncated.pack", data[:len(data) // 2]), ""))
        cases.append(("a missing file", self.path("no-such.pack"), ""))
        os.makedirs(self.path("folder.pack"), exist_ok=True)
        cases.append(("a folder", self.path("folder.pack"), ""))
        return cases

    def test_a_pack_that_cannot_be_used_stops_the_run_before_anything_is_written(self):
        for what, pack, says in self.damaged():
            for command in (["group", "--summary=s.txt", "--report", "r.html", self.probes_file],
                            ["explain", self.probes_file], ["lists"]):
                with self.subTest(what=what, command=command[0]):
                    for leftover in ("s.txt", "r.html"):
                        if os.path.exists(self.path(leftover)):
                            os.remove(self.path(leftover))
                    status, out, err = self.tool(*command[:1], "--tier-lists", self.icd9, "--tier-lists", pack,
                                                 *command[1:])
                    self.assertEqual((status, out), (1, ""), err)
                    prefix = f"kestrava: cannot use the tier-list pack {pack}: "
                    self.assertTrue(err.startswith(prefix) and err.endswith("\n") and err.count("\n") == 1, err)
                    self.assertIn(says, err[len(prefix):])
                    self.assertFalse(os.path.exists(self.path("s.txt")) or os.path.exists(self.path("r.html")))

    def test_two_packs_of_one_family_are_a_usage_error(self):
        copy = self.path("copy of icd10.pack")
        shutil.copy(self.icd10, copy)
        for packs in ([self.icd10, copy], [self.icd10, self.icd10], [self.icd9, self.icd10, copy]):
            with self.subTest(packs=packs):
                args = [a for p in packs for a in ("--tier-lists", p)]
                status, out, err = self.tool("group", *args, self.probes_file)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err, f"kestrava: --tier-lists {self.icd10} and {packs[-1]} are packs of one code "
                                      f"family (lists {', '.join(gen.FAMILIES['icd10']['lists'])}): give one pack "
                                      "per family\nTry 'kestrava --help'.\n")


IMPORTED_FAMILIES = ("icd9", "icd10")


def main():
    global TOOL
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--tool", required=True)
    args, rest = p.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
