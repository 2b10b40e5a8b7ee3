// Aircraft panel folders for the browser tests and the benchmark: a 24-bit BMP and a panel.cfg
// whose lines are given, CRLF as Windows writes them, in a scratch folder of their own.
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// A 24-bit BMP, rows bottom-up, dark with a lighter frame four pixels wide.
export function bmp24(width, height) {
  const stride = Math.ceil(width * 3 / 4) * 4;
  const data = Buffer.alloc(54 + stride * height);
  data.write('BM', 0, 'latin1');
  data.writeUInt32LE(data.length, 2);
  data.writeUInt32LE(54, 10);
  data.writeUInt32LE(40, 14);
  data.writeInt32LE(width, 18);
  data.writeInt32LE(height, 22);
  data.writeUInt16LE(1, 26);
  data.writeUInt16LE(24, 28);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const edge = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
      const at = 54 + y * stride + x * 3;
      data[at] = edge ? 120 : 60; data[at + 1] = edge ? 110 : 50; data[at + 2] = edge ? 100 : 45;
    }
  }
  return data;
}

// AIRCRAFT/panel with `bitmaps` ({name: [width, height]}), `modules` ({name in the folder: file to
// copy}) and panel.cfg of `lines`. Returns {folder, panel, cfg, text}; remove `folder` afterwards.
export function makeAircraft({ lines, bitmaps = {}, modules = {} }) {
  const folder = mkdtempSync(path.join(tmpdir(), 'gaugebench-aircraft-'));
  const panel = path.join(folder, 'panel');
  mkdirSync(panel);
  for (const [name, [width, height]] of Object.entries(bitmaps)) writeFileSync(path.join(panel, name), bmp24(width, height));
  for (const [name, from] of Object.entries(modules)) copyFileSync(from, path.join(panel, name));
  const cfg = path.join(panel, 'panel.cfg');
  const text = lines.join('\r\n') + '\r\n';
  writeFileSync(cfg, text, 'latin1');
  return { folder, panel, cfg, text };
}
