// The page's worker: runs after the engine (kestravaCore) in the same
// script, so the page itself never blocks and nothing the engine meets can
// take the page down.  Requests: {id, op: "inspect", text | file, lists},
// {id, op: "lists", lists}, {id, op: "load", lists, pack},
// {id, op: "batch", file, lists, about}; answers {id, value} or {id, error},
// and for a batch {id, progress} on the way.  lists is the page's choice of
// tier lists: {generation, packs: [{name, data}]}, no packs for the built-in
// lists.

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

// The tier lists of the page's choice, opened once per choice.
let opened = { generation: -1, lists: undefined };
function tierLists(choice) {
  if (opened.generation !== choice.generation) {
    if (opened.lists) opened.lists.close();
    opened = { generation: -1, lists: undefined };
    const lists = choice.packs.length ? kestravaCore.loadTierLists(choice.packs) : undefined;
    opened = { generation: choice.generation, lists };
  }
  return opened.lists;
}

function describe(lists) {
  return {
    lists: lists ? lists.tierLists() : kestravaCore.tierLists(),
    packs: lists ? lists.packs() : [],
    version: kestravaCore.version(),
  };
}

// The list the result's rule version groups with.
const listOf = (lists, result) =>
  describe(lists).lists.find((l) => l.ruleVersion === result.ruleVersion) || null;

function inspect(request) {
  const lists = tierLists(request.lists);
  const answer = request.file
    ? kestravaCore.inspect(null, request.file.name, fileSource(request.file), lists)
    : kestravaCore.inspect(new TextEncoder().encode(request.text), 'pasted text', undefined, lists);
  if (answer.result) {
    answer.list = listOf(lists, answer.result);
    answer.marks = kestravaCore.marks().filter((m) => answer.result[m.name]);
  }
  return answer;
}

function lists(request) {
  return describe(tierLists(request.lists));
}

// A pack added to the page's choice: it takes the place of the pack of its
// code family, if one is loaded.  The library checks it alone (a refusal
// names it), then with the packs kept; nothing changes when it is refused.
function load(request) {
  const pack = { name: request.pack.name, data: new Uint8Array(request.pack.data) };
  const alone = kestravaCore.loadTierLists([pack]);
  const itsLists = alone.packs()[0].lists;
  alone.close();
  const kept = request.lists.packs.filter((p, i) => {
    const theirs = tierLists(request.lists).packs()[i].lists;
    return !theirs.some((name) => itsLists.includes(name));
  });
  const packs = [...kept, pack];
  const chosen = kestravaCore.loadTierLists(packs);
  const answer = { ...describe(chosen), choice: packs, replaced: request.lists.packs.length - kept.length };
  chosen.close();
  return answer;
}

// Groups the file as `kestrava group --report` does, keeping the CSV and
// JSON Lines rows in blobs (the browser may keep them on disk), and tells
// the page how far it got every few hundred milliseconds.  The file comes as
// a stream: the browser reads ahead while the records before are grouped,
// and holds no more of it than the stream's small queue.
async function batch(request) {
  const file = request.file;
  const run = kestravaCore.openBatch(null, file.name, { tierLists: tierLists(request.lists) });
  const csv = [], jsonl = [];
  let pending = { csv: [], jsonl: [], bytes: 0 };
  const settle = () => {
    csv.push(new Blob(pending.csv));
    jsonl.push(new Blob(pending.jsonl));
    pending = { csv: [], jsonl: [], bytes: 0 };
  };
  const keep = (rows) => {
    pending.csv.push(rows.csv);
    pending.jsonl.push(rows.jsonl);
    pending.bytes += rows.csv.length + rows.jsonl.length;
    if (pending.bytes > 16 << 20) settle();
    return rows;
  };
  const started = Date.now();
  let told = 0, rows;
  const stream = file.stream().getReader();
  try {
    do {
      let piece;
      try {
        piece = await stream.read();
      } catch (e) {
        rows = keep(run.fail(e));  // the rows before stand
        break;
      }
      rows = keep(piece.done ? run.end() : run.write(piece.value));
      const now = Date.now();
      if (now - told > 250 || !rows.more) {
        told = now;
        postMessage({ id: request.id, progress: { bytesRead: rows.bytesRead, size: file.size, records: rows.records } });
      }
    } while (rows.more);
    settle();
    const seconds = (Date.now() - started) / 1000;
    return {
      name: file.name,
      records: rows.records,
      seconds,
      csv: new Blob(csv, { type: 'text/csv' }),
      jsonl: new Blob(jsonl, { type: 'application/x-ndjson' }),
      summary: decode(run.summary()),
      report: decode(run.report(request.about)),
      notes: run.notes(),
      warning: run.warning(),
      refusal: run.refusal(),
      xmlNote: run.xmlNote(),
      readError: run.readError(),
    };
  } finally {
    stream.cancel().catch(() => {});
    run.close();
  }
}

onmessage = async (event) => {
  const request = event.data;
  try {
    const work = { inspect, lists, load, batch }[request.op];
    postMessage({ id: request.id, value: await work(request) });
  } catch (e) {
    postMessage({ id: request.id, error: String((e && e.message) || e) });
  }
};
