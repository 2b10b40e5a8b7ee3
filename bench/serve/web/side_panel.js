// Beside the panel: the host variables (a slider and a number each, a refused value shown and taken
// back), the engine model's switch and state, where FlightGear stands, and the event log.
'use strict';

const LOG_ROWS = 200;        // the log's rows kept on the page, the newest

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
