// Draws the bitmap marks the front end ships (our own simple pictures) and writes them as PNG.
// Run once with `node tools/draw-marks.mjs`; the outputs are committed under src/assets/.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
};

/** Renders `paint(x, y) → [r, g, b, a]` (coordinates in 0..1) with 4× supersampling. */
function png(size, paint) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      const sum = [0, 0, 0, 0];
      for (let sy = 0; sy < 2; sy++)
        for (let sx = 0; sx < 2; sx++) {
          const [r, g, b, a] = paint((x + (sx + 0.5) / 2) / size, (y + (sy + 0.5) / 2) / size);
          sum[0] += r * a; sum[1] += g * a; sum[2] += b * a; sum[3] += a;
        }
      const alpha = sum[3] / 4;
      const offset = 1 + x * 4;
      for (let i = 0; i < 3; i++) row[offset + i] = alpha ? Math.round(sum[i] / sum[3]) : 0;
      row[offset + 3] = Math.round(alpha * 255);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; header[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const clear = [0, 0, 0, 0];
const polar = (x, y) => ({ r: Math.hypot(x - 0.5, y - 0.5), t: Math.atan2(y - 0.5, x - 0.5) });
/** A four-pointed glint centred at (cx, cy). */
const glint = (x, y, cx, cy, s) => Math.abs(x - cx) ** 0.5 + Math.abs(y - cy) ** 0.5 < s ** 0.5;

const icon = (x, y) => {
  const inset = 2 / 32, radius = 7 / 32;
  const dx = Math.max(inset + radius - x, 0, x - (1 - inset - radius));
  const dy = Math.max(inset + radius - y, 0, y - (1 - inset - radius));
  if (Math.hypot(dx, dy) > radius) return clear;
  if (glint(x, y, 0.45, 0.5, 0.3) || glint(x, y, 0.72, 0.3, 0.12)) return [255, 255, 255, 1];
  return [10 + 28 * y, 99 + 69 * (1 - y), 255, 1];
};

const burst = (x, y) => {
  const { r, t } = polar(x, y);
  if (r > 0.48) return clear;
  const ray = 0.16 + 0.2 * Math.abs(Math.cos(6 * t)) ** 3;
  return r < ray ? [252, 242, 232, 1] : [204, 120, 92, 1];
};

const cloudMark = (ground, ink) => (x, y) => {
  const { r } = polar(x, y);
  if (r > 0.48) return clear;
  const inCloud =
    Math.hypot(x - 0.38, y - 0.55) < 0.16 || Math.hypot(x - 0.6, y - 0.5) < 0.19 || (y > 0.52 && y < 0.68 && x > 0.3 && x < 0.72);
  const prompt = Math.abs(y - 0.57 - Math.abs(x - 0.47) * 0.6) < 0.025 && x > 0.41 && x < 0.5;
  if (inCloud && !prompt) return ink;
  return ground;
};

writeFileSync("src/assets/32x32.png", png(32, icon));
writeFileSync("src/assets/claude-code.png", png(266, burst));
writeFileSync("src/assets/codex.png", png(385, cloudMark([255, 255, 255, 1], [17, 17, 17, 1])));
writeFileSync("src/assets/codex-dark.png", png(385, cloudMark([17, 17, 17, 1], [245, 245, 245, 1])));
