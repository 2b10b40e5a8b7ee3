// The live panel's figures, in Debian's headless Chromium against `gaugebench serve` on loopback:
//   - input to picture: from a pointer press on a lever (the browser's time stamp of the event) to
//     the end of drawing the animation frame that shows its effect, over 200 presses; p50 and p95;
//   - updates a second each of 8 pages receives while one of them drags a lever, with the 4 gauges;
//   - bytes of the update for one needle move (variable 304 set, the fuel needle turns).
// Run by scripts/benchmark; never a test.
import {
  api, openPanel, pagePoint, startBrowser, startServer,
} from '../tests/browser/harness.js';

const THROTTLE = 'TOVEL_throttle.single_prop.gau';

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(p / 100 * sorted.length) - 1)];
}

async function engineOff(page) {
  if (await page.locator('#engine-on').isChecked()) await page.locator('#engine-on').click();
  await page.waitForFunction(() => !document.querySelector('#engine-on').checked);
}

const server = await startServer();
const browser = await startBrowser();
try {
  // ---- Input to picture ----
  const page = await openPanel(browser.context, server);
  await engineOff(page);
  const [x, high] = await pagePoint(page, THROTTLE, 20, 100);
  const [, low] = await pagePoint(page, THROTTLE, 20, 220);
  await page.evaluate(() => { window.gaugebench.stats.latencies.length = 0; });
  for (let i = 0; i < 200; ++i) {
    await page.mouse.move(x, i % 2 ? high : low);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction(() => window.gaugebench.pending.size === 0);
    await page.waitForTimeout(20);
  }
  const latencies = await page.evaluate(() => window.gaugebench.stats.latencies);

  // ---- One needle move ----
  const before = await page.evaluate(() => window.gaugebench.stats.updateBytes.length);
  await api(server, 'POST', '/api/variables', { token: 304, value: 12.25 });
  await page.waitForFunction((n) => window.gaugebench.stats.updateBytes.length > n, before);
  const needleBytes = await page.evaluate((n) => window.gaugebench.stats.updateBytes.slice(n), before);

  // ---- Eight pages while a lever is dragged ----
  const pages = [page];
  for (let i = 1; i < 8; ++i) pages.push(await openPanel(browser.context, server));
  const counts = () => Promise.all(pages.map((p) => p.evaluate(() => [window.gaugebench.stats.updates,
    window.gaugebench.stats.updateBytes.length])));
  const [dx, top] = await pagePoint(page, THROTTLE, 20, 40);
  const [, bottom] = await pagePoint(page, THROTTLE, 20, 280);
  await page.bringToFront();
  await page.mouse.move(dx, bottom);
  await page.mouse.down();
  const start = await counts();
  const t0 = performance.now();
  // The pointer moves up and down the lever 250 times a second, as a quick hand on a fine mouse:
  // faster than frames, so that the page's one move a displayed frame is what limits.
  const cdp = await browser.context.newCDPSession(page);
  let step = 0;
  const seconds = 5;
  let outstanding = 0;
  const mover = setInterval(() => {
    if (outstanding > 8) return;
    const phase = (step++ % 250) / 125;
    const y = phase < 1 ? bottom + (top - bottom) * phase : top + (bottom - top) * (phase - 1);
    ++outstanding;
    cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: dx, y, button: 'left', buttons: 1 })
      .finally(() => { --outstanding; });
  }, 4);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  clearInterval(mover);
  const elapsed = (performance.now() - t0) / 1000;
  const end = await counts();
  await page.mouse.up();
  console.log(`  (the pointer moved ${step} times in ${elapsed.toFixed(1)} s)`);
  const rates = end.map((e, i) => (e[0] - start[i][0]) / elapsed);
  const dragBytes = await page.evaluate((n) => window.gaugebench.stats.updateBytes.slice(-n), end[0][0] - start[0][0]);

  // The frames a second the browser gives the page: what one move a displayed frame allows.
  const fps = await page.evaluate(() => new Promise((resolve) => {
    let frames = 0;
    const t = performance.now();
    const tick = () => (performance.now() - t < 2000 ? (++frames, requestAnimationFrame(tick)) : resolve(frames / 2));
    requestAnimationFrame(tick);
  }));
  const mean = (v) => v.reduce((a, b) => a + b, 0) / v.length;
  console.log('live panel (Chromium headless, loopback)');
  console.log(`  input to picture over ${latencies.length} presses: p50 ${percentile(latencies, 50).toFixed(1)} ms, ` +
    `p95 ${percentile(latencies, 95).toFixed(1)} ms (aim: p95 within 16.7 ms)`);
  console.log(`  updates a second each of 8 pages receives while a lever is dragged: min ${Math.min(...rates).toFixed(1)}, ` +
    `mean ${mean(rates).toFixed(1)}, max ${Math.max(...rates).toFixed(1)} (aim: 60; the browser draws ${fps.toFixed(1)} frames a second)`);
  console.log(`  bytes of the update for one needle move: ${needleBytes.join(', ')} (aim: under 1024); ` +
    `while dragging a lever: mean ${mean(dragBytes).toFixed(0)}, max ${Math.max(...dragBytes)}`);
} finally {
  await browser.close();
  await server.stop();
}
