"""The build-time generators refuse a wrong row: each case breaks one rule in
a scratch copy of tables/data/, runs the generator as the build runs it, and
expects exit status 1, the message "table error: <table> row <n>: <rule>"
and no generated file."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TABLES = os.path.join(TOP, "tables")


def edit_line(text, old, new):
    lines = text.split("\n")
    hits = [i for i, line in enumerate(lines) if line == old]
    if len(hits) != 1:
        raise AssertionError(f"fixture line {old!r} found {len(hits)} times")
    lines[hits[0]] = new
    return "\n".join(lines)


# (generator, data file, line as shipped, line as broken, expected message)
CASES = [
    ("gen_tables.py", "impairment_groups.tsv", "01.2\t01", "01.1\t01",
     "table error: impairment_groups (Imp240/Ric240) row 2: code '01.1' occurs twice"),
    ("gen_tables.py", "impairment_groups.tsv", "01.2\t01", "1.2\t01",
     "table error: impairment_groups (Imp240/Ric240) row 2: code '1.2' is not two digits"),
    ("gen_tables.py", "impairment_groups.tsv", "01.2\t01", "01.2\t22",
     "table error: impairment_groups (Imp240/Ric240) row 2: RIC '22' is not one of 01..21"),
    # Two rows of RIC 01 would both take motor 445-510 with cognitive 19-35.
    ("gen_tables.py", "cmg_item39.tsv", "0103\t01\t445\t510\t5\t18\t-\t-", "0103\t01\t445\t510\t5\t19\t-\t-",
     "table error: cmg_item39 (CMG/RicCode/...) row 3: RIC 01, motor 445, cognitive 19, age 0 matches 2 rows [2, 3]"),
    ("gen_tables.py", "cmg_item39.tsv", "0104\t01\t389\t444\t-\t-\t-\t-", "0105\t01\t389\t444\t-\t-\t-\t-",
     "table error: cmg_item39 (CMG/RicCode/...) row 4: CMG '0105' should be 0104"),
    ("gen_tables.py", "cmg_section_gg.tsv", "0102\t01\t635\t0724\t-\t-", "0102\t01\t636\t0724\t-\t-",
     "table error: cmg_section_gg (CMG40/RicCode40/...) row 2: motor low 636 must end in 5"),
    ("gen_tables.py", "cmg_section_gg.tsv", "0102\t01\t635\t0724\t-\t-", "0102\t01\t635\t0724\t60\t-",
     "table error: cmg_section_gg (CMG40/RicCode40/...) row 2: age cells must be blank together"),
    ("gen_structure.py", "items.tsv", "R12\t688\t8\t8\tADMSN_DT", "R12\t660\t8\t8\tADMSN_DT",
     "table error: items.tsv row 4: R12 at 660 overlaps or precedes R6 (657-664)"),
    ("gen_structure.py", "items.tsv", "R24B\t762\t8\t8\tCMRBD_COND_B_CD", "R24A\t762\t8\t8\tCMRBD_COND_B_CD",
     "table error: items.tsv row 7: name 'R24A' also on row 6"),
    ("gen_structure.py", "rule_versions.tsv", "2.50\t20101001\t20110930\titem39\t250\t-\t-\tfirst10",
     "2.50\t20101002\t20110930\titem39\t250\t-\t-\tfirst10",
     "table error: rule_versions.tsv row 2: calendar date 20101001 lies between the windows of 2.40 and 2.50"),
    ("gen_structure.py", "rule_versions.tsv", "2.82\t20151001\t20160930\titem39\t281s1\t281c\t281s2\tend_code",
     "2.82\t20151001\t20160930\tsection_gg\t281s1\t281c\t281s2\tend_code",
     "table error: rule_versions.tsv row 6: 2.90 is scored by item39 after a section_gg version"),
]


class Generators(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.data = os.path.join(self.tmp, "data")
        shutil.copytree(os.path.join(TABLES, "data"), self.data)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_generator(self, generator):
        out = os.path.join(self.tmp, "out")
        os.mkdir(out)
        target = out if generator == "gen_structure.py" else os.path.join(out, "tables.cpp")
        proc = subprocess.run([sys.executable, os.path.join(TABLES, generator), self.data, target],
                              capture_output=True, text=True)
        return proc, os.listdir(out)

    def test_shipped_data_generates(self):
        for generator in ("gen_tables.py", "gen_structure.py"):
            proc, written = self.run_generator(generator)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertTrue(written, generator)
            shutil.rmtree(os.path.join(self.tmp, "out"))

    def test_a_wrong_row_fails_with_its_table_row_and_rule(self):
        for generator, name, old, new, message in CASES:
            with self.subTest(file=name, row=new):
                path = os.path.join(self.data, name)
                with open(path, encoding="utf-8") as f:
                    shipped = f.read()
                with open(path, "w", encoding="utf-8") as f:
                    f.write(edit_line(shipped, old, new))
                try:
                    proc, written = self.run_generator(generator)
                finally:
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(shipped)
                    shutil.rmtree(os.path.join(self.tmp, "out"))
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn(message, proc.stderr)
                self.assertEqual(written, [], "nothing is generated from broken data")


sys.path.insert(0, TABLES)
import gen_interface  # noqa: E402
from tablegen import TableError  # noqa: E402

# A header with every shape a declaration takes there, and some that declare
# nothing: what the export tables are generated from.
HEADER = """
#define KESTRAVA_SIZE 6  /* not a result code */
/* Result codes of the grouping calls. */
#define KESTRAVA_OK 0      /* grouped */
#define KESTRAVA_NO (-1)   /* a required argument is null */

#ifdef __cplusplus
extern "C" {
#endif
int KESTRAVA_CALL CMG_401(char *irfRecord, char *cmgCode, int *returnCode,
                          char *motorScore);
typedef struct kestrava_result {
    char cmg_code[KESTRAVA_SIZE];
    unsigned char reserved[(64)];
} kestrava_result;
typedef int (*kestrava_callback)(void *context, const char *line);
typedef enum { KESTRAVA_A = (1 << 0), KESTRAVA_B } kestrava_kind;
const char *kestrava_version(void);
size_t kestrava_read(kestrava_result *out, kestrava_callback cb,
                     int (*more)(void *), void *context);
/* void kestrava_commented_out(void); */
#ifdef __cplusplus
}
#endif
"""


class InterfaceGenerator(unittest.TestCase):
    def test_every_declared_function_and_nothing_else(self):
        self.assertEqual(gen_interface.declared_calls("h", HEADER), ["CMG_401", "kestrava_version", "kestrava_read"])

    def test_result_codes_come_from_their_block(self):
        self.assertEqual(gen_interface.result_codes("h", HEADER),
                         [("KESTRAVA_OK", 0, "grouped"), ("KESTRAVA_NO", -1, "a required argument is null")])
        for broken in (HEADER.replace("(-1)", "0"), HEADER.replace("   /* a required argument is null */", "")):
            with self.subTest(broken=broken.splitlines()[4]):
                self.assertRaises(TableError, gen_interface.result_codes, "h", broken)

if __name__ == "__main__":
    unittest.main()
