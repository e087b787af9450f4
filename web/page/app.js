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
  const markText = {
    tierMayBeD: 'Tier may be D: tier "A" here, but a comorbidity code of the stay is on no row of an incomplete ' +
                'built-in list; the payer\'s complete list may give tier "D".',
  };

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
    if (r.message) add('Why', r.message);
    const marks = $('result-marks');
    marks.replaceChildren();
    for (const name of Object.keys(r)) {
      if (r[name] !== true) continue;
      const p = document.createElement('p');
      p.className = 'mark';
      p.dataset.flag = name;
      p.textContent = markText[name] || `Marked: ${name}`;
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
    inspect({ op: 'inspect', text }, 'the pasted text');
  });
  $('single-file').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) inspect({ op: 'inspect', file }, file.name);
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
  dropZone($('single-drop'), (file) => inspect({ op: 'inspect', file }, file.name));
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
      const done = await worker.ask({ op: 'batch', file, about }, (p) => {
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
      $('batch-status').textContent = `${file.name}: ${done.records.toLocaleString('en-US')} records grouped in ` +
        `${done.seconds.toFixed(2)} s (${rate.toLocaleString('en-US')} records/s).`;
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

  ask({ op: 'lists' }).then((answer) => {
    $('lists-text').textContent = answer.text;
    $('library-version').textContent = answer.version;
  }, (e) => {
    $('lists-text').textContent = `The tier lists could not be read: ${e.message}`;
  });
})();
