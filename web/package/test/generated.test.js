// The table of generated archives (tests/web/make_web_fixtures.cpp): every
// method, directories, descriptions, passwords, damage in the middle, an
// archive cut short, junk the scan passes over.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openArchive } from '../index.js';
import { generatedCases, collect } from './support.js';

const cases = generatedCases();

test('the generated table is there', () => {
  for (const name of ['methods', 'tree', 'password', 'password-missing', 'damaged-member', 'junk', 'junk-scan', 'cut', 'many']) {
    assert.ok(cases.some((c) => c.name === name), name);
  }
});

for (const { name, bytes, expect } of cases) {
  test(`${name}: ${expect.note}`, async () => {
    const archive = await openArchive(bytes, { password: expect.password || undefined, scan: expect.scan });
    const entries = archive.entries();
    assert.deepEqual(entries.map((e) => [e.kind, e.path, e.method, e.depth, e.unpacked, e.time, e.description]),
      expect.entries.map((e) => [e.kind, e.path, e.method, e.depth, e.unpacked, e.time, e.description]));
    for (const e of entries.filter((x) => x.kind === 'member')) {
      assert.equal(e.crc, expect.entries[entries.indexOf(e)].crc, e.path);
    }
    assert.equal(archive.stopped === null, expect.complete, String(archive.stopped?.message));
    assert.deepEqual(archive.skipped.map((s) => ({ offset: s.offset, length: s.length, stub: s.stub })), expect.skipped);

    const verdicts = archive.test();
    const members = expect.entries.filter((e) => e.kind === 'member');
    assert.equal(verdicts.length, members.length);
    // A few members of the large case are enough there.
    const checked = name === 'many' ? members.filter((_, i) => i % 997 === 0) : members;
    for (const want of checked) {
      const got = verdicts.find((v) => v.path === want.path);
      if (want.status === '*') assert.notEqual(got.status, 'ok', want.path);
      else assert.equal(got.status, want.status, want.path);
      const plain = Buffer.from(want.hex, 'hex');
      if (want.status === 'ok') {
        assert.deepEqual(Buffer.from(archive.read(want.path)), plain, want.path);
        assert.deepEqual(await collect(archive.stream(want.path)), plain, want.path);
      } else {
        assert.throws(() => archive.read(want.path), (e) => e.name === 'BrimleError' && e.verdict === got.status);
        await assert.rejects(collect(archive.stream(want.path)), (e) => e.name === 'BrimleError' && e.verdict === got.status);
      }
      // What a damaged stored member recovers is its stored bytes as they stand.
      if (want.status === 'crc-mismatch' && want.method === 'stored' && !expect.note.includes('password')) {
        try { archive.read(want.path); } catch (e) { assert.deepEqual(Buffer.from(e.bytes), plain); }
      }
    }
    archive.close();
  });
}
