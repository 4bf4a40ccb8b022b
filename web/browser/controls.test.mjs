// The page in Debian's Chromium, beside page.test.mjs: the zip's member
// bytes and dates, a self-extracting file, a password archive read again
// with the password field, the controls' names and keyboard focus, and
// the page at work with the network cut once it has loaded.  Expected
// bytes come from the fixtures' .json files (written by
// brimle-web-fixtures from the test models, not from the engine).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { unzipSync } from 'fflate';

import { fixtures, root, servePage } from './serve.mjs';

const expected = (name) => JSON.parse(readFileSync(path.join(fixtures, `${name}.json`), 'utf8'));
const hexBytes = (hex) => Buffer.from(hex, 'hex');

// The DOS time and date words of each central directory record of a zip.
function zipStamps(zip) {
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  const stamps = new Map();
  for (let i = 0; i < count; i++) {
    assert.equal(zip.readUInt32LE(at), 0x02014b50);
    const nameLength = zip.readUInt16LE(at + 28);
    const name = zip.subarray(at + 46, at + 46 + nameLength).toString('latin1');
    stamps.set(name, { time: zip.readUInt16LE(at + 12), date: zip.readUInt16LE(at + 14) });
    at += 46 + nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return stamps;
}

// Rows of the table as [path as shown, method, verdict].
const rowsOf = (page) => page.$$eval('#entries tbody tr', (trs) => trs.filter((tr) => tr.cells.length > 2)
  .map((tr) => [tr.cells[1].title, tr.cells[6].textContent, tr.cells[7].textContent]));

async function load(page, file) {
  await page.setInputFiles('#file', file);
  const name = path.basename(file);
  await page.waitForFunction((n) => document.querySelector('#status').textContent.startsWith(`${n}:`), name);
}

test('the page zips, opens self-extracting and password archives, by keyboard and offline', async (t) => {
  const { origin, browser } = await servePage(t);
  // UTC: the zip's DOS stamps are the archive's own words.
  const context = await browser.newContext({ acceptDownloads: true, timezoneId: 'UTC' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${origin}/`);
  await page.waitForSelector('body[data-ready="1"]');

  // Offline from here on: everything after is done with the network cut.
  await context.setOffline(true);

  await t.test('the zip holds every member\'s bytes, the directories and the dates', async () => {
    for (const name of ['methods', 'tree']) {
      const want = expected(name);
      await load(page, path.join(fixtures, `${name}.pux`));
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#zip')]);
      assert.equal(download.suggestedFilename(), `${name}.zip`);
      const zip = readFileSync(await download.path());
      const files = unzipSync(new Uint8Array(zip));
      const stamps = zipStamps(zip);
      const names = want.entries.map((e) => (e.kind === 'directory' ? `${e.path}/` : e.path));
      assert.deepEqual(Object.keys(files).sort(), [...names].sort(), name);
      for (const e of want.entries) {
        const key = e.kind === 'directory' ? `${e.path}/` : e.path;
        if (e.kind === 'member') assert.deepEqual(Buffer.from(files[key]), hexBytes(e.hex), key);
        const [date, time] = e.time.split('T');
        const [y, mo, d] = date.split('-').map(Number);
        const [h, mi, s] = time.split(':').map(Number);
        assert.deepEqual(stamps.get(key), { time: (h << 11) | (mi << 5) | (s >> 1), date: ((y - 1980) << 9) | (mo << 5) | d }, key);
      }
    }
  });

  await t.test('the selected members alone go into the zip', async () => {
    await load(page, path.join(fixtures, 'methods.pux'));
    await page.check('input[aria-label="select LZW9.TXT"]');
    await page.check('input[aria-label="select SLIDE.BIN"]');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#zip')]);
    const files = unzipSync(new Uint8Array(readFileSync(await download.path())));
    assert.deepEqual(Object.keys(files).sort(), ['LZW9.TXT', 'SLIDE.BIN']);
    const want = expected('methods').entries.find((e) => e.path === 'SLIDE.BIN');
    assert.deepEqual(Buffer.from(files['SLIDE.BIN']), hexBytes(want.hex));
  });

  await t.test('a self-extracting file made by brimle-mksfx opens like the archive inside it', async () => {
    await load(page, path.join(fixtures, 'methods.exe'));
    const want = expected('methods').entries.map((e) => [e.path, e.method ?? 'directory', e.status]);
    assert.deepEqual(await rowsOf(page), want);
    const [one] = await Promise.all([page.waitForEvent('download'), page.click('button[aria-label="save SLIDE.TXT"]')]);
    assert.deepEqual(readFileSync(await one.path()), hexBytes(expected('methods').entries.find((e) => e.path === 'SLIDE.TXT').hex));
  });

  await t.test('a password archive is damaged without the password and right when read again with it', async () => {
    await page.fill('#password', '');
    await load(page, path.join(fixtures, 'password.pux'));
    assert.deepEqual((await rowsOf(page))[0], ['HIDDEN.TXT', 'stored', 'damaged: crc-mismatch']);
    await page.fill('#password', 'Secret');
    await page.click('#reread');
    await page.waitForFunction(() => !document.querySelector('#entries tbody tr.bad'));
    const want = expected('password');
    assert.deepEqual(await rowsOf(page), want.entries.map((e) => [e.path, e.method, 'ok']));
    const [one] = await Promise.all([page.waitForEvent('download'), page.click('button[aria-label="save HIDDEN.TXT"]')]);
    assert.equal(one.suggestedFilename(), 'HIDDEN.TXT');
    assert.deepEqual(readFileSync(await one.path()), hexBytes(want.entries[0].hex));
    await page.fill('#password', '');
  });

  await t.test('every control has a name for screen readers and takes focus by Tab; verdicts are words', async () => {
    await load(page, path.join(fixtures, 'damaged-member.pux'));
    const controls = await page.$$eval('input, button, select, textarea, a[href]', (all) => all.map((el, i) => {
      el.dataset.control = String(i);
      return i;
    }));
    for (const i of controls) {
      const snapshot = await page.locator(`[data-control="${i}"]`).ariaSnapshot();
      assert.match(snapshot, /^- \w+ "[^"]+"/, `control ${i} has no accessible name: ${snapshot}`);
    }
    await page.evaluate(() => { document.activeElement?.blur(); window.scrollTo(0, 0); });
    const reached = new Set();
    for (let n = 0; n < controls.length + 5; n++) {
      await page.keyboard.press('Tab');
      const at = await page.evaluate(() => document.activeElement?.dataset.control ?? null);
      if (at !== null) reached.add(Number(at));
    }
    assert.deepEqual([...reached].sort((a, b) => a - b), controls);
    // The damaged row says so in words, not only by its colour.
    const bad = await page.$$eval('#entries tbody tr.bad', (trs) => trs.map((tr) => tr.cells[7].textContent));
    assert.deepEqual(bad, ['damaged: crc-mismatch']);
  });

  assert.deepEqual(errors, []);
});
