// The live panel in a real browser: Debian's headless Chromium, driven by playwright-core, against
// `gaugebench serve` on a free loopback port. What a person does on the page, and what the page
// then shows, compared with what `gaugebench render` draws for the same state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readFileSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  api, canvasPixels, distDir, gaugebench, openPanel, pagePoint, placed, pngPixels, root, startBrowser,
  startServer, waitConnected,
} from './harness.js';

const THROTTLE = 'TOVEL_throttle.single_prop.gau';
const MAG = 'tovel_orvik_mag.dll';
const FUEL = 'tovel_orvik_fuel.dll';
const EGT = 'exhaust_temp.gau';
const LEFT_LEVER = 3;  // drawing order: plate, right, middle, left
const KEY = 1;

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

// `gaugebench render` of a module with these variables and clicks, decoded in the page.
async function rendered(page, module, variables, clicks = [], scale = 1) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'gaugebench-render-'));
  try {
    const out = path.join(scratch, 'gauge.png');
    const args = ['render', path.join(distDir, module), '-o', out, '--scale', String(scale)];
    for (const [token, value] of Object.entries(variables)) args.push('--var', `${token}=${value}`);
    for (const [x, y] of clicks) args.push('--click', `${x},${y}`);
    execFileSync(gaugebench, args, { timeout: 60000 });
    return await pngPixels(page, readFileSync(out).toString('base64'));
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// Pixels whose colour differs by more than `threshold` in a channel (alpha included).
function differing(a, b, threshold = 64) {
  assert.equal(a.width, b.width);
  assert.equal(a.height, b.height);
  let count = 0;
  for (let i = 0; i < a.pixels.length; i += 4) {
    let worst = 0;
    for (let c = 0; c < 4; ++c) worst = Math.max(worst, Math.abs(a.pixels[i + c] - b.pixels[i + c]));
    if (worst > threshold) ++count;
  }
  return count;
}

async function variables(page) {
  return page.evaluate(() => ({ ...window.gaugebench.variables }));
}

async function engine(server, on) {
  // Through the page's own switch would do too; the API test client has no switch.
  const page = await openPanel(browser.context, server);
  const box = page.locator('#engine-on');
  if ((await box.isChecked()) !== on) await box.click();
  await page.waitForFunction((want) => document.querySelector('#engine-on').checked === want, on);
  await page.close();
}

test('dragging the left lever from the bottom to the top moves its knob and sets variable 128 to 16383', async () => {
  const server = await startServer();
  try {
    await engine(server, false);
    const page = await openPanel(browser.context, server);
    const start = (await placed(page, THROTTLE))[LEFT_LEVER][3];
    const [x, bottom] = await pagePoint(page, THROTTLE, 20, 280);
    const [, top] = await pagePoint(page, THROTTLE, 20, -30);
    await page.mouse.move(x, bottom);
    await page.mouse.down();
    await page.waitForFunction(([file, index, before]) =>
      window.gaugebench.gauges.find((g) => g.info.file === file).placed[index][3] > before, [THROTTLE, LEFT_LEVER, start]);
    const tops = [(await placed(page, THROTTLE))[LEFT_LEVER][3]];
    for (let i = 1; i <= 12; ++i) {
      await page.mouse.move(x, bottom + (top - bottom) * i / 12);
      await page.waitForTimeout(40);
      tops.push((await placed(page, THROTTLE))[LEFT_LEVER][3]);
    }
    await page.mouse.up();
    await page.waitForFunction(() => window.gaugebench.variables['128'] === 16383);
    await page.waitForFunction(() => window.gaugebench.pending.size === 0);
    const final = (await placed(page, THROTTLE))[LEFT_LEVER][3];
    tops.push(final);
    // The knob followed the pointer up, step by step, to the top.
    for (let i = 1; i < tops.length; ++i) assert.ok(tops[i] <= tops[i - 1], `knob went down: ${tops}`);
    assert.ok(new Set(tops).size >= 6, `the knob moved in few steps: ${tops}`);
    const state = (await api(server, 'GET', '/api/state')).json;
    assert.equal(state.variables['128'], 16383);
    assert.equal(state.gauges[3].elements[LEFT_LEVER].top, final);
    // And the page shows what render draws for the same variables.
    const v = await variables(page);
    const expected = await rendered(page, THROTTLE, { 128: v['128'], 129: v['129'], 130: v['130'] });
    assert.equal(differing(await canvasPixels(page, THROTTLE), expected), 0);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('clicking right of the key steps its frames AUF, R, L, BEIDE', async () => {
  const server = await startServer();
  try {
    await engine(server, false);
    const page = await openPanel(browser.context, server);
    const frames = [(await placed(page, MAG))[KEY][1]];
    const [x, y] = await pagePoint(page, MAG, 80, 75);
    for (let i = 0; i < 3; ++i) {
      await page.mouse.click(x, y);
      await page.waitForFunction(([file, before]) => {
        const g = window.gaugebench.gauges.find((g) => g.info.file === file);
        return g.placed[1][1] !== before && !g.dirty;
      }, [MAG, frames[frames.length - 1]]);
      frames.push((await placed(page, MAG))[KEY][1]);
    }
    assert.deepEqual(frames, [300, 303, 306, 309]);
    const expected = await rendered(page, MAG, {}, [[80, 75], [80, 75], [80, 75]]);
    assert.equal(differing(await canvasPixels(page, MAG), expected), 0);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('the starter starts the engine, the EGT needle rises and the key comes back to BEIDE', async () => {
  const server = await startServer();
  try {
    const page = await openPanel(browser.context, server);
    assert.equal(await page.locator('#engine-on').isChecked(), true);
    const egtBefore = (await placed(page, EGT))[1][4];
    const [kx, ky] = await pagePoint(page, MAG, 80, 75);
    for (let i = 0; i < 3; ++i) {
      await page.mouse.click(kx, ky);
      await page.waitForTimeout(50);
    }
    await page.waitForFunction((file) => window.gaugebench.gauges.find((g) => g.info.file === file).placed[1][1] === 309, MAG);
    const [sx, sy] = await pagePoint(page, MAG, 52, 136);
    await page.mouse.click(sx, sy);
    await page.waitForFunction(() => window.gaugebench.variables['132'] === 4);
    await page.waitForFunction(() => document.querySelector('#engine-state').textContent === 'engine running',
      null, { timeout: 10000 });
    await page.waitForFunction(() => window.gaugebench.variables['136'] > 1000, null, { timeout: 10000 });
    await page.waitForFunction(() => window.gaugebench.variables['132'] === 3, null, { timeout: 10000 });
    // The EGT needle turns clockwise (a larger angle) as the exhaust heats.
    await page.waitForFunction(([file, before]) =>
      window.gaugebench.gauges.find((g) => g.info.file === file).placed[1][4] > before + 0.05, [EGT, egtBefore],
      { timeout: 15000 });
    assert.equal((await placed(page, MAG))[KEY][1], 309, 'the key shows BEIDE');
    const log = await page.locator('#log tbody tr').allTextContents();
    assert.ok(log.some((row) => row.includes('0x101EB') && row.includes('magnetos start')), log.join('\n'));
    await page.waitForTimeout(1500);
    // The panel's picture for the README.
    const screenshot = path.join(root, 'build', 'live-panel.png');
    mkdirSync(path.dirname(screenshot), { recursive: true });
    await page.screenshot({ path: screenshot, fullPage: true });
    if (process.env.GAUGE_DOCS_SCREENSHOT) {
      await page.screenshot({ path: path.join(root, 'docs', 'live-panel.png'), fullPage: true });
    }
    await page.close();
  } finally {
    await server.stop();
  }
});

test('setting variable 304 puts the fuel needle where gaugebench render puts it', async () => {
  const server = await startServer();
  try {
    await engine(server, false);
    const page = await openPanel(browser.context, server);
    const field = page.locator('#variable-304');
    await field.fill('27.5');
    await field.press('Enter');
    await page.waitForFunction(() => window.gaugebench.variables['304'] === 27.5);
    await page.waitForFunction(() => window.gaugebench.pending.size === 0 && !window.gaugebench.frameQueued);
    await page.waitForTimeout(100);
    const v = await variables(page);
    const expected = await rendered(page, FUEL, { 303: v['303'], 304: v['304'], 305: v['305'] });
    const shown = await canvasPixels(page, FUEL);
    const off = differing(shown, expected);
    console.log(`fuel needle: ${off} pixels differ from render`);
    // The needle is antialiased a little differently (supersampled there, filtered here): a few
    // edge pixels may differ; a needle one step off differs in hundreds.
    assert.ok(off <= 40, `${off} pixels differ`);
    // And the needle did move: the picture at the start value differs in many pixels.
    const before = await rendered(page, FUEL, { 303: v['303'], 304: 20, 305: v['305'] });
    assert.ok(differing(shown, before) > 100);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('when the server goes away the page greys out, and it reconnects when the server is back', async () => {
  let server = await startServer();
  const port = server.port;
  try {
    const page = await openPanel(browser.context, server);
    assert.equal(await page.evaluate(() => document.body.classList.contains('offline')), false);
    assert.equal(await server.stop(), 0);
    await page.waitForFunction(() => document.body.classList.contains('offline'));
    assert.match(await page.locator('#status').textContent(), /not reachable/);
    const grey = await page.evaluate(() => getComputedStyle(document.querySelector('main')).filter);
    assert.match(grey, /grayscale/);
    server = await startServer(undefined, port);
    await page.waitForFunction(() => !document.body.classList.contains('offline') && window.gaugebench.connected,
      null, { timeout: 15000 });
    await waitConnected(page);
    // Working again: a press on the lever reaches the new server.
    const [x, y] = await pagePoint(page, THROTTLE, 20, 100);
    await page.mouse.click(x, y);
    await page.waitForFunction(() => window.gaugebench.variables['128'] > 10000);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('two tabs stay in step', async () => {
  const server = await startServer();
  try {
    await engine(server, false);
    const one = await openPanel(browser.context, server);
    const two = await openPanel(browser.context, server);
    const [x, y] = await pagePoint(one, MAG, 80, 75);
    await one.mouse.click(x, y);
    await two.waitForFunction((file) => window.gaugebench.gauges.find((g) => g.info.file === file).placed[1][1] === 303, MAG);
    // The fuel needle's angle before the change: each tab hears the value, and in a later update the
    // needle placed for it; both are waited for.
    const before = (await placed(two, FUEL))[1][4];
    await two.locator('#variable-304').fill('3');
    await two.locator('#variable-304').press('Enter');
    for (const tab of [one, two]) {
      await tab.waitForFunction(([file, angle]) => {
        const fuel = window.gaugebench.gauges.find((g) => g.info.file === file);
        return window.gaugebench.variables['304'] === 3 && fuel.placed[1][4] !== angle && !window.gaugebench.frameQueued;
      }, [FUEL, before]);
    }
    assert.deepEqual(await placed(one, FUEL), await placed(two, FUEL));
    await one.close();
    await two.close();
  } finally {
    await server.stop();
  }
});

test('at device pixel ratio 2 every gauge has twice the pixels, as render --scale 2 draws it; touch works like the mouse', async () => {
  const server = await startServer();
  const sharp = await startBrowser({ deviceScaleFactor: 2, hasTouch: true });
  try {
    await engine(server, false);
    const page = await openPanel(sharp.context, server);
    await page.waitForFunction(() => window.gaugebench.gauges.every((g) => g.canvas.width === 2 * g.info.width));
    await page.waitForFunction(() => !window.gaugebench.frameQueued);
    const v = await variables(page);
    const throttle = await rendered(page, THROTTLE, { 128: v['128'], 129: v['129'], 130: v['130'] }, [], 2);
    assert.equal(differing(await canvasPixels(page, THROTTLE), throttle), 0);
    const fuel = await rendered(page, FUEL, { 303: v['303'], 304: v['304'], 305: v['305'] }, [], 2);
    const off = differing(await canvasPixels(page, FUEL), fuel);
    console.log(`fuel needle at device pixel ratio 2: ${off} pixels differ from render --scale 2`);
    assert.ok(off <= 160, `${off} pixels differ`);
    // The key's areas are under a finger's width here: a first tap brings the key up alone, where a
    // tap right of the key turns it one step, as a click does.
    const [ox, oy] = await pagePoint(page, MAG, 80, 75);
    await page.touchscreen.tap(ox, oy);
    await page.waitForFunction((file) => window.gaugebench.layout.focus?.info.file === file, MAG);
    await page.waitForFunction(() => !window.gaugebench.frameQueued);
    assert.equal(await page.evaluate(() => window.gaugebench.gauges.find((g) => g.info.file === 'tovel_orvik_mag.dll')
      .placed[1][1]) !== 303, true, 'the tap that brought it up turned nothing');
    const [x, y] = await pagePoint(page, MAG, 80, 75);
    await page.touchscreen.tap(x, y);
    await page.waitForFunction((file) => window.gaugebench.gauges.find((g) => g.info.file === file).placed[1][1] === 303, MAG);
    await page.close();
  } finally {
    await sharp.close();
    await server.stop();
  }
});

// Holds `count` pages' places on the push channel with bare upgrades; resolves with their sockets.
function holdPages(server, count) {
  return Promise.all(Array.from({ length: count }, (_, i) => new Promise((resolve, reject) => {
    const request = http.request({
      host: '127.0.0.1', port: server.port, path: '/api/live',
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
                 'Sec-WebSocket-Key': Buffer.from(`holding page ${String(i).padStart(3)}`).toString('base64') },
    });
    request.on('upgrade', (response, socket) => resolve(socket));
    request.on('response', (response) => reject(new Error('not upgraded: ' + response.statusCode)));
    request.on('error', reject);
    request.end();
  })));
}

test('on a 390 px phone the panel fits the width, a swipe on a gauge pans the page, a lever still drags', async () => {
  const server = await startServer();
  const phone = await startBrowser({ hasTouch: true, viewport: { width: 390, height: 844 }, deviceScaleFactor: 3 });
  try {
    await engine(server, false);
    const page = await openPanel(phone.context, server);
    const panel = await page.locator('#panel').boundingBox();
    assert.ok(panel.x >= 0 && panel.x + panel.width <= 390, `panel ${JSON.stringify(panel)}`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390));
    // Still one canvas pixel per device pixel, scaled down.
    await page.waitForFunction(() => window.gaugebench.gauges.every((g) =>
      Math.abs(g.canvas.width - g.canvas.getBoundingClientRect().width * devicePixelRatio) <= 1));
    const cdp = await phone.context.newCDPSession(page);
    const touch = async (type, x, y) => cdp.send('Input.dispatchTouchEvent',
      { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
    // A swipe up that starts on the fuel gauge scrolls the page.
    const [fx, fy] = await pagePoint(page, FUEL, 100, 100);
    await touch('touchStart', fx, fy);
    for (let i = 1; i <= 10; ++i) await touch('touchMove', fx, fy - 20 * i);
    await touch('touchEnd');
    await page.waitForFunction(() => window.scrollY > 50, null, { timeout: 5000 });
    // Once the fling has run out, back to the top.
    const settled = () => page.waitForFunction(() => new Promise((resolve) => {
      const y = window.scrollY;
      setTimeout(() => resolve(window.scrollY === y), 300);
    }), null, { polling: 100 });
    await settled();
    await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
    await settled();
    const top = await page.evaluate(() => window.scrollY);
    // A tap brings the throttle up alone (its levers are under a finger's width in the whole panel);
    // there a swipe up that starts on the left lever drags it, and the page stays.
    const [tx, ty] = await pagePoint(page, THROTTLE, 20, 250);
    await page.touchscreen.tap(tx, ty);
    await page.waitForFunction((file) => window.gaugebench.layout.focus?.info.file === file, THROTTLE);
    const [lx, ly] = await pagePoint(page, THROTTLE, 20, 250);
    await touch('touchStart', lx, ly);
    for (let i = 1; i <= 10; ++i) await touch('touchMove', lx, ly - 8 * i);
    await touch('touchEnd');
    await page.waitForFunction(() => window.gaugebench.variables['128'] > 4096);
    assert.equal(await page.evaluate(() => window.scrollY), top);
    await page.close();
  } finally {
    await phone.close();
    await server.stop();
  }
});

test('on a wide screen the variables stand beside the panel', async () => {
  const server = await startServer();
  try {
    const page = await openPanel(browser.context, server);
    const panel = await page.locator('#panel-area').boundingBox();
    const aside = await page.locator('aside').boundingBox();
    assert.ok(aside.x >= panel.x + (await page.locator('#panel').boundingBox()).width, 'beside, not below');
    assert.ok(aside.y < panel.y + panel.height, 'beside, not below');
    await page.close();
  } finally {
    await server.stop();
  }
});

test('the 33rd page says the bench is full, not that it is unreachable', async () => {
  const server = await startServer();
  const held = await holdPages(server, 32);
  try {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => /full/.test(document.querySelector('#status').textContent), null,
      { timeout: 10000 });
    assert.match(await page.locator('#status').textContent(), /too many clients/);
    // A place freed, the page gets it.
    held.pop().destroy();
    await waitConnected(page);
    await page.close();
  } finally {
    for (const socket of held) socket.destroy();
    await server.stop();
  }
});

test('a refused value goes back to the variable\'s own in its field; the page has an icon', async () => {
  const server = await startServer();
  try {
    const missing = [];
    const page = await browser.context.newPage();
    page.on('response', (response) => { if (response.status() >= 400) missing.push(response.url()); });
    await page.goto(server.url);
    await waitConnected(page);
    const before = await page.evaluate(() => window.gaugebench.variables['304']);
    await page.locator('#variable-304').fill('31');
    await page.locator('#variable-304').press('Enter');
    await page.waitForFunction(() => document.querySelector('[data-token="304"] .error').textContent !== '');
    assert.equal(Number(await page.locator('#variable-304').inputValue()), before);
    const icon = await fetch(server.url + 'favicon.ico');
    assert.equal(icon.status, 200);
    assert.equal(icon.headers.get('content-type'), 'image/vnd.microsoft.icon');
    assert.deepEqual(missing, []);
    await page.close();
  } finally {
    await server.stop();
  }
});
