#!/usr/bin/env bash
# Times the kestrava tool end to end (read, group, write CSV) on a generated
# file of full-width synthetic records, on one thread and on two, against
# `wc -l` on the same file in the same run, and measures the tool's peak
# resident memory there and on XML inputs that never end.
#   bench/tool_bench.sh            # uses ${BUILD_DIR:-build}/cli/kestrava
# Environment: RECORDS (default 200000), RUNS (best of, default 3), BENCH_DIR
# (where the data and outputs go, default /tmp/kestrava-bench), BUILD_DIR,
# LINES (full, the default: every line the record's width, in
# records-N-full.txt; trimmed: lines cut after their last item, in
# records-N.txt, the file bench/python_bench.py and bench/postgres_bench.sh
# read), BASELINE (another build of the tool, e.g. the one before a change:
# timed in the same run on the same file, and its output compared).
# The goals: one thread within 2 times wc -l's time, two threads within 1.5
# times; peak RSS under 100 MB at two threads, under 64 MB on the XML inputs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
tool=$build/cli/kestrava
records=${RECORDS:-200000}
runs=${RUNS:-3}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}/kestrava-bench}
lines=${LINES:-full}
case "$lines" in
  full) data=$dir/records-$records-full.txt ;;
  trimmed) data=$dir/records-$records.txt ;;
  *) echo "tool_bench: LINES must be full or trimmed" >&2; exit 2 ;;
esac
[ -x "$tool" ] || "$top/scripts/build.sh" >/dev/null
mkdir -p "$dir"

if [ ! -s "$data" ]; then
  echo "generating $records records in $data" >&2
  # The generator (bench/python_bench.py runs it too, with three arguments,
  # for lines cut after their last item).
  python3 - "$data" "$records" "$top/tables/data" "$lines" <<'PY'
# Synthetic records (no real patient): both scoring schemes, every rule
# version, comorbidity codes drawn from the bundled lists and codes in none,
# and some rejected records.  1000 distinct records, repeated.  The layout,
# the rule versions and the impairment groups come from tables/data.
#   python3 - OUT COUNT DATA_DIR [full]     full: lines of the record's width
import datetime, glob, os, random, re, sys
out, count, data = sys.argv[1], int(sys.argv[2]), sys.argv[3]
full = len(sys.argv) > 4 and sys.argv[4] == "full"
sys.path.insert(0, os.path.dirname(os.path.abspath(data)))
import structure
rnd = random.Random(401)
items = structure.items(data)
pos = {it.name: it.position for it in items}
names = [it.name for it in items]
width = structure.grouper(data)["record_length"] - 2
read = structure.grouper(data)["read_length"]
gg_items = [n for n in names if n.startswith("GG")]
gg_flags = [n for n in names[names.index(gg_items[-1]) + 1:]]  # H0350, H0400
item39 = [n for n in names if n.startswith("R39")]
entries = [n for n in names if n.startswith("R24")]
entries.sort(key=lambda n: n[-1])  # A..Y: the order the stays list them
gg_from = structure.section_gg_from(data)
groups = [l.split("\t")[0] for l in open(os.path.join(data, "impairment_groups.tsv"))
          if l[:1].isdigit()]
text = " ".join(open(f).read() for f in glob.glob(os.path.join(data, "**", "*.tsv"), recursive=True))
icd10 = sorted(set(re.findall(r"\b[A-Z][0-9][0-9A-Z]\.[0-9A-Z^]{4}\b", text))) or ["Z99.2^^^"]
icd9 = sorted(set(re.findall(r"\b[0-9V]\d\d\.\d{0,2}\b", text))) or ["V44.0"]
def day(value):
    return datetime.date(value // 10000, value // 100 % 100, value % 100)
# Discharge dates in every rule version's window, and one before the first.
windows = []
for v in structure.rule_versions(data):
    low = day(v.low)
    high = day(v.high) if v.high != structure.NO_UPPER_BOUND else low + datetime.timedelta(days=730)
    windows.append((low, high, v.single.endswith("s1")))
first = windows[0][0]
windows.append((first - datetime.timedelta(days=60), first - datetime.timedelta(days=1), False))
def rec():
    r = [" "] * read
    def put(name, s, offset=0):
        p = pos[name] + offset
        r[p - 1:p - 1 + len(s)] = s
    low, high, icd10_codes = rnd.choice(windows)
    discharge = low + datetime.timedelta(days=rnd.randint(0, (high - low).days))
    value = int(discharge.strftime("%Y%m%d"))
    put("ASMT_SYS_CD", "IRF-PAI" if rnd.random() > 0.02 else "IRF PAX")
    put("TRANS_TYPE_CD", "1")
    put("R6", "%04d%02d%02d" % (rnd.randint(1925, 1995), rnd.randint(1, 12), rnd.randint(1, 28)))
    put("R12", discharge.strftime("%Y") + "0101")
    put("R40", discharge.strftime("%Y%m%d"))
    put("R21A", rnd.choice(groups) if rnd.random() > 0.02 else "99.9", 2)  # the group starts 2 in
    if value >= gg_from:
        for n in gg_items:
            put(n, "%02d" % rnd.choice([1, 2, 3, 4, 5, 6, 7, 9, 88]))
        for n in gg_flags:
            put(n, str(rnd.randint(0, 9)))
    else:
        for n in item39:
            put(n, "%02d" % rnd.randint(0, 7))
    pool = icd10 if icd10_codes else icd9
    missing = "Q99.9XYZ" if icd10_codes else "999.99"
    for n in entries[:rnd.randint(0, 12)]:
        put(n, rnd.choice(pool) if rnd.random() > 0.3 else missing)
    line = "".join(r)
    return (line.ljust(width) if full else line.rstrip()) + "\n"
distinct = [rec() for _ in range(1000)]
with open(out, "w") as f:
    for i in range(count):
        f.write(distinct[i % 1000])
PY
fi

cat "$data" > /dev/null  # into the page cache
python3 - "$tool" "$data" "$records" "$runs" "$dir" "${BASELINE:-}" <<'TIMING'
# Wall time (best of RUNS) of each command, and its peak resident set as GNU
# time reports it (from wait4).  Every command runs under time alike; time
# itself is small, so its own pages before it starts the command (which the
# kernel counts into the peak) hardly show, where the pages of a large parent
# such as this interpreter would.
import os, subprocess, sys, time
tool, data, records, runs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
baseline = sys.argv[6]
rss_file = os.path.join(work, "rss")

def measure(cmd, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd, stdin=stdin, stdout=stdout, stderr=stderr)
    seconds = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} exited {p.returncode}")
    with open(rss_file) as f:
        return seconds, int(f.read().split()[-1]) / 1024  # MiB

def best(cmd, out=None):
    times, peak = [], 0
    for _ in range(runs):
        with open(out or os.devnull, "wb") as f:
            t, rss = measure(cmd, stdout=f)
        times.append(t)
        peak = max(peak, rss)
    return min(times), peak

size = os.path.getsize(data)
with open(data, "rb") as f:
    width = len(f.readline()) - 1
shape = f"of {width} positions" if os.path.basename(data).endswith("-full.txt") else "cut after their last item"
print(f"input: {records} records {shape}, {size / 1e6:.0f} MB, in the page cache; "
      f"output: CSV; best of {runs} runs")
wc, _ = best(["wc", "-l", data])
print(f"{'wc -l':22} {wc:7.3f} s")
goals = {1: 2.0, 2: 1.5}
outputs = {}
for threads in (1, 2):
    out = os.path.join(work, f"out-{threads}.csv")
    t, rss = best([tool, "group", "--threads", str(threads), "--no-progress", data], out)
    outputs[threads] = out
    ratio = t / wc
    verdict = "met" if ratio <= goals[threads] else "NOT met"
    print(f"{'kestrava --threads %d' % threads:22} {t:7.3f} s  {records / t:11,.0f} records/s  "
          f"{ratio:5.2f} x wc -l (goal {goals[threads]}: {verdict})  peak RSS {rss:5.1f} MiB")
if baseline:
    for threads in (1, 2):
        out = os.path.join(work, f"out-baseline-{threads}.csv")
        t, rss = best([baseline, "group", "--threads", str(threads), "--no-progress", data], out)
        print(f"{'baseline --threads %d' % threads:22} {t:7.3f} s  {records / t:11,.0f} records/s  "
              f"{t / wc:5.2f} x wc -l  peak RSS {rss:5.1f} MiB")
        with open(out, "rb") as a, open(outputs[threads], "rb") as b:
            if a.read() != b.read():
                sys.exit(f"the baseline's output of {threads} threads differs")
    print("outputs of the baseline and the tool are byte-identical")
with open(outputs[1], "rb") as a, open(outputs[2], "rb") as b:
    lines = sum(1 for _ in a)
    a.seek(0)
    same = a.read() == b.read()
if lines != records + 1:
    sys.exit(f"expected {records + 1} output lines, got {lines}")
print(f"outputs of 1 and 2 threads are {'byte-identical' if same else 'DIFFERENT'}")
if not same:
    sys.exit(1)

# Memory on XML inputs that never end or are far too large: each is read up
# to 1 MiB + 1 byte and gets result 99.
big = os.path.join(work, "big.xml")
with open(big, "wb") as f:
    f.write(b"<")
    f.truncate(2 * 10**9)  # sparse
yes = subprocess.Popen(["yes", "<a>"], stdout=subprocess.PIPE)
cases = [("yes '<a>' | kestrava -", [tool, "-"], yes.stdout),
         ("kestrava --format xml /dev/zero", [tool, "--format", "xml", "/dev/zero"], subprocess.DEVNULL),
         ("kestrava big.xml (2 GB, \"<\" first)", [tool, big], subprocess.DEVNULL)]
for name, cmd, stdin in cases:
    t, rss = measure(cmd, stdin=stdin)
    print(f"{name:38} {t:6.3f} s  peak RSS {rss:5.1f} MiB (goal < 64: {'met' if rss < 64 else 'NOT met'})")
yes.kill()
yes.wait()
os.remove(big)

# The end-of-run warning about tiers that may be "D", as the tool writes it.
p = subprocess.run([tool, "group", "--no-progress", data], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
print("the tool's warning on this file:", p.stderr.strip() or "(none)")
TIMING
