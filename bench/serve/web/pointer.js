// Pointer and touch on the gauges: a press, the moves of a drag (at most one a displayed frame) and
// the release go to the server, which hit-tests the module's mouse areas and calls its handlers.
'use strict';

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
