// Starts `gaugebench serve` on a free loopback port and Debian's Chromium (headless, through
// playwright-core; no browser is downloaded), for the browser tests and the benchmark.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const gaugebench = process.env.GAUGEBENCH || path.join(root, 'build', 'native', 'bench', 'cli', 'gaugebench');
export const distDir = process.env.GAUGE_DIST_DIR || path.join(root, 'dist');
export const panelFile = path.join(distDir, 'panel.json');

export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// A server process; `port` 0 picks a free one. Resolves once it prints its first line.
export function startServer(args = [panelFile], port = 0) {
  const child = spawn(gaugebench, ['serve', ...args, '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the server did not start: ' + err)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        const match = /^serving (http:\/\/[^/]+\/)$/.exec(line);
        if (!match) return reject(new Error('unexpected first line: ' + line + ' ' + err));
        resolve({
          url: match[1],
          port: Number(new URL(match[1]).port),
          process: child,
          stop: () => new Promise((done) => {
            if (child.exitCode !== null) return done(child.exitCode);
            child.once('exit', (code) => done(code));
            child.kill('SIGTERM');
          }),
        });
      }
    });
    child.once('exit', (code) => reject(new Error('the server exited with ' + code + ': ' + err)));
  });
}

// A fresh browser profile each time, removed on close.
export async function startBrowser(options = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'gaugebench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: options.viewport || { width: 1800, height: 900 },  // the whole panel at its own size beside the variables
    deviceScaleFactor: options.deviceScaleFactor || 1,
    hasTouch: !!options.hasTouch,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page of the live panel, connected and drawn.
export async function openPanel(context, server) {
  const page = await context.newPage();
  await page.goto(server.url);
  await waitConnected(page);
  return page;
}

export async function waitConnected(page) {
  await page.waitForFunction(() => window.gaugebench && window.gaugebench.connected &&
    window.gaugebench.gauges.length > 0 && window.gaugebench.stats.drawn > 0, null, { timeout: 20000 });
}

export async function api(server, method, target, body) {
  const response = await fetch(server.url + target.replace(/^\//, ''), {
    method, body: body === undefined ? undefined : JSON.stringify(body),
    headers: { 'Content-Type': 'application/json' },
  });
  return { status: response.status, json: await response.json() };
}

// Where a gauge's background pixel (x, y) is on the page, in CSS pixels.
export async function pagePoint(page, gauge, x, y) {
  const box = await page.locator(`[data-gauge="${gauge}"] canvas`).boundingBox();
  const info = await page.evaluate((file) => window.gaugebench.panel.gauges.find((g) => g.file === file), gauge);
  return [box.x + (x + 0.5) * box.width / info.width, box.y + (y + 0.5) * box.height / info.height];
}

// The placements the page has drawn for a gauge: [index, bitmap, left, top, angle, drawn] each.
export function placed(page, gauge) {
  return page.evaluate((file) => {
    const g = window.gaugebench.gauges.find((x) => x.info.file === file);
    return g.placed.map((e) => [...e]);
  }, gauge);
}

// RGBA pixels with their size, read in the page from a gauge's canvas ({ gauge }) or decoded there
// from a PNG file ({ png }, in base64). They come back as base64: as a plain array, the million
// numbers of a gauge at device pixel ratio 2 took some 4 s to pass over.
async function pagePixels(page, source) {
  const { width, height, base64 } = await page.evaluate(async ({ gauge, png }) => {
    let ctx;
    if (gauge) {
      ctx = window.gaugebench.gauges.find((x) => x.info.file === gauge).ctx;
    } else {
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
        { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
      ctx = new OffscreenCanvas(image.width, image.height).getContext('2d');
      ctx.drawImage(image, 0, 0);
    }
    const data = ctx.getImageData(0, 0, ctx.canvas.width, ctx.canvas.height);
    let binary = '';
    for (let i = 0; i < data.data.length; i += 0x8000) {
      binary += String.fromCharCode(...data.data.subarray(i, i + 0x8000));
    }
    return { width: data.width, height: data.height, base64: btoa(binary) };
  }, source);
  return { width, height, pixels: Buffer.from(base64, 'base64') };
}

export const canvasPixels = (page, gauge) => pagePixels(page, { gauge });

export const pngPixels = (page, base64) => pagePixels(page, { png: base64 });
