// The live panel's page. The bench decides the picture: the page loads each gauge's bitmaps once and
// draws the elements where the server's placements put them (bitmap, corner, angle), composed the
// way `gaugebench render` composes them. Pointer and touch input goes to the server, which
// hit-tests the module's mouse areas and calls its handlers.
//
// This file holds the page's state, the push channel and what its messages change. The gauges are
// built and drawn by gauges.js, take the pointer in pointer.js, and the variables, the engine and
// the log beside them are side_panel.js's; the panel's size and the gauge brought up for a finger
// are layout.js's; the hints and the fields FlightGear owns are pilot.js's. A touch that starts on
// a gauge pans and pinches the page, unless it starts on an area that drags (a lever), which takes
// it.
'use strict';

const PUSH_PATH = '/api/live';
const RECONNECT_MS = 1000;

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

// ---- State from the server ---------------------------------------------------------------------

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

document.addEventListener('DOMContentLoaded', () => {
  window.addEventListener('resize', layoutPanel);
  $('#engine-on').addEventListener('change', (event) => {
    send({ t: 'engine', id: page.nextId++, on: event.target.checked });
  });
  connect();
});
