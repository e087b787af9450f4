// The npm tarball installed into an empty project outside the repository and
// used as a user would: from ESM, from CommonJS, and from TypeScript checked
// against the package's declarations.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { TOOL, WEB_BUILD, generatedRecords, makePacks, pkg, withPackCodeD, writeLines } from './support.mjs';

const tarball = join(WEB_BUILD, readdirSync(WEB_BUILD).find((f) => /^kestrava-.*\.tgz$/.test(f)));
const project = mkdtempSync(join(tmpdir(), 'kestrava-npm-'));
after(() => rmSync(project, { recursive: true, force: true }));

const record = 'IRF-PAI'.padEnd(40) + '1';  // any record; the answers are compared, not written here

test('npm installs the tarball into an empty project, with nothing else', () => {
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'scratch', version: '1.0.0', private: true }));
  execFileSync('npm', ['install', '--no-audit', '--no-fund', '--offline', tarball], { cwd: project, stdio: 'pipe' });
  assert.deepEqual(readdirSync(join(project, 'node_modules')).filter((f) => !f.startsWith('.')), ['kestrava']);
  assert.deepEqual(readdirSync(join(project, 'node_modules', 'kestrava')).sort(),
                   ['LICENSE', 'LICENSE-TinyXML', 'NOTICE', 'README.md', 'index.d.mts', 'index.d.ts', 'kestrava.cjs',
                    'kestrava.mjs', 'package.json']);
  // The licence travels with the package, and TinyXML's notice with it.
  const installed = join(project, 'node_modules', 'kestrava');
  assert.equal(JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8')).license, 'Apache-2.0');
  assert.match(readFileSync(join(installed, 'LICENSE-TinyXML'), 'utf8'), /TinyXML/);
});

const { icd10 } = makePacks();
// Stays the pack moves from tier "A" to "D", beside others, and the fields
// of the tool's JSON Lines rows for them, with the pack and without.
const changed = (() => {
  const packed = pkg.loadTierLists([readFileSync(icd10)]);
  const found = withPackCodeD(generatedRecords(2000, 41), [icd10], 41)
    .filter((r) => packed.group(r).cmgCode !== pkg.group(r).cmgCode).slice(0, 30);
  packed.close();
  return found;
})();
const stays = [...generatedRecords(200, 41), ...changed];
const staysFile = writeLines('tarball stays.txt', stays);
const toolRows = (...args) => execFileSync(TOOL, ['group', '--no-progress', '-o', 'jsonl', ...args, staysFile],
                                           { maxBuffer: 1 << 30 })
  .toString('latin1').trim().split('\n').map((row) => {
    const { input, line, ...fields } = JSON.parse(row);
    return fields;
  });
test('the stays: the pack changes the tool\'s tiers of some of them', () => {
  const builtIn = toolRows(), withPack = toolRows('--tier-lists', icd10);
  assert.equal(withPack.filter((row, i) => row.cmgCode !== builtIn[i].cmgCode).length, 30);
});

const use = `
  const stays = ${JSON.stringify(stays.map((r) => r.toString('latin1')))};
  const rowOf = ({ result, cmgCode, returnCode, motorScore, cogScore, age, ruleVersion, grouperRelease, meaning,
                   tierMayBeD, noRuleVersion, noCmgRow }) =>
    ({ result, cmgCode, returnCode, motorScore, cogScore, age, ruleVersion, grouperRelease, meaning, tierMayBeD,
       noRuleVersion, noCmgRow });
  const packed = k.loadTierLists([require_fs().readFileSync(${JSON.stringify(icd10)})]);
  const withPack = { r: packed.group(${JSON.stringify(record)}), lists: packed.tierLists(), packs: packed.packs(),
                     rows: packed.groupMany(stays).map(rowOf) };
  const rows = k.groupMany(stays).map(rowOf);
  packed.close();
  let refused = '';
  try { k.loadTierLists(['not a pack']); } catch (e) { refused = e instanceof k.TierListPackError && e.reason; }
  const r = k.group(${JSON.stringify(record)});
  const x = k.groupXml('<ASSESSMENT><ASMT_SYS_CD>IRF-PAI</ASMT_SYS_CD></ASSESSMENT>');
  const many = k.groupMany([new Uint8Array(0), ${JSON.stringify(record)}]);
  let typeError = '';
  try { k.group(42); } catch (e) { typeError = e.constructor.name; }
  console.log(JSON.stringify({ r, x, many, rows, typeError, withPack, refused, explained: k.explain(${JSON.stringify(record)}).length,
                               lists: k.tierLists().length, version: k.version(), names: Object.keys(k).sort() }));
`;
const expected = () => {
  const packed = pkg.loadTierLists([readFileSync(icd10)]);
  const withPack = { r: packed.group(record), lists: packed.tierLists(), packs: packed.packs(),
                     rows: toolRows('--tier-lists', icd10) };
  packed.close();
  let refused = '';
  try { pkg.loadTierLists(['not a pack']); } catch (e) { refused = e.reason; }
  return {
  r: pkg.group(record), withPack, refused, rows: toolRows(), x: pkg.groupXml('<ASSESSMENT><ASMT_SYS_CD>IRF-PAI</ASMT_SYS_CD></ASSESSMENT>'),
  many: pkg.groupMany([new Uint8Array(0), record]), typeError: 'TypeError', explained: pkg.explain(record).length,
  lists: 10, version: pkg.version(),
  names: ['TierListPackError', 'explain', 'explainXml', 'group', 'groupMany', 'groupXml', 'loadTierLists',
          'resultMeaning', 'tierLists', 'version'],
  };
};

test('ESM: import from "kestrava"', () => {
  writeFileSync(join(project, 'esm.mjs'),
                `import * as k from 'kestrava';\nimport * as fs from 'node:fs';\nconst require_fs = () => fs;\n${use}`);
  assert.deepEqual(JSON.parse(execFileSync('node', ['esm.mjs'], { cwd: project })), expected());
});

test('CommonJS: require("kestrava")', () => {
  writeFileSync(join(project, 'cjs.cjs'), `const k = require('kestrava');\nconst require_fs = () => require('fs');\n${use}`);
  assert.deepEqual(JSON.parse(execFileSync('node', ['cjs.cjs'], { cwd: project })), expected());
});

test('TypeScript: the declarations type a correct use and reject a wrong one', () => {
  const options = ['--noEmit', '--strict', '--module', 'node16', '--moduleResolution', 'node16', '--target', 'es2020'];
  const good = `import { group, groupMany, tierLists, loadTierLists, TierListPackError, type Result, type TierLists }
  from 'kestrava';
const r: Result = group(new Uint8Array(10));
const code: number = r.result;
const flagged: boolean = r.tierMayBeD || r.noRuleVersion || r.noCmgRow;
const cmg: string = groupMany(['a', new Uint8Array(1)])[0].cmgCode;
const complete: boolean = tierLists()[0].complete;
let line = 0;
try {
  const lists: TierLists = loadTierLists([new Uint8Array(0), 'text', { name: 'icd10.pack', data: new Uint8Array(0) }]);
  const origin: 'built-in' | 'imported' | 'pack' = lists.tierLists()[0].origin;
  const packed: Result = lists.group('a');
  const names: string[] = lists.packs().map((p) => p.name);
  lists.close();
  export_([origin, packed, names]);
} catch (e) {
  if (e instanceof TierListPackError) line = e.line;
}
function export_(x: unknown) { return x; }
export { code, flagged, cmg, complete, line };
`;
  writeFileSync(join(project, 'good.mts'), good);
  execFileSync('tsc', [...options, 'good.mts'], { cwd: project, stdio: 'pipe' });
  writeFileSync(join(project, 'bad.mts'), `import { group, loadTierLists } from 'kestrava';\nconst s: string = group(42).result;\n` +
                `loadTierLists([new ArrayBuffer(1)]);\nexport { s };\n`);
  const failed = (() => {
    try {
      execFileSync('tsc', [...options, 'bad.mts'], { cwd: project, stdio: 'pipe' });
      return '';
    } catch (e) {
      return e.stdout.toString();
    }
  })();
  assert.match(failed, /bad\.mts\(2,25\).*'number' is not assignable to parameter of type 'AssessmentRecord'/);
  assert.match(failed, /bad\.mts\(2,7\).*Type 'number' is not assignable to type 'string'/);
  assert.match(failed, /bad\.mts\(3,15\).*'ArrayBuffer\[\]' is not assignable to parameter of type 'Iterable<TierListPack>'/);
});
