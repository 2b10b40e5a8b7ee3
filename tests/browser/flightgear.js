// Debian's FlightGear, headless, for the tests and the benchmark that fly the panel with it:
// scripts/flightgear (the c172p undrawn on a virtual screen and a session bus of its own, a FlightGear
// home of its own), the command the docs give, started detached and stopped by its process group.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { root } from './harness.js';

// Ready in some 20 s on an idle machine; allow for a loaded one.
export const READY_MS = 6 * 60 * 1000;
const SCRIPT = path.join(root, 'scripts', 'flightgear');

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

// Stops a detached child and everything it started (its process group): asked first, then made.
async function stopGroup(child) {
  const exited = () => child.exitCode !== null || child.signalCode !== null;
  if (exited()) return;
  try { process.kill(-child.pid, 'SIGTERM'); } catch { return; /* gone already */ }
  const gone = await until('a process group to stop', exited, 20000).catch(() => false);
  if (!gone) try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone already */ }
}

// Starts FlightGear on `port` (its --httpd; 0 picks a free one) with scripts/flightgear and waits
// until its scenery is loaded. `stop` ends it as Ctrl-C would: the script stops fgfs and its screen.
export async function startFlightGear(port = 0) {
  const child = spawn(SCRIPT, ['--httpd', String(port)], { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  let exited = null;
  child.once('exit', (code, signal) => { exited = code ?? signal; });
  const fg = {
    log: () => (out + err).split('\n').slice(-30).join('\n'),
    stop: () => stopGroup(child),
  };
  try {
    await until('FlightGear to load its scenery', () => {
      if (exited !== null) throw new Error(`scripts/flightgear exited (${exited}):\n${fg.log()}`);
      return /: ready$/m.test(out);
    }, READY_MS, 200);
  } catch (error) {
    await fg.stop();
    error.message += `; scripts/flightgear printed:\n${fg.log()}`;
    throw error;
  }
  fg.port = Number(/^FlightGear at 127\.0\.0\.1:(\d+): loading$/m.exec(out)[1]);
  fg.address = `127.0.0.1:${fg.port}`;
  return fg;
}
