// The npm package and the page's engine against the native library and the
// kestrava tool: the same bytes give the same results, texts and files.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';

import {
  NATIVE, SOURCE, TOOL, WORK, core, generatedRecords, headerFlags, libraryFields, makePacks, nativeAnswers, pkg, random,
  withPackCodeD, writeLines,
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
  const flags = headerFlags();
  assert.deepEqual(flags.map((f) => f.name), ['tierMayBeD', 'noRuleVersion', 'noCmgRow']);
  assert.deepEqual(core.flagNames(), flags.map((f) => f.name));
  const seen = new Set();
  for (let i = 0; i < records.length; ++i) {
    const a = answers[i], r = results[i];
    assert.deepEqual(libraryFields(r), a.fields, `record ${i + 1}`);
    // Every flag the header defines, as a boolean named after it.
    for (const { name, bit } of flags) {
      assert.equal(r[name], (a.fields.flags & bit) !== 0, `record ${i + 1}: ${name}`);
      if (r[name]) seen.add(name);
    }
    assert.equal(r.meaning, pkg.resultMeaning(r.result));
    if (a.explanation !== null) assert.equal(pkg.explain(records[i]), a.explanation, `record ${i + 1}: explanation`);
    seen.add(r.result);
  }
  // The records reach every outcome and every mark a record can have.
  for (const code of [0, 1, 3, 5, 6, 7, 9, ...flags.map((f) => f.name)]) assert.ok(seen.has(code), `no record got ${code}`);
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
    'long first line.txt': Buffer.concat([Buffer.alloc(3000, 0x41), Buffer.from('\n'), lines('\n')]),
    // White space first: the tool looks 8 MiB far for the character that
    // tells XML from records, so the first is an XML document (too large),
    // the second one line of records.
    'late xml.xml': Buffer.concat([Buffer.alloc(3 << 19, 0x20), sample]),
    'blanks then xml.txt': Buffer.concat([Buffer.alloc(9 << 20, 0x20), sample]),
  };
}

// Groups a file in the batch path: read a piece at a time from a source
// (as Node and the tests read), or, given a seed, written in chunks of
// random sizes (as a browser's stream hands them over), so that lines, line
// ends and byte-order marks fall across every kind of boundary.
function runBatch(bytes, name, about, seed, tierLists = undefined) {
  const batch = core.openBatch(core.bytesSource(bytes), name, { tierLists });
  const rnd = seed === undefined ? null : random(seed);
  const sizes = [1, 2, 3, 7, 64, 4095, 4096, 4097, 65536, 1 << 20, (1 << 20) + 3];
  let from = 0;
  const next = () => {
    if (from >= bytes.length) return batch.end();
    const n = from < 20000 ? rnd.pick(sizes.slice(0, 5)) : rnd.pick(sizes);
    from += n;
    return batch.write(bytes.subarray(from - n, from));
  };
  try {
    const csv = [], jsonl = [];
    let step;
    do {
      step = rnd ? next() : batch.step();
      csv.push(step.csv);
      jsonl.push(step.jsonl);
    } while (step.more);
    return {
      csv: Buffer.concat(csv), jsonl: Buffer.concat(jsonl), summary: Buffer.from(batch.summary()),
      report: Buffer.from(batch.report(about)), warning: batch.warning(),
      refusal: batch.refusal(), notes: batch.notes(), xmlNote: batch.xmlNote(), records: step.records,
    };
  } finally {
    batch.close();
  }
}

// Groups the file (in WORK) with the tool and in the batch path, with the
// packs given (paths from WORK, the names the page's lists go by), and
// checks that the batch path writes what the tool writes, byte for byte, and
// says what it says.  Returns the batch path's answers.
function sameAsTool(name, bytes, packs = []) {
  writeFileSync(join(WORK, name), bytes);
  const tool = (...args) => spawnSync(TOOL, ['group', '--no-progress', '--threads', '1',
                                             ...packs.flatMap((p) => ['--tier-lists', p]), ...args, name],
                                      { cwd: WORK, maxBuffer: 1 << 30 });
  const csvRun = tool('--summary=tool-summary.txt', '--report', 'tool-report.html');
  const jsonlRun = tool('-o', 'jsonl');
  const toolReport = readFileSync(join(WORK, 'tool-report.html'));
  const about = /<p id="about">([^<]*)<\/p>/.exec(toolReport.toString('utf8'));
  assert.ok(about, 'the tool\'s report says what made it');
  const aboutText = about[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  const lists = packs.length ? core.loadTierLists(packs.map((p) => ({ name: p, data: readFileSync(join(WORK, p)) })))
    : undefined;
  try {
    const web = runBatch(bytes, name, aboutText, undefined, lists);
    const what = `${name}${packs.length ? ` with ${packs.join(', ')}` : ''}`;
    assert.ok(web.csv.equals(csvRun.stdout), `${what}: CSV`);
    assert.ok(web.jsonl.equals(jsonlRun.stdout), `${what}: JSON Lines`);
    assert.ok(web.summary.equals(readFileSync(join(WORK, 'tool-summary.txt'))), `${what}: summary`);
    assert.ok(web.report.equals(toolReport), `${what}: report`);
    // What the tool says about the file, every line of it: the refusal and
    // the reshaping notes in the library's words, the 99's reason, the tier
    // warning.
    const said = (web.refusal ? `kestrava: ${name}: ${web.refusal}\n` : '') +
      web.notes.map((note) => `kestrava: warning: ${name}: ${note}\n`).join('') +
      (web.xmlNote ? `kestrava: ${name}: XML document not grouped (result 99): ${web.xmlNote}\n` : '') + web.warning;
    assert.equal(said, csvRun.stderr.toString('utf8'), what);
    // Written in chunks of any size: the same.
    const written = runBatch(bytes, name, aboutText, name.length, lists);
    for (const part of ['csv', 'jsonl', 'summary', 'report'])
      assert.ok(written[part].equals(web[part]), `${what}: ${part} of a file written in chunks`);
    assert.deepEqual([written.refusal, written.notes, written.xmlNote, written.warning],
                     [web.refusal, web.notes, web.xmlNote, web.warning], what);
    return web;
  } finally {
    if (lists) lists.close();
  }
}

test('a file grouped in the batch path: the tool\'s CSV, JSON Lines, summary and report, byte for byte', () => {
  const reached = new Set();
  for (const [name, bytes] of Object.entries(awkwardFiles())) {
    const web = sameAsTool(name, bytes);
    reached.add(web.refusal ? 'refusal' : web.xmlNote ? 'xmlNote' : '');
    for (const note of web.notes) reached.add(/ blank line| longer than a record|CR alone/.exec(note)[0]);
  }
  // The files reach every refusal and note.
  assert.deepEqual([...reached].filter(Boolean).sort(),
                   [' blank line', ' longer than a record', 'CR alone', 'refusal', 'xmlNote']);
});

test('a file grouped with tier-list packs: what `kestrava group --tier-lists` writes and says, byte for byte', () => {
  const { icd9, icd10 } = makePacks();
  const packs = { icd9: relative(WORK, icd9), icd10: relative(WORK, icd10) };
  const generated = generatedRecords(6000, 29);
  // Stays the packs move from tier "A" to "D", among every outcome and mark.
  const records = [...generated, ...withPackCodeD(generated.slice(0, 2000), [icd9, icd10], 29)];
  const lines = Buffer.concat(records.flatMap((r) => [r, Buffer.from('\n')]));
  const xml = readFileSync(join(SOURCE, 'samples', 'xml', 'section_gg.xml'));
  const rows = (jsonl) => jsonl.toString('latin1').trim().split('\n').map((row) => JSON.parse(row));
  const marked = (jsonl, mark) => rows(jsonl).filter((row) => row[mark] === true).length;
  const cmgCodes = (jsonl) => rows(jsonl).map((row) => row.cmgCode);
  const builtIn = sameAsTool('with packs.txt', lines);
  for (const given of [[packs.icd9, packs.icd10], [packs.icd10], [packs.icd10, packs.icd9]]) {
    const web = sameAsTool('with packs.txt', lines, given);
    // Both families' lists complete: no record may be "D" any more; the
    // ICD-9-CM lists left built in still flag theirs, named in the warning.
    const both = given.length === 2;
    assert.equal(marked(web.jsonl, 'tierMayBeD') === 0, both, given.join(' '));
    assert.equal(web.warning === '', both, web.warning);
    if (!both) assert.match(web.warning, /rule version 2\.[4-7]0: \d+/);
    assert.notDeepEqual(cmgCodes(web.jsonl), cmgCodes(builtIn.jsonl), 'the packs change tiers');
    for (const column of ['noRuleVersion', 'noCmgRow']) assert.ok(marked(web.jsonl, column) > 0, `no record is ${column}`);
    sameAsTool('with packs.xml', xml, given);
  }
  assert.ok(marked(builtIn.jsonl, 'tierMayBeD') > 0 && builtIn.warning !== '');
});

test('a file that cannot be read to its end: the rows before stand, with the reason', () => {
  const bytes = Buffer.concat(generatedRecords(4000, 9).flatMap((r) => [r, Buffer.from('\r\n')]));
  const failAt = (5 << 19) + 1234;  // in the third piece
  assert.ok(failAt < bytes.length && bytes[failAt - 1] !== 10, 'the read fails inside a line');
  writeFileSync(join(WORK, 'cut.txt'), bytes.subarray(0, failAt));
  let position = 0;
  const source = {
    size: bytes.length,
    read(n) {
      if (position >= failAt) throw new Error('the disk went away');
      const piece = bytes.subarray(position, Math.min(position + n, failAt));
      position += piece.length;
      return piece;
    },
  };
  const batch = core.openBatch(source, 'cut.txt', { jsonl: false });
  const csv = [];
  let step;
  do {
    step = batch.step();
    csv.push(step.csv);
  } while (step.more);
  // As the tool groups what it read before a read error: the last line too.
  const tool = spawnSync(TOOL, ['group', '--no-progress', '--summary=cut-summary.txt', 'cut.txt'],
                         { cwd: WORK, maxBuffer: 1 << 30 });
  assert.ok(Buffer.concat(csv).equals(tool.stdout));
  assert.equal(step.bytesRead, failAt);
  assert.equal(batch.readError(), 'cannot read cut.txt: the disk went away');
  // The summary is the tool's, but for the input's row: one more warning,
  // the error.
  const row = /^ +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+)  cut\.txt$/m;
  const toolSummary = readFileSync(join(WORK, 'cut-summary.txt'), 'utf8');
  const webSummary = new TextDecoder().decode(batch.summary());
  assert.equal(webSummary.replace(row, ''), toolSummary.replace(row, ''));
  const [records, warnings, blank, cut, cr, xml, errors] = row.exec(toolSummary).slice(1).map(Number);
  assert.equal(errors, 0);
  assert.deepEqual(row.exec(webSummary).slice(1).map(Number), [records, warnings + 1, blank, cut, cr, xml, 1]);
  assert.deepEqual(batch.fail(new Error('again')), { more: false, csv: new Uint8Array(0), jsonl: new Uint8Array(0),
                                                      bytesRead: failAt, records: step.records });
  batch.close();
  assert.throws(() => batch.step(), /the batch is closed/);
});

test('one file as the page shows it: the assessment and explanation of `kestrava explain`', () => {
  const files = awkwardFiles();
  for (const name of ['crlf.txt', 'bom.txt', 'blank lines.txt', 'long first line.txt', 'cr only.txt', 'binary.bin',
                      'assessment.xml', 'utf16 le.xml',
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
    // What reading line 1 reshaped: the library's notes, where the tool
    // warns of a cut line in its own words.
    assert.equal(shown.notes.some((n) => / longer than a record .* \(first: line 1\)$/.test(n)),
                 run.stderr.includes('line 1 is longer than a record'), `${name}: ${shown.notes}`);
    assert.deepEqual(shown.notes.length > 0, /blank lines|long first line|cr only/.test(name), `${name}: ${shown.notes}`);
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

// The table of `kestrava lists`: one row per rule version, with the import
// and SHA-256 lines under a row taken as that row's.
function toolLists(packs) {
  const printed = execFileSync(TOOL, ['lists', ...packs.flatMap((p) => ['--tier-lists', p])], { cwd: WORK })
    .toString('utf8');
  const rows = [];
  for (const line of printed.split('\n\n')[0].split('\n').slice(1)) {
    const row = /^(\S+) +(\S+) +(\d+) +(\d+)  (complete|incomplete) +(.*)$/.exec(line);
    if (row) {
      rows.push({ line: row[0], ruleVersion: row[1], listName: row[2], rowsBundled: Number(row[3]),
                  rowsExpected: Number(row[4]), complete: row[5] === 'complete', origin: row[6], from: [] });
    } else {
      assert.ok(rows.length && /^ {13}\S/.test(line), `kestrava lists: ${line}`);
      rows.at(-1).from.push(line.trim());
    }
  }
  return rows;
}

test('tier lists, version and meanings are the library\'s, as `kestrava lists` shows them, with packs or without', () => {
  const { icd9, icd10 } = makePacks();
  const origin = (l) => ({ 'built-in': 'built in', imported: 'imported at build', pack: `pack ${l.pack}` })[l.origin];
  for (const packs of [[], [relative(WORK, icd10)], [relative(WORK, icd9), relative(WORK, icd10)]]) {
    const loaded = packs.length ? pkg.loadTierLists(packs.map((p) => ({ name: p, data: readFileSync(join(WORK, p)) })))
      : null;
    const lists = loaded ? loaded.tierLists() : pkg.tierLists();
    const printed = toolLists(packs);
    assert.equal(lists.length, 10);
    assert.deepEqual(lists.map((l) => l.origin === 'pack'),
                     lists.map((l) => packs.length === 2 || (packs.length === 1 && l.listName.endsWith('s1'))));
    lists.forEach((l, i) => {
      const tool = printed[i];
      assert.deepEqual([l.ruleVersion, l.listName, l.rowsBundled, l.rowsExpected, l.complete, origin(l)],
                       [tool.ruleVersion, tool.listName, tool.rowsBundled, tool.rowsExpected, tool.complete, tool.origin],
                       tool.line);
      // A pack's import, under the first of its rule versions.
      if (tool.from.length) assert.deepEqual(tool.from, [`imported ${l.importedOn} from ${l.source}`, `SHA-256 ${l.sha256}`]);
      else assert.ok(l.origin !== 'pack' || lists[i - 1].pack === l.pack, tool.line);
    });
    assert.equal(printed.filter((row) => row.from.length).length, packs.length);
    if (loaded) loaded.close();
  }
  assert.equal(pkg.version(), /^kestrava ([0-9.]+) /.exec(execFileSync(TOOL, ['--version']).toString())[1]);
  assert.equal(pkg.resultMeaning(0), 'grouped');
  assert.equal(pkg.resultMeaning(12345), 'unknown result code');
});

// ---- tier-list packs ----------------------------------------------------

// What the native library answers with the packs given: the results, or its
// refusal { file, line, message }.
function nativeWith(packPaths, args, input) {
  const run = spawnSync(NATIVE, [...packPaths.flatMap((p) => ['--pack', p]), ...args], { input, maxBuffer: 1 << 30 });
  const out = run.stdout.toString('utf8');
  if (run.status === 3) {
    const [, file, line, message] = out.trim().split('\t');
    return { refused: { file, line: Number(line), message: Buffer.from(message, 'hex').toString('utf8') } };
  }
  assert.equal(run.status, 0, run.stderr.toString());
  return { out };
}

function nativeLists(packPaths) {
  const origins = ['built-in', 'imported', 'pack'];
  return nativeWith(packPaths, ['lists']).out.trim().split('\n').map((line) => {
    const f = line.split('\t');
    return { ruleVersion: f[0], listName: f[1], rowsBundled: Number(f[2]), rowsExpected: Number(f[3]),
             complete: f[4] === '1', source: f[6], sha256: f[7], importedOn: f[8], origin: origins[Number(f[5])] };
  });
}

test('tier-list packs: the lists and results of the native library with the same packs', () => {
  const { icd9, icd10 } = makePacks();
  const lists = pkg.loadTierLists([{ name: icd9, data: readFileSync(icd9) }, { name: icd10, data: readFileSync(icd10) }]);
  try {
    // Every list from a pack, complete, with its source and SHA-256.
    const expected = nativeLists([icd9, icd10]);
    assert.deepEqual(lists.tierLists().map(({ pack, ...l }) => l), expected);
    assert.ok(expected.every((l) => l.origin === 'pack' && l.complete && l.sha256.length === 64));
    const families = lists.packs();
    assert.deepEqual(families.map((p) => p.name), [icd9, icd10]);
    assert.deepEqual(families.map((p) => p.lists.length), [3, 6]);
    for (const l of lists.tierLists()) assert.equal(l.pack, families.find((p) => p.lists.includes(l.listName)).name);

    // The shared case table and generated records: results and explanations.
    for (const a of nativeAnswers(['cases', CASES, '--pack', icd9, '--pack', icd10])) {
      const xml = a.kind === 'xml';
      assert.deepEqual(libraryFields(xml ? lists.groupXml(a.input) : lists.group(a.input)), a.fields, a.name);
      assert.equal(xml ? lists.explainXml(a.input) : lists.explain(a.input), a.explanation, `${a.name}: explanation`);
    }
    // Generated records, and grouped ones given a tier "D" code of the packs.
    const generated = generatedRecords(20000, 23);
    const records = [...generated, ...withPackCodeD(generated.slice(0, 5000), [icd9, icd10], 23)];
    const input = Buffer.concat(records.flatMap((r) => [r, Buffer.from('\n')]));
    const answers = nativeAnswers(['records', '20', '--pack', icd9, '--pack', icd10], input);
    const withPacks = lists.groupMany(records), builtIn = pkg.groupMany(records);
    let changed = 0;
    for (let i = 0; i < records.length; ++i) {
      const r = withPacks[i], before = builtIn[i];
      assert.deepEqual(libraryFields(r), answers[i].fields, `record ${i + 1}`);
      if (answers[i].explanation !== null) assert.equal(lists.explain(records[i]), answers[i].explanation);
      assert.equal(r.tierMayBeD, false, `record ${i + 1}: complete lists flag nothing`);
      // Only a record the built-in lists flagged can change, and only from A to D.
      if (r.cmgCode !== before.cmgCode) {
        ++changed;
        assert.ok(before.tierMayBeD && before.tier === 'A' && r.tier === 'D' && r.cmgNumber === before.cmgNumber,
                  `record ${i + 1}: ${before.cmgCode} became ${r.cmgCode}`);
      }
    }
    assert.ok(changed > 100, `${changed} records changed tier`);

    // A pack given as text groups as the same bytes; one pack alone leaves
    // the other family's lists built in.
    const alone = pkg.loadTierLists([readFileSync(icd10, 'utf8')]);
    const aloneLists = nativeLists([icd10]);
    assert.deepEqual(alone.tierLists().map(({ pack, ...l }) => l), aloneLists);
    assert.deepEqual(alone.tierLists().map((l) => l.pack), aloneLists.map((l) => (l.origin === 'pack' ? 'pack 1' : '')));
    assert.deepEqual(aloneLists.map((l) => l.origin), [...Array(4).fill('built-in'), ...Array(6).fill('pack')]);
    const some = records.slice(0, 3000);
    const aloneAnswers = nativeAnswers(['records', '1000000', '--pack', icd10],
                                       Buffer.concat(some.flatMap((r) => [r, Buffer.from('\n')])));
    assert.deepEqual(alone.groupMany(some).map(libraryFields), aloneAnswers.map((a) => a.fields));
    alone.close();

    // The batch path and the single view group with the lists given (the
    // page's engine, a module of its own, opens its own).
    const pageLists = core.loadTierLists([readFileSync(icd9), readFileSync(icd10)]);
    const batch = core.openBatch(core.bytesSource(input), 'records.txt', { jsonl: false, tierLists: pageLists });
    const csv = [];
    for (let step = { more: true }; step.more;) {
      step = batch.step();
      csv.push(step.csv);
    }
    batch.close();
    const rows = Buffer.concat(csv).toString('latin1').trim().split('\n').slice(1).map((row) => row.split(','));
    assert.equal(rows.length, records.length);
    rows.forEach((row, i) => assert.equal(row[3], `"${withPacks[i].cmgCode}"`, `row ${i + 1}`));
    const shown = core.inspect(input, 'records.txt', undefined, pageLists);
    assert.equal(shown.explanation, lists.explain(records[0]));
    assert.deepEqual(shown.result, withPacks[0]);
    pageLists.close();
    // The built-in lists stay as they were.
    assert.deepEqual(pkg.groupMany(records.slice(0, 500)), builtIn.slice(0, 500));
  } finally {
    lists.close();
  }
});

test('a pack whose source is named in UTF-8: its name as the library holds it', () => {
  const { icd10 } = makePacks();
  // The source line renamed, the checksum made again over the bytes before it.
  const text = readFileSync(icd10, 'utf8').replace(/^source .*$/m, 'source Comorbidités — 401s1.csv');
  const body = text.slice(0, text.lastIndexOf('checksum '));
  const renamed = Buffer.from(`${body}checksum ${createHash('sha256').update(body, 'utf8').digest('hex')}\n`);
  const path = join(WORK, 'renamed.pack');
  writeFileSync(path, renamed);
  const lists = pkg.loadTierLists([renamed]);
  const sources = lists.tierLists().filter((l) => l.origin === 'pack').map((l) => l.source);
  lists.close();
  assert.deepEqual(sources, nativeLists([path]).filter((l) => l.origin === 'pack').map((l) => l.source));
  assert.deepEqual(new Set(sources), new Set(['Comorbidités — 401s1.csv']));
});

test('a damaged, doubled or oversized pack is refused as the library and the tool refuse it, and nothing is opened', () => {
  const { icd9, icd10 } = makePacks();
  const good = readFileSync(icd10);
  const lines = good.toString('utf8').split('\n');
  const damaged = {
    'flipped byte.pack': (() => { const b = Buffer.from(good); b[5000] ^= 0x01; return b; })(),
    'truncated.pack': good.subarray(0, good.length - 20),
    'no checksum.pack': Buffer.from(lines.slice(0, -2).join('\n') + '\n'),
    'version 2.pack': Buffer.from(good.toString('utf8').replace('kestrava-tier-list-pack 1', 'kestrava-tier-list-pack 2')),
    'empty.pack': Buffer.alloc(0),
    'not a pack.pack': Buffer.from('hello\n'),
    'too large.pack': Buffer.alloc((1 << 20) + 1, 0x41),
    'much too large.pack': Buffer.concat([good, Buffer.alloc(3 << 20, 0x0a)]),
  };
  const seen = new Set();
  for (const [name, bytes] of Object.entries(damaged)) {
    writeFileSync(join(WORK, name), bytes);
    // The tool's words; the library's too, but for the size of a pack larger
    // than any, which is not read to its end to be told.
    const tool = spawnSync(TOOL, ['lists', '--tier-lists', name], { cwd: WORK });
    assert.equal(tool.status, 1, `${name}: the tool used it`);
    const { refused } = nativeWith([join(WORK, name)], ['lists']);
    assert.ok(refused, `${name}: the native library opened it`);
    const oversized = bytes.length > 1 << 20;
    assert.equal(/^\d+ bytes, more than any tier-list pack \(1048576\)$/.test(refused.message), oversized, refused.message);
    assert.throws(() => pkg.loadTierLists([{ name, data: bytes }]), (e) => {
      assert.ok(e instanceof pkg.TierListPackError, `${name}: ${e}`);
      const where = `${e.file}: ${e.line ? `line ${e.line}: ` : ''}`;
      assert.equal(e.message, `${where}${e.reason}`);
      assert.equal(tool.stderr.toString('utf8'), `kestrava: cannot use the tier-list pack ${where}${e.reason}\n`, name);
      if (!oversized) assert.deepEqual([e.line, e.reason], [refused.line, refused.message], name);
      return true;
    });
    seen.add(oversized ? 'oversized' : refused.message);
  }
  assert.equal(seen.size, Object.keys(damaged).length - 1, 'each damage is refused for its own reason');
  // Larger than the module's memory could hold: refused unread, and the
  // module goes on grouping.
  const record = generatedRecords(1, 5)[0];
  const before = pkg.group(record);
  assert.throws(() => pkg.loadTierLists([{ name: 'huge.pack', data: new Uint8Array(3 * 2 ** 30) }]),
                { name: 'TierListPackError', file: 'huge.pack', line: 0,
                  reason: 'larger than any tier-list pack (more than 1048576 bytes)' });
  assert.deepEqual(pkg.group(record), before);
  // Two packs of one code family.
  const { refused } = nativeWith([icd10, icd10], ['lists']);
  assert.throws(() => pkg.loadTierLists([{ name: icd10, data: good }, { name: icd10, data: good }]),
                (e) => e instanceof pkg.TierListPackError && e.reason === refused.message && e.file === refused.file);
  // A good pack before a bad one: refused as a whole, the bad one named.
  assert.throws(() => pkg.loadTierLists([readFileSync(icd9), damaged['truncated.pack']]),
                { name: 'TierListPackError', file: 'pack 2' });
  assert.ok(pkg.tierLists().every((l) => l.origin === 'built-in'));
});

test('tier lists: wrong arguments throw TypeError, closed lists throw, batches refuse them', () => {
  const { icd10 } = makePacks();
  for (const packs of [undefined, null, 'icd10.pack', new Uint8Array(3), 5, {}])
    assert.throws(() => pkg.loadTierLists(packs), { name: 'TypeError', message: /^packs must be an iterable/ });
  for (const [pack, message] of [[5, /^packs\[0\] must be/], [{ data: 5 }, /^packs\[0\] must be/],
                                 [{ name: 5, data: '' }, /^packs\[0\]\.name must be a string/],
                                 [new ArrayBuffer(4), /^packs\[0\] must be/]])
    assert.throws(() => pkg.loadTierLists([pack]), { name: 'TypeError', message });
  assert.throws(() => core.openBatch(core.bytesSource(new Uint8Array(0)), 'x', { tierLists: {} }), TypeError);

  // Lists of the package are not the page engine's, a module of its own.
  const theirs = pkg.loadTierLists([readFileSync(icd10)]);
  assert.throws(() => core.openBatch(core.bytesSource(new Uint8Array(0)), 'x', { tierLists: theirs }), TypeError);
  theirs.close();
  const lists = core.loadTierLists([readFileSync(icd10)]);
  const batch = core.openBatch(core.bytesSource(Buffer.from('IRF-PAI\n')), 'x', { tierLists: lists });
  lists.close();
  lists.close();  // again: nothing
  for (const call of [() => lists.group(''), () => lists.groupXml('<A/>'), () => lists.explain(''),
                      () => lists.explainXml('<A/>'), () => lists.groupMany(['']), () => lists.tierLists(),
                      () => batch.step(), () => core.inspect(new Uint8Array(0), 'x', undefined, lists)])
    assert.throws(call, /the tier lists are closed/);
  batch.close();
});
