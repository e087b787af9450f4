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

  // Byte sources the module reads through (web/src/platform_web.cpp): the
  // next open takes the source lent last.
  function makeHost(heap) {
    const sources = new Map();
    let lent = null;
    let nextFd = 3;
    return {
      lend(source) { lent = source; },
      open() {
        if (!lent) return -1;
        const fd = nextFd++;
        sources.set(fd, lent);
        lent = null;
        return fd;
      },
      size(fd) {
        const s = sources.get(fd);
        return s && s.size >= 0 ? s.size : -1;
      },
      read(fd, pointer, size) {
        const s = sources.get(fd);
        if (!s) return -1;
        try {
          const bytes = s.read(size);
          heap().set(bytes, pointer);
          return bytes.length;
        } catch (e) {
          s.error = e;
          return -1;
        }
      },
      close(fd) { sources.delete(fd); },
    };
  }

  function start() {
    let module = null;
    const host = makeHost(() => module.HEAPU8);
    module = {
      kwHost: host,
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
    const layout = new Int32Array(module.HEAPU8.buffer, module._kw_layout(), 13).slice();
    const flags = [];
    for (let i = 0, n = module._kw_flag_count(); i < n; ++i)
      flags.push([latin1(module.HEAPU8, module._kw_flag_name(i)), module._kw_flag_bit(i)]);
    return {
      m: module,
      host,
      result: module._kw_result(),
      at: {
        result: layout[0], cmgCode: layout[1], returnCode: layout[2], motorScore: layout[3], cogScore: layout[4],
        age: layout[5], ruleVersion: layout[6], grouperRelease: layout[7], ric: layout[8], flags: layout[9],
        message: layout[10],
      },
      recordBytes: layout[11],   // grouping reads no byte past these
      xmlBytes: layout[12],      // a longer document is refused unread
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

  function group(record) {
    const e = get();
    const n = putRecord(e, record, 'record');
    e.m._kw_group(n);
    return resultOut(e);
  }

  function groupXml(text) {
    const e = get();
    const n = putXml(e, text, 'text');
    e.m._kw_group_xml(n);
    return resultOut(e);
  }

  function explain(record) {
    const e = get();
    const n = putRecord(e, record, 'record');
    return textOut(e, e.m._kw_explain(n));
  }

  function explainXml(text) {
    const e = get();
    const n = putXml(e, text, 'text');
    return textOut(e, e.m._kw_explain_xml(n));
  }

  function groupMany(records) {
    if (records === null || records === undefined || typeof records === 'string' || records instanceof Uint8Array ||
        typeof records[Symbol.iterator] !== 'function')
      throw new TypeError(`records must be an iterable of records (strings or Uint8Arrays), not ${typeName(records)}`);
    const e = get();
    const out = [];
    let i = 0;
    for (const record of records) {
      const n = putRecord(e, record, `records[${i}]`);
      e.m._kw_group(n);
      out.push(resultOut(e));
      ++i;
    }
    return out;
  }

  function resultMeaning(code) {
    if (!Number.isInteger(code)) throw new TypeError(`code must be an integer, not ${typeName(code)}`);
    return meaning(get(), code | 0);
  }

  function tierLists() {
    const e = get();
    const lists = [];
    for (let i = 0, n = e.m._kw_tier_list_count(); i < n; ++i) {
      const f = textOut(e, e.m._kw_tier_list(i)).split('\t');
      lists.push({
        ruleVersion: f[0], listName: f[1], rowsBundled: Number(f[2]), rowsExpected: Number(f[3]),
        complete: f[4] === '1', source: f[5], sha256: f[6], importedOn: f[7],
      });
    }
    return lists;
  }

  function version() {
    const e = get();
    return latin1(e.m.HEAPU8, e.m._kw_version());
  }

  // What `kestrava lists` prints.
  function listsText() {
    const e = get();
    return new TextDecoder().decode(bytesOut(e, e.m._kw_lists_text(), e.m._kw_text_length()));
  }

  // ---- files, read as the kestrava tool reads them ----------------------
  //
  // A source is { size, read(n) }: read returns the next bytes (at most n,
  // an empty array at the end) and may throw; size is -1 when unknown.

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

  // One input grouped as `kestrava group` groups it: step() groups the next
  // buffer-full and hands back its CSV and JSON Lines rows as bytes (the CSV
  // header in the first).  name is the input name the rows carry.
  function openBatch(source, name, { csv = true, jsonl = true } = {}) {
    const e = get();
    e.host.lend(source);
    const b = e.m._kw_batch_open(putStrings(e, [name])[0], csv ? 1 : 0, jsonl ? 1 : 0);
    e.host.lend(null);
    let open = true;
    const text = (pointer) => utf8(bytesOut(e, pointer, e.m._kw_text_length()));
    const take = () => {
      const out = {
        csv: bytesOut(e, e.m._kw_batch_csv(b), e.m._kw_batch_csv_length(b)),
        jsonl: bytesOut(e, e.m._kw_batch_jsonl(b), e.m._kw_batch_jsonl_length(b)),
      };
      e.m._kw_batch_taken(b);
      return out;
    };
    const live = () => {
      if (!open) throw new Error('kestrava: the batch is closed');
    };
    return {
      step() {
        live();
        const more = e.m._kw_batch_step(b) === 1;
        return { more, ...take(), bytesRead: e.m._kw_batch_bytes_read(b), records: e.m._kw_batch_records(b) };
      },
      // Why nothing was grouped, why the XML document got 99, why reading
      // stopped early: "" when none.
      refusal() { live(); return text(e.m._kw_batch_refusal(b)); },
      xmlNote() { live(); return text(e.m._kw_batch_xml_note(b)); },
      readError() {
        live();
        const why = text(e.m._kw_batch_read_error(b));
        return why && source.error ? `${why} (${source.error.message || source.error})` : why;
      },
      summary() { live(); return bytesOut(e, e.m._kw_batch_summary(b), e.m._kw_text_length()); },
      report(title, about) {
        live();
        const [t, a] = putStrings(e, [title, about]);
        return bytesOut(e, e.m._kw_batch_report(b, t, a), e.m._kw_text_length());
      },
      warning() { live(); return text(e.m._kw_batch_warning(b)); },
      close() {
        if (open) e.m._kw_batch_close(b);
        open = false;
      },
    };
  }

  // The assessment of a file or a pasted text as `kestrava explain` shows
  // it: the XML document, or line 1 of records.  kind: "record", "xml", or
  // "refused" (message says why).
  function inspect(bytes, name, source = bytesSource(bytes)) {
    const e = get();
    e.host.lend(source);
    const kind = e.m._kw_inspect(putStrings(e, [name])[0]);
    e.host.lend(null);
    const text = utf8(bytesOut(e, e.m._kw_text(), e.m._kw_text_length()));
    if (kind === 2) return { kind: 'refused', message: text };
    return { kind: kind === 1 ? 'xml' : 'record', result: resultOut(e), explanation: text };
  }

  return {
    group, groupXml, explain, explainXml, groupMany, tierLists, version, resultMeaning,
    listsText, bytesSource, openBatch, inspect, flagNames: () => get().flags.map(([name]) => name),
  };
})();
