// The heap after many archives, the errors, and the fuzz corpora walked
// through the package.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { openArchive, heapInUse, probe, BrimleError, Status } from '../index.js';
import { sample, root, collect } from './support.js';

test('100 archives opened, read, streamed and closed give the allocator back its bytes', async () => {
  const bytes = sample('SAMPLE.PUX');
  // One archive first, so that what the module allocates once is in place.
  (await openArchive(bytes)).close();
  const before = await heapInUse();
  for (let i = 0; i < 100; i++) {
    if (i % 2) {
      const garbled = await openArchive(sample('GARBLED.PUX'), { password: 'brimle' });
      garbled.read('SPACES.TXT');
      garbled.close();
    }
    const archive = await openArchive(bytes);
    archive.read('PACKED/FOX10.TXT');
    await collect(archive.stream('PACKED/FOX9.TXT'));
    archive.stream('DOCS/TABLE.TXT');  // left open: close() ends it
    archive.test();
    archive.close();
  }
  assert.equal(await heapInUse(), before);
});

test('a large archive grows the heap and gives its bytes back when closed', async () => {
  const before = await heapInUse();
  const big = Buffer.alloc(40 * 2 ** 20, 0x1a);  // markers only: opens, and the walk stops at once
  const archive = await openArchive(big);
  assert.ok(await heapInUse() >= before + big.length);
  archive.close();
  assert.equal(await heapInUse(), before);
});

test('errors are BrimleErrors with the C status and its text', async () => {
  const cases = [
    ['not an archive', () => openArchive(Buffer.from('PK\x03\x04 not ours')), Status.NOT_ARCHIVE],
    ['nothing found by the scan', () => openArchive(Buffer.alloc(3000, 0x41), { scan: true }), Status.NOT_ARCHIVE],
    ['not bytes', () => openArchive('SAMPLE.PUX'), Status.ARGUMENT],
  ];
  for (const [what, open, code] of cases) {
    await assert.rejects(open(), (e) => e instanceof BrimleError && e.code === code && e.message.length > 0, what);
  }
  const archive = await openArchive(sample('SAMPLE.PUX'));
  assert.throws(() => archive.read('NO/SUCH.TXT'), (e) => e instanceof BrimleError && e.code === Status.ARGUMENT);
  assert.throws(() => archive.read('DOCS'), (e) => e instanceof BrimleError && e.code === Status.ARGUMENT);
  archive.close();
  archive.close();
  for (const call of [() => archive.entries(), () => archive.read('README.TXT'), () => archive.stream('README.TXT'), () => archive.test()]) {
    assert.throws(call, (e) => e instanceof BrimleError && e.code === Status.STATE);
  }
  // A walk that stops says where, in the library's words.
  const cut = await openArchive(sample('SAMPLE.PUX').subarray(0, 330));
  assert.ok(cut.stopped instanceof BrimleError);
  // 330 bytes end inside the header of DOCS/NOTES.TXT, which starts at 319.
  assert.equal(cut.stopped.code, Status.CUT_HEADER);
  assert.match(cut.stopped.message, /offset 319/);
  cut.close();
});

test('probe finds the archive behind our self-extract stub', async () => {
  // scripts/test-web.sh makes methods.exe: the built brimle as the stub, the
  // archive appended whole, so the archive starts where the stub ends.
  const fixtures = process.env.BRIMLE_WEB_FIXTURES;
  assert.ok(fixtures, 'BRIMLE_WEB_FIXTURES names the fixtures');
  const exe = readFileSync(path.join(fixtures, 'methods.exe'));
  const archive = readFileSync(path.join(fixtures, 'methods.pux'));
  assert.deepEqual(await probe(exe), { kind: 'self-extracting', offset: exe.length - archive.length });
});

test('probe tells an archive from other bytes', async () => {
  assert.deepEqual(await probe(sample('SAMPLE.PUX')), { kind: 'archive', offset: 0 });
  assert.equal(await probe(Buffer.from('MZ not ours')), null);
  assert.equal(await probe(new Uint8Array(0)), null);
});

test('every fuzz corpus file goes through the package without a crash or an unexpected error', async () => {
  const corpora = path.join(root, 'fuzz/corpus');
  let files = 0;
  for (const dir of readdirSync(corpora)) {
    for (const name of readdirSync(path.join(corpora, dir))) {
      const file = path.join(corpora, dir, name);
      if (!statSync(file).isFile()) continue;
      files++;
      const bytes = readFileSync(file);
      for (const scan of [false, true]) {
        let archive;
        try {
          archive = await openArchive(bytes, { scan, password: 'pw' });
        } catch (e) {
          assert.ok(e instanceof BrimleError, `${file}: ${e}`);
          continue;
        }
        for (const r of archive.test()) assert.equal(typeof r.status, 'string');
        for (const e of archive.entries().filter((x) => x.kind === 'member').slice(0, 20)) {
          try {
            archive.read(e);
            await collect(archive.stream(e));
          } catch (error) {
            assert.ok(error instanceof BrimleError, `${file} ${e.path}: ${error}`);
          }
        }
        archive.close();
      }
    }
  }
  assert.ok(files > 50, `only ${files} corpus files`);
});
