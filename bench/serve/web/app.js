// The live panel's page. The bench decides the picture: the page loads each gauge's bitmaps once and
// draws the elements where the server's placements put them (bitmap, corner, angle), composed the
// way `gaugebench render` composes them. Pointer and touch input goes to the server, which
// hit-tests the module's mouse areas and calls its handlers. The panel's size and the gauge brought
// up for a finger are layout.js's; the hints and the fields FlightGear owns are pilot.js's. A touch
// that starts on a gauge pans and pinches the page, unless it starts on an area that drags (a
// lever), which takes it.
'use strict';

const PUSH_PATH = '/api/live';
const RECONNECT_MS = 1000;
const LOG_ROWS = 200;

const page = {
  panel: null,        // GET /api/panel
  gauges: [],         // per gauge: {info, element, canvas, ctx, images, placed, dirty, finding}
  variables: {},      // token -> value
  socket: null,
  connected: false,
  revision: 0,
  nextId: 1,
  pending: new Map(), // input id -> time of the pointer down that sent it
  world: null,        // FlightGear's state when it flies the panel
  frameQueued: false,
  fit: 1,             // CSS pixels of the page per panel pixel: below 1 on a narrow screen
  // What tests and the benchmark read.
  // shown: token -> {value, at} of the first frame drawn after the variable's latest value came
  // (at on the epoch clock, milliseconds).
  stats: { updates: 0, updateBytes: [], latencies: [], drawn: 0, shown: {} },
  unshown: new Map(), // token -> value come but not yet in a drawn frame
};
window.gaugebench = page;

function $(selector) { return document.querySelector(selector); }

function setStatus(text, offline) {
  $('#status').textContent = text;
  document.body.classList.toggle('offline', offline);
}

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

// ---- State from the server ---------------------------------------------------------------------

function applyPlacements(changes, whole) {
  for (const [key, elements] of Object.entries(changes || {})) {
    const gauge = page.gauges[Number(key)];
    if (!gauge) continue;
    if (whole) gauge.placed = [];
    for (const element of elements) gauge.placed[element[0]] = element;
    gauge.dirty = true;
  }
}

function applyMessage(message, bytes) {
  if (message.t === 'hello' || message.t === 'u') {
    if (message.t === 'u') {
      noticeHints(message);  // pilot.js: before the message's values replace the ones it changes
      page.stats.updates++;
      page.stats.updateBytes.push(bytes);
    }
    page.revision = message.r;
    applyPlacements(message.g, message.t === 'hello');
    for (const [key, finding] of Object.entries(message.f || {})) {
      if (page.gauges[Number(key)]) showFinding(page.gauges[Number(key)], finding);
    }
    for (const [key, slow] of Object.entries(message.s || {})) {
      if (page.gauges[Number(key)]) showSlow(page.gauges[Number(key)], slow);
    }
    if (message.v) {
      Object.assign(page.variables, message.v);
      for (const [token, value] of Object.entries(message.v)) page.unshown.set(token, value);
      showVariables(message.v);
    }
    if (message.w !== undefined) showWorld(message.w);
    if (message.e) showEngine(message.e);
    if (message.t === 'hello') $('#log tbody').replaceChildren();
    for (const entry of message.l || []) addLogEntry(entry);
    drawDirty();
  } else if (message.t === 'ack' || message.t === 'error') {
    const input = page.pending.get(message.id);
    if (input) {
      // The update that shows this input's effect (revision r) follows this answer.
      input.acknowledged = true;
      input.revision = message.r;
      if (message.t === 'error' || !message.changed) page.pending.delete(message.id);
    }
    if (message.t === 'error' && message.variable !== undefined) {
      showVariableError(message.variable, message.error);
      restoreVariable(message.variable);
    }
    if (message.t === 'error') console.warn('gaugebench:', message.error);
  }
}

// ---- The push channel --------------------------------------------------------------------------

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const socket = new WebSocket(scheme + location.host + PUSH_PATH);
  page.socket = socket;
  let first = true;
  let opened = false;
  socket.onopen = () => { opened = true; };
  socket.onmessage = async (event) => {
    const message = JSON.parse(event.data);
    if (first) {
      first = false;
      // A server back after a restart may serve another panel: always ask anew.
      try {
        const panel = await (await fetch('/api/panel', { cache: 'no-store' })).json();
        if (JSON.stringify(panel.gauges) !== JSON.stringify(page.panel && page.panel.gauges) ||
            JSON.stringify(panel.variables) !== JSON.stringify(page.panel && page.panel.variables)) {
          page.panel = panel;
          await buildPanel(panel);
        }
      } catch (error) {
        socket.close();
        return;
      }
      page.connected = true;
      setStatus('Connected to the bench at ' + location.host, false);
    }
    applyMessage(message, event.data.length);
  };
  socket.onclose = async () => {
    if (page.socket !== socket) return;
    page.connected = false;
    page.socket = null;
    page.pending.clear();
    setStatus('The bench is not reachable: reconnecting…', true);
    if (!opened) {
      // The browser does not say why an upgrade failed: the server says whether it is full.
      try {
        const response = await fetch(PUSH_PATH, { cache: 'no-store' });
        if (response.status === 503) {
          const answer = await response.json();
          setStatus('The bench is full (' + answer.error + '): trying again…', true);
        }
      } catch {
        // not reachable indeed
      }
    }
    setTimeout(connect, RECONNECT_MS);
  };
  socket.onerror = () => socket.close();
}

function send(message) {
  if (!page.socket || page.socket.readyState !== WebSocket.OPEN) return false;
  page.socket.send(JSON.stringify(message));
  return true;
}

// ---- Pointer and touch -------------------------------------------------------------------------

function backgroundPoint(gauge, event) {
  const rect = gauge.canvas.getBoundingClientRect();
  return [(event.clientX - rect.left) * gauge.info.width / rect.width,
          (event.clientY - rect.top) * gauge.info.height / rect.height];
}

function areaAt(gauge, x, y) {
  const px = Math.floor(x);
  const py = Math.floor(y);
  return gauge.info.areas.find((a) => px >= a.box[0] && px < a.box[0] + a.box[2] &&
                                      py >= a.box[1] && py < a.box[1] + a.box[3]);
}

function sendPointer(gauge, action, x, y, time) {
  const id = page.nextId++;
  if (send({ t: 'pointer', id, gauge: gauge.info.file, x, y, action }) && action !== 'up') {
    page.pending.set(id, { time, acknowledged: false, revision: Infinity });
  }
}

function sendMove(gauge, [x, y, time]) {
  sendPointer(gauge, 'move', x, y, time);
  gauge.moveSent = true;
  requestAnimationFrame(() => {
    gauge.moveSent = false;
    const queued = gauge.moveQueued;
    gauge.moveQueued = null;
    if (queued && gauge.drag) sendMove(gauge, queued);
  });
}

function hookPointer(gauge) {
  const target = gauge.element;  // the canvas and the grips over its draggable areas
  target.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !page.connected) return;
    event.preventDefault();
    if (focusOnTap(gauge)) return;  // layout.js: a gauge too small for a finger comes up first
    const [x, y] = backgroundPoint(gauge, event);
    const area = areaAt(gauge, x, y);
    gauge.drag = !!(area && area.draggable);
    gauge.pointerId = event.pointerId;
    if (gauge.drag) target.setPointerCapture(event.pointerId);
    // From the moment the browser took the press (the event's time stamp, on performance.now's clock).
    sendPointer(gauge, 'down', x, y, event.timeStamp);
  });
  target.addEventListener('pointermove', (event) => {
    const [x, y] = backgroundPoint(gauge, event);
    if (!gauge.drag || event.pointerId !== gauge.pointerId) {
      const area = areaAt(gauge, x, y);
      target.style.cursor = area ? (area.draggable ? 'ns-resize' : 'pointer') : '';
      return;
    }
    // At most one move a displayed frame: the first of a frame goes at once, later ones wait for
    // the next frame, where the latest point wins.
    if (gauge.moveSent) {
      gauge.moveQueued = [x, y, event.timeStamp];
    } else {
      sendMove(gauge, [x, y, event.timeStamp]);
    }
  });
  const release = (event) => {
    if (event.pointerId !== gauge.pointerId) return;
    const [x, y] = backgroundPoint(gauge, event);
    gauge.drag = false;
    gauge.pointerId = null;
    gauge.moveQueued = null;
    sendPointer(gauge, 'up', x, y, performance.now());
  };
  target.addEventListener('pointerup', release);
  target.addEventListener('pointercancel', release);
}

// ---- Variables, engine and log -----------------------------------------------------------------

const variableRows = new Map();  // token -> {range, number, error, info}

function buildVariables(variables) {
  const root = $('#variables');
  root.replaceChildren();
  variableRows.clear();
  for (const info of variables) {
    const row = document.createElement('div');
    row.className = 'variable';
    row.dataset.token = info.token;
    const id = 'variable-' + info.token;
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = info.token + ' ' + info.name + ' ';
    const unit = document.createElement('span');
    unit.className = 'unit';
    unit.textContent = info.unit;
    label.append(unit);
    const range = document.createElement('input');
    range.type = 'range';
    range.min = info.min;
    range.max = info.max;
    range.step = info.type === 'i32' ? 1 : 'any';
    range.setAttribute('aria-label', info.name);
    const number = document.createElement('input');
    number.type = 'number';
    number.id = id;
    number.min = info.min;
    number.max = info.max;
    number.step = info.type === 'i32' ? 1 : 'any';
    const error = document.createElement('div');
    error.className = 'error';
    row.append(label, range, number, error);
    root.append(row);
    const entry = { range, number, error, info, queued: null };
    variableRows.set(info.token, entry);
    range.addEventListener('input', () => {
      number.value = range.value;
      // One message a frame while the slider moves.
      const queued = entry.queued;
      entry.queued = Number(range.value);
      if (queued !== null) return;
      requestAnimationFrame(() => {
        sendVariable(info.token, entry.queued);
        entry.queued = null;
      });
    });
    number.addEventListener('change', () => {
      const value = Number(number.value);
      if (number.value === '' || !Number.isFinite(value)) {
        showVariableError(info.token, 'a number, please');
        return;
      }
      sendVariable(info.token, value);
    });
  }
  showVariables(page.variables);
  showOwned(page.world);
}

function sendVariable(token, value) {
  const row = variableRows.get(token);
  if (row) row.error.textContent = '';
  send({ t: 'var', id: page.nextId++, token, value });
}

// A refused value goes back to the variable's own.
function restoreVariable(token) {
  const row = variableRows.get(Number(token));
  const value = page.variables[Number(token)];
  if (!row || value === undefined) return;
  row.range.value = value;
  row.number.value = formatValue(value);
}

function showVariableError(token, text) {
  const row = variableRows.get(Number(token));
  if (row) row.error.textContent = text;
}

function formatValue(value) {
  return Number.isInteger(value) ? String(value) : String(Math.round(value * 1000) / 1000);
}

function showVariables(values) {
  for (const [key, value] of Object.entries(values)) {
    const row = variableRows.get(Number(key));
    if (!row) continue;
    if (document.activeElement !== row.range && row.queued === null) row.range.value = value;
    if (document.activeElement !== row.number) row.number.value = formatValue(value);
  }
}

function showEngine(engine) {
  const box = $('#engine-on');
  box.checked = engine.on;
  box.disabled = !!page.world;
  $('#engine-state').textContent = page.world ? 'off: FlightGear is the engine'
      : !engine.on ? 'off: every variable is set by hand'
      : engine.running ? 'engine running' : engine.cranking ? 'starter cranking' : 'engine stopped';
}

// Where the panel's world comes from when FlightGear flies it: its state, and the age of the last
// value while it is away.
function showWorld(world) {
  page.world = world;
  const line = $('#world');
  line.hidden = !world;
  line.className = world ? world.state + ' ' + (world.level || '') : '';
  line.textContent = world ? world.text : '';
  line.title = world && world.error ? world.error : '';
  if (world) $('#engine-on').disabled = true;
  showOwned(world);  // pilot.js
}

function hex(n) { return '0x' + n.toString(16).toUpperCase(); }

function addLogEntry(entry) {
  if (entry.kind !== 'event' && entry.kind !== 'finding' && entry.kind !== 'flightgear') return;
  const body = $('#log tbody');
  const row = document.createElement('tr');
  row.dataset.seq = entry.seq;
  const cells = entry.kind === 'event'
    ? [entry.time.toFixed(3), hex(entry.id), entry.name || '', String(entry.parameter)]
    : entry.kind === 'flightgear' ? [entry.time.toFixed(3), 'FlightGear', '', entry.message]
    : [entry.time.toFixed(3), entry.id, entry.gauge, entry.message];
  if (entry.kind === 'finding') row.className = 'finding';
  if (entry.kind === 'flightgear') row.className = entry.problem ? 'world problem' : 'world';
  for (const text of cells) {
    const cell = document.createElement('td');
    cell.textContent = text;
    row.append(cell);
  }
  body.prepend(row);
  while (body.children.length > LOG_ROWS) body.lastChild.remove();
}

document.addEventListener('DOMContentLoaded', () => {
  window.addEventListener('resize', layoutPanel);
  $('#engine-on').addEventListener('change', (event) => {
    send({ t: 'engine', id: page.nextId++, on: event.target.checked });
  });
  connect();
});
