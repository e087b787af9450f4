"""The tool's HTML report as a browser shows it: Debian's chromium, headless,
loads the page, and the test reads back the rendered page -- every chart
present with bars that have a size on the screen, every number in the charts
and tables equal to the plain-text summary of the same run -- and keeps a
screenshot of it in the build folder.

    python3 tests/cli/test_report_chromium.py --tool build/cli/kestrava \
        --samples samples --work build/tests/cli/report

The report itself holds no script.  A harness page beside it (made here, in
the work folder) loads it in a frame and writes what the browser laid out
into its own DOM, which --dump-dom prints.  Fails, never skips, when chromium
is missing (scripts/deps/browser.txt installs it).
"""
import argparse
import glob
import html
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ARGS = None
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--disable-quic", "--hide-scrollbars"]
CHARTS = ["chart-cmg-by-ric", "chart-tier-by-version", "chart-result-codes", "chart-motor-item-39",
          "chart-motor-section-gg"]

HARNESS = """<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<iframe id="report" src="report.html" width="1280" height="4000"></iframe>
<pre id="result">not loaded</pre>
<script>
window.addEventListener("load", () => {
  const d = document.getElementById("report").contentDocument;
  const out = {scripts: d.scripts.length, fetches: d.querySelectorAll("[src],[href]").length,
               charts: {}, tables: {}, about: d.getElementById("about").innerText};
  for (const fig of d.querySelectorAll("figure.chart")) {
    const svg = fig.querySelector("svg").getBoundingClientRect();
    out.charts[fig.id] = {
      caption: fig.querySelector("figcaption").innerText,
      svg: [svg.width, svg.height],
      bars: [...fig.querySelectorAll("rect.bar")].map(b => {
        const r = b.getBoundingClientRect(), s = getComputedStyle(b);
        return {row: b.dataset.row, key: b.dataset.key, count: Number(b.dataset.count),
                width: r.width, height: r.height, fill: s.fill, visible: s.visibility === "visible"
                  && s.display !== "none" && Number(s.opacity) > 0};
      })};
  }
  for (const t of d.querySelectorAll("table"))
    out.tables[t.id] = {head: [...t.tHead.rows[0].cells].map(c => c.innerText.trim()),
                        rows: [...t.tBodies[0].rows].map(r => [...r.cells].map(c => c.innerText.trim()))};
  document.getElementById("result").textContent = JSON.stringify(out);
});
</script>
</body></html>
"""


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    raise AssertionError("chromium is missing: install it with scripts/install-deps.sh (scripts/deps/browser.txt)")


def run_chromium(work, *args):
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)  # a fresh profile every run
    try:
        p = subprocess.run([chromium(), *CHROMIUM_FLAGS, f"--user-data-dir={profile}", *args],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if p.returncode != 0:
        raise AssertionError(f"chromium exited {p.returncode}:\n{p.stderr.decode(errors='replace')[-3000:]}")
    return p.stdout.decode("utf-8")


def parse_summary(text):
    """The summary's blocks: {"Kestrava summary": {label: number}, title:
    (header, rows)} with the rows' last column free text."""
    blocks = {}
    for block in text.strip().split("\n\n"):
        lines = block.split("\n")
        title = lines[0]
        if title == "Kestrava summary":
            blocks[title] = {m.group(1): int(m.group(2))
                             for m in (re.match(r"\s+(.+?)\s{2,}(\d+)$", l) for l in lines[1:])}
            continue
        head = lines[1].split()
        rows = [l.split(None, len(head) - 1) for l in lines[2:]]
        blocks[title] = (head, rows)
    return blocks


def png_pixels(path):
    """Width, height and the RGB(A) rows of an 8-bit PNG (what chromium writes)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


class ReportInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = ARGS.work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        cls.work = work
        # The samples, a file with a blank line, and a document that gets 99.
        with open(os.path.join(ARGS.samples, "records.txt"), "rb") as f:
            records = f.read().split(b"\n")
        with open(os.path.join(work, "extra.txt"), "wb") as f:
            f.write(b"\n".join(records[:3]) + b"\n\n")
        with open(os.path.join(work, "broken.xml"), "wb") as f:
            f.write(b"<ASSESSMENT><R40>")
        inputs = [os.path.join(ARGS.samples, "records.txt"), *sorted(glob.glob(os.path.join(ARGS.samples, "xml", "*.xml"))),
                  "extra.txt", "broken.xml"]
        p = subprocess.run([ARGS.tool, "group", "--no-progress", "--summary=summary.txt", "--report", "report.html",
                            *inputs], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert p.returncode == 0, p.stderr.decode()
        with open(os.path.join(work, "summary.txt"), encoding="utf-8") as f:
            cls.summary = parse_summary(f.read())
        with open(os.path.join(work, "report.html"), encoding="utf-8") as f:
            cls.page = f.read()
        with open(os.path.join(work, "harness.html"), "w", encoding="utf-8") as f:
            f.write(HARNESS)
        dom = run_chromium(work, "--allow-file-access-from-files", "--virtual-time-budget=10000", "--dump-dom",
                           "file://" + os.path.join(os.path.abspath(work), "harness.html"))
        m = re.search(r'<pre id="result">(.*?)</pre>', dom, re.S)
        assert m, dom[-2000:]
        cls.rendered = json.loads(html.unescape(m.group(1)))
        # The artefact: the report as it looks, in the build folder.
        cls.screenshot = os.path.join(work, "report-screenshot.png")
        run_chromium(work, "--window-size=1280,2600", f"--screenshot={cls.screenshot}",
                     "file://" + os.path.join(os.path.abspath(work), "report.html"))
        print(f"screenshot: {cls.screenshot}", file=sys.stderr)

    def test_page_runs_and_fetches_nothing(self):
        self.assertEqual(self.rendered["scripts"], 0)
        self.assertEqual(self.rendered["fetches"], 0)
        for never in ("<script", "<link", "<img", "@import", "url("):
            self.assertNotIn(never, self.page)
        self.assertEqual(re.findall(r"https?://[^\"]*", self.page), ["http://www.w3.org/2000/svg"] * 5)

    def test_every_chart_is_drawn_with_bars_that_show(self):
        charts = self.rendered["charts"]
        self.assertEqual(sorted(charts), sorted(CHARTS))
        for name, chart in charts.items():
            self.assertGreater(chart["svg"][0] * chart["svg"][1], 0, name)
            self.assertTrue(chart["bars"], f"{name} has no bars")
            for bar in chart["bars"]:
                self.assertGreater(bar["count"], 0, name)
                self.assertGreaterEqual(bar["width"], 1, (name, bar))
                self.assertGreaterEqual(bar["height"], 1, (name, bar))
                self.assertTrue(bar["visible"], (name, bar))
                self.assertNotIn(bar["fill"], ("none", "rgba(0, 0, 0, 0)"), (name, bar))

    def test_chart_numbers_equal_the_summary(self):
        charts, s = self.rendered["charts"], self.summary
        totals = s["Kestrava summary"]
        _, results = s["Result codes"]
        self.assertEqual({b["key"]: b["count"] for b in charts["chart-result-codes"]["bars"]},
                         {r[0]: int(r[1]) for r in results})
        self.assertEqual(sum(b["count"] for b in charts["chart-result-codes"]["bars"]), totals["records read"])

        head, versions = s["Rule versions"]
        want = {}
        for r in versions:
            for tier in "ABCD":
                n = int(r[head.index("tier" + tier)])
                if n:
                    want[("rule version " + r[0], tier)] = n
        self.assertEqual({(b["row"], b["key"]): b["count"] for b in charts["chart-tier-by-version"]["bars"]}, want)

        _, rics = s["RICs (grouped records)"]
        by_ric = {}
        for b in charts["chart-cmg-by-ric"]["bars"]:
            by_ric[b["row"]] = by_ric.get(b["row"], 0) + b["count"]
        self.assertEqual(by_ric, {"RIC " + r[0]: int(r[1]) for r in rics})
        self.assertEqual(sum(by_ric.values()), totals["records grouped"])
        # Each CMG number's segment: the CMGs of the summary, tier letters summed.
        _, cmgs = s["CMGs (grouped records)"]
        by_number = {}
        for r in cmgs:
            by_number[r[0][1:]] = by_number.get(r[0][1:], 0) + int(r[1])
        self.assertEqual({b["key"]: b["count"] for b in charts["chart-cmg-by-ric"]["bars"]}, by_number)

        _, motor = s[next(t for t in s if t.startswith("Motor scores"))]
        for scheme, chart in (("item-39", "chart-motor-item-39"), ("section-gg", "chart-motor-section-gg")):
            self.assertEqual({(int(b["row"]), int(b["key"])): b["count"] for b in charts[chart]["bars"]},
                             {(int(r[1]), int(r[2])): int(r[3]) for r in motor if r[0] == scheme}, scheme)

    def test_tables_equal_the_summary(self):
        tables, s = self.rendered["tables"], self.summary
        totals = {r[0]: int(r[1]) for r in tables["totals"]["rows"]}
        self.assertEqual(totals, s["Kestrava summary"])
        for table_id, title in (("table-marks", "Marks (grouped records)"), ("table-tier-lists", "Tier lists"),
                                ("table-result-codes", "Result codes"), ("table-rule-versions", "Rule versions"),
                                ("table-rics", "RICs (grouped records)"), ("table-tiers", "Tier letters (grouped records)"),
                                ("table-cmgs", "CMGs (grouped records)"), ("table-inputs", "Inputs")):
            head, rows = s[title]
            self.assertEqual(tables[table_id]["head"], head, table_id)
            got = tables[table_id]["rows"]
            if table_id == "table-inputs":  # the summary names inputs as given, the page too
                self.assertEqual(got, [r[:-1] + [r[-1]] for r in rows])
            else:
                self.assertEqual(got, rows, table_id)
        head, rows = s[next(t for t in s if t.startswith("Motor scores"))]
        self.assertEqual(tables["table-motor"]["head"], head)
        self.assertEqual(tables["table-motor"]["rows"], rows)
        # The run's own warnings show per input.
        inputs = {r[-1]: r for r in tables["table-inputs"]["rows"]}
        self.assertEqual(inputs["extra.txt"][2], "1")      # blankLines
        self.assertEqual(inputs["broken.xml"][5], "1")     # xmlNotGrouped

    def test_screenshot_shows_the_charts(self):
        width, height, channels, rows = png_pixels(self.screenshot)
        self.assertEqual((width, height), (1280, 2600))
        colours = {}
        for row in rows[::4]:
            for x in range(0, width * channels, channels * 4):
                px = tuple(row[x:x + 3])
                colours[px] = colours.get(px, 0) + 1
        # The bars' colours are on the screen, each over a good many pixels.
        for bar in ((0, 114, 178), (0, 158, 115), (213, 94, 0), (86, 180, 233)):
            self.assertGreater(colours.get(bar, 0), 50, f"colour {bar} hardly shows")


def main():
    global ARGS
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--tool", required=True)
    p.add_argument("--samples", required=True)
    p.add_argument("--work", required=True, help="folder for the run, the page and the screenshot")
    ARGS, rest = p.parse_known_args()
    ARGS.tool = os.path.abspath(ARGS.tool)
    ARGS.samples = os.path.abspath(ARGS.samples)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
