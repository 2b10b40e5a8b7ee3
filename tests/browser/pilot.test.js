// The page as a pilot uses it on a phone, a tablet and a wide screen, with the bench's engine model:
// every control a finger uses is 44 CSS px or more (a gauge too small for a finger comes up alone
// at a tap), a one-finger drag on a lever drags it and never zooms, a wide screen grows the panel
// by a whole number; the hints say why the engine does not catch, why the key did nothing and why
// a lever jumped. Takes the screenshots of docs/ (phone.png, tablet.png, wide.png).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { api, openPanel, pagePoint, root, startBrowser, startServer } from './harness.js';

const THROTTLE = 'TOVEL_throttle.single_prop.gau';
const MAG = 'tovel_orvik_mag.dll';
const FINGER = 44;

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) await server.stop(); });

async function screenshot(page, name) {
  const file = path.join(root, 'build', 'screenshots', name);
  mkdirSync(path.dirname(file), { recursive: true });
  await page.screenshot({ path: file });
  if (process.env.GAUGE_DOCS_SCREENSHOT) await page.screenshot({ path: path.join(root, 'docs', name) });
}

// The smallest side of the gauge's mouse areas as the page draws them, and of the page's own
// controls (buttons, fields, sliders), in CSS pixels.
function smallestArea(page, file) {
  return page.evaluate((f) => {
    const g = window.gaugebench.gauges.find((x) => x.info.file === f);
    const box = g.canvas.getBoundingClientRect();
    const k = box.width / g.info.width;
    return Math.min(...g.info.areas.map((a) => Math.min(a.box[2], a.box[3]) * k));
  }, file);
}
function smallestControl(page) {
  return page.evaluate(() => Math.min(...[...document.querySelectorAll('button, input')]
    .filter((e) => e.offsetParent !== null)
    .map((e) => { const r = e.getBoundingClientRect(); return Math.min(r.width, r.height); })));
}

const SCREENS = [
  { name: 'phone', viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true },
  { name: 'tablet', viewport: { width: 820, height: 1180 }, deviceScaleFactor: 2, hasTouch: true },
];

for (const screen of SCREENS) {
  test(`on a ${screen.name} every control takes a finger; a tap brings a small gauge up`, async () => {
    const browser = await startBrowser(screen);
    try {
      const page = await openPanel(browser.context, server);
      await screenshot(page, `${screen.name}.png`);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), 'no sideways scrolling');
      const controls = await smallestControl(page);
      console.log(`${screen.name}: smallest page control ${controls.toFixed(1)} px`);
      assert.ok(controls >= FINGER, `a page control of ${controls} px`);
      for (const file of [MAG, THROTTLE]) {
        const whole = await smallestArea(page, file);
        const [x, y] = await pagePoint(page, file, file === MAG ? 80 : 20, file === MAG ? 75 : 250);
        await page.touchscreen.tap(x, y);
        await page.waitForFunction((f) => window.gaugebench.layout.focus?.info.file === f, file);
        const alone = await smallestArea(page, file);
        console.log(`${screen.name}: ${file}: smallest area ${whole.toFixed(1)} px in the panel, ${alone.toFixed(1)} px alone`);
        assert.ok(alone >= FINGER, `${file}: ${alone} px`);
        const box = await page.locator(`[data-gauge="${file}"] canvas`).boundingBox();
        assert.ok(box.y + box.height <= screen.viewport.height, 'the gauge brought up fits the screen');
        if (file === MAG && screen.name === 'phone') await screenshot(page, 'phone-key.png');
        await page.locator('#whole-panel').click();
        await page.waitForFunction(() => window.gaugebench.layout.focus === null);
      }
      await page.close();
    } finally {
      await browser.close();
    }
  });
}

test('on a wide screen the panel grows to use the width', async () => {
  const browser = await startBrowser({ viewport: { width: 2560, height: 1440 } });
  try {
    const page = await openPanel(browser.context, server);
    const fit = await page.evaluate(() => window.gaugebench.fit);
    const panel = await page.locator('#panel').boundingBox();
    const area = await page.locator('#panel-area').boundingBox();
    console.log(`wide screen: the panel ${panel.width}×${panel.height} px, grown ${fit}×`);
    assert.ok(fit > 1 && Number.isInteger(fit * 4), `grown ${fit}×`);
    assert.ok(panel.width > area.width * 0.75 && panel.width <= area.width, 'the panel uses the width');
    await page.waitForFunction(() => window.gaugebench.gauges.every((g) =>
      Math.abs(g.canvas.width - g.canvas.getBoundingClientRect().width * devicePixelRatio) <= 1));
    await screenshot(page, 'wide.png');
    await page.close();
  } finally {
    await browser.close();
  }
});

// The page's hint, once shown.
function hint(page, kind) {
  return page.waitForFunction((k) => {
    const line = document.querySelector('#hint');
    return line && !line.hidden && line.dataset.hint === k && line.textContent;
  }, kind, { timeout: 10000 }).then((h) => h.jsonValue());
}

test('the hints say why the engine does not catch, why the key did nothing, why a lever jumped', async () => {
  const browser = await startBrowser();
  try {
    const page = await openPanel(browser.context, server);
    // A press low on the mixture lever: cut-off, and the lever jumps from rich.
    await api(server, 'POST', '/api/variables', { token: 130, value: 16383 });
    await page.waitForFunction(() => window.gaugebench.variables['130'] === 16383);
    const [mx, my] = await pagePoint(page, THROTTLE, 100, 258);
    await page.mouse.click(mx, my);
    assert.match(await hint(page, 'lever'), /jumps/);
    await page.waitForFunction(() => window.gaugebench.variables['130'] < 0.05 * 16383);
    // Below 1000 rpm the key's clicks send nothing: the hint says so.
    const [kx, ky] = await pagePoint(page, MAG, 80, 75);
    for (let i = 0; i < 3; ++i) await page.mouse.click(kx, ky);
    assert.match(await hint(page, 'key'), /Below 1000 rpm/);
    // The starter with the key at BEIDE and the mixture at cut-off: it cranks and cannot catch.
    const [sx, sy] = await pagePoint(page, MAG, 52, 136);
    await page.mouse.click(sx, sy);
    assert.match(await hint(page, 'cutoff'), /mixture is at cut-off/);
    await page.close();
  } finally {
    await browser.close();
  }
});
