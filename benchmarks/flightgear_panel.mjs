// The live panel flown by FlightGear (Debian's fgfs, the Cessna 172P, headless), in Debian's
// headless Chromium against `gaugebench serve --flightgear` on loopback:
//   - property to picture: from a property written in FlightGear (just before the write is sent
//     to it) to the end of the page's frame that first shows the new value, over 60 writes of the
//     throttle, each after a random pause of up to half a second (a change comes at any moment, not
//     just after the page has shown the last); p50 and p95;
//   - updates a second the page receives with FlightGear's engine running, over 10 s.
// Run by scripts/benchmark when fgfs is installed; never a test.
import { openPanel, panelFile, startBrowser, startServer } from '../tests/browser/harness.js';
import { fgGet, fgSet, startFlightGear, until } from '../tests/browser/flightgear.js';

const WRITES = 60;
const RUNNING_SECONDS = 10;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(p / 100 * sorted.length) - 1)];
}

const fg = await startFlightGear();
const server = await startServer([panelFile, '--flightgear', fg.address]);
const browser = await startBrowser();
try {
  const page = await openPanel(browser.context, server);
  await page.waitForFunction(() => window.gaugebench.world && window.gaugebench.world.state === 'live', null,
    { timeout: 60000 });

  // ---- Property to picture ----
  const latencies = [];
  for (let i = 0; i < WRITES; ++i) {
    const value = 0.1 + 0.8 * ((i * 7) % WRITES) / WRITES;
    const want = value * 16383;
    await new Promise((r) => setTimeout(r, Math.random() * 500));
    const sent = performance.timeOrigin + performance.now();
    await fgSet(fg.port, '/controls/engines/current-engine/throttle', value);
    const at = await page.waitForFunction(([w, t]) => {
      const shown = window.gaugebench.stats.shown['128'];
      return shown && Math.abs(shown.value - w) < 0.01 && shown.at > t && shown.at;
    }, [want, sent], { timeout: 30000, polling: 'raf' });
    latencies.push((await at.jsonValue()) - sent);
  }

  // ---- Updates a second with the engine running ----
  for (const [property, value] of [['/controls/switches/master-bat', true], ['/controls/switches/magnetos', 3],
    ['/controls/engines/current-engine/mixture', 0.9], ['/controls/engines/current-engine/throttle', 0.2],
    ['/controls/engines/engine/primer', 3], ['/controls/switches/starter', true]]) {
    await fgSet(fg.port, property, value);
  }
  await until('the engine to run', async () => (await fgGet(fg.port, '/engines/active-engine/running')) === true,
    60000, 500);
  await fgSet(fg.port, '/controls/switches/starter', false);
  await page.waitForTimeout(3000);
  const before = await page.evaluate(() => window.gaugebench.stats.updates);
  await page.waitForTimeout(RUNNING_SECONDS * 1000);
  const updates = (await page.evaluate(() => window.gaugebench.stats.updates)) - before;
  const rpm = await fgGet(fg.port, '/engines/engine/rpm');

  const ms = (v) => v.toFixed(1) + ' ms';
  console.log('FlightGear behind the live panel (fgfs c172p, headless Chromium, loopback):');
  console.log(`  property to picture over ${WRITES} throttle writes: p50 ${ms(percentile(latencies, 50))}, ` +
    `p95 ${ms(percentile(latencies, 95))} (min ${ms(Math.min(...latencies))}, max ${ms(Math.max(...latencies))})`);
  console.log(`  updates a second with the engine running (${Math.round(rpm)} rpm): ` +
    `${(updates / RUNNING_SECONDS).toFixed(1)}`);
} finally {
  await browser.close();
  await server.stop();
  await fg.stop();
}
