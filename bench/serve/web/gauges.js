// The live panel's gauges on the page: each built with its canvas and the grips over its draggable
// areas, its bitmaps loaded once, its canvas kept at one pixel per device pixel, and its elements
// drawn where the server's placements put them, with its finding and slow mark shown on it.
'use strict';

// ---- The panel ---------------------------------------------------------------------------------

async function loadImage(url) {
  const image = new Image();
  image.src = url;
  await image.decode();
  return image;
}

async function buildPanel(panel) {
  const root = $('#panel');
  root.replaceChildren();
  if (window.panelCfg) await window.panelCfg.build(root);  // an aircraft's panel.cfg: panel_cfg.js
  page.gauges = await Promise.all(panel.gauges.map(async (info) => {
    const element = document.createElement('div');
    element.className = 'gauge';
    element.dataset.gauge = info.file;
    element.title = info.name || info.file;
    const canvas = document.createElement('canvas');
    element.append(canvas);
    // Areas that drag take the touches that start on them; elsewhere a touch pans or pinches.
    for (const area of info.areas.filter((a) => a.draggable)) {
      const grip = document.createElement('div');
      grip.className = 'grip';
      grip.style.left = (100 * area.box[0] / info.width) + '%';
      grip.style.top = (100 * area.box[1] / info.height) + '%';
      grip.style.width = (100 * area.box[2] / info.width) + '%';
      grip.style.height = (100 * area.box[3] / info.height) + '%';
      element.append(grip);
    }
    root.append(element);
    const images = new Map();
    const base = '/api/gauges/' + encodeURIComponent(info.file) + '/bitmaps/';
    await Promise.all(info.bitmaps.map(async (b) => images.set(b.id, await loadImage(base + b.id + '.png'))));
    const gauge = { info, element, canvas, ctx: canvas.getContext('2d'), images, placed: [], dirty: true,
                    findingElement: null, slowElement: null, drag: false, pointerId: null, moveQueued: null, moveSent: false };
    hookPointer(gauge);
    return gauge;
  }));
  layoutPanel();
  // Crisp at any zoom and device pixel ratio: the canvas has exactly as many pixels as the screen.
  const observer = new ResizeObserver((entries) => {
    for (const entry of entries) {
      const gauge = page.gauges.find((g) => g.canvas === entry.target);
      if (gauge) fitCanvas(gauge, entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0]);
    }
  });
  for (const gauge of page.gauges) {
    try { observer.observe(gauge.canvas, { box: 'device-pixel-content-box' }); } catch { observer.observe(gauge.canvas); }
  }
  watchPixelRatio();
  buildVariables(panel.variables);
}

// The canvas gets one pixel for each device pixel it covers. The browser's exact count is taken
// when it agrees with the CSS size times the device pixel ratio (an emulated ratio may not count).
function fitCanvas(gauge, box) {
  const rect = gauge.canvas.getBoundingClientRect();
  const wantW = rect.width * devicePixelRatio;
  const wantH = rect.height * devicePixelRatio;
  const exact = box && Math.abs(box.inlineSize - wantW) <= 1 && Math.abs(box.blockSize - wantH) <= 1;
  const w = exact ? box.inlineSize : Math.round(wantW);
  const h = exact ? box.blockSize : Math.round(wantH);
  if (w > 0 && h > 0 && (gauge.canvas.width !== w || gauge.canvas.height !== h)) {
    gauge.canvas.width = w;
    gauge.canvas.height = h;
    gauge.dirty = true;
    queueFrame();
  }
}

// Zooming changes the device pixel ratio.
function watchPixelRatio() {
  const query = matchMedia(`(resolution: ${devicePixelRatio}dppx)`);
  query.addEventListener('change', () => {
    for (const gauge of page.gauges) fitCanvas(gauge, null);
    watchPixelRatio();
  }, { once: true });
}

// ---- Drawing -----------------------------------------------------------------------------------

function queueFrame() {
  if (page.frameQueued) return;
  page.frameQueued = true;
  requestAnimationFrame(drawFrame);
}

function drawFrame() {
  page.frameQueued = false;
  drawDirty();
}

// Draws what changed. Called as soon as an update arrives, so that the change is in the next frame
// the browser presents, and on resizing in an animation frame.
function drawDirty() {
  let drew = false;
  for (const gauge of page.gauges) {
    if (!gauge.dirty) continue;
    gauge.dirty = false;
    drawGauge(gauge);
    drew = true;
  }
  if (drew) page.stats.drawn++;
  const at = performance.timeOrigin + performance.now();
  for (const [token, value] of page.unshown) page.stats.shown[token] = { value, at };
  page.unshown.clear();
  // Inputs whose effect is in this frame (on a gauge, or only on the variables beside them): from
  // the pointer event to this frame drawn.
  const now = performance.now();
  for (const [id, input] of page.pending) {
    if (input.acknowledged && input.revision <= page.revision) {
      page.stats.latencies.push(now - input.time);
      page.pending.delete(id);
    }
  }
}

// Each element as render draws it: static images, sliders and frames pixel for pixel at their
// corner; needles turned about their pivot, whose pixel centre stands on the position's.
function drawGauge(gauge) {
  const { ctx, canvas, info } = gauge;
  const k = canvas.width / info.width;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  for (const [index, bitmap, left, top, angle, drawn] of gauge.placed) {
    if (!drawn) continue;
    const image = gauge.images.get(bitmap);
    const element = info.elements[index];
    if (!image || !element) continue;
    if (element.kind === 'needle') {
      const [x, y] = element.position;
      const [px, py] = element.pivot;
      ctx.setTransform(k, 0, 0, canvas.height / info.height, 0, 0);
      ctx.translate(x + 0.5, y + 0.5);
      ctx.rotate(angle);
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(image, -(px + 0.5), -(py + 0.5));
    } else {
      // Whole device pixels for every bitmap pixel edge: crisp at any scale.
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.imageSmoothingEnabled = false;
      const x0 = Math.round(left * k);
      const y0 = Math.round(top * canvas.height / info.height);
      const x1 = Math.round((left + image.width) * k);
      const y1 = Math.round((top + image.height) * canvas.height / info.height);
      ctx.drawImage(image, x0, y0, x1 - x0, y1 - y0);
    }
  }
}

function showSlow(gauge, slow) {
  if (gauge.slowElement) gauge.slowElement.remove();
  gauge.slowElement = null;
  gauge.element.classList.toggle('slow', !!slow);
  if (!slow) return;
  const badge = document.createElement('div');
  badge.className = 'slow-badge';
  badge.textContent = 'slow';
  badge.title = slow.text;
  gauge.element.append(badge);
  gauge.slowElement = badge;
}

function showFinding(gauge, finding) {
  if (gauge.findingElement) gauge.findingElement.remove();
  gauge.findingElement = null;
  gauge.element.classList.toggle('faulted', !!finding);
  if (!finding) return;
  const box = document.createElement('div');
  box.className = 'finding';
  box.textContent = finding.text;
  gauge.element.append(box);
  gauge.findingElement = box;
}

// ---- Placements from the server ----------------------------------------------------------------

// The elements an update (or, `whole`, a hello) places anew, by gauge index.
function applyPlacements(changes, whole) {
  for (const [key, elements] of Object.entries(changes || {})) {
    const gauge = page.gauges[Number(key)];
    if (!gauge) continue;
    if (whole) gauge.placed = [];
    for (const element of elements) gauge.placed[element[0]] = element;
    gauge.dirty = true;
  }
}
