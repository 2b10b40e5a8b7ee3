// The panel's size on the page, and a gauge brought up for a finger. The panel takes the width
// there is: scaled down on a narrow screen, and on a wide one grown in quarter steps (at most
// kMostGrowth) to fill the width; the canvases keep one pixel per device pixel, so it stays crisp. On a
// touch screen a gauge whose smallest mouse area is under a finger's width (kFingerPx) is not
// pressed by a tap: the tap brings it up alone, as wide as the screen allows, where every area is a
// finger's width or more; "Whole panel" (or Escape) takes the page back.
'use strict';

const kFingerPx = 44;       // the least width and height of a control a finger uses, CSS pixels
const kMostGrowth = 4;      // a wide screen grows the panel at most this many times

const layout = {
  focus: null,              // the gauge brought up, or null
  back: null,               // the button that takes the page back to the whole panel
};
page.layout = layout;

function touchScreen() {
  return navigator.maxTouchPoints > 0 || matchMedia('(pointer: coarse)').matches;
}

// The panel's extent in its own pixels.
function panelExtent() {
  let width = 0;
  let height = 0;
  for (const info of page.panel.gauges) {
    width = Math.max(width, info.x + info.width * info.scale);
    height = Math.max(height, info.y + info.height * info.scale);
  }
  if (window.panelCfg && window.panelCfg.data) return window.panelCfg.extent(width, height);
  return [width, height];
}

function placeGauge(gauge, left, top, k) {
  const { info, element } = gauge;
  element.hidden = false;
  element.style.left = left + 'px';
  element.style.top = top + 'px';
  element.style.width = info.width * info.scale * k + 'px';
  element.style.height = info.height * info.scale * k + 'px';
  gauge.canvas.width = Math.max(1, Math.round(info.width * info.scale * k * devicePixelRatio));
  gauge.canvas.height = Math.max(1, Math.round(info.height * info.scale * k * devicePixelRatio));
  gauge.scale = info.scale * k;  // CSS pixels per background pixel
  gauge.dirty = true;
}

function layoutPanel() {
  if (!page.panel) return;
  const root = $('#panel');
  const room = $('#panel-area').clientWidth - 2;  // the panel's border
  backButton().hidden = !layout.focus;
  if (layout.focus) {
    // Alone: as wide as the room, and no taller than the window leaves below the button.
    const { info } = layout.focus;
    const tall = Math.max(120, innerHeight - backButton().getBoundingClientRect().bottom - 16);
    const k = Math.min(room / (info.width * info.scale), tall / (info.height * info.scale));
    for (const gauge of page.gauges) gauge.element.hidden = gauge !== layout.focus;
    placeGauge(layout.focus, 0, 0, k);
    root.style.width = info.width * info.scale * k + 'px';
    root.style.height = info.height * info.scale * k + 'px';
    queueFrame();
    return;
  }
  const [width, height] = panelExtent();
  const fit = room / width;
  page.fit = fit < 1 ? fit : Math.max(1, Math.min(kMostGrowth, Math.floor(fit * 4) / 4));
  const k = page.fit;
  for (const gauge of page.gauges) placeGauge(gauge, gauge.info.x * k, gauge.info.y * k, k);
  root.style.width = width * k + 'px';
  root.style.height = height * k + 'px';
  if (window.panelCfg && window.panelCfg.data) window.panelCfg.place(k);
  queueFrame();
}

// The smallest side of the gauge's mouse areas as they are drawn now, in CSS pixels.
function smallestArea(gauge) {
  let least = Infinity;
  for (const area of gauge.info.areas) least = Math.min(least, area.box[2] * gauge.scale, area.box[3] * gauge.scale);
  return least;
}

// A tap on a gauge too small for a finger brings it up instead of pressing it; whether it did.
function focusOnTap(gauge) {
  if (layout.focus || !touchScreen() || gauge.info.areas.length === 0) return false;
  if (smallestArea(gauge) >= kFingerPx) return false;
  focusGauge(gauge);
  return true;
}

function focusGauge(gauge) {
  layout.focus = gauge;
  document.body.classList.toggle('focused', !!gauge);
  layoutPanel();
  if (gauge) backButton().focus();
}

function backButton() {
  if (layout.back) return layout.back;
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'whole-panel';
  button.textContent = '← Whole panel';
  button.hidden = true;
  button.addEventListener('click', () => focusGauge(null));
  $('#panel-area').prepend(button);
  layout.back = button;
  return button;
}

document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && layout.focus) focusGauge(null);
});
