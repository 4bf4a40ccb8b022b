// The npm package's side of bench/web_compare.sh: decodes the first member
// of an archive through the package, timed inside this Node process (after
// the engine has loaded, so Node's and the module's start-up are not
// counted).  Each repetition opens the bytes (the package copies them into
// the module's heap and walks the archive), decodes the member and closes:
//   read    archive.read(path): the member's bytes as one Uint8Array
//   stream  archive.stream(path), read to its end, slice by slice
//   node bench/web_member_time.mjs ARCHIVE PLAIN REPETITIONS
// The first repetition's bytes of each way are compared with PLAIN, every
// repetition's size checked.  Prints "way seconds decoded_bytes" lines.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { openArchive } = await import(path.join(here, '../web/package/index.js'));

const [archivePath, plainPath, repetitionsText] = process.argv.slice(2);
if (!archivePath || !plainPath || !repetitionsText) {
  console.error('usage: node bench/web_member_time.mjs ARCHIVE PLAIN REPETITIONS');
  process.exit(2);
}
const archiveBytes = new Uint8Array(readFileSync(archivePath));
const plain = readFileSync(plainPath);
const repetitions = Number(repetitionsText);

async function viaRead() {
  const archive = await openArchive(archiveBytes);
  const member = archive.entries().find((e) => e.kind === 'member');
  const bytes = archive.read(member);
  archive.close();
  return bytes;
}

async function viaStream() {
  const archive = await openArchive(archiveBytes);
  const member = archive.entries().find((e) => e.kind === 'member');
  const slices = [];
  for await (const slice of archive.stream(member)) slices.push(slice);
  archive.close();
  return Buffer.concat(slices);
}

for (const [way, decode] of [['read', viaRead], ['stream', viaStream]]) {
  const first = await decode();
  if (!plain.equals(Buffer.from(first.buffer, first.byteOffset, first.byteLength))) {
    console.error(`web_member_time: ${archivePath} does not decode to ${plainPath} by ${way}`);
    process.exit(1);
  }
  for (let r = 0; r < repetitions; r++) {
    const start = process.hrtime.bigint();
    const bytes = await decode();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    if (bytes.byteLength !== plain.length) {
      console.error(`web_member_time: repetition ${r} by ${way} decoded ${bytes.byteLength} bytes`);
      process.exit(1);
    }
    console.log(`${way} ${seconds.toFixed(6)} ${bytes.byteLength}`);
  }
}
