// The JavaScript side of Kestrava's WebAssembly module, shared by the npm
// package, the page and its worker (web/assemble.mjs puts it, the module's
// loader and the module itself into each).  It moves bytes in and results
// out; every result, text and message comes from the module: the library's
// kestrava_* calls and the tool's own formatting.
//
// In scope when this runs: createKestravaModule (Emscripten's loader) and
// KESTRAVA_WASM_BASE64 (the module's bytes).

const kestravaCore = (() => {
  'use strict';

  let engine = null;  // the started module and what is read from it once

  function moduleBytes() {
    const text = atob(KESTRAVA_WASM_BASE64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function start() {
    const module = {
      print() {},
      printErr() {},
      // Compiled and started at once, from bytes in hand: no fetch and no
      // file read, so Node, workers, pages opened from file:// and bundles
      // all load it alike.
      instantiateWasm(imports, receive) {
        const compiled = new WebAssembly.Module(moduleBytes());
        const instance = new WebAssembly.Instance(compiled, imports);
        receive(instance, compiled);
        return instance.exports;
      },
    };
    createKestravaModule(module).catch(() => {});
    if (!module.calledRun) throw new Error('kestrava: the WebAssembly module did not start');
    const layout = new Int32Array(module.HEAPU8.buffer, module._kw_layout(), 14).slice();
    const flags = [];
    for (let i = 0, n = module._kw_flag_count(); i < n; ++i) {
      flags.push([latin1(module.HEAPU8, module._kw_flag_name(i)), module._kw_flag_bit(i),
                  latin1(module.HEAPU8, module._kw_flag_meaning(i))]);
    }
    return {
      m: module,
      result: module._kw_result(),
      at: {
        result: layout[0], cmgCode: layout[1], returnCode: layout[2], motorScore: layout[3], cogScore: layout[4],
        age: layout[5], ruleVersion: layout[6], grouperRelease: layout[7], ric: layout[8], flags: layout[9],
        message: layout[10],
      },
      recordBytes: layout[11],   // grouping reads no byte past these
      xmlBytes: layout[12],      // a longer document is refused unread
      packBytes: layout[13],     // a longer tier-list pack is refused unread
      flags,
      meanings: new Map(),
    };
  }

  function get() {
    if (!engine) engine = start();
    return engine;
  }

  // A NUL-terminated text of the module as characters of its byte values.
  function latin1(heap, pointer, limit = Infinity) {
    let s = '';
    for (let i = pointer; i - pointer < limit && heap[i] !== 0; ++i) s += String.fromCharCode(heap[i]);
    return s;
  }

  function latin1Bytes(heap, pointer, length) {
    let s = '';
    for (let from = pointer, end = pointer + length; from < end; from += 8192)
      s += String.fromCharCode.apply(null, heap.subarray(from, Math.min(end, from + 8192)));
    return s;
  }

  function textOut(e, pointer) {
    return latin1Bytes(e.m.HEAPU8, pointer, e.m._kw_text_length());
  }

  function bytesOut(e, pointer, length) {
    return e.m.HEAPU8.slice(pointer, pointer + length);
  }

  function typeName(value) {
    if (value === null) return 'null';
    if (typeof value !== 'object') return typeof value;
    return (value.constructor && value.constructor.name) || 'object';
  }

  // Copies a record into the input area: only the bytes grouping reads
  // (a string's characters as byte values, as the Python package takes them).
  function putRecord(e, record, what) {
    if (typeof record === 'string') {
      const bad = record.search(/[^\u0000-\u00ff]/);
      if (bad >= 0) {
        const code = record.codePointAt(bad).toString(16).toUpperCase().padStart(4, '0');
        throw new RangeError(`${what}: character U+${code} at index ${bad} is not below 256 ` +
                             '(a string record holds byte values)');
      }
      const n = Math.min(record.length, e.recordBytes);
      const at = e.m._kw_input(n);
      const heap = e.m.HEAPU8;
      for (let i = 0; i < n; ++i) heap[at + i] = record.charCodeAt(i);
      return n;
    }
    if (record instanceof Uint8Array) {
      const n = Math.min(record.length, e.recordBytes);
      const at = e.m._kw_input(n);
      e.m.HEAPU8.set(n === record.length ? record : record.subarray(0, n), at);
      return n;
    }
    throw new TypeError(`${what} must be a string or a Uint8Array, not ${typeName(record)}`);
  }

  // Copies a document into the input area: a string as UTF-8.  Past the
  // size limit only enough is copied for the module to see the document is
  // too large.
  function putXml(e, text, what) {
    const limit = e.xmlBytes + 1;
    if (typeof text === 'string') {
      // Room for the limit and one more character of up to 4 bytes, so a
      // larger document always shows as larger.
      const room = Math.min(text.length * 3, limit + 3);
      const at = e.m._kw_input(room);
      const { read, written } = new TextEncoder().encodeInto(text, e.m.HEAPU8.subarray(at, at + room));
      return read < text.length ? Math.max(written, limit) : written;
    }
    if (text instanceof Uint8Array) {
      const n = Math.min(text.length, limit);
      const at = e.m._kw_input(n);
      e.m.HEAPU8.set(text.subarray(0, n), at);
      return n;
    }
    throw new TypeError(`${what} must be a string or a Uint8Array, not ${typeName(text)}`);
  }

  function meaning(e, code) {
    let text = e.meanings.get(code);
    if (text === undefined) {
      text = latin1(e.m.HEAPU8, e.m._kw_result_meaning(code));
      e.meanings.set(code, text);
    }
    return text;
  }

  // The result area as a plain object.
  function resultOut(e) {
    const heap = e.m.HEAPU8, at = e.at, base = e.result;
    const i32 = (offset) => heap[base + offset] | heap[base + offset + 1] << 8 | heap[base + offset + 2] << 16 |
                            heap[base + offset + 3] << 24;
    const result = i32(at.result);
    const cmgCode = latin1(heap, base + at.cmgCode, 6);
    const flags = i32(at.flags) >>> 0;
    const r = {
      result,
      cmgCode,
      tier: result === 0 ? cmgCode.slice(0, 1) : '',
      cmgNumber: result === 0 ? cmgCode.slice(1) : '',
      motorScore: latin1(heap, base + at.motorScore, 7),
      cogScore: i32(at.cogScore),
      age: i32(at.age),
      ruleVersion: latin1(heap, base + at.ruleVersion, 5),
      grouperRelease: latin1(heap, base + at.grouperRelease, 5),
      ric: latin1(heap, base + at.ric, 3),
      flags,
    };
    for (const [name, bit] of e.flags) r[name] = (flags & bit) !== 0;
    r.message = latin1(heap, base + at.message, 256);
    r.meaning = meaning(e, result);
    r.returnCode = i32(at.returnCode);
    return r;
  }

  // ---- grouping, with the built-in lists or lists loaded from packs -----
  //
  // set() gives the address of the module's lists opened from packs, 0 for
  // the built-in lists.

  function groupWith(set, record) {
    const e = get();
    const n = putRecord(e, record, 'record');
    e.m._kw_group(set(), n);
    return resultOut(e);
  }

  function groupXmlWith(set, text) {
    const e = get();
    const n = putXml(e, text, 'text');
    e.m._kw_group_xml(set(), n);
    return resultOut(e);
  }

  function explainWith(set, record) {
    const e = get();
    const n = putRecord(e, record, 'record');
    return textOut(e, e.m._kw_explain(set(), n));
  }

  function explainXmlWith(set, text) {
    const e = get();
    const n = putXml(e, text, 'text');
    return textOut(e, e.m._kw_explain_xml(set(), n));
  }

  function groupManyWith(set, records) {
    if (records === null || records === undefined || typeof records === 'string' || records instanceof Uint8Array ||
        typeof records[Symbol.iterator] !== 'function')
      throw new TypeError(`records must be an iterable of records (strings or Uint8Arrays), not ${typeName(records)}`);
    const e = get();
    const out = [];
    let i = 0;
    for (const record of records) {
      const n = putRecord(e, record, `records[${i}]`);
      e.m._kw_group(set(), n);
      out.push(resultOut(e));
      ++i;
    }
    return out;
  }

  const origins = ['built-in', 'imported', 'pack'];  // KESTRAVA_LIST_BUILT_IN, _IMPORTED, _PACK

  // The module's NUL-separated fields of a text it handed back.
  const fields = (e, pointer) => utf8(bytesOut(e, pointer, e.m._kw_text_length())).split('\0');

  function tierListsWith(set) {
    const e = get();
    const lists = [];
    for (let i = 0, n = e.m._kw_tier_list_count(set()); i < n; ++i) {
      const f = fields(e, e.m._kw_tier_list(set(), i));
      lists.push({
        ruleVersion: f[0], listName: f[1], rowsBundled: Number(f[2]), rowsExpected: Number(f[3]),
        complete: f[4] === '1', source: f[5], sha256: f[6], importedOn: f[7], origin: origins[Number(f[8])] || f[8],
        pack: f[9],
      });
    }
    return lists;
  }

  const builtIn = () => 0;
  const group = (record) => groupWith(builtIn, record);
  const groupXml = (text) => groupXmlWith(builtIn, text);
  const explain = (record) => explainWith(builtIn, record);
  const explainXml = (text) => explainXmlWith(builtIn, text);
  const groupMany = (records) => groupManyWith(builtIn, records);
  const tierLists = () => tierListsWith(builtIn);

  function resultMeaning(code) {
    if (!Number.isInteger(code)) throw new TypeError(`code must be an integer, not ${typeName(code)}`);
    return meaning(get(), code | 0);
  }

  function version() {
    const e = get();
    return latin1(e.m.HEAPU8, e.m._kw_version());
  }

  // ---- tier-list packs --------------------------------------------------

  // A refused pack: the pack (as named), the line at fault (0 when no one
  // line is) and the rule it breaks, as the tool says it.
  class TierListPackError extends Error {
    constructor(file, line, reason) {
      super(`${file ? `${file}: ` : ''}${line > 0 ? `line ${line}: ` : ''}${reason}`);
      this.name = 'TierListPackError';
      this.file = file;
      this.line = line;
      this.reason = reason;
    }
  }

  // A pack as given: bytes, text (UTF-8), or { name, data } with either.
  function packOf(item, i) {
    const what = `packs[${i}]`;
    const named = item !== null && typeof item === 'object' && !(item instanceof Uint8Array);
    const data = named ? item.data : item;
    if (named && item.name !== undefined && typeof item.name !== 'string')
      throw new TypeError(`${what}.name must be a string, not ${typeName(item.name)}`);
    if (typeof data === 'string') return { name: named ? item.name : undefined, bytes: new TextEncoder().encode(data) };
    if (data instanceof Uint8Array) return { name: named ? item.name : undefined, bytes: data };
    throw new TypeError(`${what} must be a Uint8Array, a string or { name, data }, not ${typeName(item)}`);
  }

  // Opens the lists of the packs in the module's memory, as the tool opens
  // them: their address, or the refusal thrown.  Of each pack no more than
  // the module's limit and a byte is copied, as the tool reads a pack: the
  // module refuses a longer one unread.
  function openLists(e, packs) {
    const names = packs.map((p) => new TextEncoder().encode(`${p.name}\0`));
    const bytes = packs.map((p) => p.bytes.subarray(0, e.packBytes + 1));
    const size = packs.reduce((n, p, i) => n + bytes[i].length + names[i].length, 0);
    const at = e.m._kw_input(size + 12 * packs.length + 4);
    const heap = e.m.HEAPU8;
    const table = (at + size + 3) & ~3;
    let to = at;
    packs.forEach((p, i) => {
      const entry = new Uint32Array(heap.buffer, table + 12 * i, 3);
      heap.set(bytes[i], to);
      entry[0] = to;
      entry[1] = bytes[i].length;
      to += bytes[i].length;
      heap.set(names[i], to);
      entry[2] = to;
      to += names[i].length;
    });
    const set = e.m._kw_tier_lists_open(table, packs.length);
    if (set === 0) {
      throw new TierListPackError(utf8(cString(e, e.m._kw_pack_error_file())), e.m._kw_pack_error_line(),
                                  utf8(cString(e, e.m._kw_pack_error_message())));
    }
    return set;
  }

  function cString(e, pointer) {
    const heap = e.m.HEAPU8;
    let end = pointer;
    while (heap[end] !== 0) ++end;
    return heap.slice(pointer, end);
  }

  // Lists nobody closed are closed once their object is collected.
  const unclosed = typeof FinalizationRegistry === 'function'
    ? new FinalizationRegistry((set) => get().m._kw_tier_lists_close(set)) : null;

  // The tier lists of the packs given (at most one per code family) in
  // place of the built-in lists of their families, with the calls that
  // group with them.  Each pack is checked in full; a refused one throws
  // TierListPackError and nothing is opened.
  function loadTierLists(packs) {
    if (packs === null || packs === undefined || typeof packs === 'string' || packs instanceof Uint8Array ||
        typeof packs[Symbol.iterator] !== 'function')
      throw new TypeError(`packs must be an iterable of packs, not ${typeName(packs)}`);
    // A pack without a name goes by its place, as the library names it.
    const given = [...packs].map(packOf).map((p, i) => ({ name: p.name === undefined ? `pack ${i + 1}` : p.name,
                                                           bytes: p.bytes }));
    const e = get();
    let set = openLists(e, given);
    const described = [];
    for (let i = 0, n = e.m._kw_pack_count(set); i < n; ++i) {
      const [name, ...lists] = fields(e, e.m._kw_pack(set, i));
      described.push({ name, lists });
    }
    const token = {};
    if (unclosed) unclosed.register(token, set, token);
    const live = () => {
      if (set === 0) throw new Error('kestrava: the tier lists are closed');
      return set;
    };
    const lists = {
      group: (record) => groupWith(live, record),
      groupXml: (text) => groupXmlWith(live, text),
      explain: (record) => explainWith(live, record),
      explainXml: (text) => explainXmlWith(live, text),
      groupMany: (records) => groupManyWith(live, records),
      tierLists: () => tierListsWith(live),
      packs: () => described.map((p) => ({ name: p.name, lists: [...p.lists] })),
      close() {
        if (set === 0) return;
        if (unclosed) unclosed.unregister(token);
        e.m._kw_tier_lists_close(set);
        set = 0;
      },
    };
    sets.set(lists, live);
    return lists;
  }

  // The set of an object loadTierLists made (the built-in lists for none).
  const sets = new WeakMap();
  function setOf(lists) {
    if (lists === undefined || lists === null) return builtIn;
    const set = sets.get(lists);
    if (!set) throw new TypeError(`tierLists must be what loadTierLists returned, not ${typeName(lists)}`);
    return set;
  }

  // ---- files, read as the kestrava tool reads them ----------------------
  //
  // A source is { size, read(n) }: read returns the next bytes (at most n,
  // an empty array at the end) and may throw; size is -1 when unknown.  A
  // source may also have readInto(target), which reads into the Uint8Array
  // target and returns how many bytes it read: the bytes then go straight
  // into the module's memory.

  function bytesSource(bytes) {
    let position = 0;
    return {
      size: bytes.length,
      read(n) {
        const chunk = bytes.subarray(position, position + n);
        position += chunk.length;
        return chunk;
      },
    };
  }

  // Reads the source's next piece into the module's memory at pointer (at
  // most room bytes); the count, or the error the source threw.
  function readPiece(e, source, pointer, room) {
    try {
      if (source.readInto) return { n: source.readInto(e.m.HEAPU8.subarray(pointer, pointer + room)) };
      const bytes = source.read(room);
      e.m.HEAPU8.set(bytes.length > room ? bytes.subarray(0, room) : bytes, pointer);
      return { n: Math.min(bytes.length, room) };
    } catch (error) {
      return { error };
    }
  }

  const why = (error) => String((error && error.message) || error);

  // Strings as NUL-terminated UTF-8, one after the other in the input
  // area; their addresses.
  function putStrings(e, strings) {
    const encoded = strings.map((s) => new TextEncoder().encode(String(s)));
    let at = e.m._kw_input(encoded.reduce((n, b) => n + b.length + 1, 0));
    const heap = e.m.HEAPU8, addresses = [];
    for (const b of encoded) {
      heap.set(b, at);
      heap[at + b.length] = 0;
      addresses.push(at);
      at += b.length + 1;
    }
    return addresses;
  }

  const utf8 = (bytes) => new TextDecoder().decode(bytes);

  // One input grouped as `kestrava group` groups it.  The bytes come in
  // either way: step() reads the next piece of the source; write(bytes)
  // takes bytes the caller read (a stream's chunks), end() says that none
  // follow, fail(error) that reading failed.  Each hands back the rows of
  // the records grouped meanwhile as CSV and JSON Lines bytes (the CSV
  // header in the first), and more: false once the input is done.  name is
  // the input name the rows carry.  Nothing of the input is kept beyond a
  // piece and the bytes the library's reader holds back.
  function openBatch(source, name, { csv = true, jsonl = true, tierLists: lists } = {}) {
    const set = setOf(lists);
    const e = get();
    const b = e.m._kw_batch_open(set(), putStrings(e, [name])[0], csv ? 1 : 0, jsonl ? 1 : 0);
    let open = true, more = true, bytesRead = 0, readError = '';
    const text = (pointer) => utf8(bytesOut(e, pointer, e.m._kw_text_length()));
    const live = () => {
      if (!open) throw new Error('kestrava: the batch is closed');
    };
    const rows = () => {
      const out = {
        more,
        csv: bytesOut(e, e.m._kw_batch_csv(b), e.m._kw_batch_csv_length(b)),
        jsonl: bytesOut(e, e.m._kw_batch_jsonl(b), e.m._kw_batch_jsonl_length(b)),
        bytesRead,
        records: e.m._kw_batch_records(b),
      };
      e.m._kw_batch_taken(b);
      return out;
    };
    const push = (n, final) => {
      set();  // the batch groups with the set: it must still be open
      bytesRead += n;
      more = e.m._kw_batch_push(b, n, final ? 1 : 0) === 1;
    };
    const fail = (error) => {
      readError = `cannot read ${name}: ${why(error)}`;
      e.m._kw_batch_read_failed(b);
      more = false;
    };
    return {
      step() {
        live();
        if (more) {
          const piece = readPiece(e, source, e.m._kw_batch_room(b), e.m._kw_batch_room_size(b));
          if (piece.error) fail(piece.error);
          else push(piece.n, piece.n === 0);
        }
        return rows();
      },
      write(bytes) {
        live();
        if (!(bytes instanceof Uint8Array)) throw new TypeError(`bytes must be a Uint8Array, not ${typeName(bytes)}`);
        for (let from = 0; more && from < bytes.length;) {
          const n = Math.min(e.m._kw_batch_room_size(b), bytes.length - from);
          e.m.HEAPU8.set(bytes.subarray(from, from + n), e.m._kw_batch_room(b));
          push(n, false);
          from += n;
        }
        return rows();
      },
      end() {
        live();
        if (more) push(0, true);
        return rows();
      },
      fail(error) {
        live();
        if (more) fail(error);
        return rows();
      },
      // Why nothing was grouped (the library's refusal), why the XML
      // document got 99, why reading stopped early: "" when none.
      refusal() { live(); return text(e.m._kw_batch_refusal(b)); },
      xmlNote() { live(); return text(e.m._kw_batch_xml_note(b)); },
      readError() { live(); return readError; },
      // What reading reshaped, in the library's words: one line each.
      notes() { live(); return text(e.m._kw_batch_notes(b)).split('\n').filter(Boolean); },
      summary() { live(); return bytesOut(e, e.m._kw_batch_summary(b), e.m._kw_text_length()); },
      report(about) {
        live();
        const [a] = putStrings(e, [about]);
        return bytesOut(e, e.m._kw_batch_report(b, a), e.m._kw_text_length());
      },
      // The warning names the lists: they must still be open.
      warning() { live(); set(); return text(e.m._kw_batch_warning(b)); },
      close() {
        if (open) e.m._kw_batch_close(b);
        open = false;
      },
    };
  }

  // The assessment of a file or a pasted text as `kestrava explain` shows
  // it: the XML document, or line 1 of records.  kind: "record", "xml", or
  // "refused" (message says why, the input named).  notes: what reading
  // line 1 reshaped, in the library's words.
  function inspect(bytes, name, source = bytesSource(bytes), lists = undefined) {
    const e = get();
    const s = e.m._kw_inspect_open(setOf(lists)());
    try {
      for (let more = true; more;) {
        const room = e.m._kw_inspect_room_size(s);
        const piece = readPiece(e, source, e.m._kw_inspect_room(s), room);
        if (piece.error) return { kind: 'refused', message: `cannot read ${name}: ${why(piece.error)}` };
        more = e.m._kw_inspect_push(s, piece.n, piece.n === 0 ? 1 : 0) === 1;
      }
      const kind = e.m._kw_inspect_end(s);
      const text = utf8(bytesOut(e, e.m._kw_text(), e.m._kw_text_length()));
      if (kind === 2) return { kind: 'refused', message: `${name}: ${text}` };
      if (kind === 3) return { kind: 'refused', message: `${name} has no line 1` };
      const result = resultOut(e);
      const notes = kind === 0 ? utf8(bytesOut(e, e.m._kw_inspect_notes(s), e.m._kw_text_length())) : '';
      return { kind: kind === 1 ? 'xml' : 'record', result, explanation: text,
               notes: notes.split('\n').filter(Boolean) };
    } finally {
      e.m._kw_inspect_close(s);
    }
  }

  return {
    group, groupXml, explain, explainXml, groupMany, tierLists, version, resultMeaning,
    loadTierLists, TierListPackError, bytesSource, openBatch, inspect,
    flagNames: () => get().flags.map(([name]) => name),
    // Each mark a result can carry, and what it means for payment, in the
    // words of the tool's summary and report.
    marks: () => get().flags.map(([name, , meaning]) => ({ name, meaning })),
  };
})();
