// What a pilot needs told on the page, at the moment it matters: why the engine does not catch
// (the mixture at cut-off), why the key did nothing (below 1000 rpm the key module keeps its
// position to itself and tells the simulator nothing), why a lever jumped on a press (the lever's
// module sets it from the pointer's height over its whole area), and which variables are
// FlightGear's while it is live (read-only here, with the reason). The hints explain the gauges'
// own behaviour; they change nothing of it.
'use strict';

// The host's tokens and events these gauges use, fixed by the modules themselves.
const STARTER_EVENT = 0x101EB;
const LEVER_EVENTS = [0x1011C, 0x10183, 0x1017F];
const MIXTURE = 130;
const ENGINE_SPEED = 136;
const KEY_THRESHOLD_RPM = 1000;
const LEVER_RANGE = 16383;
const CUT_OFF = 0.05;        // a mixture below this share burns nothing
const JUMP = 0.1;            // a press that moves a lever by more than this share is a jump
const KEY_GAUGE = 'Orvik Starter Switch';
const KEY_KNOBS = [0, 1];    // its mouse areas that turn the key (the third is the starter)
const HINT_MS = 10000;
const KEY_QUIET_MS = 600;    // a knob press with no event this long after it sent nothing

const HINTS = {
  cutoff: 'The starter cranks, but the mixture is at cut-off: the engine cannot catch. Push the mixture '
    + 'lever (right) up to rich and open the throttle (left) a little, then press the starter again.',
  key: 'Below 1000 rpm the key keeps its position to itself and tells the simulator nothing: turning it '
    + 'to AUF does not stop the engine there. Above 1000 rpm it turns the magnetos; the starter works '
    + 'with the key at BEIDE.',
  lever: 'A press on a lever sets it from the pointer\'s height over the whole lever, so it jumps there '
    + '(the knob moves about 0.73 px for each pixel of the pointer). Drag the lever to move it smoothly.',
};

const pilot = { shown: null, shownAt: 0, hint: null, timer: null, causes: new Set(), pressed: new Map() };
page.pilot = pilot;

function hintLine() {
  if (pilot.hint) return pilot.hint;
  const line = document.createElement('p');
  line.id = 'hint';
  line.setAttribute('role', 'status');
  line.hidden = true;
  const text = document.createElement('span');
  const close = document.createElement('button');
  close.type = 'button';
  close.textContent = 'OK';
  close.addEventListener('click', () => { line.hidden = true; });
  line.append(text, close);
  $('#panel-area').prepend(line);
  pilot.hint = line;
  return line;
}

function showHint(kind) {
  const line = hintLine();
  line.dataset.hint = kind;
  line.firstChild.textContent = HINTS[kind];
  line.hidden = false;
  pilot.shown = kind;
  pilot.shownAt = performance.now();
  clearTimeout(pilot.timer);
  pilot.timer = setTimeout(() => { line.hidden = true; }, HINT_MS);
}

function leverVariable(id) {
  const event = (page.panel.events || []).find((e) => e.id === id);
  return event && event.sets;
}

// An update's new log entries, seen before its values replace the ones they change.
function noticeHints(message) {
  if (!page.panel) return;
  for (const entry of message.l || []) {
    if (entry.kind === 'pointer' && entry.action === 'down') {
      pilot.pressed.set(entry.seq, entry);
      if (pilot.pressed.size > 64) pilot.pressed.delete(pilot.pressed.keys().next().value);
      watchKey(entry);
    }
    if (entry.kind !== 'event') continue;
    pilot.causes.add(entry.cause);
    if (entry.id === STARTER_EVENT && (page.variables[MIXTURE] ?? LEVER_RANGE) < CUT_OFF * LEVER_RANGE) {
      showHint('cutoff');
    }
    const press = pilot.pressed.get(entry.cause);
    const token = LEVER_EVENTS.includes(entry.id) && leverVariable(entry.id);
    if (press && token !== undefined && token !== false && page.variables[token] !== undefined &&
        Math.abs(entry.parameter - page.variables[token]) > JUMP * LEVER_RANGE) {
      showHint('lever');
    }
  }
  if (pilot.causes.size > 256) pilot.causes.clear();
}

// A press on the key's knobs below the threshold sends nothing: said once it is clear nothing came.
function watchKey(entry) {
  const gauge = page.gauges.find((g) => g.info.file === entry.gauge);
  if (!gauge || gauge.info.name !== KEY_GAUGE) return;
  const area = gauge.info.areas.findIndex((a) => entry.x >= a.box[0] && entry.x < a.box[0] + a.box[2] &&
                                                 entry.y >= a.box[1] && entry.y < a.box[1] + a.box[3]);
  if (!KEY_KNOBS.includes(area) || (page.variables[ENGINE_SPEED] ?? 0) > KEY_THRESHOLD_RPM) return;
  // Only when something is there to be told: FlightGear or the engine model runs the engine.
  if (!page.world && !$('#engine-on').checked) return;
  const pressed = performance.now();
  setTimeout(() => {
    // Said unless an event came of it, or a later hint (the starter's) says more.
    if (!pilot.causes.has(entry.seq) && !(pilot.shownAt > pressed)) showHint('key');
  }, KEY_QUIET_MS);
}

// The variables FlightGear drives are its own while it is live: read-only here, with the reason.
function showOwned(world) {
  const owns = new Set(world && world.owns ? world.owns : []);
  for (const [token, row] of variableRows) {
    const owned = owns.has(token);
    row.range.disabled = owned;
    row.number.disabled = owned;
    row.range.closest('.variable').classList.toggle('owned', owned);
    row.number.title = owned ? 'FlightGear\'s while it is live: change it in FlightGear' : '';
    if (owned) row.error.textContent = 'FlightGear\'s while it is live';
    else if (row.error.textContent === 'FlightGear\'s while it is live') row.error.textContent = '';
  }
}
