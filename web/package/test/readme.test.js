// The example of the README's "In the browser" section runs as it stands
// (its import pointed at this folder), in the sample folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { root } from './support.js';

test('the README example lists, reads and tests SAMPLE.PUX', () => {
  const readme = readFileSync(path.join(root, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## In the browser'));
  const code = section.match(/```js\n([\s\S]*?)```/)[1];
  assert.ok(code.split('\n').filter(Boolean).length <= 10);
  const dir = mkdtempSync(path.join(tmpdir(), 'brimle-readme-'));
  try {
    const file = path.join(dir, 'example.mjs');
    writeFileSync(file, code.replace("from 'brimle'", `from ${JSON.stringify(path.join(root, 'web/package/index.js'))}`));
    const out = execFileSync(process.execPath, [file], { cwd: path.join(root, 'sample'), encoding: 'utf8' });
    assert.match(out, /^member README\.TXT 116$/m);
    assert.match(out, /^directory PACKED 0$/m);
    assert.match(out, /^This archive was made to show BRIMLE at work\.$/m);
    assert.match(out, /^PACKED\/FOX10\.TXT: ok$/m);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
