// The npm package and the page's engine against the native library and the
// kestrava tool: the same bytes give the same results, texts and files.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  SOURCE, TOOL, WORK, core, generatedRecords, libraryFields, nativeAnswers, pkg, writeLines,
} from './support.mjs';

const CASES = join(SOURCE, 'tests', 'cases', 'grouping_cases.txt');

test('every case of the shared table: the results and explanations of the native library', () => {
  const answers = nativeAnswers(['cases', CASES]);
  assert.ok(answers.length >= 50, `only ${answers.length} cases`);
  for (const a of answers) {
    const xml = a.kind === 'xml';
    const r = xml ? pkg.groupXml(a.input) : pkg.group(a.input);
    assert.deepEqual(libraryFields(r), a.fields, a.name);
    assert.equal(r.result, Number(/result=(-?\d+)/.exec(a.expected)[1]), `${a.name}: the table's result`);
    assert.equal(xml ? pkg.explainXml(a.input) : pkg.explain(a.input), a.explanation, `${a.name}: explanation`);
    // The same document as a string, the same record as byte-valued characters.
    const again = xml ? pkg.groupXml(a.input.toString('utf8')) : pkg.group(a.input.toString('latin1'));
    assert.deepEqual(again, r, `${a.name}: as a string`);
  }
});

test('20,000 generated records: results, flags and explanations of the native library', () => {
  const records = generatedRecords(20000, 22);
  const path = writeLines('generated.txt', records);
  const answers = nativeAnswers(['records', '10'], readFileSync(path));
  assert.equal(answers.length, records.length);
  const results = pkg.groupMany(records);
  const seen = new Set();
  for (let i = 0; i < records.length; ++i) {
    const a = answers[i], r = results[i];
    assert.deepEqual(libraryFields(r), a.fields, `record ${i + 1}`);
    assert.equal(r.tierMayBeD, (a.fields.flags & 1) !== 0, `record ${i + 1}: tierMayBeD`);
    assert.equal(r.meaning, pkg.resultMeaning(r.result));
    if (a.explanation !== null) assert.equal(pkg.explain(records[i]), a.explanation, `record ${i + 1}: explanation`);
    seen.add(r.result);
    if (r.tierMayBeD) seen.add('tierMayBeD');
  }
  // The records reach every outcome a record can have.
  for (const code of [0, 1, 3, 5, 6, 7, 9, 'tierMayBeD']) assert.ok(seen.has(code), `no record got ${code}`);
});

// Files as users have them, each read by the tool and by the batch path.
function awkwardFiles() {
  const records = generatedRecords(3000, 7).map((r) => r.subarray(0, Math.min(r.length, 1700)));
  const some = records.slice(0, 40);
  const lines = (sep, list = some) => Buffer.concat(list.flatMap((r) => [r, Buffer.from(sep)]));
  const sample = readFileSync(join(SOURCE, 'samples', 'xml', 'section_gg.xml'));
  const utf16 = (text, bom, little) => {
    const units = Buffer.from(text.toString('utf8'), 'utf16le');
    if (!little) units.swap16();
    return Buffer.concat([bom ? Buffer.from(little ? [0xff, 0xfe] : [0xfe, 0xff]) : Buffer.alloc(0), units]);
  };
  return {
    'generated.txt': lines('\n', records),
    'crlf.txt': lines('\r\n'),
    'cr only.txt': lines('\r'),
    'bom.txt': Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), lines('\n')]),
    'blank lines.txt': Buffer.concat([Buffer.from('\n  \n'), lines('\n'), Buffer.from('\t\n')]),
    'no final newline.txt': lines('\n').subarray(0, -1),
    'long line.txt': Buffer.concat([lines('\n'), Buffer.alloc(3 << 20, 0x41), Buffer.from('\n'), lines('\n')]),
    'binary.bin': Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 7919 + 13) % 256)),
    'empty.txt': Buffer.alloc(0),
    'assessment.xml': sample,
    'utf16 le.xml': utf16(sample, true, true),
    'utf16 be no bom.xml': utf16(sample, false, false),
    'utf16 text.txt': utf16(Buffer.from('hello\n'), true, true),
    'not xml.xml': Buffer.from('  <ASSESSMENT><R40>2020'),
    'doctype.xml': Buffer.from('<!DOCTYPE ASSESSMENT [<!ENTITY a "b">]><ASSESSMENT/>'),
    'too large.xml': Buffer.concat([Buffer.from('<ASSESSMENT>'), Buffer.alloc(1 << 20, 0x20), Buffer.from('</ASSESSMENT>')]),
    '=formula.txt': lines('\n'),
  };
}

function runBatch(bytes, name, about) {
  const batch = core.openBatch(core.bytesSource(bytes), name);
  try {
    const csv = [], jsonl = [];
    let step;
    do {
      step = batch.step();
      csv.push(step.csv);
      jsonl.push(step.jsonl);
    } while (step.more);
    return {
      csv: Buffer.concat(csv), jsonl: Buffer.concat(jsonl), summary: Buffer.from(batch.summary()),
      report: Buffer.from(batch.report('Kestrava grouping report', about)), warning: batch.warning(),
      refusal: batch.refusal(), records: step.records,
    };
  } finally {
    batch.close();
  }
}

test('a file grouped in the batch path: the tool\'s CSV, JSON Lines, summary and report, byte for byte', () => {
  const files = awkwardFiles();
  for (const [name, bytes] of Object.entries(files)) {
    writeFileSync(join(WORK, name), bytes);
    const tool = (...args) => spawnSync(TOOL, ['group', '--no-progress', '--threads', '1', ...args, name],
                                        { cwd: WORK, maxBuffer: 1 << 30 });
    const csvRun = tool('--summary=tool-summary.txt', '--report', 'tool-report.html');
    const jsonlRun = tool('-o', 'jsonl');
    const toolReport = readFileSync(join(WORK, 'tool-report.html'));
    const about = /<p id="about">([^<]*)<\/p>/.exec(toolReport.toString('utf8'));
    assert.ok(about, 'the tool\'s report says what made it');
    const web = runBatch(bytes, name, about[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&'));
    assert.ok(web.csv.equals(csvRun.stdout), `${name}: CSV`);
    assert.ok(web.jsonl.equals(jsonlRun.stdout), `${name}: JSON Lines`);
    assert.ok(web.summary.equals(readFileSync(join(WORK, 'tool-summary.txt'))), `${name}: summary`);
    assert.ok(web.report.equals(toolReport), `${name}: report`);
    const stderr = csvRun.stderr.toString('utf8');
    if (web.refusal) assert.ok(stderr.includes(`kestrava: ${web.refusal}\n`), `${name}: refusal ${web.refusal}`);
    assert.equal(web.warning !== '', stderr.includes('may be tier "D"'), `${name}: the tier warning`);
    if (web.warning) assert.ok(stderr.includes(web.warning), `${name}: the tier warning's words`);
  }
});

test('one file as the page shows it: the assessment and explanation of `kestrava explain`', () => {
  const files = awkwardFiles();
  for (const name of ['crlf.txt', 'bom.txt', 'blank lines.txt', 'binary.bin', 'assessment.xml', 'utf16 le.xml',
                      'utf16 be no bom.xml', 'not xml.xml', 'doctype.xml', 'too large.xml', 'utf16 text.txt',
                      'empty.txt']) {
    writeFileSync(join(WORK, name), files[name]);
    const run = spawnSync(TOOL, ['explain', name], { cwd: WORK });
    const shown = core.inspect(files[name], name);
    if (shown.kind === 'refused') {
      assert.equal(run.stdout.length, 0, `${name}: the tool explained what the page refused`);
      assert.equal(run.stderr.toString('utf8'), `kestrava: ${shown.message}\n`, name);
      continue;
    }
    const text = run.stdout.toString('utf8');
    const header = `Record: ${name}, ${shown.kind === 'xml' ? 'XML assessment' : 'line 1'}\n`;
    assert.ok(text.startsWith(header), `${name}: ${text.slice(0, 80)}`);
    assert.equal(shown.explanation, text.slice(header.length), `${name}: explanation`);
    assert.match(shown.explanation, new RegExp(`^Result ${shown.result.result}: `), name);
  }
});

test('wrong types throw TypeError, characters above 255 RangeError, and nothing else is taken', () => {
  const bad = [undefined, null, 7, 7n, true, {}, [], new ArrayBuffer(4), new Uint16Array(4), new DataView(new ArrayBuffer(2)),
               Symbol('r'), () => 'IRF-PAI'];
  for (const value of bad) {
    for (const call of [pkg.group, pkg.groupXml, pkg.explain, pkg.explainXml])
      assert.throws(() => call(value), TypeError, `${call.name}(${String(value)})`);
    assert.throws(() => pkg.groupMany([value]), { name: 'TypeError', message: /^records\[0\] must be/ });
  }
  for (const records of [undefined, null, 5, 'IRF-PAI', new Uint8Array(3), {}])
    assert.throws(() => pkg.groupMany(records), { name: 'TypeError', message: /^records must be an iterable/ });
  assert.throws(() => pkg.group('IRF-PAI \u0100'), { name: 'RangeError', message: /U\+0100 at index 8/ });
  assert.throws(() => pkg.groupMany(['', 'x\u{1F600}']), { name: 'RangeError', message: /^records\[1\]: character U\+1F600/ });
  assert.throws(() => pkg.resultMeaning('0'), TypeError);
  // A string record's characters below 256 are its bytes; XML strings are UTF-8.
  const latin = 'IRF-PAI \u00e9\u00ff';
  assert.deepEqual(pkg.group(latin), pkg.group(Buffer.from(latin, 'latin1')));
  const doc = '<ASSESSMENT><R40>20200510</R40><ASMT_SYS_CD>IRF-PAI \u00e9\u4e2d</ASMT_SYS_CD></ASSESSMENT>';
  assert.deepEqual(pkg.groupXml(doc), pkg.groupXml(Buffer.from(doc, 'utf8')));
  // Iterables other than arrays, results in order.
  function* two() { yield ''; yield 'IRF-PAI'; }
  assert.deepEqual(pkg.groupMany(two()), [pkg.group(''), pkg.group('IRF-PAI')]);
});

test('inputs of any size: a record is read to 1615 bytes, a document past its limit is refused as such', () => {
  const record = generatedRecords(1, 3)[0];
  const long = Buffer.concat([record, Buffer.alloc(1 << 24, 0x39)]);
  assert.deepEqual(pkg.group(long), pkg.group(long.subarray(0, 1615)));
  assert.deepEqual(pkg.group(long.toString('latin1')), pkg.group(long));
  // Documents around the limit, in bytes and in characters of 1 to 4 UTF-8 bytes.
  const limit = 1 << 20;
  for (const filler of ['a', '\u00e9', '\u4e2d', '\u{1F600}']) {
    for (const extra of [-13, -4, -1, 0, 1, 2, 5]) {
      const head = '<ASSESSMENT><R40>20200510</R40><X>', tail = '</X></ASSESSMENT>';
      const room = limit + extra - head.length - tail.length;
      const size = Buffer.byteLength(filler);
      const text = head + filler.repeat(Math.floor(room / size)) + 'b'.repeat(room % size) + tail;
      const bytes = Buffer.from(text, 'utf8');
      const r = pkg.groupXml(text);
      assert.deepEqual(r, pkg.groupXml(bytes), `${filler} ${extra}`);
      assert.equal(r.result === 99 && r.message === 'Document larger than 1048576 bytes', bytes.length > limit,
                   `${filler} ${extra}: ${bytes.length} bytes gave ${r.result} ${r.message}`);
    }
  }
});

test('tier lists, version and meanings are the library\'s, as `kestrava lists` shows them', () => {
  const lists = pkg.tierLists();
  const printed = execFileSync(TOOL, ['lists']).toString('utf8');
  assert.equal(core.listsText(), printed);
  assert.equal(lists.length, 10);
  for (const l of lists) {
    const row = new RegExp(`^${l.ruleVersion.replace('.', '\\.')} +${l.listName} +${l.rowsBundled} +${l.rowsExpected}  ` +
                           `${l.complete ? 'complete' : 'incomplete'}$`, 'm');
    assert.match(printed, row);
  }
  assert.equal(pkg.version(), /^kestrava ([0-9.]+) /.exec(execFileSync(TOOL, ['--version']).toString())[1]);
  assert.equal(pkg.resultMeaning(0), 'grouped');
  assert.equal(pkg.resultMeaning(12345), 'unknown result code');
});
