// The page: hands every request to a worker that runs the engine, and shows
// what comes back.  Nothing here groups, formats or judges an input.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const engineSource = $('kestrava-engine').textContent;
  const engineUrl = URL.createObjectURL(new Blob([engineSource], { type: 'text/javascript' }));

  // A worker that answers requests; one that fails is replaced, and the
  // request it was on fails with the reason.
  function startWorker() {
    const worker = new Worker(engineUrl);
    const waiting = new Map();
    let nextId = 1;
    const failAll = (why) => {
      for (const { reject } of waiting.values()) reject(new Error(why));
      waiting.clear();
    };
    worker.onmessage = (event) => {
      const answer = event.data;
      const w = waiting.get(answer.id);
      if (!w) return;
      if (answer.progress) return w.progress && w.progress(answer.progress);
      waiting.delete(answer.id);
      if ('error' in answer) w.reject(new Error(answer.error));
      else w.resolve(answer.value);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      failAll(event.message || 'the grouping engine stopped');
    };
    return {
      ask(request, progress) {
        return new Promise((resolve, reject) => {
          const id = nextId++;
          waiting.set(id, { resolve, reject, progress });
          worker.postMessage({ ...request, id });
        });
      },
      stop(why) {
        worker.terminate();
        failAll(why);
      },
    };
  }

  // The tier lists every request groups with: the packs the user loaded
  // (none: the built-in lists).  A new generation for every change, so the
  // workers open each choice once.
  let choice = { generation: 0, packs: [] };

  let helper = startWorker();
  async function ask(request) {
    try {
      return await helper.ask(request);
    } catch (e) {
      helper.stop('restarted');
      helper = startWorker();
      throw e;
    }
  }

  // ---- one assessment ----------------------------------------------------

  const fieldLabels = [
    ['CMG', (r) => r.cmgCode],
    ['Tier', (r) => r.tier || '(not grouped)'],
    ['CMG number', (r) => r.cmgNumber || '(not grouped)'],
    ['Motor score', (r) => r.motorScore],
    ['Cognitive score', (r) => String(r.cogScore)],
    ['Age', (r) => String(r.age)],
    ['RIC', (r) => r.ric || '(none)'],
    ['Rule version', (r) => (r.ruleVersion.trim() ? r.ruleVersion : '(discharge date in no rule version window)')],
    ['Grouper release', (r) => r.grouperRelease],
    ['Result code', (r) => `${r.result}: ${r.meaning}`],
  ];
  const listText = (l) => `${l.listName}, ${l.origin === 'pack' ? `from pack ${l.pack}` : l.origin}, ` +
    `${l.complete ? 'complete' : 'incomplete'}`;
  function showResult(answer, source) {
    const r = answer.result;
    $('result-heading').textContent = `Result for ${source}` +
      (answer.kind === 'xml' ? ' (XML document)' : ' (line 1)');
    const dl = $('result-fields');
    dl.replaceChildren();
    const add = (label, value) => {
      const dt = document.createElement('dt');
      dt.textContent = label;
      const dd = document.createElement('dd');
      dd.textContent = value;
      dl.append(dt, dd);
    };
    for (const [label, value] of fieldLabels) add(label, value(r));
    if (answer.list) add('Tier list', listText(answer.list));
    if (r.message) add('Why', r.message);
    const marks = $('result-marks');
    marks.replaceChildren();
    // Each mark with what it means for payment, in the words of the summary.
    for (const { name, meaning } of answer.marks) {
      const p = document.createElement('p');
      p.className = 'mark';
      p.dataset.flag = name;
      p.textContent = `${name}: ${meaning}`;
      marks.append(p);
    }
    // What reading line 1 reshaped, in the library's words.
    $('single-notes').textContent = answer.notes.map((note) => `${source}: ${note}`).join('\n');
    $('explanation').textContent = answer.explanation;
    $('single-result').hidden = false;
  }

  async function inspect(request, source) {
    $('single-error').textContent = '';
    $('single-status').textContent = `Grouping ${source}…`;
    try {
      const answer = await ask(request);
      if (answer.kind === 'refused') {
        $('single-error').textContent = answer.message;  // the tool's words, the file named
        $('single-status').textContent = '';
        return;
      }
      showResult(answer, source);
      $('single-status').textContent = `Grouped ${source}: ${answer.result.cmgCode.trim() || 'not grouped'} ` +
        `(result ${answer.result.result}).`;
    } catch (e) {
      // What was shown before stays.
      $('single-error').textContent = `${source} could not be grouped: ${e.message}`;
      $('single-status').textContent = '';
    }
  }

  $('single-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const text = $('assessment').value;
    if (!text) {
      $('single-error').textContent = 'Paste a record or an XML document first.';
      return;
    }
    inspect({ op: 'inspect', text, lists: choice }, 'the pasted text');
  });
  $('single-file').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) inspect({ op: 'inspect', file, lists: choice }, file.name);
    event.target.value = '';
  });

  function dropZone(zone, take) {
    zone.addEventListener('dragover', (event) => {
      event.preventDefault();
      zone.classList.add('over');
    });
    zone.addEventListener('dragleave', () => zone.classList.remove('over'));
    zone.addEventListener('drop', (event) => {
      event.preventDefault();
      zone.classList.remove('over');
      const file = event.dataTransfer.files[0];
      if (file) take(file);
    });
  }
  dropZone($('single-drop'), (file) => inspect({ op: 'inspect', file, lists: choice }, file.name));
  // A file dropped anywhere else must not replace the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());

  // ---- a batch -------------------------------------------------------------

  let running = null;  // the batch's own worker, stopped by Cancel
  const links = [];

  function offer(id, blob, name) {
    const a = $(id);
    const url = URL.createObjectURL(blob);
    links.push(url);
    a.href = url;
    a.download = name;
  }

  async function runBatch(file) {
    if (running) running.stop('cancelled');
    $('batch-error').textContent = '';
    $('batch-warning').textContent = '';
    $('batch-progress').value = 0;
    $('batch-cancel').disabled = false;
    $('batch-status').textContent = `Grouping ${file.name}…`;
    const worker = startWorker();
    running = worker;
    try {
      const about = `Made by the Kestrava page with libKestrava ${$('library-version').textContent}.`;
      const lists = choice;
      const done = await worker.ask({ op: 'batch', file, about, lists }, (p) => {
        $('batch-progress').value = p.size > 0 ? p.bytesRead / p.size : 0;
        $('batch-status').textContent = `${file.name}: ${p.records.toLocaleString('en-US')} records grouped`;
      });
      if (done.refusal) {
        $('batch-error').textContent = `${file.name}: ${done.refusal}`;
        $('batch-status').textContent = 'Nothing grouped.';
        return;
      }
      for (const url of links.splice(0)) URL.revokeObjectURL(url);
      const stem = file.name.replace(/\.[^.]*$/, '') || 'results';
      offer('download-csv', done.csv, `${stem}.csv`);
      offer('download-jsonl', done.jsonl, `${stem}.jsonl`);
      offer('download-report', new Blob([done.report], { type: 'text/html' }), `${stem}-report.html`);
      offer('download-summary', new Blob([done.summary], { type: 'text/plain' }), `${stem}-summary.txt`);
      $('batch-report').srcdoc = done.report;
      $('batch-summary').textContent = done.summary;
      $('batch-result-heading').textContent = `Results for ${file.name}`;
      $('batch-result').hidden = false;
      $('batch-progress').value = 1;
      const rate = done.seconds > 0 ? Math.round(done.records / done.seconds) : 0;
      const packs = lists.packs.map((p) => p.name);
      $('batch-status').textContent = `${file.name}: ${done.records.toLocaleString('en-US')} records grouped in ` +
        `${done.seconds.toFixed(2)} s (${rate.toLocaleString('en-US')} records/s)` +
        (packs.length ? `, with the tier lists of ${packs.join(' and ')}.` : '.');
      $('batch-status').dataset.rate = String(rate);
      // What reading reshaped, in the library's words, one line each, as
      // the tool warns of it; then why reading stopped, the 99's reason
      // and the tier warning.
      const notes = [...done.notes.map((note) => `${file.name}: ${note}`), done.readError,
                     done.xmlNote && `${file.name}: XML document not grouped (result 99): ${done.xmlNote}`,
                     done.warning.trim()].filter(Boolean);
      $('batch-warning').textContent = notes.join('\n');
    } catch (e) {
      if (running === worker) {
        $('batch-error').textContent = e.message === 'cancelled' ? `${file.name}: cancelled; earlier results are kept.`
          : `${file.name} could not be grouped: ${e.message}`;
        $('batch-status').textContent = '';
      }
    } finally {
      if (running === worker) {
        worker.stop('finished');
        running = null;
        $('batch-cancel').disabled = true;
      }
    }
  }

  $('batch-file').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) runBatch(file);
    event.target.value = '';
  });
  dropZone($('batch-drop'), runBatch);
  $('batch-cancel').addEventListener('click', () => {
    if (!running) return;
    const worker = running;
    worker.stop('cancelled');
  });

  // ---- tier lists ----------------------------------------------------------

  function showLists(answer) {
    const body = $('lists-table').tBodies[0];
    body.replaceChildren();
    for (const l of answer.lists) {
      const row = body.insertRow();
      const from = l.origin === 'pack' ? `pack ${l.pack}` : l.origin;
      for (const value of [l.ruleVersion, l.listName, l.rowsBundled, l.rowsExpected,
                           l.complete ? 'complete' : 'incomplete', from, l.source, l.sha256, l.importedOn])
        row.insertCell().textContent = String(value);
    }
    const packs = answer.packs.map((p) => p.name);
    $('lists-used').textContent = packs.length
      ? `Grouping uses the lists of ${packs.length === 1 ? 'pack' : 'packs'} ${packs.join(' and ')}, and the ` +
        'built-in lists of any other code family.'
      : 'Grouping uses the lists built into this grouper.';
    $('lists-built-in').disabled = packs.length === 0;
    $('library-version').textContent = answer.version;
  }

  // A pack file, read no further than the largest pack the format allows
  // (1 MiB) and a byte, so that the library can say a larger file is none.
  async function loadPack(file) {
    $('lists-error').textContent = '';
    $('lists-status').textContent = `Checking ${file.name}…`;
    try {
      const data = await file.slice(0, (1 << 20) + 1).arrayBuffer();
      const answer = await ask({ op: 'load', lists: choice, pack: { name: file.name, data } });
      choice = { generation: choice.generation + 1, packs: answer.choice };
      showLists(answer);
      $('lists-status').textContent = `Loaded ${file.name}` +
        (answer.replaced ? ', in place of the pack of its code family.' : '.') +
        ' Results from now on use its lists.';
    } catch (e) {
      // The library's words; the lists in use stay as they were.
      $('lists-error').textContent = `${file.name} was not loaded: ${e.message}`;
      $('lists-status').textContent = '';
    }
  }

  $('lists-file').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) loadPack(file);
    event.target.value = '';
  });
  dropZone($('lists-drop'), loadPack);
  $('lists-built-in').addEventListener('click', () => {
    choice = { generation: choice.generation + 1, packs: [] };
    $('lists-error').textContent = '';
    ask({ op: 'lists', lists: choice }).then((answer) => {
      showLists(answer);
      $('lists-status').textContent = 'Results from now on use the built-in lists.';
    }, (e) => {
      $('lists-error').textContent = `The tier lists could not be read: ${e.message}`;
    });
  });

  ask({ op: 'lists', lists: choice }).then(showLists, (e) => {
    $('lists-error').textContent = `The tier lists could not be read: ${e.message}`;
  });
})();
