// The page's worker: runs after the engine (kestravaCore) in the same
// script, so the page itself never blocks and nothing the engine meets can
// take the page down.  Requests: {id, op: "inspect", text | file},
// {id, op: "lists"}, {id, op: "batch", file}; answers {id, value} or
// {id, error}, and for a batch {id, progress} on the way.

// A File read in slices as the engine asks for them: never whole.
function fileSource(file) {
  const reader = new FileReaderSync();
  let position = 0;
  return {
    size: file.size,
    read(n) {
      if (position >= file.size) return new Uint8Array(0);
      const chunk = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + n)));
      position += chunk.length;
      return chunk;
    },
  };
}

const decode = (bytes) => new TextDecoder().decode(bytes);

function inspect(request) {
  if (request.file) return kestravaCore.inspect(null, request.file.name, fileSource(request.file));
  return kestravaCore.inspect(new TextEncoder().encode(request.text), 'pasted text');
}

function lists() {
  return { text: kestravaCore.listsText(), lists: kestravaCore.tierLists(), version: kestravaCore.version() };
}

// Groups the file as `kestrava group --report` does, keeping the CSV and
// JSON Lines rows in blobs (the browser may keep them on disk), and tells
// the page how far it got every few hundred milliseconds.
function batch(request) {
  const file = request.file;
  const run = kestravaCore.openBatch(fileSource(file), file.name);
  const csv = [], jsonl = [];
  let pending = { csv: [], jsonl: [], bytes: 0 };
  const settle = () => {
    csv.push(new Blob(pending.csv));
    jsonl.push(new Blob(pending.jsonl));
    pending = { csv: [], jsonl: [], bytes: 0 };
  };
  const started = Date.now();
  let told = 0, step;
  try {
    do {
      step = run.step();
      pending.csv.push(step.csv);
      pending.jsonl.push(step.jsonl);
      pending.bytes += step.csv.length + step.jsonl.length;
      if (pending.bytes > 16 << 20) settle();
      const now = Date.now();
      if (now - told > 250 || !step.more) {
        told = now;
        postMessage({ id: request.id, progress: { bytesRead: step.bytesRead, size: file.size, records: step.records } });
      }
    } while (step.more);
    settle();
    const seconds = (Date.now() - started) / 1000;
    return {
      name: file.name,
      records: step.records,
      seconds,
      csv: new Blob(csv, { type: 'text/csv' }),
      jsonl: new Blob(jsonl, { type: 'application/x-ndjson' }),
      summary: decode(run.summary()),
      report: decode(run.report('Kestrava grouping report', request.about)),
      warning: run.warning(),
      refusal: run.refusal(),
      xmlNote: run.xmlNote(),
      readError: run.readError(),
    };
  } finally {
    run.close();
  }
}

onmessage = (event) => {
  const request = event.data;
  try {
    const work = { inspect, lists, batch }[request.op];
    postMessage({ id: request.id, value: work(request) });
  } catch (e) {
    postMessage({ id: request.id, error: String((e && e.message) || e) });
  }
};
