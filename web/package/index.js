// SPDX-License-Identifier: MIT
// Copyright (c) the BRIMLE developers; the license is in LICENSE.
//
// brimle: reads PUX archives in Node and in browsers, with the C library's
// memory core compiled to WebAssembly.  An archive's bytes are copied into
// the module's heap once, at open; each archive holds one library handle
// for its listing and reads, and each stream one more over the same copy.
import createBrimleCore from './dist/brimle-core.js';

/** The C library's statuses (brimle.h), by name. */
export const Status = Object.freeze({
  OK: 0, END: 1, ARGUMENT: -1, NO_MEMORY: -2, OPEN: -3, READ: -4, BAD_MARKER: -5, UNSUPPORTED: -6,
  CUT_HEADER: -7, NO_END: -8, BAD_NAME: -9, CRC: -10, DATA: -11, CUT_SHORT: -12, STATE: -13,
  TOO_DEEP: -14, SIZE: -15, NOT_ARCHIVE: -16, LIMIT: -17, WRITE: -18,
});

// brimle_entry_type and the flags of brimle.h.
const ENTRY_MEMBER = 0, ENTRY_DIRECTORY = 1, ENTRY_DIRECTORY_END = 2, ENTRY_DESCRIPTION = 3, ENTRY_SKIPPED = 4;
const FLAG_UNSAFE_NAME = 0x1, FLAG_STUB = 0x2, FLAG_WHOLE = 0x4;
const OPEN_SCAN = 0x1;

/** The largest archive the heap takes: the module's memory stops at 2 GiB. */
export const MAX_ARCHIVE_BYTES = 2 ** 31 - 64 * 2 ** 20;

/** An error of the library: `code` is the C status, `message` its text. */
export class BrimleError extends Error {
  constructor(code, message, details = {}) {
    super(message);
    this.name = 'BrimleError';
    this.code = code;
    Object.assign(this, details);
  }
}

let corePromise = null;

// The module, loaded once.  Node gets the .wasm's bytes from its file (the
// loader is built for the web, whose fetch() cannot take a file path); a
// browser fetches it beside this file.
function loadCore() {
  if (corePromise === null) {
    const isNode = typeof process === 'object' && process !== null && typeof process.versions?.node === 'string';
    const wasmUrl = new URL('./dist/brimle-core.wasm', import.meta.url);
    corePromise = (async () => {
      if (isNode && wasmUrl.protocol === 'file:') {
        const { readFile } = await import('node:fs/promises');
        return createBrimleCore({ wasmBinary: await readFile(wasmUrl) });
      }
      return createBrimleCore({ locateFile: () => wasmUrl.href });
    })();
    corePromise.catch(() => { corePromise = null; });
  }
  return corePromise;
}

const utf8 = new TextDecoder('utf-8');

function cString(m, pointer) {
  if (pointer === 0) return null;
  const heap = m.HEAPU8;
  let end = pointer;
  while (heap[end] !== 0) end++;
  return utf8.decode(heap.subarray(pointer, end));
}

function statusText(m, code) {
  return cString(m, m._brimle_status_text(code));
}

// The verdict words of `brimle-tool test --json`.
function verdictWord(code, produced, stated) {
  switch (code) {
    case Status.OK: return 'ok';
    case Status.CRC: return 'crc-mismatch';
    case Status.DATA: return 'bad-data';
    case Status.CUT_SHORT: return 'cut-short';
    case Status.SIZE: return produced < stated ? 'too-short' : 'too-long';
    case Status.LIMIT: return 'output-limit';
    default: return 'read-error';
  }
}

const MONTH_DAYS = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

// A DOS date and time as the fields they hold, or null when they name no
// moment (a month 0, a day 31 of April, 62 seconds).
function dosStamp(date, time) {
  const s = {
    year: 1980 + (date >> 9), month: (date >> 5) & 0xf, day: date & 0x1f,
    hour: time >> 11, minute: (time >> 5) & 0x3f, second: (time & 0x1f) * 2,
  };
  const leap = s.year % 4 === 0 && (s.year % 100 !== 0 || s.year % 400 === 0);
  const dayOk = s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= MONTH_DAYS[s.month - 1] &&
    (s.month !== 2 || s.day <= 28 || leap);
  return dayOk && s.hour < 24 && s.minute < 60 && s.second < 60 ? s : null;
}

const two = (n) => String(n).padStart(2, '0');

class Layout {
  constructor(m) {
    const at = m._bw_layout() >> 2;
    const f = Array.from(m.HEAPU32.subarray(at, at + 21));
    [this.type, this.method, this.name, this.rawName, this.rawNameLength, this.path, this.depth, this.offset,
      this.packed, this.unpacked, this.dosDate, this.dosTime, this.crc, this.description, this.flags,
      this.rawDescription, this.rawDescriptionLength, this.dataOffset, this.skippedLength, this.skippedStatus,
      this.positionSize] = f;
  }
}

const HANDLE = Symbol('brimle.handle');

/**
 * Opens an archive held in `bytes` (a Uint8Array, another typed array or
 * an ArrayBuffer).  Options: `password` (for garbled members), `scan` (the
 * recovery walk over damage).  The bytes are copied; the caller may change
 * them afterwards.
 */
export async function openArchive(bytes, options = {}) {
  const m = await loadCore();
  let view;
  if (bytes instanceof ArrayBuffer) view = new Uint8Array(bytes);
  else if (ArrayBuffer.isView(bytes)) view = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  else throw new BrimleError(Status.ARGUMENT, 'openArchive takes a Uint8Array or an ArrayBuffer');
  if (view.byteLength > MAX_ARCHIVE_BYTES) {
    throw new BrimleError(Status.NO_MEMORY, `the archive is larger than ${MAX_ARCHIVE_BYTES} bytes, the most the heap holds`);
  }
  return new Archive(m, view, options);
}

/** The allocator's bytes in use in the module's heap (for memory checks). */
export async function heapInUse() {
  const m = await loadCore();
  return m._bw_heap_in_use();
}

/** The C library's version, "MAJOR.MINOR.PATCH". */
export async function version() {
  const m = await loadCore();
  return cString(m, m._brimle_version());
}

/**
 * Whether `bytes` (a file's first bytes, up to 65536 of them) look like an
 * archive: 'archive', 'self-extracting' (with its offset) or null.
 */
export async function probe(bytes) {
  const m = await loadCore();
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const size = Math.min(view.byteLength, 65536);
  const data = m._malloc(size + 16);
  if (data === 0) throw new BrimleError(Status.NO_MEMORY, statusText(m, Status.NO_MEMORY));
  try {
    m.HEAPU8.set(view.subarray(0, size), data);
    const offsetAt = (data + size + 7) & ~7;
    const got = m._brimle_probe(data, size, offsetAt);
    if (got === 1) return { kind: 'archive', offset: 0 };
    if (got === 2) return { kind: 'self-extracting', offset: Number(new DataView(m.HEAPU8.buffer).getBigUint64(offsetAt, true)) };
    return null;
  } finally {
    m._free(data);
  }
}

class Archive {
  constructor(m, view, options) {
    this.m = m;
    this.layout = new Layout(m);
    this.size = view.byteLength;
    this.flags = options.scan ? OPEN_SCAN : 0;
    this.streams = new Set();
    this.closed = false;
    this.data = 0;
    this.password = 0;
    this.scratch = 0;
    this.handle = 0;
    try {
      this.data = this.alloc(Math.max(this.size, 1));
      m.HEAPU8.set(view, this.data);
      if (options.password != null && options.password !== '') {
        const pw = new TextEncoder().encode(String(options.password));
        this.password = this.alloc(pw.length + 1);
        m.HEAPU8.set(pw, this.password);
        m.HEAPU8[this.password + pw.length] = 0;
      }
      // Room for an out pointer and a size, then one position token.
      this.scratch = this.alloc(16 + this.layout.positionSize);
      this.handle = this.openHandle();
      this.walk();
    } catch (error) {
      this.release();
      throw error;
    }
  }

  alloc(size) {
    const p = this.m._malloc(size);
    if (p === 0) throw new BrimleError(Status.NO_MEMORY, `cannot allocate ${size} bytes in the heap (it holds at most 2 GiB)`);
    return p;
  }

  openHandle() {
    const m = this.m;
    const code = m._bw_open(this.scratch, this.data, this.size, this.password, this.flags);
    if (code < 0) throw new BrimleError(code, statusText(m, code));
    return m.HEAPU32[this.scratch >> 2];
  }

  error(handle, code) {
    const m = this.m;
    const text = cString(m, m._brimle_error_string(handle)) || statusText(m, code);
    const offset = Number(BigInt.asUintN(64, BigInt(m._brimle_error_offset(handle))));
    return new BrimleError(code, text, offset < Number.MAX_SAFE_INTEGER ? { offset } : {});
  }

  // The whole walk, once: the entries, the skipped ranges, what ended it,
  // and each entry's position token for later reads.
  walk() {
    const m = this.m, L = this.layout;
    const entries = [], skipped = [];
    const directories = [];
    let pending = null;
    this.entries_ = entries;
    this.skipped = skipped;
    this.stopped = null;
    for (;;) {
      const code = m._brimle_next_entry(this.handle, this.scratch);
      if (code === Status.END) break;
      if (code < 0) {
        this.stopped = this.error(this.handle, code);
        break;
      }
      const e = m.HEAPU32[this.scratch >> 2];
      const dv = new DataView(m.HEAPU8.buffer);
      const u32 = (f) => dv.getUint32(e + f, true);
      const u16 = (f) => dv.getUint16(e + f, true);
      const u64 = (f) => Number(dv.getBigUint64(e + f, true));
      const type = u32(L.type);
      if (type === ENTRY_DIRECTORY_END) {
        directories.pop();
        continue;
      }
      if (type === ENTRY_DESCRIPTION) {
        const rawPtr = u32(L.rawDescription), rawLength = u32(L.rawDescriptionLength);
        pending = { text: cString(m, u32(L.description)), raw: m.HEAPU8.slice(rawPtr, rawPtr + rawLength), offset: u64(L.offset) };
        continue;
      }
      const flags = u32(L.flags);
      if (type === ENTRY_SKIPPED && (flags & FLAG_WHOLE) === 0) {
        skipped.push({
          offset: u64(L.offset), length: u64(L.skippedLength), stub: (flags & FLAG_STUB) !== 0,
          reason: statusText(m, dv.getInt32(e + L.skippedStatus, true)),
        });
        continue;
      }
      const rawNamePtr = u32(L.rawName);
      const method = u32(L.method);
      const dosDate = u16(L.dosDate), dosTime = u16(L.dosTime);
      const stamp = dosStamp(dosDate, dosTime);
      const kind = type === ENTRY_MEMBER ? 'member' : type === ENTRY_DIRECTORY ? 'directory' : 'unsupported';
      const entry = {
        kind,
        path: cString(m, u32(L.path)),
        name: cString(m, u32(L.name)),
        rawName: m.HEAPU8.slice(rawNamePtr, rawNamePtr + u32(L.rawNameLength)),
        offset: u64(L.offset),
        type: method,
        method: kind === 'member' ? cString(m, m._brimle_method_name(method)) : null,
        packed: u32(L.packed),
        unpacked: u32(L.unpacked),
        crc: u16(L.crc).toString(16).toUpperCase().padStart(4, '0'),
        dosDate,
        dosTime,
        time: stamp && `${stamp.year}-${two(stamp.month)}-${two(stamp.day)}T${two(stamp.hour)}:${two(stamp.minute)}:${two(stamp.second)}`,
        date: stamp && new Date(Date.UTC(stamp.year, stamp.month - 1, stamp.day, stamp.hour, stamp.minute, stamp.second)),
        depth: u32(L.depth),
        description: pending ? pending.text : null,
        rawDescription: pending ? pending.raw : null,
        flags,
        unsafeName: (flags & FLAG_UNSAFE_NAME) !== 0,
      };
      pending = null;
      const token = this.position();
      Object.defineProperty(entry, HANDLE, { value: { token, enclosing: directories.slice() } });
      entries.push(entry);
      if (type === ENTRY_DIRECTORY) directories.push(token);
    }
    if (pending) {
      entries.push({
        kind: 'description', path: '', name: '', rawName: new Uint8Array(0), offset: pending.offset, type: null,
        method: null, packed: 0, unpacked: 0, crc: null, dosDate: 0, dosTime: 0, time: null, date: null,
        depth: directories.length, description: pending.text, rawDescription: pending.raw, flags: 0, unsafeName: false,
      });
    }
  }

  position() {
    const m = this.m, at = this.scratch + 16, size = this.layout.positionSize;
    const dv = new DataView(m.HEAPU8.buffer);
    dv.setUint32(at, size, true);
    const code = m._brimle_entry_position(this.handle, at);
    if (code < 0) throw this.error(this.handle, code);
    return m.HEAPU8.slice(at, at + size);
  }

  check() {
    if (this.closed) throw new BrimleError(Status.STATE, 'the archive is closed');
  }

  // The member named by `which`: an entry object of entries(), or a path
  // (the first member with it).
  member(which) {
    this.check();
    const entry = typeof which === 'string' ? this.entries_.find((e) => e.kind === 'member' && e.path === which) : which;
    if (!entry || entry.kind !== 'member' || !entry[HANDLE] || !this.entries_.includes(entry)) {
      throw new BrimleError(Status.ARGUMENT, `no member ${typeof which === 'string' ? which : '(not of this archive)'}`);
    }
    return entry;
  }

  // Puts `handle`'s walk at `entry` and takes it.
  seek(handle, entry) {
    const m = this.m, size = this.layout.positionSize;
    const { token, enclosing } = entry[HANDLE];
    const room = this.alloc(size * (enclosing.length + 1));
    try {
      m.HEAPU8.set(token, room);
      enclosing.forEach((t, i) => m.HEAPU8.set(t, room + size * (i + 1)));
      let code = m._brimle_seek_entry(handle, room, enclosing.length ? room + size : 0, enclosing.length);
      if (code >= 0) code = m._brimle_next_entry(handle, this.scratch);
      if (code !== Status.OK) throw this.error(handle, code < 0 ? code : Status.STATE);
    } finally {
      m._free(room);
    }
  }

  /** The entries: members, directories, unsupported entries, and a description no entry followed. */
  entries() {
    this.check();
    return this.entries_.slice();
  }

  /**
   * The decoded bytes of a member (a path or an entry).  A member whose
   * bytes come out wrong throws a BrimleError whose `verdict` says how and
   * whose `bytes` hold what was recovered.
   */
  read(which) {
    const entry = this.member(which);
    const m = this.m;
    this.seek(this.handle, entry);
    const buffer = entry.unpacked > 0 ? this.alloc(entry.unpacked) : 0;
    try {
      const got = m._brimle_read_all(this.handle, buffer, entry.unpacked);
      if (got < 0) throw this.error(this.handle, got);
      const bytes = m.HEAPU8.slice(buffer, buffer + got);
      const code = m._brimle_member_status(this.handle);
      if (code !== Status.OK) {
        throw Object.assign(this.error(this.handle, code), { verdict: verdictWord(code, got, entry.unpacked), bytes });
      }
      return bytes;
    } finally {
      if (buffer) m._free(buffer);
    }
  }

  /**
   * A ReadableStream of a member's decoded bytes, slice by slice, over a
   * handle of its own.  A member whose bytes come out wrong errors the
   * stream with a BrimleError (after the bytes it gave).
   */
  stream(which) {
    const entry = this.member(which);
    const m = this.m;
    const handle = this.openHandle();
    const streams = this.streams;
    let produced = 0;
    let out = 0;
    const owner = {
      close: () => {
        if (!streams.delete(owner)) return;
        m._brimle_close(handle);
        if (out) m._free(out);
      },
    };
    streams.add(owner);
    try {
      out = this.alloc(8);
      this.seek(handle, entry);
    } catch (error) {
      owner.close();
      throw error;
    }
    const finish = () => owner.close();
    return new ReadableStream({
      pull: (controller) => {
        if (!streams.has(owner)) {
          controller.error(new BrimleError(Status.STATE, 'the archive is closed'));
          return;
        }
        const got = m._brimle_read_block(handle, out, out + 4);
        if (got === 1) {
          const at = m.HEAPU32[out >> 2], size = m.HEAPU32[(out + 4) >> 2];
          produced += size;
          controller.enqueue(m.HEAPU8.slice(at, at + size));
          return;
        }
        const code = got === 0 ? m._brimle_member_status(handle) : got;
        const failure = code === Status.OK ? null
          : Object.assign(this.error(handle, code), { verdict: verdictWord(code, produced, entry.unpacked) });
        finish();
        if (failure) controller.error(failure);
        else controller.close();
      },
      cancel: () => finish(),
    }, { highWaterMark: 0 });
  }

  /**
   * Each member's verdict in the words of `brimle-tool test --json`, in
   * archive order: { path, kind, status, produced, entry }.  An entry of a
   * type the library cannot read is 'unsupported'.
   */
  test() {
    this.check();
    const m = this.m;
    const results = [];
    const out = this.scratch;
    for (const entry of this.entries_) {
      if (entry.kind === 'unsupported') {
        results.push({ path: entry.path, kind: entry.kind, status: 'unsupported', produced: 0, entry });
        continue;
      }
      if (entry.kind !== 'member') continue;
      this.seek(this.handle, entry);
      let produced = 0, got;
      while ((got = m._brimle_read_block(this.handle, out, out + 4)) === 1) produced += m.HEAPU32[(out + 4) >> 2];
      const code = got === 0 ? m._brimle_member_status(this.handle) : got;
      results.push({ path: entry.path, kind: entry.kind, status: verdictWord(code, produced, entry.unpacked), produced, entry });
    }
    return results;
  }

  /** Frees the archive's handle, streams and its copy of the bytes. */
  close() {
    if (this.closed) return;
    this.closed = true;
    this.release();
  }

  release() {
    const m = this.m;
    for (const s of [...this.streams]) s.close();
    if (this.handle) m._brimle_close(this.handle);
    for (const p of [this.data, this.password, this.scratch]) if (p) m._free(p);
    this.handle = this.data = this.password = this.scratch = 0;
  }
}
