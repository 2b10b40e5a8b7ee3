// An aircraft's panel.cfg on the live panel's page, in Debian's headless Chromium: the windows and
// a placeholder drawn, a gauge moved with the pointer and the arrow keys in the edit mode, saved,
// and still there after a reload; the file keeps every other byte, a backup beside it; a save that
// meets a file changed on disk is refused and writes nothing; a finger drags and resizes a gauge
// (Chromium's own touch events). With GAUGE_SCREENSHOTS set, the steps
// are written there as PNG files for docs/panels.md.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { makeAircraft } from './aircraft.js';
import { distDir, startBrowser, startServer, waitConnected } from './harness.js';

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
let cfg;
const shots = process.env.GAUGE_SCREENSHOTS;

before(async () => {
  browser = await startBrowser({ viewport: { width: 1400, height: 1000 } });
  ({ folder, cfg } = makeAircraft({ lines: LINES, bitmaps: { 'Panel.bmp': [800, 320] } }));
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

test('a finger drags a gauge in the edit mode, and its corner resizes it', async () => {
  const server = await startServer([cfg, '--gauges', distDir]);
  const touch = await startBrowser({ viewport: { width: 1400, height: 1000 }, hasTouch: true });
  try {
    const page = await touch.context.newPage();
    await page.goto(server.url);
    await waitConnected(page);
    await page.waitForFunction(() => window.panelCfg && window.panelCfg.data && window.panelCfg.gauges.length === 4);
    await page.tap('#cfg-edit');
    const before = await page.evaluate(() => {
      const g = window.panelCfg.gauges.find((x) => x.info.line === 18);
      return [g.x, g.y];
    });
    const cdp = await touch.context.newCDPSession(page);
    const finger = async (type, x, y) => cdp.send('Input.dispatchTouchEvent',
      { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }] });
    const [x, y] = await handleCentre(page, 18);
    await finger('touchStart', x, y);
    for (let i = 1; i <= 5; i++) await finger('touchMove', x + 6 * i, y + 4 * i);
    await finger('touchEnd');
    const moved = await page.evaluate(() => {
      const g = window.panelCfg.gauges.find((x) => x.info.line === 18);
      return [g.x, g.y];
    });
    assert.deepEqual(moved, [before[0] + 30, before[1] + 20]);
    const corner = await page.locator('.cfg-handle[data-line="18"] .cfg-resize').boundingBox();
    const cx = corner.x + corner.width / 2;
    const cy = corner.y + corner.height / 2;
    await finger('touchStart', cx, cy);
    for (let i = 1; i <= 4; i++) await finger('touchMove', cx + 5 * i, cy + 5 * i);
    await finger('touchEnd');
    const line = await page.locator('#cfg-line').textContent();
    assert.match(line, /^gauge00=tovel_orvik_mag!Orvik Starter Switch, \d+, \d+, \d+, \d+$/);
    await page.close();
  } finally {
    await touch.close();
    await server.stop();
  }
});

// A line that gives both a width and a height draws the gauge stretched to that box, as the
// simulator does, not at its own proportions; and a change of the height alone reaches it too.
test('a gauge whose line gives a width and a height is drawn in that box', async () => {
  const stretched = makeAircraft({
    lines: ['[Window Titles]', 'Window00=Main Panel', '', '[Window00]', 'file=Panel.bmp', 'size_mm=800',
            'gauge00=tovel_orvik_fuel!Orvik Fuel Gauge, 100, 20, 150, 280'],
    bitmaps: { 'Panel.bmp': [800, 320] },
  });
  const server = await startServer([stretched.cfg, '--gauges', distDir]);
  try {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    await waitConnected(page);
    await page.waitForFunction(() => window.panelCfg && window.panelCfg.data && window.panelCfg.gauges.length === 1);
    await page.click('#cfg-edit');  // shows the lines' boxes
    const boxes = () => page.evaluate(() => {
      const rect = (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; };
      const live = page.gauges.find((g) => g.info.file === 'tovel_orvik_fuel.dll');
      const handle = document.querySelector('.cfg-handle[data-line="7"]');
      return { live: rect(live.element), handle: rect(handle), canvas: [live.canvas.width, live.canvas.height],
               natural: [live.info.width, live.info.height] };
    });
    const near = (a, b, what) => a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) <= 1, `${what}: ${a} against ${b}`));
    const first = await boxes();
    // The fuel gauge is not 150 by 280 in its own proportions: the box is not what a width alone gives.
    assert.notEqual(Math.round(150 * first.natural[1] / first.natural[0]), 280);
    near(first.live, first.handle, 'the gauge against its line\'s box');
    assert.ok(Math.abs(first.live[3] / first.live[2] - 280 / 150) < 0.02, `${first.live}`);
    assert.ok(Math.abs(first.canvas[1] / first.canvas[0] - 280 / 150) < 0.02, `canvas ${first.canvas}`);
    await page.evaluate(() => {
      const g = window.panelCfg.gauges[0];
      window.panelCfg.change(g, 0, 0, 0, -80);
    });
    const second = await boxes();
    near(second.live, second.handle, 'the gauge against its line\'s box after a change of height');
    assert.ok(Math.abs(second.live[3] / second.live[2] - 200 / 150) < 0.02, `${second.live}`);
    await page.close();
  } finally {
    await server.stop();
    rmSync(stretched.folder, { recursive: true, force: true });
  }
});
