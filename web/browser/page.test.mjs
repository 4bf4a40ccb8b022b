// The page in Debian's Chromium (headless, driven by playwright-core): it
// is served from 127.0.0.1 by a static server started here, loads archives
// through its file input, and must list them, save members and the zip
// with the right bytes, show markup in names as text, and make no request
// beyond its own files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';

import { fixtures, root, servePage } from './serve.mjs';

test('the page lists, saves and zips archives without a request leaving it', async (t) => {
  const { origin, browser } = await servePage(t);
  const page = await browser.newPage({ acceptDownloads: true });
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${origin}/`);
  await page.waitForSelector('body[data-ready="1"]');
  const loaded = requests.length;

  // The sample: its rows, a member saved, and the zip.
  await page.setInputFiles('#file', path.join(root, 'sample/SAMPLE.PUX'));
  await page.waitForSelector('#entries:not([hidden])');
  const rows = await page.$$eval('#entries tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
  const paths = rows.filter((r) => r.length > 2).map((r) => [r[1].replace(/\u2003/g, ''), r[6], r[7]]);
  assert.deepEqual(paths, [['README.TXT', 'stored', 'ok'], ['DOCS/', 'directory', ''], ['TABLE.TXT', 'rle', 'ok'],
    ['NOTES.TXT', 'stored', 'ok'], ['PACKED/', 'directory', ''], ['FOX8.TXT', 'lzw-rle', 'ok'],
    ['FOX9.TXT', 'lzw13', 'ok'], ['FOX10.TXT', 'slide-rle', 'ok']]);
  assert.ok(rows.some((r) => r.length === 1 && r[0] === 'BRIMLE sample archive'));
  mkdirSync(path.join(root, 'build/web'), { recursive: true });
  await page.screenshot({ path: path.join(root, 'build/web/page.png'), fullPage: true });

  const fox = Buffer.from('The quick brown fox jumps over the lazy dog, again and again.\r\n'.repeat(40));
  const [one] = await Promise.all([page.waitForEvent('download'), page.click('button[aria-label="save PACKED/FOX10.TXT"]')]);
  assert.equal(one.suggestedFilename(), 'FOX10.TXT');
  assert.deepEqual(readFileSync(await one.path()), fox);
  const [zip] = await Promise.all([page.waitForEvent('download'), page.click('#zip')]);
  const zipBytes = readFileSync(await zip.path());
  assert.equal(zipBytes.readUInt32LE(0), 0x04034b50);
  for (const name of ['README.TXT', 'DOCS/', 'DOCS/TABLE.TXT', 'PACKED/FOX10.TXT']) assert.ok(zipBytes.includes(Buffer.from(name)), name);

  // Markup in a name and a description stays text.
  await page.setInputFiles('#file', path.join(fixtures, 'tree.pux'));
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('tree.pux'));
  const texts = await page.$$eval('#entries tbody td', (tds) => tds.map((td) => td.textContent));
  assert.ok(texts.includes('<img src=x onerror=alert(1)>'));
  assert.ok(texts.some((x) => x.includes('<b>X</b>')));
  assert.equal(await page.$$eval('#entries img, #entries b', (n) => n.length), 0);

  // A damaged member is marked and its bytes saved as damaged.
  await page.setInputFiles('#file', path.join(fixtures, 'damaged-member.pux'));
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('damaged-member.pux'));
  assert.equal(await page.$eval('#entries tbody tr.bad td:nth-child(8)', (td) => td.textContent), 'damaged: crc-mismatch');
  const [bad] = await Promise.all([page.waitForEvent('download'), page.click('button[aria-label="save MIDDLE.TXT"]')]);
  assert.equal(bad.suggestedFilename(), 'MIDDLE.TXT.damaged');

  // Junk in the middle: the scan's recovery is shown.
  await page.setInputFiles('#file', path.join(fixtures, 'junk.pux'));
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('junk.pux'));
  assert.match(await page.$eval('#notes', (n) => n.textContent), /37 bytes at offset \d+ were passed over/);

  // 10,000 entries: the time from the file chosen to the table drawn.
  await page.setInputFiles('#file', path.join(fixtures, 'many.pux'));
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('many.pux'));
  const ms = await page.$eval('body', (b) => Number(b.dataset.listMs));
  console.log(`listing 10,000 entries in the page: ${ms} ms`);

  assert.deepEqual(errors, []);
  assert.deepEqual(requests.slice(loaded), []);
  assert.ok(requests.every((u) => u.startsWith(origin)), requests.join(' '));
});
