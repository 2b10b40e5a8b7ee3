// An aircraft's panel.cfg on the live panel's page: its windows drawn under the gauges with their
// titles, a placeholder with the reason for each gauge line that does not run, and the layout edit
// mode: gauges moved and resized with the pointer, touch or the arrow keys (one unit a press; with
// Shift the arrows resize), the resulting gaugeNN= line shown, and the changed lines saved.
// gauges.js calls build() when it builds the panel, layout.js place() whenever it lays it out.
'use strict';

const panelCfg = {
  data: null,        // GET /api/cfg
  windows: new Map(), // number -> {info, element}
  gauges: [],        // {info, x, y, w, h, saved, element, handle}
  editing: false,
  selected: null,
  k: 1,              // CSS pixels per panel pixel, as layout.js lays the panel out
  message: '',
};
window.panelCfg = panelCfg;

function cfgEl(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

// The gauge's box in window units: the size it is drawn at, as the line gives it.
function cfgBox(g) {
  const [nw, nh] = g.info.natural[0] > 0 ? g.info.natural : [g.info.box[2], g.info.box[3]];
  const w = g.w !== null ? g.w : nw;
  const h = g.h !== null ? g.h : (g.w !== null ? Math.max(1, Math.round(g.w * nh / nw)) : nh);
  return [g.x, g.y, w, h];
}

function cfgLine(g) {
  let text = g.info.head + ', ' + g.x + ', ' + g.y;
  if (g.w !== null) text += ', ' + g.w;
  if (g.w !== null && g.h !== null) text += ', ' + g.h;
  return text;
}

function cfgChanged(g) { return g.x !== g.saved.x || g.y !== g.saved.y || g.w !== g.saved.w || g.h !== g.saved.h; }

panelCfg.build = async function build(root) {
  let answer;
  try { answer = await fetch('/api/cfg', { cache: 'no-store' }); } catch { return; }
  this.data = answer.ok ? await answer.json() : null;
  if (!this.data) return;
  this.windows.clear();
  for (const info of this.data.windows) {
    const element = cfgEl('div', 'cfg-window');
    const image = cfgEl('img');
    image.alt = info.title;
    image.src = '/api/cfg/windows/' + info.number + '.png';
    element.append(image);
    const title = cfgEl('div', 'cfg-title', info.title + (info.problem ? ' — ' + info.problem : ''));
    root.append(element, title);
    this.windows.set(info.number, { info, element, title });
  }
  const previous = new Map(this.gauges.map((g) => [g.info.line, g]));
  this.gauges = this.data.gauges.map((info) => {
    const g = { info, x: info.x, y: info.y, w: info.w, h: info.h, element: null, handle: null };
    g.saved = { x: g.x, y: g.y, w: g.w, h: g.h };
    const before = previous.get(info.line);
    if (before && cfgChanged(before)) Object.assign(g, { x: before.x, y: before.y, w: before.w, h: before.h });
    if (info.placeholder) {
      g.element = cfgEl('div', 'cfg-placeholder');
      g.element.append(cfgEl('strong', '', info.key), cfgEl('span', '', ' ' + info.placeholder));
      g.element.title = info.text + '\n' + info.placeholder;
      root.append(g.element);
    }
    g.handle = cfgEl('div', 'cfg-handle');
    g.handle.dataset.line = info.line;
    g.handle.tabIndex = -1;
    g.handle.append(cfgEl('div', 'cfg-resize'));
    root.append(g.handle);
    this.hook(g);
    return g;
  });
  this.toolbar();
};

panelCfg.toolbar = function toolbar() {
  let bar = document.getElementById('cfg-bar');
  if (!bar) {
    bar = cfgEl('div');
    bar.id = 'cfg-bar';
    const edit = cfgEl('button', '', 'Edit layout');
    edit.id = 'cfg-edit';
    edit.type = 'button';
    edit.onclick = () => this.setEditing(!this.editing);
    const save = cfgEl('button', '', 'Save');
    save.id = 'cfg-save';
    save.type = 'button';
    save.onclick = () => this.save();
    const line = cfgEl('code');
    line.id = 'cfg-line';
    const message = cfgEl('span');
    message.id = 'cfg-message';
    message.setAttribute('role', 'status');
    bar.append(cfgEl('strong', '', this.data.file), edit, save, line, message);
    document.getElementById('panel-area').prepend(bar);
  }
  this.show();
};

panelCfg.setEditing = function setEditing(on) {
  this.editing = on;
  document.getElementById('panel').classList.toggle('cfg-editing', on);
  if (!on) this.selected = null;
  this.show();
};

panelCfg.show = function show(message) {
  if (message !== undefined) this.message = message;
  const changed = this.gauges.filter(cfgChanged).length;
  document.getElementById('cfg-edit').textContent = this.editing ? 'Stop editing' : 'Edit layout';
  document.getElementById('cfg-save').disabled = changed === 0;
  document.getElementById('cfg-line').textContent = this.selected ? cfgLine(this.selected) : '';
  document.getElementById('cfg-message').textContent =
    this.message || (changed ? changed + ' line' + (changed === 1 ? '' : 's') + ' changed, not saved' : '');
  for (const g of this.gauges) g.handle.classList.toggle('selected', g === this.selected);
};

// The panel's extent with the windows, in panel pixels.
panelCfg.extent = function extent(width, height) {
  for (const { info } of this.windows.values()) {
    width = Math.max(width, info.x + info.width);
    height = Math.max(height, info.y + info.height);
  }
  return [width, height];
};

// Where everything stands at `k` CSS pixels a panel pixel; a running gauge is moved and scaled by
// its line, through the placement gauges.js draws it with.
panelCfg.place = function place(k) {
  this.k = k;
  const px = (v) => v * k + 'px';
  for (const { info, element, title } of this.windows.values()) {
    Object.assign(element.style, { left: px(info.x), top: px(info.y), width: px(info.width), height: px(info.height) });
    Object.assign(title.style, { left: px(info.x), top: px(info.y - 22) });
  }
  for (const g of this.gauges) {
    const win = this.windows.get(g.info.window).info;
    const [x, y, w, h] = cfgBox(g);
    const box = { left: px(win.x + x * win.scale), top: px(win.y + y * win.scale), width: px(w * win.scale), height: px(h * win.scale) };
    Object.assign(g.handle.style, box);
    if (g.element) Object.assign(g.element.style, box);
    const live = g.info.file && page.gauges.find((p) => p.info.file === g.info.file);
    if (live) {
      // layoutPanel has just placed the gauge at its own proportions: it takes its line's box, its
      // width and its height each, and is drawn stretched to it as the simulator draws it.
      Object.assign(live.info, { x: win.x + x * win.scale, y: win.y + y * win.scale, scale: w * win.scale / live.info.width });
      Object.assign(live.element.style, box);
      live.canvas.width = Math.max(1, Math.round(w * win.scale * k * devicePixelRatio));
      live.canvas.height = Math.max(1, Math.round(h * win.scale * k * devicePixelRatio));
      live.scale = Math.min(w / live.info.width, h / live.info.height) * win.scale * k;
      live.dirty = true;
    }
  }
};

panelCfg.change = function change(g, dx, dy, dw, dh) {
  if (dw || dh) {
    const [, , w, h] = cfgBox(g);
    if (dw || g.w === null) g.w = Math.max(1, w + dw);
    if (dh) g.h = Math.max(1, h + dh);
  }
  g.x += dx;
  g.y += dy;
  this.show('');
  layoutPanel();
};

panelCfg.hook = function hook(g) {
  let drag = null;
  g.handle.addEventListener('pointerdown', (event) => {
    if (!this.editing) return;
    event.preventDefault();
    this.selected = g;
    g.handle.focus({ preventScroll: true });
    g.handle.setPointerCapture(event.pointerId);
    const resize = event.target.classList.contains('cfg-resize');
    const [, , w, h] = cfgBox(g);
    drag = { id: event.pointerId, x0: event.clientX, y0: event.clientY, gx: g.x, gy: g.y, w, h, resize };
    this.show();
  });
  g.handle.addEventListener('pointermove', (event) => {
    if (!drag || event.pointerId !== drag.id) return;
    const unit = this.k * this.windows.get(g.info.window).info.scale;
    const dx = Math.round((event.clientX - drag.x0) / unit);
    const dy = Math.round((event.clientY - drag.y0) / unit);
    if (drag.resize) {
      const [, , w, h] = cfgBox(g);
      this.change(g, 0, 0, drag.w + dx - w, g.h !== null || dy !== 0 ? drag.h + dy - h : 0);
    } else {
      this.change(g, drag.gx + dx - g.x, drag.gy + dy - g.y, 0, 0);
    }
  });
  const end = (event) => { if (drag && event.pointerId === drag.id) drag = null; };
  g.handle.addEventListener('pointerup', end);
  g.handle.addEventListener('pointercancel', end);
};

document.addEventListener('keydown', (event) => {
  const g = panelCfg.selected;
  if (!panelCfg.editing || !g) return;
  const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
  if (!steps) return;
  event.preventDefault();
  if (event.shiftKey) panelCfg.change(g, 0, 0, steps[0], steps[1]);
  else panelCfg.change(g, steps[0], steps[1], 0, 0);
});

panelCfg.save = async function save() {
  const changed = this.gauges.filter(cfgChanged);
  if (!changed.length) return;
  const body = { read: this.data.read, gauges: changed.map((g) => ({ line: g.info.line, x: g.x, y: g.y, w: g.w, h: g.h })) };
  let answer;
  try {
    answer = await fetch('/api/cfg/save', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  } catch (error) {
    this.show('Not saved: the bench cannot be reached; the layout stays here');
    return;
  }
  const result = await answer.json();
  if (!answer.ok) {
    this.show('Not saved: ' + result.error);
    return;
  }
  this.data.read = result.read;
  for (const g of changed) g.saved = { x: g.x, y: g.y, w: g.w, h: g.h };
  this.show('Saved ' + result.lines.length + ' line' + (result.lines.length === 1 ? '' : 's') +
            (result.backup ? '; the old file is kept as ' + result.backup : ''));
};
