// Times the npm package (WebAssembly, in Node, one thread) beside the native
// kestrava tool on one thread, in the same run, on the tool benchmark's file
// (bench/tool_bench.sh's generator, full-width lines):
//   node bench/web_bench.mjs
// Environment: RECORDS (default 200000), RUNS (best of, default 3), BENCH_DIR
// (default /tmp/kestrava-bench, shared with tool_bench.sh), BUILD_DIR (the
// native build, default build: its cli/kestrava), WEB_BUILD (web/build.sh's
// folder, default BUILD_DIR/tests/web/build, where the tests build it),
// BASELINE_WEB_BUILD (another web/build.sh folder, timed beside it in the
// same run: an earlier build, for a before and after), BROWSER_MODULES (a
// folder where npm ci installed web/package.json, default
// BUILD_DIR/tests/web/browser, where the tests install it: then the page's
// batch view is timed in Debian's chromium too, on the same file).
// Goal: the package at least half the tool's rate.
import { execFileSync, spawnSync } from 'node:child_process';
import {
  closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, statSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const top = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.env.BUILD_DIR || join(top, 'build');
const webBuild = process.env.WEB_BUILD || join(build, 'tests', 'web', 'build');
const records = Number(process.env.RECORDS || 200000);
const runs = Number(process.env.RUNS || 3);
const dir = process.env.BENCH_DIR || join(process.env.TMPDIR || '/tmp', 'kestrava-bench');
const tool = join(build, 'cli', 'kestrava');
for (const [what, path] of [['the native tool', tool], ['the WebAssembly build', join(webBuild, 'npm', 'kestrava.cjs')]])
  if (!existsSync(path)) throw new Error(`${what} is not built: ${path} (scripts/build.sh; web/build.sh ${webBuild})`);
const require = createRequire(import.meta.url);
const builds = [['', webBuild]];
if (process.env.BASELINE_WEB_BUILD) builds.push([' [baseline]', process.env.BASELINE_WEB_BUILD]);

// The tool benchmark's records file, made by that script's own generator.
mkdirSync(dir, { recursive: true });
const data = join(dir, `records-${records}-full.txt`);
if (!existsSync(data) || statSync(data).size === 0) {
  const m = /<<'PY'\n([\s\S]*?)\nPY\n/.exec(readFileSync(join(top, 'bench', 'tool_bench.sh'), 'utf8'));
  if (!m) throw new Error('bench/tool_bench.sh holds no generator between <<\'PY\' and PY');
  console.error(`generating ${records} records in ${data}`);
  execFileSync('python3', ['-', data, String(records), join(top, 'tables', 'data'), 'full'], { input: m[1] });
}
const bytes = readFileSync(data);
const lines = [];
for (let from = 0; from < bytes.length;) {
  let end = bytes.indexOf(10, from);
  if (end < 0) end = bytes.length;
  lines.push(bytes.subarray(from, end));
  from = end + 1;
}

function best(run) {
  let fastest = Infinity, out;
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    out = run();
    fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return [fastest, out];
}

const rows = [];
const [native, nativeCsv] = best(() => {
  const p = spawnSync(tool, ['group', '--threads', '1', '--no-progress', data], { maxBuffer: 2 ** 31 });
  if (p.status !== 0) throw new Error(`kestrava exited ${p.status}`);
  return p.stdout;
});
rows.push(['kestrava group --threads 1 (native, CSV)', native]);

for (const [label, folder] of builds) {
  const pkg = require(join(folder, 'npm', 'kestrava.cjs'));
  const core = require(join(folder, 'web-core.cjs'));
  const [many, results] = best(() => pkg.groupMany(lines));
  if (results.length !== records) throw new Error(`groupMany gave ${results.length} results`);
  rows.push([`npm groupMany(Uint8Array lines), objects${label}`, many]);
  const [single] = best(() => {
    let grouped = 0;
    for (const line of lines) grouped += pkg.group(line).result === 0;
    return grouped;
  });
  rows.push([`npm group(line) per record, objects${label}`, single]);

  // The page's batch path: the library's reader and the tool's CSV
  // formatting in WebAssembly, the file read a piece at a time, as the
  // page's worker reads a File.
  const [batch, batchCsv] = best(() => {
    const fd = openSync(data, 'r');
    try {
      const size = statSync(data).size;
      const source = {
        size,
        read(n) { const b = Buffer.alloc(n); return b.subarray(0, readSync(fd, b, 0, n, null)); },
        readInto(target) { return readSync(fd, target, 0, target.length, null); },
      };
      const run = core.openBatch(source, data, { csv: true, jsonl: false });
      const parts = [];
      let step;
      do {
        step = run.step();
        parts.push(step.csv);
      } while (step.more);
      run.close();
      return Buffer.concat(parts);
    } finally {
      closeSync(fd);
    }
  });
  rows.push([`page batch path in Node (CSV)${label}`, batch]);
  if (!batchCsv.equals(nativeCsv)) throw new Error(`the batch path's CSV${label} differs from the tool's`);
}

// The page's batch view in Debian's chromium: from choosing the file to its
// results shown (the worker started, the file read in pieces, CSV, JSON
// Lines, summary and report made).
const browserModules = process.env.BROWSER_MODULES || join(build, 'tests', 'web', 'browser');
if (existsSync(join(browserModules, 'node_modules', 'puppeteer-core'))) {
  const puppeteer = createRequire(join(browserModules, 'package.json'))('puppeteer-core');
  const profile = mkdtempSync(join(tmpdir(), 'kestrava-bench-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true, pipe: true, userDataDir: profile,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  try {
    for (const [label, folder] of builds) {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(join(folder, 'page', 'index.html')).href, { waitUntil: 'load' });
      // The page has started its worker (this page, and a first-round one).
      await page.waitForFunction(() =>
        (document.getElementById('lists-used') || document.getElementById('lists-text')).textContent.length > 0);
      let fastest = Infinity;
      for (let i = 0; i < runs; ++i) {
        await page.evaluate(() => { document.getElementById('batch-result').hidden = true; });
        const start = process.hrtime.bigint();
        await (await page.$('#batch-file')).uploadFile(data);
        await page.waitForFunction(() => !document.getElementById('batch-result').hidden,
                                   { timeout: 600000, polling: 50 });
        fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e9);
        const shown = await page.$eval('#batch-status', (e) => e.textContent);
        if (!shown.includes(`${records.toLocaleString('en-US')} records grouped`))
          throw new Error(`the page${label} says: ${shown}`);
      }
      rows.push([`page batch view in chromium (CSV, JSON Lines, report)${label}`, fastest]);
      await page.close();
    }
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

console.log(`input: ${records} records, ${(bytes.length / 1e6).toFixed(0)} MB (${data}); best of ${runs}; ` +
            `Node ${process.versions.node}, one thread each; the batch path's CSV equals the tool's`);
console.log(`${'what'.padEnd(64)} ${'seconds'.padStart(8)} ${'records/s'.padStart(12)}  of native`);
for (const [what, seconds] of rows) {
  const ratio = native / seconds;
  const goal = what.startsWith('npm') ? `  (goal 0.50: ${ratio >= 0.5 ? 'met' : 'NOT met'})` : '';
  console.log(`${what.padEnd(64)} ${seconds.toFixed(3).padStart(8)} ${Math.round(records / seconds).toLocaleString('en-US').padStart(12)}  ${ratio.toFixed(2)}${goal}`);
}
