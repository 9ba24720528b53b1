// An independent canonical JSON writer and digest, written from the rule
// alone (object keys sorted by their UTF-8 bytes at every depth, no white
// space, strings as JSON.stringify writes them) rather than from the
// program's own writer, so the two can check each other.
import { createHash } from 'node:crypto';

function compareUtf8(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

export function canonicalJson(value) {
  // Numbers: JavaScript has no whole floats (5.0 is 5), so documents meant
  // for both sides hold integers and fractions with digits after the point.
  if (value === null || typeof value !== 'object') return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  const keys = Object.keys(value).sort(compareUtf8);
  return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalJson(value[k])}`).join(',')}}`;
}

export function sha256Hex(text) {
  return createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');
}

export function canonicalSha256(value) {
  return sha256Hex(canonicalJson(value));
}
