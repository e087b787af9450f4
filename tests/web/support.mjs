// What the WebAssembly tests share: where things are (from the environment
// CTest sets), the native answers, and generated records.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (CTest sets it: see tests/web/CMakeLists.txt)`);
  return value;
};
export const WEB_BUILD = need('KESTRAVA_WEB_BUILD');  // web/build.sh's folder
export const TOOL = need('KESTRAVA_TOOL');            // the native kestrava tool
export const NATIVE = need('KESTRAVA_NATIVE_RESULTS');
export const SOURCE = need('KESTRAVA_SOURCE_DIR');
export const WORK = need('KESTRAVA_WORK');
mkdirSync(WORK, { recursive: true });

const require = createRequire(import.meta.url);
// The package as npm would install it, and the page's engine (a superset).
export const pkg = require(join(WEB_BUILD, 'npm', 'kestrava.cjs'));
export const core = require(join(WEB_BUILD, 'web-core.cjs'));

const unhex = (h) => (h === '-' ? Buffer.alloc(0) : Buffer.from(h, 'hex'));

// The native library's answers (tests/web/native_results.c), one per line.
export function nativeAnswers(args, input) {
  const out = execFileSync(NATIVE, args, { input, maxBuffer: 1 << 30 }).toString('latin1');
  return out.split('\n').filter(Boolean).map((line) => {
    const f = line.split('\t');
    return {
      name: f[0], kind: f[1], input: unhex(f[2]), expected: f[3],
      fields: {
        result: Number(f[4]), cmgCode: f[5], returnCode: Number(f[6]), motorScore: f[7], cogScore: Number(f[8]),
        age: Number(f[9]), ruleVersion: f[10], grouperRelease: f[11], ric: f[12], flags: Number(f[13]),
        message: unhex(f[14]).toString('latin1'),
      },
      explanation: f[15] === '-' ? null : unhex(f[15]).toString('latin1'),
    };
  });
}

// The fields of a package result that the library fills.
export function libraryFields(r) {
  const { result, cmgCode, returnCode, motorScore, cogScore, age, ruleVersion, grouperRelease, ric, flags, message } = r;
  return { result, cmgCode, returnCode, motorScore, cogScore, age, ruleVersion, grouperRelease, ric, flags, message };
}

// A small seeded generator (mulberry32), so a failure can be run again.
export function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n) => Math.floor(next() * n), pick: (list) => list[Math.floor(next() * list.length)] };
}

// Realistic records from the tool benchmark's own generator (bench/tool_bench.sh),
// 1000 distinct ones.
export function benchRecords() {
  const path = join(WORK, 'bench-1000.txt');
  const script = readFileSync(join(SOURCE, 'bench', 'tool_bench.sh'), 'utf8');
  const m = /<<'PY'\n([\s\S]*?)\nPY\n/.exec(script);
  if (!m) throw new Error('bench/tool_bench.sh holds no generator between <<\'PY\' and PY');
  execFileSync('python3', ['-', path, '1000', join(SOURCE, 'tables', 'data'), 'trimmed'], { input: m[1] });
  return readFileSync(path).toString('latin1').split('\n').filter(Boolean).map((l) => Buffer.from(l, 'latin1'));
}

// Where an item lies in a record (tables/data/items.tsv): [offset, width].
function itemPlace(item) {
  const row = readFileSync(join(SOURCE, 'tables', 'data', 'items.tsv'), 'utf8').split('\n')
    .map((line) => line.split('\t')).find((f) => f[0] === item);
  if (!row) throw new Error(`tables/data/items.tsv has no item ${item}`);
  return [Number(row[1]) - 1, Number(row[2])];
}

// count records: the benchmark generator's, each changed at random -- dates,
// scores and codes rewritten digit by digit, a discharge date that is no
// calendar date, bytes of any value put anywhere grouping reads, blank runs,
// cut short or left long -- so that every path of every stage is taken and
// no two are alike.  No LF inside a record.
export function generatedRecords(count, seed) {
  const base = benchRecords();
  const rnd = random(seed);
  const [discharge, dateWidth] = itemPlace('R40');
  const out = [];
  for (let i = 0; i < count; ++i) {
    const r = Buffer.from(rnd.pick(base));
    const kind = rnd.next();
    if (kind < 0.02 && r.length >= discharge + dateWidth) {
      // The 31st of a 30-day month, in a year of the rule versions.
      const date = `${2011 + rnd.int(11)}${rnd.pick(['04', '06', '09', '11'])}31`;
      r.write(date, discharge, dateWidth, 'latin1');
    } else if (kind < 0.5) {
      for (let k = rnd.int(4); k >= 0; --k) {  // digits changed
        const p = rnd.int(r.length);
        if (r[p] >= 0x30 && r[p] <= 0x39) r[p] = 0x30 + rnd.int(10);
      }
    } else if (kind < 0.75) {
      for (let k = rnd.int(6); k >= 0; --k) {  // any byte but LF anywhere grouping reads
        let b = rnd.int(256);
        if (b === 10) b = 32;
        r[rnd.int(Math.min(r.length, 1615))] = b;
      }
    } else if (kind < 0.85) {
      const from = rnd.int(r.length), n = rnd.int(200);
      r.fill(32, from, Math.min(r.length, from + n));  // a blank run
    } else if (kind < 0.95) {
      out.push(r.subarray(0, rnd.int(r.length + 1)));  // cut short
      continue;
    } else {
      out.push(Buffer.concat([r, Buffer.alloc(1615 + rnd.int(3000) - Math.min(r.length, 1615), 0x37)]));  // long
      continue;
    }
    out.push(r);
  }
  return out;
}

// Tier-list packs of both code families, made by the importer from
// synthetic complete lists (tests/packs/make_packs.py): { icd9, icd10 }, paths.
let packs = null;
export function makePacks() {
  if (!packs) {
    const dir = join(WORK, 'packs');
    execFileSync('/usr/bin/python3', [join(SOURCE, 'tests', 'packs', 'make_packs.py'), dir]);
    packs = { icd9: join(dir, 'icd9.pack'), icd10: join(dir, 'icd10.pack') };
  }
  return packs;
}

// The records of those given that the built-in lists group, each given in
// its first comorbidity field a tier "D" code, without an exclusion, of the
// list its rule version uses in the packs (paths), written as the pack
// holds it (an ICD-10-CM code filled with "^", as records carry it): where
// that code is not bundled, only the pack's complete list makes the stay "D".
export function withPackCodeD(records, packPaths, seed) {
  const rows = new Map();  // list name -> its tier "D" codes without exclusion
  for (const path of packPaths) {
    let list = null;
    for (const line of readFileSync(path, 'utf8').split('\n')) {
      const section = /^list (\S+) \d+$/.exec(line);
      if (section) rows.set(list = section[1], []);
      const [tier, code, exclusion] = line.split('\t');
      if (list && tier === 'D' && exclusion === '" "') rows.get(list).push(code);
    }
  }
  const listOf = new Map(pkg.tierLists().map((l) => [l.ruleVersion, l.listName]));
  const [at, width] = itemPlace('R24A');
  const rnd = random(seed);
  return records.filter((r) => r.length >= at + width).flatMap((r) => {
    const grouped = pkg.group(r);
    const codes = rows.get(listOf.get(grouped.ruleVersion));
    if (grouped.result !== 0 || !codes) return [];
    const copy = Buffer.from(r);
    copy.write(rnd.pick(codes).padEnd(width, ' '), at, width, 'latin1');
    return [copy];
  });
}

// The result flags the public header defines (KESTRAVA_TIER_MAY_BE_D 0x1u,
// ...), each with the name results carry it under: the macro's name in
// camel case ("tierMayBeD").
export function headerFlags() {
  const header = readFileSync(join(SOURCE, 'include', 'kestrava.h'), 'utf8');
  const block = /\/\* Flags of a result\. \*\/([\s\S]*?)#define KESTRAVA_RIC_SIZE/.exec(header);
  if (!block) throw new Error('include/kestrava.h: no "Flags of a result." block before KESTRAVA_RIC_SIZE');
  return [...block[1].matchAll(/^#define KESTRAVA_(\w+) (0x[0-9a-f]+)u$/gm)].map(([, macro, bit]) => ({
    name: macro.toLowerCase().replace(/_(\w)/g, (_, c) => c.toUpperCase()), bit: Number(bit),
  }));
}

export function writeLines(name, records) {
  const path = join(WORK, name);
  writeFileSync(path, Buffer.concat(records.flatMap((r) => [r, Buffer.from('\n')])));
  return path;
}
