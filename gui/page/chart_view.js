'use strict';

// What part of its history the price chart shows, and the trader's gestures that move it.
//
// Time: the wheel over the plot zooms (CHART_ZOOM_FACTOR a notch) between CHART_MIN_SPAN_MS
// and the whole history kept. While live the plot's right edge is now and a zoom keeps it
// there; once the trader drags the plot back in time the view holds still, new data
// arriving beyond its right edge, zooms go around the pointer, and a "Live" button over
// the plot returns to the newest data. Dragging forward past now is live again.
// Price: Shift+wheel over the plot zooms around the pointer's price, the wheel or a drag
// up and down on the price axis around the middle of the range; from then on the range
// stays as set, live or not, until a double-click on the axis gives the fitted one back.
//
// Everything is on the chart's clock (chart_clock.js), so in a replay the view moves on the
// recorded one. The panel carries what is shown: data-span-ms, data-price-low,
// data-price-high and data-live ("true" or "false").

const CHART_MIN_SPAN_MS = 30 * 1000;
const CHART_ZOOM_FACTOR = 1.25;  // the span or range a wheel notch multiplies or divides
const CHART_WHEEL_NOTCH = 100;  // pixels of wheel delta in a notch
const CHART_AXIS_DRAG_ZOOM = 0.005;  // the range's growth, in e-folds, per CSS pixel dragged down
const CHART_DOUBLE_CLICK_MS = 500;

// A wheel event's notches, down positive: pixel, line and page deltas alike, at most a few.
function chartWheelNotches(event) {
  const perNotch = event.deltaMode === 1 ? 3 : event.deltaMode === 2 ? 1 : CHART_WHEEL_NOTCH;
  return Math.max(-5, Math.min(5, event.deltaY / perNotch));
}

// panel and canvas: the chart's; geometry and scale: chart_scale.js's; clock:
// chart_clock.js's; oldest () -> the chart time of the oldest entry of the history
// (Infinity: none); moved (): the view changed, the layers are to be painted afresh.
function createChartView({ panel, canvas, geometry, scale, clock, oldest, moved }) {
  let right = null;  // the plot's right edge's chart time while panned back; null: live
  let drag = null;  // { kind: 'time' | 'price', x, y } of a drag in progress (CSS pixels)
  let lastAxisPress = null;  // { at, x, y } of the last press on the price axis
  // What the panel's attributes say, to write them only when they change.
  let shownSpan = NaN;
  let shownLow = NaN;
  let shownHigh = NaN;
  let shownLive = null;

  const liveButton = document.createElement('button');
  liveButton.id = 'chart-live';
  liveButton.type = 'button';
  liveButton.textContent = 'Live';
  liveButton.title = 'Back to the newest data';
  liveButton.hidden = true;
  panel.appendChild(liveButton);

  const isLive = () => right === null;

  // The plot's right edge's chart time at chart time `now`.
  const rightAt = (now) => (right === null ? now : Math.min(right, now));

  // The longest span: the whole history kept, and at least the span the chart opens with.
  function longestSpan(now) {
    const first = oldest();
    return Math.max(CHART_SPAN_MS, Number.isFinite(first) ? now - first : 0);
  }

  function setRight(next, now) {
    // Not before the oldest data's time plus the span (where there is as much history),
    // and at now or later: live.
    const first = oldest();
    const earliest = Number.isFinite(first) ? Math.min(now, first + geometry.spanMs) : now;
    const clamped = Math.max(earliest, next);
    right = clamped >= now ? null : clamped;
    liveButton.hidden = right === null;
  }

  function goLive() {
    if (right === null) return;
    right = null;
    liveButton.hidden = true;
    moved();
  }

  // The pointer's place over the canvas in CSS pixels, and whether it is over the plot
  // or the price axis.
  function placeOf(event) {
    const box = canvas.getBoundingClientRect();
    const x = event.clientX - box.left;
    const y = event.clientY - box.top;
    const ratio = geometry.ratio || 1;
    const overPlot = x >= 0 && x * ratio < geometry.plotWidth && y >= 0 && y * ratio < geometry.plotHeight;
    const overAxis = x * ratio >= geometry.axisLeft() && y >= 0 && y * ratio < geometry.plotHeight;
    return { x, y, overPlot, overAxis };
  }

  function zoomTime(factor, x) {
    if (!geometry.hasRoom()) return;
    const now = clock.now();
    const span = Math.min(longestSpan(now), Math.max(CHART_MIN_SPAN_MS, geometry.spanMs * factor));
    if (span === geometry.spanMs) return;
    if (right === null) {
      geometry.setSpan(span);
    } else {
      // The time under the pointer stays under it.
      const fromRight = geometry.plotWidth - x * geometry.ratio;
      const atPointer = right - fromRight * geometry.msPerPixel;
      geometry.setSpan(span);
      setRight(atPointer + fromRight * geometry.msPerPixel, now);
    }
    moved();
  }

  // The range shown scaled by `factor` around `price`, within the smallest range the
  // labels allow and a range as wide as the price itself.
  function zoomPrice(factor, price) {
    const current = scale.get();
    if (!current) return;
    const { low, high } = current;
    const mid = (low + high) / 2;
    const range = Math.min(Math.max(Math.abs(mid), 1), Math.max(chartSmallestRange(geometry, mid), (high - low) * factor));
    const share = (price - low) / (high - low);
    const nextLow = price - share * range;
    scale.setManual(nextLow, nextLow + range);
    moved();
  }

  function priceAtRow(y) {
    const current = scale.get();
    return current.high - ((y * geometry.ratio) / geometry.plotHeight) * (current.high - current.low);
  }

  canvas.addEventListener('wheel', (event) => {
    const place = placeOf(event);
    if (!place.overPlot && !place.overAxis) return;
    event.preventDefault();
    const notches = chartWheelNotches(event.shiftKey && event.deltaY === 0 ? { deltaY: event.deltaX, deltaMode: event.deltaMode } : event);
    if (notches === 0) return;
    const factor = CHART_ZOOM_FACTOR ** notches;
    if (place.overAxis) {
      const current = scale.get();
      if (current) zoomPrice(factor, (current.low + current.high) / 2);
    } else if (event.shiftKey) {
      if (scale.get()) zoomPrice(factor, priceAtRow(place.y));
    } else {
      zoomTime(factor, place.x);
    }
  }, { passive: false });

  // The range fitted again, from a double-click on the price axis.
  function fitPrice() {
    if (!scale.manual()) return;
    scale.clearManual();
    moved();
  }

  canvas.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const place = placeOf(event);
    // A second press on the axis soon after the first, near it: a double-click (also
    // where the platform sends no dblclick, or sends it only after the first one's drag).
    const at = performance.now();
    if (place.overAxis && lastAxisPress && at - lastAxisPress.at < CHART_DOUBLE_CLICK_MS &&
        Math.abs(place.x - lastAxisPress.x) < 6 && Math.abs(place.y - lastAxisPress.y) < 6) {
      lastAxisPress = null;
      fitPrice();
      event.preventDefault();
      return;
    }
    lastAxisPress = place.overAxis ? { at, x: place.x, y: place.y } : null;
    if (place.overPlot) drag = { kind: 'time', x: event.clientX, y: event.clientY };
    else if (place.overAxis && scale.get()) drag = { kind: 'price', x: event.clientX, y: event.clientY };
    else return;
    event.preventDefault();
  });

  window.addEventListener('mousemove', (event) => {
    if (!drag) return;
    if ((event.buttons & 1) === 0) {
      drag = null;
      return;
    }
    const dx = event.clientX - drag.x;
    const dy = event.clientY - drag.y;
    drag.x = event.clientX;
    drag.y = event.clientY;
    if (drag.kind === 'time') {
      if (dx === 0) return;
      const now = clock.now();
      setRight(rightAt(now) - dx * geometry.ratio * geometry.msPerPixel, now);
      moved();
    } else if (dy !== 0) {
      const current = scale.get();
      if (current) zoomPrice(Math.exp(dy * CHART_AXIS_DRAG_ZOOM), (current.low + current.high) / 2);
    }
  });

  window.addEventListener('mouseup', () => {
    drag = null;
  });

  canvas.addEventListener('dblclick', (event) => {
    if (placeOf(event).overAxis) fitPrice();
  });

  liveButton.addEventListener('click', goLive);

  return Object.freeze({
    isLive,
    rightAt,
    goLive,

    // A new history (a connect, a replay's new position or clock): live again, and the
    // range fitted to the new market unless `keepPrice`.
    reset(keepPrice) {
      right = null;
      liveButton.hidden = true;
      if (!keepPrice) scale.clearManual();
    },

    // The panel's attributes say what the frame on screen shows: `low` and `high` its
    // prices (NaN: no scale yet).
    publish(low, high) {
      if (geometry.spanMs !== shownSpan) {
        shownSpan = geometry.spanMs;
        panel.dataset.spanMs = String(Math.round(shownSpan));
      }
      if (low !== shownLow && !(low !== low && shownLow !== shownLow)) {
        shownLow = low;
        panel.dataset.priceLow = low === low ? String(low) : '';
      }
      if (high !== shownHigh && !(high !== high && shownHigh !== shownHigh)) {
        shownHigh = high;
        panel.dataset.priceHigh = high === high ? String(high) : '';
      }
      const live = right === null;
      if (live !== shownLive) {
        shownLive = live;
        panel.dataset.live = live ? 'true' : 'false';
      }
    },
  });
}
