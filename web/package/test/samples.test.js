// The bundled sample archives, against what sample/make_sample.cpp put in them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openArchive } from '../index.js';
import { sample, crc16, text, lines, collect } from './support.js';

const fox = lines('The quick brown fox jumps over the lazy dog, again and again.', 40);
const table = Buffer.concat([lines('name      size   ', 3), Buffer.alloc(600, '='), Buffer.alloc(200, ' '), text('\r\n')]);
const sampleEntries = [
  // kind, path, depth, method, packed, plain bytes (null for a directory)
  ['member', 'README.TXT', 0, 'stored', 116,
    text('This archive was made to show BRIMLE at work.\r\nIt holds a description, a directory and members of several methods.\r\n')],
  ['directory', 'DOCS', 0, null, 180, null],
  ['member', 'DOCS/TABLE.TXT', 1, 'rle', 62, table],
  ['member', 'DOCS/NOTES.TXT', 1, 'stored', 58, lines('A note kept in a directory.', 2)],
  ['directory', 'PACKED', 0, null, 1438, null],
  ['member', 'PACKED/FOX8.TXT', 1, 'lzw-rle', 609, fox],
  ['member', 'PACKED/FOX9.TXT', 1, 'lzw13', 608, fox],
  ['member', 'PACKED/FOX10.TXT', 1, 'slide-rle', 132, fox],
];

test('SAMPLE.PUX lists every entry with the fields of the tool\'s JSON listing', async () => {
  const archive = await openArchive(sample('SAMPLE.PUX'));
  const entries = archive.entries();
  assert.deepEqual(entries.map((e) => [e.kind, e.path, e.depth, e.method, e.packed]),
    sampleEntries.map(([kind, p, depth, method, packed]) => [kind, p, depth, method, packed]));
  for (const [i, [, , , , , plain]] of sampleEntries.entries()) {
    const e = entries[i];
    assert.equal(e.unpacked, plain ? plain.length : 0, e.path);
    if (plain) assert.equal(e.crc, crc16(plain), e.path);
    assert.equal(e.time, '2025-01-01T12:00:00');
    assert.equal(e.date.toISOString(), '2025-01-01T12:00:00.000Z');
    assert.deepEqual(Buffer.from(e.rawName), Buffer.from(e.name, 'latin1'));
  }
  assert.equal(entries[0].description, 'BRIMLE sample archive');
  assert.ok(entries.slice(1).every((e) => e.description === null));
  assert.equal(archive.stopped, null);
  archive.close();
});

test('SAMPLE.PUX gives every member\'s bytes by read and by stream, and passes its test', async () => {
  const archive = await openArchive(sample('SAMPLE.PUX'));
  for (const [kind, p, , , , plain] of sampleEntries) {
    if (kind !== 'member') continue;
    assert.deepEqual(Buffer.from(archive.read(p)), plain, p);
    assert.deepEqual(await collect(archive.stream(p)), plain, p);
  }
  // Out of order, and the same member twice: each read seeks to its member.
  assert.deepEqual(Buffer.from(archive.read('PACKED/FOX10.TXT')), fox);
  assert.deepEqual(Buffer.from(archive.read('DOCS/TABLE.TXT')), table);
  assert.deepEqual(archive.test().map((r) => [r.path, r.status]),
    sampleEntries.filter((e) => e[0] === 'member').map((e) => [e[1], 'ok']));
  archive.close();
});

test('GARBLED.PUX reads right with its password and fails its CRCs without', async () => {
  const secret = text('Garbled with the password BRIMLE.\r\n');
  const spaces = Buffer.concat([Buffer.alloc(500, ' '), text('\r\n')]);
  for (const password of ['brimle', 'BRIMLE']) {
    const archive = await openArchive(sample('GARBLED.PUX'), { password });
    assert.deepEqual(Buffer.from(archive.read('SECRET.TXT')), secret);
    assert.deepEqual(Buffer.from(archive.read('SPACES.TXT')), spaces);
    assert.deepEqual(archive.test().map((r) => r.status), ['ok', 'ok']);
    archive.close();
  }
  const archive = await openArchive(sample('GARBLED.PUX'));
  // The stored member's garbled bytes fail the CRC; the run-length one
  // decodes to other bytes, of another length too.
  const [secretVerdict, spacesVerdict] = archive.test();
  assert.equal(secretVerdict.status, 'crc-mismatch');
  assert.ok(['crc-mismatch', 'too-short', 'too-long', 'bad-data'].includes(spacesVerdict.status), spacesVerdict.status);
  assert.throws(() => archive.read('SECRET.TXT'), (e) => e.name === 'BrimleError' && e.code === -10 &&
    e.verdict === 'crc-mismatch' && e.bytes.length === secret.length && !Buffer.from(e.bytes).equals(secret));
  archive.close();
});
