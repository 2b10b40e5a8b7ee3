// Whether a local client can shut others out of a `gaugebench serve` on loopback; two figures:
//   - churn: SOCKETS idle sockets held open, each reopened as soon as the server closes it, while
//     CLIENTS clients, one after the other, connect, wait DELAY ms and send GET /api/state: how many
//     are answered 200 (within 3 s each);
//   - quiet pages: 32 pages open on the push channel that answer every ping and send nothing; then a
//     newcomer asks for a page once a second, as the page does: how long until it is taken (at most
//     LIMIT s).
// Usage: node benchmarks/connection_churn.mjs GAUGEBENCH PANEL [churn|pages|both]
//        [--sockets 300] [--clients 100] [--delay 50] [--limit 90]
// Run by hand; never a test.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import net from 'node:net';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const [gaugebench, panel, mode = 'both'] = args;
if (!gaugebench || !panel) {
  console.error('usage: node benchmarks/connection_churn.mjs GAUGEBENCH PANEL [churn|pages|both] [--sockets N] ' +
                '[--clients N] [--delay MS] [--limit S]');
  process.exit(2);
}
const SOCKETS = option('sockets', 300);
const CLIENTS = option('clients', 100);
const DELAY = option('delay', 50);
const LIMIT = option('limit', 90);
const PAGES = 32;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(gaugebench, ['serve', panel, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/serving http:\/\/([^:]+):(\d+)\//);
      if (match) resolve({ child, host: match[1], port: Number(match[2]) });
    });
    child.on('exit', (code) => reject(new Error(`gaugebench serve ended with ${code}: ${out}`)));
  });
}

// Idle sockets, each reopened as soon as it is closed, until stopped.
function churn(server, count) {
  let stopping = false;
  const sockets = new Set();
  const open = () => {
    if (stopping) return;
    const socket = net.connect(server.port, server.host);
    sockets.add(socket);
    socket.on('data', () => {});
    socket.on('error', () => {});
    socket.on('close', () => {
      sockets.delete(socket);
      setImmediate(open);
    });
  };
  for (let i = 0; i < count; ++i) open();
  return () => {
    stopping = true;
    for (const socket of sockets) socket.destroy();
  };
}

// Connects, waits `delay` ms, sends a GET; resolves with the status line's code or the failure.
function lateClient(server, delay) {
  return new Promise((resolve) => {
    const socket = net.connect(server.port, server.host);
    let answer = '';
    const timer = setTimeout(() => { socket.destroy(); resolve('no answer within 3 s'); }, 3000 + delay);
    socket.on('connect', () => setTimeout(() => {
      socket.write(`GET /api/state HTTP/1.1\r\nHost: ${server.host}:${server.port}\r\nConnection: close\r\n\r\n`);
    }, delay));
    socket.on('data', (chunk) => {
      answer += chunk;
      const match = answer.match(/^HTTP\/1\.1 (\d+)/);
      if (match) { clearTimeout(timer); socket.destroy(); resolve(Number(match[1])); }
    });
    socket.on('error', (error) => { clearTimeout(timer); resolve(error.code); });
    socket.on('close', () => { clearTimeout(timer); resolve(answer ? 'cut off' : 'closed without an answer'); });
  });
}

// A page on the push channel that answers every ping and sends nothing else. Resolves with the
// socket once upgraded, or with the refusal's status.
function quietPage(server) {
  return new Promise((resolve) => {
    const socket = net.connect(server.port, server.host);
    let buffer = Buffer.alloc(0);
    let upgraded = false;
    socket.on('connect', () => socket.write(
      `GET /api/live HTTP/1.1\r\nHost: ${server.host}:${server.port}\r\nOrigin: http://${server.host}:${server.port}\r\n` +
      `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n` +
      `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\n\r\n`));
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const status = Number(buffer.subarray(9, 12).toString());
        if (status !== 101) { socket.destroy(); resolve({ status }); return; }
        upgraded = true;
        buffer = buffer.subarray(end + 4);
        resolve({ status, socket });
      }
      // Server frames are unmasked: answer each ping with a masked pong of the same payload.
      for (;;) {
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f;
        let at = 2;
        if (length === 126) { if (buffer.length < 4) return; length = buffer.readUInt16BE(2); at = 4; }
        else if (length === 127) { if (buffer.length < 10) return; length = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + length) return;
        const opcode = buffer[0] & 0x0f;
        const payload = buffer.subarray(at, at + length);
        buffer = buffer.subarray(at + length);
        if (opcode === 0x9) {
          const mask = randomBytes(4);
          const masked = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
          socket.write(Buffer.concat([Buffer.from([0x8a, 0x80 | payload.length]), mask, masked]));
        }
      }
    });
    socket.on('error', () => { if (!upgraded) resolve({ status: 'error' }); });
    socket.on('end', () => socket.destroy());
    socket.on('close', () => { if (!upgraded) resolve({ status: 'closed' }); });
  });
}

async function churnFigure() {
  const server = await startServer();
  try {
    const stop = churn(server, SOCKETS);
    await sleep(2000);
    const outcomes = {};
    let answered = 0;
    for (let i = 0; i < CLIENTS; ++i) {
      const outcome = await lateClient(server, DELAY);
      outcomes[outcome] = (outcomes[outcome] ?? 0) + 1;
      if (outcome === 200) ++answered;
    }
    stop();
    console.log(`churn: ${answered} of ${CLIENTS} clients sending ${DELAY} ms after connecting answered while ` +
                `${SOCKETS} sockets churn; outcomes ${JSON.stringify(outcomes)}`);
  } finally {
    server.child.kill('SIGTERM');
  }
}

async function pagesFigure() {
  const server = await startServer();
  try {
    const pages = [];
    for (let i = 0; i < PAGES; ++i) {
      const page = await quietPage(server);
      if (page.status !== 101) throw new Error(`page ${i} refused: ${page.status}`);
      pages.push(page.socket);
    }
    const started = Date.now();
    let tries = 0;
    let taken = null;
    while (Date.now() - started < LIMIT * 1000) {
      ++tries;
      const page = await quietPage(server);
      if (page.status === 101) { taken = (Date.now() - started) / 1000; page.socket.destroy(); break; }
      await sleep(1000);
    }
    await sleep(500);  // the close of a page that gave way arrives
    const open = pages.filter((s) => !s.destroyed && !s.readableEnded).length;
    console.log(`quiet pages: a newcomer beside ${PAGES} quiet pages that answer pings ` +
                (taken === null ? `was not taken within ${LIMIT} s (${tries} tries)` : `was taken after ${taken.toFixed(1)} s (${tries} tries)`) +
                `; ${open} of the quiet pages still open`);
    for (const s of pages) s.destroy();
  } finally {
    server.child.kill('SIGTERM');
  }
}

if (mode === 'churn' || mode === 'both') await churnFigure();
if (mode === 'pages' || mode === 'both') await pagesFigure();
