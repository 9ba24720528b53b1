// Writes the two decorative images of the page as RGBA PNG files: the header
// background (1920x1080) and the scanner thumbnail (768x768). They are drawn
// here (dark gradient, soft glows, a faint circuit grid) so that no image has
// to be fetched. Usage: node make-placeholder-images.mjs <ui/assets folder>
import { deflateSync } from "node:zlib";
import { writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";

const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function png(width, height, pixel) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  // Each row uses the "Up" filter (difference with the row above), which
  // keeps smooth gradients small.
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y += 1) {
    const row = Buffer.alloc(stride);
    for (let x = 0; x < width; x += 1) row.set(pixel(x, y), x * 4);
    const offset = y * (stride + 1);
    raw[offset] = 2;
    for (let i = 0; i < stride; i += 1) raw[offset + 1 + i] = (row[i] - previous[i]) & 0xff;
    previous = row;
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));
const glow = (x, y, cx, cy, radius) => {
  const d = Math.hypot(x - cx, y - cy) / radius;
  return Math.max(0, 1 - d) ** 2;
};

function scene(width, height, cyanAt, greenAt) {
  return (x, y) => {
    const t = x / width;
    const base = [7 + 10 * t, 12 + 16 * t, 16 + 20 * t];
    const c = glow(x, y, cyanAt[0] * width, cyanAt[1] * height, 0.55 * Math.max(width, height));
    const g = glow(x, y, greenAt[0] * width, greenAt[1] * height, 0.4 * Math.max(width, height));
    const grid = (x % 48 === 0 || y % 48 === 0) ? 10 * (0.3 + t) : 0;
    const trace = ((x + 2 * y) % 211 === 0 && (y % 96) < 48) ? 26 * t : 0;
    return [
      clamp(base[0] + 120 * c + 60 * g + grid * 0.6 + trace * 0.5),
      clamp(base[1] + 220 * c + 200 * g + grid + trace),
      clamp(base[2] + 232 * c + 140 * g + grid + trace),
      255,
    ];
  };
}

const folder = process.argv[2];
if (!folder) {
  console.error("usage: node make-placeholder-images.mjs <ui/assets folder>");
  process.exit(2);
}
mkdirSync(folder, { recursive: true });
writeFileSync(join(folder, "local-ai-hardware-bg.png"), png(1920, 1080, scene(1920, 1080, [0.86, 0.35], [0.62, 0.9])));
writeFileSync(join(folder, "local-ai-scanner-thumb.png"), png(768, 768, scene(768, 768, [0.5, 0.42], [0.3, 0.8])));
