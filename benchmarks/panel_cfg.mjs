// An aircraft's panel.cfg: the times of its three commands on a panel of two windows and ten
// gauges (four modules, copied under ten names into the panel folder), on loopback:
//   - `gaugebench panel check` from start to exit, 5 runs;
//   - `gaugebench serve` from start until Chromium's page has drawn every gauge and window, 5 runs;
//   - a save of one moved gauge line (POST /api/cfg/save) as the client waits for it, 20 saves.
// Prints what each command prints on the panel first. Run by hand or by scripts/benchmark; never a test.
import { execFileSync, spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { makeAircraft } from '../tests/browser/aircraft.js';
import { distDir, gaugebench, startBrowser, startServer, waitConnected } from '../tests/browser/harness.js';

const MODULES = [
  ['exhaust_temp.gau', 'Zelmo WW1 EGT'],
  ['tovel_orvik_fuel.dll', 'Orvik Fuel Gauge'],
  ['tovel_orvik_mag.dll', 'Orvik Starter Switch'],
  ['TOVEL_throttle.single_prop.gau', 'TOVEL_throttle.single_prop'],
];
const modules = {};
const gaugeLines = [];
for (let i = 0; i < 10; i++) {
  const [file, name] = MODULES[i % MODULES.length];
  const ext = path.extname(file);
  const copy = 'g' + i + '_' + path.basename(file, ext) + ext;
  modules[copy] = path.join(distDir, file);
  const window = i < 7 ? 0 : 1;
  const n = window === 0 ? i : i - 7;
  gaugeLines.push([window, `gauge0${n}=${path.basename(copy, ext)}!${name}, ${10 + 220 * n}, 10, 200`]);
}
const lines = [
  '[Window Titles]', 'Window00=Main Panel', 'Window01=Overhead', '',
  '[Window00]', 'file=panel.bmp', 'size_mm=1560', ...gaugeLines.filter(([w]) => w === 0).map(([, l]) => l), '',
  '[Window01]', 'size_mm=680,480', 'background_color=20,20,30', ...gaugeLines.filter(([w]) => w === 1).map(([, l]) => l),
];
const aircraft = makeAircraft({ lines, bitmaps: { 'panel.bmp': [1560, 500] }, modules });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  const once = spawnSync(gaugebench, ['panel', 'check', aircraft.cfg], { encoding: 'utf8' });
  console.log('$ gaugebench panel check AIRCRAFT/panel/panel.cfg   (exit ' + once.status + ')\n' + once.stdout + once.stderr);
  const checks = [];
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    spawnSync(gaugebench, ['panel', 'check', aircraft.cfg]);
    checks.push(performance.now() - start);
  }
  console.log(`panel check, 2 windows, 10 gauges: median ${median(checks).toFixed(0)} ms, max ${Math.max(...checks).toFixed(0)} ms`);

  const browser = await startBrowser({ viewport: { width: 1700, height: 1000 } });
  try {
    const shown = [];
    for (let i = 0; i < 5; i++) {
      const page = await browser.context.newPage();
      const start = performance.now();
      const server = await startServer([aircraft.cfg]);
      await page.goto(server.url);
      await waitConnected(page);
      await page.waitForFunction(() => window.panelCfg && window.panelCfg.data &&
        [...document.querySelectorAll('.cfg-window img')].every((img) => img.complete && img.naturalWidth > 0) &&
        window.gaugebench.gauges.length === 10 && window.gaugebench.stats.drawn > 0);
      shown.push(performance.now() - start);
      if (i === 0) console.log('$ gaugebench serve AIRCRAFT/panel/panel.cfg\n' + server.url + ' shows ' +
        await page.evaluate(() => window.panelCfg.data.windows.length + ' windows, ' +
          window.gaugebench.gauges.length + ' running gauges, ' +
          document.querySelectorAll('.cfg-placeholder').length + ' placeholders'));
      await page.close();
      if (i === 4) {
        const saves = [];
        const reported = [];
        for (let k = 0; k < 20; k++) {
          const cfgNow = await (await fetch(server.url + 'api/cfg')).json();
          const start = performance.now();
          const answer = await fetch(server.url + 'api/cfg/save', {
            method: 'POST', headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ read: cfgNow.read, gauges: [{ line: cfgNow.gauges[0].line, x: 11 + (k % 2), y: 10, w: 200, h: null }] }),
          });
          const result = await answer.json();
          saves.push(performance.now() - start);
          reported.push(result.milliseconds);
          if (!result.saved) throw new Error('not saved: ' + JSON.stringify(result));
        }
        console.log(`save of one gauge line: median ${median(saves).toFixed(1)} ms, max ${Math.max(...saves).toFixed(1)} ms ` +
          `(the server's own: median ${median(reported).toFixed(1)} ms)`);
      }
      await server.stop();
    }
    console.log(`serve until the page shows it: median ${median(shown).toFixed(0)} ms, max ${Math.max(...shown).toFixed(0)} ms`);
  } finally {
    await browser.close();
  }
} finally {
  rmSync(aircraft.folder, { recursive: true, force: true });
}
