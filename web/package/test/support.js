// Shared by the package's tests: where the source tree and the generated
// fixtures are, and a CRC-16 computed bit by bit (not the library's table).
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const fixtures = process.env.BRIMLE_WEB_FIXTURES ?? path.join(root, 'build/web/fixtures');

export function sample(name) {
  return readFileSync(path.join(root, 'sample', name));
}

// The generated cases: { name, bytes, expect }.
export function generatedCases() {
  return readdirSync(fixtures).filter((f) => f.endsWith('.json')).sort().map((f) => {
    const name = f.slice(0, -5);
    return {
      name,
      bytes: readFileSync(path.join(fixtures, `${name}.pux`)),
      expect: JSON.parse(readFileSync(path.join(fixtures, f), 'utf8')),
    };
  });
}

export function crc16(bytes) {
  let crc = 0;
  for (const b of bytes) {
    crc ^= b;
    for (let i = 0; i < 8; i++) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc.toString(16).toUpperCase().padStart(4, '0');
}

export const text = (s) => Buffer.from(s, 'latin1');
export const lines = (line, count) => text(`${line}\r\n`.repeat(count));

export async function collect(stream) {
  const parts = [];
  for await (const part of stream) parts.push(part);
  return Buffer.concat(parts);
}
