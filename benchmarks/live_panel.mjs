// The live panel's figures, in Debian's headless Chromium against `gaugebench serve` on loopback:
//   - input to pixels: from a pointer press on a lever (the browser's time stamp of the event) to
//     the first animation frame whose canvas pixels show its effect, read back from the canvas by a
//     probe in the page at the start of every frame, over 200 presses; p50 and p95;
//   - updates a second each of 8 pages receives while one of them drags a lever, with the 4 gauges;
//   - bytes of the update for one needle move (variable 304 set, the fuel needle turns);
//   - with 300 idle sockets held open, how soon a GET of /api/state is answered;
//   - input acknowledgement (pointer press to its answer on the push channel) of the throttle
//     quadrant beside eight gauges whose value callbacks run 900,000 instructions each.
// Run by scripts/benchmark; never a test.
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  api, distDir, openPanel, pagePoint, startBrowser, startServer,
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
  // The probe: at a press, the canvas's pixels as they are; at the start of every frame after, the
  // pixels again; the first frame in which they differ shows the press (the page draws an update
  // as it arrives, so what the probe reads at a frame's start is what that frame presents).
  await page.evaluate((file) => {
    const g = window.gaugebench.gauges.find((x) => x.info.file === file);
    const sum = () => {
      const d = g.ctx.getImageData(0, 0, g.canvas.width, g.canvas.height).data;
      let h = 0;
      for (let i = 0; i < d.length; i += 4) h = (Math.imul(h, 31) + d[i] + 7 * d[i + 1] + 13 * d[i + 2]) >>> 0;
      return h;
    };
    const probe = { latencies: [], press: null, base: 0 };
    window.addEventListener('pointerdown', (e) => { probe.press = e.timeStamp; probe.base = sum(); }, true);
    const frame = (t) => {
      if (probe.press !== null && sum() !== probe.base) {
        probe.latencies.push(t - probe.press);
        probe.press = null;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    window.pixelProbe = probe;
  }, THROTTLE);
  for (let i = 0; i < 200; ++i) {
    await page.mouse.move(x, i % 2 ? high : low);
    await page.mouse.down();
    await page.mouse.up();
    // A press where the knob already stands changes no pixel: not counted.
    await page.waitForFunction(() => window.pixelProbe.press === null, null, { timeout: 2000 })
      .catch(() => page.evaluate(() => { window.pixelProbe.press = null; }));
    await page.waitForTimeout(20 + (i % 7));
  }
  const latencies = await page.evaluate(() => window.pixelProbe.latencies);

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
  console.log(`  input to pixels over ${latencies.length} presses: p50 ${percentile(latencies, 50).toFixed(1)} ms, ` +
    `p95 ${percentile(latencies, 95).toFixed(1)} ms (aim: p95 within two frames, 33 ms)`);
  console.log(`  updates a second each of 8 pages receives while a lever is dragged: min ${Math.min(...rates).toFixed(1)}, ` +
    `mean ${mean(rates).toFixed(1)}, max ${Math.max(...rates).toFixed(1)} (aim: 60; the browser draws ${fps.toFixed(1)} frames a second)`);
  console.log(`  bytes of the update for one needle move: ${needleBytes.join(', ')} (aim: under 1024); ` +
    `while dragging a lever: mean ${mean(dragBytes).toFixed(0)}, max ${Math.max(...dragBytes)}`);
} finally {
  await browser.close();
  await server.stop();
}

// One GET of /api/state on a fresh connection; its time in ms, or null when it got no answer.
function timedGet(port) {
  const t0 = performance.now();
  return new Promise((resolve) => {
    const request = http.get({ host: '127.0.0.1', port, path: '/api/state', agent: false, timeout: 10000 },
      (response) => { response.resume(); response.on('end', () => resolve(response.statusCode === 200 ? performance.now() - t0 : null)); });
    request.on('timeout', () => { request.destroy(); resolve(null); });
    request.on('error', () => resolve(null));
  });
}

// ---- 300 idle sockets ----
// Held by another process, which opens again at once whatever the server closes.
{
  const held = await startServer();
  const holder = spawn(process.execPath, ['--input-type=module', '-e', `
    import net from 'node:net';
    const open = () => {
      const socket = net.connect(${held.port}, '127.0.0.1');
      socket.on('error', () => {});
      socket.on('close', open);
    };
    for (let i = 0; i < 300; ++i) open();`], { stdio: 'ignore' });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const times = [];
  let unanswered = 0;
  for (let i = 0; i < 40; ++i) {
    const t = await timedGet(held.port);
    if (t === null) ++unanswered; else times.push(t);
  }
  holder.kill();
  await held.stop();
  console.log(`  GET /api/state with 300 idle sockets held (reopened when closed): ${times.length} of 40 answered` +
    (times.length ? `, p50 ${percentile(times, 50).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms` : '') +
    (unanswered ? `, ${unanswered} closed or unanswered` : ''));
}

// ---- A normal gauge beside eight slow ones ----
{
  const folder = mkdtempSync(path.join(tmpdir(), 'gaugebench-slow-'));
  const fixtures = process.env.GAUGE_FIXTURE_DIR || path.join(distDir, '..', 'cross', 'fixtures');
  for (let i = 0; i < 8; ++i) copyFileSync(path.join(fixtures, 'fixture_slow.dll'), path.join(folder, `slow_${i}.dll`));
  copyFileSync(path.join(distDir, THROTTLE), path.join(folder, THROTTLE));
  const slow = await startServer([folder]);
  const slowBrowser = await startBrowser();
  try {
    const page = await openPanel(slowBrowser.context, slow);
    // The slow gauges kept busy: their variable changes all the time.
    const stir = setInterval(() => { api(slow, 'POST', '/api/variables', { token: 7, value: Math.random() }); }, 20);
    const acks = await page.evaluate(async ([file, px, py]) => {
      const times = [];
      const socket = window.gaugebench.socket;
      for (let i = 0; i < 200; ++i) {
        const id = 1e9 + i;
        const t0 = performance.now();
        await new Promise((resolve) => {
          const listen = (event) => {
            const m = JSON.parse(event.data);
            if (m.id === id) { socket.removeEventListener('message', listen); resolve(); }
          };
          socket.addEventListener('message', listen);
          socket.send(JSON.stringify({ t: 'pointer', id, gauge: file, x: px, y: py + (i % 2) * 40, action: 'down' }));
        });
        times.push(performance.now() - t0);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      return times;
    }, [THROTTLE, 20, 150]);
    const stateTimes = [];
    for (let i = 0; i < 40; ++i) { const t = await timedGet(slow.port); if (t !== null) stateTimes.push(t); }
    clearInterval(stir);
    console.log(`  input acknowledgement of the throttle beside 8 slow gauges: p50 ${percentile(acks, 50).toFixed(1)} ms, ` +
      `p95 ${percentile(acks, 95).toFixed(1)} ms; GET /api/state p50 ${percentile(stateTimes, 50).toFixed(1)} ms, ` +
      `p95 ${percentile(stateTimes, 95).toFixed(1)} ms (aim: 10 ms)`);
  } finally {
    await slowBrowser.close();
    await slow.stop();
    rmSync(folder, { recursive: true, force: true });
  }
}
