// What the browser tests share: the paths they read (the source tree, the
// built page, the generated archives) and the page served from 127.0.0.1 to
// Debian's Chromium, driven by playwright-core.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const site = path.join(root, 'build/web/site');
export const fixtures = process.env.BRIMLE_WEB_FIXTURES ?? path.join(root, 'build/web/fixtures');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// Serves the built page from a free port of 127.0.0.1 (a path ending in '/'
// gives its index.html, a path outside the site 403, a missing file 404)
// and starts Chromium headless; both stop when the test `t` ends.  Gives
// the page's origin ("http://127.0.0.1:PORT") and the browser.
export async function servePage(t) {
  const server = createServer(async (req, res) => {
    const file = path.join(site, decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/\/$/, '/index.html'));
    if (!file.startsWith(site)) { res.writeHead(403).end(); return; }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch { res.writeHead(404).end(); }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  t.after(async () => { await browser.close(); server.close(); });
  return { origin, browser };
}
