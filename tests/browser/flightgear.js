// Debian's FlightGear, headless, for the tests and the benchmark that fly the panel with it: fgfs
// with the Cessna 172P on an Xvfb and a session bus of its own (without one it aborts), its own
// FG_HOME (a second fgfs sharing one would run read-only), each stopped by its process group. Nothing
// is drawn: the tests and the benchmark read and write properties only, and Xvfb's software
// renderer, drawing the scenery, ran fgfs at 1 to 7 frames a second on 8 idle cores, with frames of
// up to 100 s once the engine ran; undrawn, it runs at 100 to 200 and is ready in some 20 s.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync } from 'node:fs';
import net from 'node:net';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';
import { root } from './harness.js';

export const FGFS = process.env.FGFS || '/usr/games/fgfs';
// Ready in some 20 s on an idle machine; allow for a loaded one.
export const READY_MS = 6 * 60 * 1000;
const UNDRAWN = ['terrain', 'models', 'aircraft', 'clouds'].map((what) => `--prop:/sim/rendering/draw-mask/${what}=false`);
// The navigation data cache: fgfs takes some 20 s more to start when it builds one. A copy of one
// built before is used: the user's own, or the one kept in the build folder by an earlier start.
const NAVDATA = 'navdata_2020_3.cache';
const NAVDATA_KEPT = path.join(root, 'build', 'flightgear', NAVDATA);
// fgfs's heap in huge pages where the kernel offers them: it touches 1.6 GB as it starts, in 428,000
// page faults without and 48,000 with, and starts some 10 % sooner, 20 % beside another.
const HUGE_HEAP = 'glibc.malloc.hugetlb=1';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The property at `property` (GET /json/...), or undefined while FlightGear does not answer.
export async function fgGet(port, property) {
  try {
    const response = await fetch(`http://127.0.0.1:${port}/json${property}`, { signal: AbortSignal.timeout(30000) });
    return (await response.json()).value;
  } catch {
    return undefined;
  }
}

export async function fgSet(port, property, value) {
  const response = await fetch(`http://127.0.0.1:${port}/json${property}`, {
    method: 'POST', body: JSON.stringify({ value }), signal: AbortSignal.timeout(60000),
  });
  if (!response.ok) throw new Error(`FlightGear refused ${property} = ${value}: ${response.status}`);
}

export async function until(what, test, timeout, every = 250) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, every));
  }
}

// Keeps the cache that an fgfs which loaded its scenery in `home` built, if none is kept: written
// aside and renamed, as another fgfs may be starting from it.
function keepNavdata(home) {
  const built = path.join(home, NAVDATA);
  if (existsSync(NAVDATA_KEPT) || !existsSync(built)) return;
  const aside = `${NAVDATA_KEPT}.${process.pid}`;
  try {
    mkdirSync(path.dirname(NAVDATA_KEPT), { recursive: true });
    copyFileSync(built, aside);
    renameSync(aside, NAVDATA_KEPT);
  } catch {
    rmSync(aside, { force: true });  // the next start builds one again
  }
}

// A virtual screen for fgfs, which needs one even undrawn. Xvfb picks a free display number itself
// (-displayfd): two `xvfb-run -a` started together may pick the same one, and one of them fails.
function startXvfb(log) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '640x480x24', '-nolisten', 'tcp'],
    { detached: true, stdio: ['ignore', log, log, 'pipe'] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      stopGroup(xvfb);
      reject(new Error('Xvfb did not start in 30 s'));
    }, 30000);
    let out = '';
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (!out.includes('\n')) return;
      clearTimeout(timer);
      resolve({ child: xvfb, display: `:${out.trim()}` });
    });
    xvfb.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited (${code ?? signal})`));
    });
  });
}

// Stops a detached child and everything it started (its process group): asked first, then made.
async function stopGroup(child) {
  const exited = () => child.exitCode !== null || child.signalCode !== null;
  if (exited()) return;
  try { process.kill(-child.pid, 'SIGTERM'); } catch { return; /* gone already */ }
  const gone = await until('a process group to stop', exited, 20000).catch(() => false);
  if (!gone) try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone already */ }
}

// Starts fgfs on `port` (its --httpd; 0 picks a free one) and waits until its scenery is loaded.
export async function startFlightGear(port = 0) {
  const httpd = port || await freePort();
  const telnet = await freePort();
  const home = mkdtempSync(path.join(tmpdir(), 'gaugebench-fghome-'));
  const cache = [path.join(homedir(), '.fgfs', NAVDATA), NAVDATA_KEPT].find((file) => existsSync(file));
  if (cache) copyFileSync(cache, path.join(home, NAVDATA));
  const logPath = path.join(home, 'fgfs.out');
  const log = openSync(logPath, 'w');
  const readLog = () => {
    try { return readFileSync(logPath, 'utf8').split('\n').slice(-30).join('\n'); } catch { return ''; }
  };
  let xvfb;
  try {
    xvfb = await startXvfb(log);
  } catch (error) {
    rmSync(home, { recursive: true, force: true });
    throw new Error(`${error.message}:\n${readLog()}`);
  }
  const child = spawn('dbus-run-session', ['--', FGFS,
    '--aircraft=c172p', '--airport=KSFO', `--httpd=${httpd}`, `--telnet=${telnet}`, '--disable-sound',
    '--disable-splash-screen', '--disable-terrasync', '--disable-ai-traffic', '--disable-real-weather-fetch',
    '--timeofday=noon', '--geometry=160x120', '--disable-panel', '--disable-hud', ...UNDRAWN], {
    detached: true,
    stdio: ['ignore', log, log],
    env: { ...process.env, FG_HOME: home, DISPLAY: xvfb.display, GLIBC_TUNABLES: HUGE_HEAP },
  });
  let exited = null;
  let ready = false;
  child.once('exit', (code, signal) => { exited = code ?? signal; });
  const fg = {
    port: httpd,
    address: `127.0.0.1:${httpd}`,
    log: readLog,
    stop: async () => {
      await stopGroup(child);
      await stopGroup(xvfb.child);
      if (ready) keepNavdata(home);
      rmSync(home, { recursive: true, force: true });
    },
  };
  try {
    await until('FlightGear to load its scenery', async () => {
      if (exited !== null) throw new Error(`fgfs exited (${exited}):\n${fg.log()}`);
      return (await fgGet(httpd, '/sim/sceneryloaded')) === true;
    }, READY_MS, 1000);
    ready = true;
  } catch (error) {
    await fg.stop();
    throw error;
  }
  return fg;
}
