// Packs web/package with npm pack and checks the tarball: the module, its
// declarations and the .wasm are in it, no test file is, and package.json
// has the fields a published package needs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const pkg = path.join(path.dirname(fileURLToPath(import.meta.url)), 'package');
const out = mkdtempSync(path.join(tmpdir(), 'brimle-pack-'));
const failures = [];
try {
  const [info] = JSON.parse(execFileSync('npm', ['pack', '--json', '--pack-destination', out], { cwd: pkg, encoding: 'utf8' }));
  const files = info.files.map((f) => f.path);
  const listing = execFileSync('tar', ['-tzf', path.join(out, info.filename)], { encoding: 'utf8' }).split('\n').filter(Boolean);
  for (const need of ['package/index.js', 'package/index.d.ts', 'package/dist/brimle-core.js', 'package/dist/brimle-core.wasm',
    'package/package.json', 'package/LICENSE', 'package/README.md']) {
    if (!listing.includes(need)) failures.push(`missing from the tarball: ${need}`);
  }
  for (const f of listing) if (/(^|\/)test\/|\.test\.js$/.test(f)) failures.push(`a test file in the tarball: ${f}`);
  const json = JSON.parse(readFileSync(path.join(pkg, 'package.json'), 'utf8'));
  for (const field of ['exports', 'types', 'files', 'license', 'engines']) if (!json[field]) failures.push(`package.json lacks ${field}`);
  if (json.exports?.['.']?.types !== './index.d.ts' || json.types !== './index.d.ts') failures.push('exports and types do not name index.d.ts');
  if (json.license !== 'MIT') failures.push(`license ${json.license}`);
  if (!/^>=\s*18/.test(json.engines?.node ?? '')) failures.push(`engines.node ${json.engines?.node}`);
  console.log(`npm pack: ${info.filename}, ${info.size} bytes, ${files.length} files`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
if (failures.length) {
  for (const f of failures) console.error(`check-pack: ${f}`);
  process.exit(1);
}
console.log('check-pack: the tarball holds what it must');
