// The page: opens an archive chosen or dropped, lists its entries with
// their verdicts, saves members one by one or as one zip made here.
// Archive text (names, descriptions) is only ever set as text.
import { openArchive, version } from './brimle/index.js';

const $ = (id) => document.getElementById(id);
let archive = null;
let fileBytes = null;
let fileName = '';

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function say(text) { $('status').textContent = text; }

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// A member's bytes and the name to save them under: a damaged member's
// recovered bytes are marked in their name.
function memberBytes(entry) {
  try {
    return { bytes: archive.read(entry), name: entry.name };
  } catch (error) {
    if (!error.bytes) throw error;
    return { bytes: error.bytes, name: `${entry.name}.damaged` };
  }
}

async function show() {
  const started = performance.now();
  if (archive) archive.close();
  archive = null;
  const tbody = $('entries').querySelector('tbody');
  tbody.replaceChildren();
  $('notes').replaceChildren();
  const password = $('password').value;
  try {
    try {
      archive = await openArchive(fileBytes, { password });
    } catch (error) {
      archive = await openArchive(fileBytes, { password, scan: true });
    }
    if (archive.stopped && archive.skipped.length === 0) {
      const scanned = await openArchive(fileBytes, { password, scan: true }).catch(() => null);
      if (scanned) { archive.close(); archive = scanned; }
    }
  } catch (error) {
    say(`${fileName}: ${error.message}`);
    $('entries').hidden = true;
    $('zip').disabled = true;
    return;
  }
  const verdicts = new Map(archive.test().map((r) => [r.entry, r.status]));
  const notes = $('notes');
  for (const s of archive.skipped) {
    const p = document.createElement('p');
    p.className = 'note';
    p.textContent = s.stub
      ? `The archive starts at offset ${s.length}, behind another program.`
      : `Damage: ${s.length} bytes at offset ${s.offset} were passed over (${s.reason}); what follows was recovered.`;
    notes.append(p);
  }
  if (archive.stopped) {
    const p = document.createElement('p');
    p.className = 'note';
    p.textContent = `The archive stops early: ${archive.stopped.message}. The entries before that are shown.`;
    notes.append(p);
  }
  const rows = document.createDocumentFragment();
  for (const entry of archive.entries()) {
    if (entry.description !== null) {
      const row = document.createElement('tr');
      const td = cell(row, entry.description, 'description');
      td.colSpan = 9;
      rows.append(row);
    }
    if (entry.kind === 'description') continue;
    const row = document.createElement('tr');
    const verdict = verdicts.get(entry) ?? '';
    if (verdict && verdict !== 'ok') row.className = 'bad';
    const pick = document.createElement('input');
    pick.type = 'checkbox';
    pick.setAttribute('aria-label', `select ${entry.path}`);
    pick.dataset.index = String(archive.entries().indexOf(entry));
    row.insertCell().append(pick);
    const indent = '\u2003'.repeat(entry.depth);
    cell(row, indent + entry.name + (entry.kind === 'directory' ? '/' : '')).title = entry.path;
    cell(row, entry.kind === 'member' ? String(entry.unpacked) : '', 'num');
    cell(row, entry.kind === 'member' ? String(entry.packed) : '', 'num');
    cell(row, entry.kind === 'member' && entry.unpacked ? `${Math.round((entry.packed * 100) / entry.unpacked)}%` : '', 'num');
    cell(row, entry.time ? entry.time.replace('T', ' ') : '');
    cell(row, entry.kind === 'member' ? entry.method : entry.kind);
    cell(row, verdict === 'ok' ? 'ok' : verdict ? `damaged: ${verdict}` : '', verdict && verdict !== 'ok' ? 'verdict-bad' : '');
    const saveCell = row.insertCell();
    if (entry.kind === 'member') {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Save';
      button.setAttribute('aria-label', `save ${entry.path}`);
      button.addEventListener('click', () => {
        const { bytes, name } = memberBytes(entry);
        save(new Blob([bytes]), name);
      });
      saveCell.append(button);
    }
    rows.append(row);
  }
  tbody.append(rows);
  $('entries').hidden = false;
  $('zip').disabled = false;
  const members = archive.entries().filter((e) => e.kind === 'member').length;
  const ms = performance.now() - started;
  document.body.dataset.listMs = ms.toFixed(1);
  say(`${fileName}: ${members} members, ${archive.entries().length} entries (${ms.toFixed(0)} ms).`);
}

function zipAll() {
  const all = archive.entries();
  const picked = [...document.querySelectorAll('#entries tbody input:checked')].map((c) => all[Number(c.dataset.index)]);
  const chosen = picked.length ? picked : all;
  const files = {};
  for (const entry of chosen) {
    const mtime = entry.date ?? new Date(Date.UTC(1980, 0, 1));
    if (entry.kind === 'directory') {
      files[`${entry.path}/`] = [new Uint8Array(0), { mtime }];
    } else if (entry.kind === 'member') {
      const { bytes, name } = memberBytes(entry);
      const dir = entry.path.slice(0, entry.path.length - entry.name.length);
      files[dir + name] = [bytes, { mtime, level: 6 }];
    }
  }
  const zipped = globalThis.fflate.zipSync(files);
  save(new Blob([zipped], { type: 'application/zip' }), `${fileName.replace(/\.[^.]*$/, '') || 'archive'}.zip`);
}

async function take(file) {
  fileName = file.name;
  fileBytes = new Uint8Array(await file.arrayBuffer());
  await show();
}

$('file').addEventListener('change', () => { if ($('file').files[0]) take($('file').files[0]); });
$('reread').addEventListener('click', () => { if (fileBytes) show(); });
$('zip').addEventListener('click', zipAll);
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer.files[0]) take(e.dataTransfer.files[0]);
});
// The engine is loaded now, so that nothing is fetched once a file is chosen
// (and the page works offline from then on).
version().then(() => { document.body.dataset.ready = '1'; }, (error) => say(`The engine did not load: ${error.message}`));
