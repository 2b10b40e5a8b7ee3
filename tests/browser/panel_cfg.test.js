// An aircraft's panel.cfg on the live panel's page, in Debian's headless Chromium: the windows and
// a placeholder drawn, a gauge moved with the pointer and the arrow keys in the edit mode, saved,
// and still there after a reload; the file keeps every other byte, a backup beside it; a save that
// meets a file changed on disk is refused and writes nothing. With GAUGE_SCREENSHOTS set, the steps
// are written there as PNG files for docs/panels.md.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { distDir, startBrowser, startServer, waitConnected } from './harness.js';

// A 24-bit BMP, rows bottom-up, of one colour with a lighter frame.
function bmp24(width, height) {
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

const LINES = [
  '// Sample aircraft made by the browser test',
  '[Window Titles]',
  'Window00=Main Panel',
  'Window01=Engine',
  '',
  '[Window00]',
  'file=Panel.bmp',
  'size_mm=800',
  'position=7',
  'ident=MAIN_PANEL',
  'gauge00=exhaust_temp!Zelmo WW1 EGT,  20, 10  // the EGT',
  'gauge01=tovel_orvik_fuel!Orvik Fuel Gauge, 360, 40, 150',
  'gauge02=no_such_module!Clock, 560, 40, 120',
  '',
  '[window01]',
  'size_mm=300,200',
  'background_color=30,30,40',
  'gauge00=tovel_orvik_mag!Orvik Starter Switch, 20, 20',
];
const TEXT = LINES.join('\r\n') + '\r\n';

let browser;
let folder;
let panelDir;
let cfg;
const shots = process.env.GAUGE_SCREENSHOTS;

before(async () => {
  browser = await startBrowser({ viewport: { width: 1400, height: 1000 } });
  folder = mkdtempSync(path.join(tmpdir(), 'gaugebench-aircraft-'));
  panelDir = path.join(folder, 'panel');
  mkdirSync(panelDir);
  writeFileSync(path.join(panelDir, 'Panel.bmp'), bmp24(800, 320));
  cfg = path.join(panelDir, 'panel.cfg');
  writeFileSync(cfg, TEXT, 'latin1');
  if (shots) mkdirSync(shots, { recursive: true });
});
after(async () => {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
});

async function openCfgPage(server) {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await waitConnected(page);
  await page.waitForFunction(() => window.panelCfg && window.panelCfg.data && window.panelCfg.gauges.length === 4);
  return page;
}

async function handleCentre(page, line) {
  const box = await page.locator(`.cfg-handle[data-line="${line}"]`).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

test('a gauge moved with the pointer and the arrow keys is saved, alone, and stays after a reload', async () => {
  const server = await startServer([cfg, '--gauges', distDir]);
  try {
    const page = await openCfgPage(server);
    assert.equal(await page.locator('.cfg-window').count(), 2);
    const placeholder = await page.locator('.cfg-placeholder').textContent();
    assert.match(placeholder, /gauge02.*no_such_module not found/);
    if (shots) await page.screenshot({ path: path.join(shots, 'panels-served.png') });

    await page.click('#cfg-edit');
    const [x0, y0] = await handleCentre(page, 11);
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move(x0 + 20, y0 + 10, { steps: 4 });
    await page.mouse.move(x0 + 40, y0 + 30, { steps: 4 });
    await page.mouse.up();
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowUp');
    const shown = await page.locator('#cfg-line').textContent();
    assert.equal(shown, 'gauge00=exhaust_temp!Zelmo WW1 EGT, 63, 39');
    if (shots) await page.screenshot({ path: path.join(shots, 'panels-editing.png') });

    await page.click('#cfg-save');
    await page.waitForFunction(() => /^Saved 1 line/.test(document.getElementById('cfg-message').textContent));
    const after = readFileSync(cfg, 'latin1');
    const expected = TEXT.replace('gauge00=exhaust_temp!Zelmo WW1 EGT,  20, 10  // the EGT',
      'gauge00=exhaust_temp!Zelmo WW1 EGT, 63, 39  // the EGT');
    assert.equal(after, expected);
    assert.equal(readFileSync(cfg + '.bak', 'latin1'), TEXT);

    await page.reload();
    await waitConnected(page);
    await page.waitForFunction(() => window.panelCfg && window.panelCfg.data && window.panelCfg.gauges.length === 4);
    const moved = await page.evaluate(() => {
      const g = window.panelCfg.gauges.find((x) => x.info.line === 11);
      const live = window.gaugebench.gauges.find((x) => x.info.file === 'exhaust_temp.gau');
      return { x: g.x, y: g.y, left: live.element.style.left, handle: g.handle.style.left };
    });
    assert.deepEqual([moved.x, moved.y], [63, 39]);
    assert.equal(moved.left, moved.handle);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('a save that meets a file changed on disk is refused and writes nothing', async () => {
  const server = await startServer([cfg, '--gauges', distDir]);
  try {
    const page = await openCfgPage(server);
    const changed = readFileSync(cfg, 'latin1') + '// edited by hand meanwhile\r\n';
    writeFileSync(cfg, changed, 'latin1');
    await page.click('#cfg-edit');
    const [x, y] = await handleCentre(page, 12);
    await page.mouse.click(x, y);
    await page.keyboard.press('ArrowDown');
    await page.click('#cfg-save');
    await page.waitForFunction(() => /^Not saved: .*changed on disk/.test(document.getElementById('cfg-message').textContent));
    assert.equal(readFileSync(cfg, 'latin1'), changed);
    assert.equal(await page.locator('#cfg-line').textContent(), 'gauge01=tovel_orvik_fuel!Orvik Fuel Gauge, 360, 41, 150');
    await page.close();
  } finally {
    await server.stop();
  }
});
