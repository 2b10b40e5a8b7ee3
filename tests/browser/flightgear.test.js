// The live panel flown by the real FlightGear (Debian's fgfs, the Cessna 172P), started by
// scripts/flightgear as the docs start it, and shared by the cases, which run in order as a pilot
// flies: values from FlightGear reach our variables, our levers, key and starter start its engine
// from the page (the page saying why a start with the mixture at cut-off cannot catch), the panel
// stays up when FlightGear is stopped, and when FlightGear is started again the engine is started
// again from the page, without restarting serve. The engine-running case takes
// docs/flightgear-panel.png. The figures it prints are the ones docs/live-panel.md gives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { api, openPanel, pagePoint, panelFile, root, startBrowser, startServer } from './harness.js';
import { fgGet, fgSet, startFlightGear, until } from './flightgear.js';

const THROTTLE = 'TOVEL_throttle.single_prop.gau';
const MAG = 'tovel_orvik_mag.dll';
const LEVER = { throttle: [20, 33, 282], mixture: [100, 63, 259] };  // x, top and bottom of its area
const VALUE_MS = 180000;  // FlightGear under load may stall for a minute

let fg;
let server;
let browser;
let page;

before(async () => {
  fg = await startFlightGear();
  server = await startServer([panelFile, '--flightgear', fg.address]);
  browser = await startBrowser();
  page = await openPanel(browser.context, server);
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (fg) await fg.stop();
});

async function state() {
  return (await api(server, 'GET', '/api/state')).json;
}

// As until(), and on a timeout the panel's latest FlightGear log entries with the error.
function wait(what, test, timeout, every) {
  return until(what, test, timeout, every).catch(async (error) => {
    const log = (await state()).log.filter((e) => e.kind === 'flightgear').slice(-10);
    throw new Error(`${error.message}\n${JSON.stringify(log, null, 1)}`);
  });
}

function near(a, b, within) { return typeof a === 'number' && typeof b === 'number' && Math.abs(a - b) <= within; }

// Presses a lever of the throttle quadrant on the page where it sends the value closest to
// `fraction` of 16383 (the lever's own code decides the value of each point: found by halving
// through the API, then pressed on the page).
async function setLever(lever, fraction) {
  const [x, y] = await leverPoint(lever, fraction);
  const [px, py] = await pagePoint(page, THROTTLE, x, y);
  await page.mouse.click(px, py);
  await page.waitForFunction(() => window.gaugebench.pending.size === 0);
}

async function leverPoint([x, top, bottom], fraction) {
  let [high, low] = [top, bottom];
  let answer;
  for (let i = 0; i < 12 && low - high > 0.25; ++i) {
    const y = (high + low) / 2;
    answer = (await api(server, 'POST', '/api/pointer', { gauge: THROTTLE, x, y, action: 'down' })).json;
    await api(server, 'POST', '/api/pointer', { gauge: THROTTLE, x, y, action: 'up' });
    if (answer.events[0].parameter / 16383 < fraction) low = y; else high = y;
  }
  return [x, Math.floor((high + low) / 2)];
}

test('FlightGear is live and its engine; its throttle and fuel reach our variables', async () => {
  await wait('the connection', async () => (await state()).flightgear.state === 'live', VALUE_MS);
  await page.waitForFunction((address) => document.querySelector('#world').textContent ===
    `FlightGear at ${address}: live`, fg.address, { timeout: 10000 });
  assert.equal(await page.locator('#world').getAttribute('class'), 'live ok');
  // What FlightGear drives is read-only on the page, with the reason.
  assert.ok(await page.locator('#variable-303').isDisabled());
  assert.match(await page.locator('[data-token="303"] .error').textContent(), /FlightGear's while it is live/);
  // The battery: switched on once FlightGear was ready (the c172p switches it off as it loads).
  await wait('the battery on', async () => (await fgGet(fg.port, '/controls/switches/master-bat')) === true, VALUE_MS);
  assert.equal((await state()).engine.on, false, 'the engine model is off');
  assert.ok(await page.locator('#engine-on').isDisabled());

  await fgSet(fg.port, '/controls/engines/current-engine/throttle', 0.37);
  await wait('variable 128 from the throttle', async () => near((await state()).variables['128'], 0.37 * 16383, 0.01),
    VALUE_MS);
  await fgSet(fg.port, '/consumables/fuel/tank[0]/level-gal_us', 7.5);
  await wait('variable 303 from the left tank', async () => near((await state()).variables['303'], 7.5, 1e-3),
    VALUE_MS);
  const right = await fgGet(fg.port, '/consumables/fuel/tank[1]/level-gal_us');
  const v = (await state()).variables;
  assert.ok(near(v['305'], right, 0.01), `305 ${v['305']}, FlightGear's right tank ${right}`);
  assert.equal(v['304'], 0, 'the c172p has no centre tank');
  // The page shows it too.
  await page.waitForFunction(() => Math.abs(window.gaugebench.variables['303'] - 7.5) < 1e-3);
  // A value beyond the variable's bounds (20 US gallons) is held at the bound, and said (FlightGear
  // fills the tank to its capacity, 21.5).
  await fgSet(fg.port, '/consumables/fuel/tank[0]/level-gal_us', 1000);
  await wait('variable 303 held at 20', async () => (await state()).variables['303'] === 20, VALUE_MS);
  const held = (await state()).log.filter((e) => e.kind === 'flightgear' && e.problem).map((e) => e.message);
  assert.ok(held.some((m) => /^variable 303 \(fuel, left tank\): [\d.]+ from FlightGear is outside 0 to 20; held at 20$/
    .test(m)), held.join('\n'));
  await fgSet(fg.port, '/consumables/fuel/tank[0]/level-gal_us', 7.5);
  await wait('variable 303 back', async () => near((await state()).variables['303'], 7.5, 1e-3), VALUE_MS);
  const notes = (await state()).log.filter((e) => e.kind === 'flightgear' && /^variable 303 /.test(e.message));
  assert.equal(notes.length, 2, 'once on leaving, once on return: ' + JSON.stringify(notes));
  assert.match(notes[1].message, /back within 0 to 20 from FlightGear; the worst value while outside was [\d.]+$/);
});

test('dragging our left lever moves FlightGear\'s throttle', async () => {
  const [x, bottom] = await pagePoint(page, THROTTLE, 20, 280);
  const [, middle] = await pagePoint(page, THROTTLE, 20, 120);
  await page.mouse.move(x, bottom);
  await page.mouse.down();
  for (let i = 1; i <= 8; ++i) {
    await page.mouse.move(x, bottom + (middle - bottom) * i / 8);
    await page.waitForTimeout(40);
  }
  await page.mouse.up();
  await page.waitForFunction(() => window.gaugebench.pending.size === 0);
  const ours = (await state()).log.filter((e) => e.kind === 'event' && e.id === 0x1011C).at(-1).parameter;
  assert.ok(ours > 0.4 * 16383, `the lever sent ${ours}`);
  await wait('FlightGear\'s throttle', async () =>
    near(await fgGet(fg.port, '/controls/engines/current-engine/throttle'), ours / 16383, 2e-6), VALUE_MS);
});

// From the starter's press on the page to FlightGear's engine running, in ms.
async function startEngine() {
  assert.equal(await fgGet(fg.port, '/engines/active-engine/running'), false);
  const [sx, sy] = await pagePoint(page, MAG, 52, 136);
  const pressed = Date.now();
  await page.mouse.click(sx, sy);
  await wait('FlightGear\'s engine to run', async () =>
    (await fgGet(fg.port, '/engines/active-engine/running')) === true, VALUE_MS, 100);
  return Date.now() - pressed;
}

test('from the page, key and starter start FlightGear\'s engine (the page says to push the mixture first)', async () => {
  assert.equal(await fgGet(fg.port, '/engines/active-engine/running'), false);
  // The key to BEIDE (below 1000 rpm the key module tells FlightGear nothing: the page says so).
  const [kx, ky] = await pagePoint(page, MAG, 80, 75);
  for (let i = 0; i < 3; ++i) {
    await page.mouse.click(kx, ky);
    await page.waitForTimeout(50);
  }
  await page.waitForFunction(() => document.querySelector('#hint')?.dataset.hint === 'key', null, { timeout: 10000 });
  // The c172p starts with its mixture at cut-off: the starter cranks, the page says why it cannot catch.
  assert.equal(await fgGet(fg.port, '/controls/engines/current-engine/mixture'), 0);
  const [sx, sy] = await pagePoint(page, MAG, 52, 136);
  await page.mouse.click(sx, sy);
  await page.waitForFunction(() => document.querySelector('#hint')?.dataset.hint === 'cutoff', null, { timeout: 10000 });
  assert.match(await page.locator('#hint').textContent(), /Push the mixture lever/);
  await wait('the starter let go', async () => (await fgGet(fg.port, '/controls/switches/starter')) === false, VALUE_MS);
  assert.equal(await fgGet(fg.port, '/engines/active-engine/running'), false);
  // Once the propeller has stopped (a primed engine still turning catches as soon as the mixture is
  // rich), as the hint says: rich mixture, a little throttle, the starter again.
  await wait('the propeller to stop', async () => (await fgGet(fg.port, '/engines/engine/rpm')) < 20, VALUE_MS, 250);
  await setLever(LEVER.mixture, 0.9);
  await setLever(LEVER.throttle, 0.2);
  await wait('FlightGear\'s mixture', async () =>
    near(await fgGet(fg.port, '/controls/engines/current-engine/mixture'), 0.9, 0.02), VALUE_MS);
  const ms = await startEngine();
  console.log(`start to catch: ${ms} ms from the starter's press on the page to FlightGear's engine running`);
  // The starter cranks (it may be let go already when FlightGear is slow to answer).
  await wait('FlightGear\'s starter', async () => (await fgGet(fg.port, '/controls/switches/starter')) === true ||
    (await fgGet(fg.port, '/engines/active-engine/running')) === true, VALUE_MS);
  await wait('the starter let go', async () => (await fgGet(fg.port, '/controls/switches/starter')) === false, VALUE_MS);
  // For 5 s after the starter the c172p runs on the primer's mixture, and opening the throttle then
  // stalls it (as a real cold engine): the throttle is opened once that is over.
  await wait('the primer\'s part of the start to end', async () =>
    (await fgGet(fg.port, '/controls/engines/engine/use-primer')) === false, VALUE_MS, 500);
  assert.equal(await fgGet(fg.port, '/controls/switches/magnetos'), 3);
  // Variable 136 follows the rpm: our value and FlightGear's, read one after the other, agree
  // within what the engine changes in that time.
  await wait('variable 136 to follow the rpm', async () => {
    const rpm = await fgGet(fg.port, '/engines/engine/rpm');
    const ours = (await state()).variables['136'];
    return rpm > 500 && near(ours, rpm, 40);
  }, VALUE_MS, 500);
  // Throttle up: above 1000 rpm the host owns the key, and 132 is FlightGear's magnetos, 3.
  await setLever(LEVER.throttle, 0.6);
  await wait('more than 1000 rpm', async () => (await state()).variables['136'] > 1000, VALUE_MS, 500);
  assert.equal((await state()).variables['132'], 3);
  await page.waitForTimeout(1000);
  const screenshot = path.join(root, 'build', 'flightgear-panel.png');
  mkdirSync(path.dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot, fullPage: true });
  if (process.env.GAUGE_DOCS_SCREENSHOT) {
    await page.screenshot({ path: path.join(root, 'docs', 'flightgear-panel.png'), fullPage: true });
  }
});

test('FlightGear stopped: the panel stays up, says so and keeps the last values, marked stale', async () => {
  const before = (await state()).variables;
  await fg.stop();
  await wait('the panel to say so', async () => (await state()).flightgear.state === 'stale', 30000);
  await page.waitForFunction(() => /^FlightGear at .*: stale, the last value is \d+ s old; reconnecting$/
    .test(document.querySelector('#world').textContent), null, { timeout: 10000 });
  const after = await state();
  assert.equal(after.flightgear.level, 'warn', 'amber at first');
  assert.equal(await page.locator('#variable-303').isDisabled(), false, 'not FlightGear\'s while it is away');
  // The engine burns fuel until FlightGear is gone: the last value is the one kept, unchanged.
  assert.ok(near(after.variables['303'], before['303'], 0.01), `303 ${after.variables['303']}, before ${before['303']}`);
  await page.waitForTimeout(1500);
  const later = await state();
  assert.deepEqual(later.variables, after.variables, 'the last values are kept');
  assert.equal(later.flightgear.state, 'stale');
  assert.ok(after.flightgear.age >= 0);
  // The panel still answers and its gauges still work.
  const press = await api(server, 'POST', '/api/pointer', { gauge: THROTTLE, x: 20, y: 200, action: 'down' });
  assert.equal(press.status, 200);
  assert.ok(after.log.some((e) => e.kind === 'flightgear' && e.problem && /connection lost/.test(e.message)),
    'the log says the connection was lost');
  // Red once the last value is 10 s old.
  await page.waitForFunction(() => document.querySelector('#world').classList.contains('bad'), null, { timeout: 30000 });
});

test('FlightGear started again: the panel is live again, and the engine starts again from the page', async () => {
  const started = Date.now();
  fg = await startFlightGear(fg.port);
  const ready = Date.now();
  await wait('the panel to be live', async () => (await state()).flightgear.state === 'live', VALUE_MS, 50);
  console.log(`restart to live values: ${Date.now() - ready} ms from FlightGear ready to the panel live, ` +
    `${Date.now() - started} ms from its start`);
  await page.waitForFunction((address) => document.querySelector('#world').textContent ===
    `FlightGear at ${address}: live`, fg.address, { timeout: 30000 });
  // Fresh values flow again, and the battery is on again although the c172p switched it off as it loaded.
  await wait('the battery on again', async () => (await fgGet(fg.port, '/controls/switches/master-bat')) === true &&
    (await state()).variables['136'] === 0, VALUE_MS);
  // The key stays at BEIDE (the module keeps its position); mixture rich, a little throttle, the starter.
  await setLever(LEVER.mixture, 0.9);
  await setLever(LEVER.throttle, 0.2);
  await wait('FlightGear\'s mixture', async () =>
    near(await fgGet(fg.port, '/controls/engines/current-engine/mixture'), 0.9, 0.02), VALUE_MS);
  const ms = await startEngine();
  console.log(`start to catch after the restart: ${ms} ms`);
  await wait('variable 136 to follow the rpm', async () => (await state()).variables['136'] > 500, VALUE_MS, 500);
});
