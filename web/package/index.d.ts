// SPDX-License-Identifier: MIT
// Copyright (c) the BRIMLE developers; the license is in LICENSE.

/** The C library's statuses (brimle.h), by name. */
export declare const Status: Readonly<{
  OK: 0; END: 1; ARGUMENT: -1; NO_MEMORY: -2; OPEN: -3; READ: -4; BAD_MARKER: -5; UNSUPPORTED: -6;
  CUT_HEADER: -7; NO_END: -8; BAD_NAME: -9; CRC: -10; DATA: -11; CUT_SHORT: -12; STATE: -13;
  TOO_DEEP: -14; SIZE: -15; NOT_ARCHIVE: -16; LIMIT: -17; WRITE: -18;
}>;

/** The largest archive the heap takes, in bytes (the heap stops at 2 GiB). */
export declare const MAX_ARCHIVE_BYTES: number;

/** A member's verdict, in the words of `brimle-tool test --json`. */
export type Verdict = 'ok' | 'crc-mismatch' | 'bad-data' | 'cut-short' | 'too-long' | 'too-short'
  | 'read-error' | 'output-limit' | 'unsupported';

/** An error of the library. */
export declare class BrimleError extends Error {
  name: 'BrimleError';
  /** The C status (a negative brimle_status). */
  code: number;
  /** Where in the archive, when the error has a place. */
  offset?: number;
  /** A member whose bytes came out wrong: how. */
  verdict?: Verdict;
  /** A member whose bytes came out wrong (read()): the bytes recovered. */
  bytes?: Uint8Array;
}

/** One entry, with the fields of `brimle-tool list --json`. */
export interface Entry {
  kind: 'member' | 'directory' | 'unsupported' | 'description';
  /** The directories and the name joined by '/', UTF-8 (from code page 437). */
  path: string;
  name: string;
  /** The stored name bytes. */
  rawName: Uint8Array;
  /** The entry's first byte in the file. */
  offset: number;
  /** The type byte (2, 3, 8, 9, 10 for members); null for a lone description. */
  type: number | null;
  /** The method's short name: stored, rle, lzw-rle, lzw13, slide-rle; null but for members. */
  method: string | null;
  packed: number;
  unpacked: number;
  /** The stored CRC-16, four hex digits. */
  crc: string | null;
  dosDate: number;
  dosTime: number;
  /** The DOS date and time as written, "YYYY-MM-DDTHH:MM:SS", or null when they name no moment. */
  time: string | null;
  /** The same moment, its fields taken as UTC (the archive holds no zone). */
  date: Date | null;
  depth: number;
  /** The description that came before the entry, as text; null for none. */
  description: string | null;
  /** The description's stored bytes (code page 437). */
  rawDescription: Uint8Array | null;
  /** brimle_entry's flags. */
  flags: number;
  /** The name is no safe file name of its level (see brimle.h). */
  unsafeName: boolean;
}

/** A range that the scan passed over. */
export interface Skipped {
  offset: number;
  length: number;
  /** Another program's executable in front of the archive. */
  stub: boolean;
  reason: string;
}

export interface TestResult {
  path: string;
  kind: 'member' | 'unsupported';
  status: Verdict;
  /** The decoded bytes the member gave. */
  produced: number;
  entry: Entry;
}

export interface OpenOptions {
  /** The password of garbled members. */
  password?: string;
  /** The recovery walk: go on behind damage (the ranges passed over are in `skipped`). */
  scan?: boolean;
}

export interface Archive {
  /** What ended the walk before the end-of-archive entry; null when it reached it. */
  readonly stopped: BrimleError | null;
  /** The ranges the scan passed over. */
  readonly skipped: Skipped[];
  entries(): Entry[];
  /** A member's decoded bytes; a member whose bytes come out wrong throws a BrimleError with verdict and bytes. */
  read(member: string | Entry): Uint8Array;
  /** A member's decoded bytes slice by slice; a member whose bytes come out wrong errors the stream. */
  stream(member: string | Entry): ReadableStream<Uint8Array>;
  test(): TestResult[];
  /** Frees the archive's memory and ends its streams. */
  close(): void;
}

/** Opens an archive held in memory; the bytes are copied into the module's heap. */
export declare function openArchive(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: OpenOptions): Promise<Archive>;
/** Whether a file's first bytes look like an archive. */
export declare function probe(bytes: Uint8Array | ArrayBuffer): Promise<{ kind: 'archive' | 'self-extracting'; offset: number } | null>;
/** The allocator's bytes in use in the module's heap. */
export declare function heapInUse(): Promise<number>;
/** The C library's version. */
export declare function version(): Promise<string>;
