// The page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core.  A person pastes a record, drops files, groups a batch and
// downloads its CSV, cancels one, and reads the page on a narrow screen;
// the page asks the network for nothing.  Screenshots stay in the work
// folder (page-wide.png, page-narrow.png, page-packs.png).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import {
  SOURCE, TOOL, WEB_BUILD, WORK, core, generatedRecords, makePacks, pkg, withPackCodeD, writeLines,
} from './support.mjs';

const BROWSER_MODULES = process.env.KESTRAVA_BROWSER_MODULES;  // where npm ci put puppeteer-core
const puppeteer = createRequire(join(BROWSER_MODULES, 'package.json'))('puppeteer-core');
const PAGE = join(WEB_BUILD, 'page', 'index.html');
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'];

let browser, profile;
const problems = [];  // script errors, refused resources, requests that left the page
before(async () => {
  profile = mkdtempSync(join(tmpdir(), 'kestrava-chromium-'));
  browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS,
                                     userDataDir: profile, pipe: true });
});
after(async () => {
  if (browser) await browser.close();
  rmSync(profile, { recursive: true, force: true });
});

async function open(url) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' || /Content.Security.Policy/i.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  page.on('request', (r) => {
    if (!/^(file|blob|data|about):/.test(r.url()) && !r.url().startsWith(url)) problems.push(`request: ${r.url()}`);
  });
  await page.setViewport({ width: 1100, height: 900 });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('lists-used').textContent.length > 0);
  return page;
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const listsShown = (page) => page.$$eval('#lists-table tbody tr', (rows) =>
  rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
const shownFields = (page) => page.$$eval('#result-fields dt', (dts) =>
  Object.fromEntries(dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));

async function dropFile(page, zone, name, bytes) {
  await page.evaluate((zone, name, data) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(data)], name));
    document.getElementById(zone).dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, zone, name, [...bytes]);
}

const records = generatedRecords(2000, 31);
const record = records.find((r) => pkg.group(r).result === 0 && r.every((b) => b < 0x80));

test('paste a record and group it: the result and explanation of the library, the lists of `kestrava lists`', async () => {
  const page = await open(pathToFileURL(PAGE).href);
  // Each rule version's list as `kestrava lists` prints it: name, rows, the
  // payer's rows, status, built in.
  const printed = spawnSync(TOOL, ['lists']).stdout.toString().split('\n').slice(1, 11)
    .map((line) => line.trim().split(/ +/));
  const shown = await listsShown(page);
  assert.deepEqual(shown.map((cells) => cells.slice(0, 5)), printed.map((fields) => fields.slice(0, 5)));
  assert.deepEqual([...new Set(printed.map((fields) => fields.slice(5).join(' ')))], ['built in']);
  assert.ok(shown.every((cells) => cells[5] === 'built-in'));
  await page.focus('#assessment');
  await page.keyboard.sendCharacter(record.toString('latin1'));
  await page.keyboard.press('Tab');  // to the Group button, and press it from the keyboard
  assert.equal(await page.evaluate(() => document.activeElement.id), 'group-button');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('single-result').hidden);
  const r = pkg.group(record);
  const fields = await shownFields(page);
  assert.equal(fields.CMG, r.cmgCode);
  assert.equal(fields['Motor score'], r.motorScore);
  assert.equal(fields['Rule version'], r.ruleVersion);
  assert.equal(fields['Result code'], `${r.result}: ${r.meaning}`);
  assert.equal(await text(page, '#explanation'), pkg.explain(record));
  await page.close();
});

test('drop files: an XML document in UTF-16, a marked record; a refused file keeps what is shown', async () => {
  const page = await open(pathToFileURL(PAGE).href);
  const sample = readFileSync(join(SOURCE, 'samples', 'xml', 'section_gg.xml'), 'utf8');
  const xml = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(sample, 'utf16le')]);
  writeFileSync(join(WORK, 'utf16 le.xml'), xml);
  await dropFile(page, 'single-drop', 'utf16 le.xml', xml);
  await page.waitForFunction(() => /utf16 le\.xml/.test(document.getElementById('result-heading').textContent));
  const explained = spawnSync(TOOL, ['explain', 'utf16 le.xml'], { cwd: WORK }).stdout.toString();
  assert.equal(await text(page, '#explanation'), explained.slice(explained.indexOf('\n') + 1));

  // Each mark, with its sentence on payment: the one of the tool's summary.
  writeLines('marked.txt', records);
  const summary = spawnSync(TOOL, ['group', '--no-progress', '--summary=marked-summary.txt', 'marked.txt'], { cwd: WORK });
  assert.equal(summary.status, 0);
  const meanings = Object.fromEntries([...readFileSync(join(WORK, 'marked-summary.txt'), 'utf8')
    .split('\n\nMarks (grouped records)\n')[1].split('\n\n')[0].matchAll(/^ {2}(\w+) +\d+ {2}(.+)$/gm)]
    .map(([, mark, meaning]) => [mark, meaning]));
  assert.deepEqual(Object.keys(meanings), ['tierMayBeD', 'noRuleVersion', 'noCmgRow']);
  for (const name of ['tierMayBeD', 'noRuleVersion', 'noCmgRow']) {
    const found = records.find((r) => pkg.group(r)[name]);
    assert.ok(found, `no record is marked ${name}`);
    await dropFile(page, 'single-drop', `${name}.txt`, found);
    await page.waitForFunction((n) => document.getElementById('result-heading').textContent.includes(n), {}, name);
    const shown = await page.$$eval('#result-marks .mark', (m) => m.map((e) => [e.dataset.flag, e.textContent]));
    assert.deepEqual(shown.map(([flag]) => flag), ['tierMayBeD', 'noRuleVersion', 'noCmgRow'].filter((f) => pkg.group(found)[f]));
    assert.equal(shown.find(([flag]) => flag === name)[1], `${name}: ${meanings[name]}`);
  }
  const flagged = records.find((r) => pkg.group(r).tierMayBeD);

  // Line 1 cut: the page says so in the library's words.
  const long = Buffer.concat([flagged, Buffer.alloc(3000, 0x20), Buffer.from('\n'), flagged]);
  await dropFile(page, 'single-drop', 'long.txt', long);
  await page.waitForFunction(() => /long\.txt/.test(document.getElementById('result-heading').textContent));
  const notes = core.inspect(long, 'long.txt').notes;
  assert.equal(notes.length, 1);
  assert.equal(await text(page, '#single-notes'), `long.txt: ${notes[0]}`);

  const before = await page.$eval('#single-result', (e) => e.innerHTML);
  const utf16 = Buffer.from('\ufeffhello\n', 'utf16le');
  writeFileSync(join(WORK, 'notes.txt'), utf16);
  await dropFile(page, 'single-drop', 'notes.txt', utf16);
  await page.waitForFunction(() => document.getElementById('single-error').textContent !== '');
  const refused = spawnSync(TOOL, ['explain', 'notes.txt'], { cwd: WORK }).stderr.toString();
  assert.equal(`kestrava: ${await text(page, '#single-error')}\n`, refused);
  assert.equal(await page.$eval('#single-result', (e) => e.innerHTML), before, 'the shown result stays');
  await page.close();
});

async function downloads(page, dir) {
  mkdirSync(dir, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
}

async function downloaded(page, dir, link) {
  const name = await page.$eval(link, (a) => a.download);
  await page.click(link);
  const path = join(dir, name);
  for (let i = 0; i < 600 && !(existsSync(path) && !existsSync(`${path}.crdownload`)); ++i)
    await new Promise((resolve) => setTimeout(resolve, 100));
  return readFileSync(path);
}

// A report but for the line that says what made it.
const withoutAbout = (html) => html.toString('utf8').replace(/<p id="about">[^<]*<\/p>/, '');

test('a batch: progress, then CSV, JSON Lines, summary and report downloads equal to the tool\'s output; cancel keeps them', async () => {
  const page = await open(pathToFileURL(PAGE).href);
  const dir = join(WORK, 'downloads');
  rmSync(dir, { recursive: true, force: true });
  await downloads(page, dir);
  const many = generatedRecords(50000, 5);
  const file = writeLines('batch.txt', many);
  await (await page.$('#batch-file')).uploadFile(file);
  await page.waitForFunction(() => !document.getElementById('batch-result').hidden, { timeout: 300000 });
  const tool = (...args) => spawnSync(TOOL, ['group', '--no-progress', ...args, 'batch.txt'], { cwd: WORK,
                                                                                                 maxBuffer: 1 << 30 });
  assert.ok((await downloaded(page, dir, '#download-csv')).equals(tool().stdout), 'CSV');
  assert.ok((await downloaded(page, dir, '#download-jsonl')).equals(tool('-o', 'jsonl').stdout), 'JSON Lines');
  tool('--summary=batch-summary.txt', '--report', 'batch-report.html');
  assert.ok((await downloaded(page, dir, '#download-summary')).equals(readFileSync(join(WORK, 'batch-summary.txt'))),
            'summary');
  assert.equal(withoutAbout(await downloaded(page, dir, '#download-report')),
               withoutAbout(readFileSync(join(WORK, 'batch-report.html'))), 'report');
  // The tool's warnings: what reading reshaped, in the library's words, and
  // the tier warning.
  const warned = tool().stderr.toString().replace(/^kestrava: warning: (?=batch\.txt: )/gm, '').trim();
  assert.match(warned, /^batch\.txt: \d+ lines longer than a record/m);
  assert.equal(await text(page, '#batch-warning'), warned);
  assert.equal(await page.$eval('#batch-progress', (p) => p.value), 1);
  const rate = Number(await page.$eval('#batch-status', (e) => e.dataset.rate));
  console.log(`# batch view: ${many.length} records (${statSync(file).size} bytes) at ${rate} records/s`);
  // The report is the tool's, charts included, in its frame.
  const charts = await page.evaluate(() =>
    document.getElementById('batch-report').contentDocument.querySelectorAll('figure.chart svg rect').length);
  assert.ok(charts > 10, `${charts} bars in the report's charts`);

  // A second, larger file, cancelled at once: the first results stay offered.
  const csvLink = await page.$eval('#download-csv', (a) => a.href);
  const big = writeLines('big.txt', Array.from({ length: 8 }, () => many).flat());
  await (await page.$('#batch-file')).uploadFile(big);
  await page.waitForFunction(() => !document.getElementById('batch-cancel').disabled);
  await page.click('#batch-cancel');
  await page.waitForFunction(() => /cancelled/.test(document.getElementById('batch-error').textContent));
  assert.equal(await page.$eval('#download-csv', (a) => a.href), csvLink);
  assert.equal(await page.$eval('#batch-result', (e) => e.hidden), false);
  await page.screenshot({ path: join(WORK, 'page-wide.png'), fullPage: true });
  await page.close();
});

test('tier-list packs: loaded from a file and dropped, shown with their source and SHA-256, used by every view; a bad one changes nothing', async () => {
  const { icd9, icd10 } = makePacks();
  const page = await open(pathToFileURL(PAGE).href);
  const before = await listsShown(page);
  await (await page.$('#lists-file')).uploadFile(icd10);
  await page.waitForFunction(() => /^Loaded icd10\.pack/.test(document.getElementById('lists-status').textContent));
  await dropFile(page, 'lists-drop', 'icd9.pack', readFileSync(icd9));
  await page.waitForFunction(() => /^Loaded icd9\.pack/.test(document.getElementById('lists-status').textContent));
  // Every list from its pack, as the library describes it.
  const both = pkg.loadTierLists([{ name: 'icd10.pack', data: readFileSync(icd10) },
                                  { name: 'icd9.pack', data: readFileSync(icd9) }]);
  const described = both.tierLists().map((l) => [l.ruleVersion, l.listName, String(l.rowsBundled),
                                                 String(l.rowsExpected), 'complete', `pack ${l.pack}`, l.source, l.sha256,
                                                 l.importedOn]);
  assert.deepEqual(await listsShown(page), described);
  assert.match(await text(page, '#lists-used'), /packs icd10\.pack and icd9\.pack/);

  // The same pack family again: it takes the place of the first.
  await dropFile(page, 'lists-drop', 'icd10 again.pack', readFileSync(icd10));
  await page.waitForFunction(() => /^Loaded icd10 again\.pack, in place/.test(document.getElementById('lists-status').textContent));
  assert.match(await text(page, '#lists-used'), /packs icd9\.pack and icd10 again\.pack/);

  // A damaged pack: the library's words, and the lists stay.
  const shownBefore = await listsShown(page);
  const damaged = Buffer.from(readFileSync(icd9));
  damaged[3000] ^= 1;
  await dropFile(page, 'lists-drop', 'damaged.pack', damaged);
  await page.waitForFunction(() => document.getElementById('lists-error').textContent !== '');
  const refusal = (() => {
    try {
      pkg.loadTierLists([{ name: 'damaged.pack', data: damaged }]);
      return null;
    } catch (e) {
      return e.message;
    }
  })();
  assert.equal(await text(page, '#lists-error'), `damaged.pack was not loaded: ${refusal}`);
  assert.deepEqual(await listsShown(page), shownBefore);
  // A file larger than any pack, read no further than the tool reads one:
  // refused in the tool's words.
  const big = Buffer.concat([readFileSync(icd9), Buffer.alloc(3 << 20, 0x0a)]);
  writeFileSync(join(WORK, 'big.pack'), big);
  await dropFile(page, 'lists-drop', 'big.pack', big);
  await page.waitForFunction(() => /^big\.pack/.test(document.getElementById('lists-error').textContent));
  const tooBig = spawnSync(TOOL, ['lists', '--tier-lists', 'big.pack'], { cwd: WORK }).stderr.toString();
  assert.equal(`kestrava: cannot use the tier-list pack ${(await text(page, '#lists-error')).replace(/^big\.pack was not loaded: /, '')}\n`,
               tooBig);
  assert.deepEqual(await listsShown(page), shownBefore);

  // One assessment and a batch group with the packs.
  const withD = withPackCodeD(records, [icd9, icd10], 5).find((r) => both.group(r).cmgCode !== pkg.group(r).cmgCode);
  await dropFile(page, 'single-drop', 'stay.txt', withD);
  await page.waitForFunction(() => /stay\.txt/.test(document.getElementById('result-heading').textContent));
  const r = both.group(withD);
  const fields = await shownFields(page);
  assert.equal(fields.CMG, r.cmgCode);
  const list = both.tierLists().find((l) => l.ruleVersion === r.ruleVersion);
  assert.equal(fields['Tier list'], `${list.listName}, from pack ${list.pack === 'icd10.pack' ? 'icd10 again.pack' : list.pack}, complete`);
  assert.equal(await text(page, '#explanation'), both.explain(withD));
  assert.deepEqual(await page.$$eval('#result-marks .mark', (m) => m.length), 0);

  const dir = join(WORK, 'downloads-packs');
  rmSync(dir, { recursive: true, force: true });
  await downloads(page, dir);
  const file = writeLines('packs batch.txt', [...records, ...withPackCodeD(records, [icd9, icd10], 6)]);
  await (await page.$('#batch-file')).uploadFile(file);
  await page.waitForFunction(() => /with the tier lists of/.test(document.getElementById('batch-status').textContent));
  // What the tool writes with the same packs, under the names the page knows them by.
  writeFileSync(join(WORK, 'icd9.pack'), readFileSync(icd9));
  writeFileSync(join(WORK, 'icd10 again.pack'), readFileSync(icd10));
  const tool = (...args) => spawnSync(TOOL, ['group', '--no-progress', '--tier-lists', 'icd9.pack',
                                             '--tier-lists', 'icd10 again.pack', ...args, 'packs batch.txt'],
                                      { cwd: WORK, maxBuffer: 1 << 30 });
  const toolRun = tool('--summary=packs-summary.txt', '--report', 'packs-report.html');
  const downloadedCsv = await downloaded(page, dir, '#download-csv');
  assert.ok(downloadedCsv.equals(toolRun.stdout), 'the CSV of the batch grouped with the packs');
  assert.ok((await downloaded(page, dir, '#download-jsonl')).equals(tool('-o', 'jsonl').stdout), 'JSON Lines');
  assert.ok((await downloaded(page, dir, '#download-summary')).equals(readFileSync(join(WORK, 'packs-summary.txt'))),
            'summary');
  const report = await downloaded(page, dir, '#download-report');
  assert.match(report.toString('utf8'), /<p id="about">Made by the Kestrava page with libKestrava [0-9.]+\.<\/p>/);
  assert.equal(withoutAbout(report), withoutAbout(readFileSync(join(WORK, 'packs-report.html'))), 'report');
  assert.equal(await text(page, '#batch-warning'),
               toolRun.stderr.toString().replace(/^kestrava: warning: (?=packs batch\.txt: )/gm, '').trim());
  // Tiers the packs changed (the CMG column), not flags alone.
  const cmgs = (csv) => csv.toString('latin1').split('\n').map((row) => row.split(',')[3]);
  const builtInCsv = spawnSync(TOOL, ['group', '--no-progress', file], { maxBuffer: 1 << 30 }).stdout;
  assert.notDeepEqual(cmgs(downloadedCsv), cmgs(builtInCsv), 'the packs changed tiers');
  assert.doesNotMatch(await text(page, '#batch-warning'), /may be tier "D"/);

  await page.screenshot({ path: join(WORK, 'page-packs.png'), fullPage: true });

  // Back to the built-in lists.
  await page.click('#lists-built-in');
  await page.waitForFunction(() => /built-in lists\.$/.test(document.getElementById('lists-status').textContent));
  assert.deepEqual(await listsShown(page), before);
  assert.equal(await page.$eval('#lists-built-in', (b) => b.disabled), true);
  both.close();
  await page.close();
});

test('a narrow screen: nothing wider than the screen, every control labelled, a screenshot kept', async () => {
  const page = await open(pathToFileURL(PAGE).href);
  await page.setViewport({ width: 360, height: 740 });
  await page.focus('#assessment');
  await page.keyboard.sendCharacter(record.toString('latin1'));
  await page.click('#group-button');
  await page.waitForFunction(() => !document.getElementById('single-result').hidden);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
            'the page scrolls sideways');
  const unlabelled = await page.$$eval('input, textarea, button, progress', (all) =>
    all.filter((e) => !(e.labels && e.labels.length) && !e.textContent.trim() && !e.getAttribute('aria-labelledby'))
       .map((e) => e.id));
  assert.deepEqual(unlabelled, []);
  await page.screenshot({ path: join(WORK, 'page-narrow.png'), fullPage: true });
  assert.ok(statSync(join(WORK, 'page-narrow.png')).size > 10000);
  await page.close();
});

test('served over HTTP: one request for the page and none from it, connections refused', async () => {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    if (req.url === '/index.html') res.end(readFileSync(PAGE));
    else res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const base = `http://127.0.0.1:${server.address().port}`;
    const page = await open(`${base}/index.html`);
    await page.focus('#assessment');
    await page.keyboard.sendCharacter(record.toString('latin1'));
    await page.click('#group-button');
    await page.waitForFunction(() => !document.getElementById('single-result').hidden);
    const blocked = await page.evaluate((u) => fetch(u).then(() => 'fetched', (e) => e.name), `${base}/probe`);
    assert.equal(blocked, 'TypeError');
    assert.deepEqual(hits, ['/index.html']);
    problems.splice(0, problems.length, ...problems.filter((p) => !/probe/.test(p)));  // the refusal just asked for
    await page.close();
  } finally {
    server.close();
  }
});

test('no script error, no refused resource and no request to the network on any page', () => {
  assert.deepEqual(problems, []);
  assert.ok(readdirSync(WORK).includes('page-narrow.png'));
});
