'use strict';

// What a frame of the price chart draws over its layers: the LULD band, the price and time
// axes, and the crosshair under the pointer with its readout (time, price, size resting
// there). The time labels read the clock chart_clock.js says they read.

// canvas and context: the chart's; geometry, scale, clock: chart_scale.js's and
// chart_clock.js's; layers: chart_layers.js's (rightTime); snapshots: the history's ring;
// colours: the page's; formatPrice: the page's price text; pointerMoved (): the pointer
// moved over the canvas or left it.
function createChartAxes({ canvas, context, geometry, scale, clock, layers, snapshots, colours, formatPrice,
                           pointerMoved }) {
  let pointer = null;  // { x, y } in CSS pixels over the canvas
  let readout = null;  // { x, y, text } of the crosshair on screen, for tests
  let timeLabels = [];  // [{ x, text }] of the time axis on screen, for tests

  // The band ({ up, down }) over plot columns [left, plotWidth): the same pixels there as
  // when drawn across the whole plot (the dashes keep their phase).
  function drawBand(band, left) {
    const current = scale.get();
    if (!band || !current) return;
    const { plotWidth, plotHeight, ratio } = geometry;
    const width = plotWidth - left;
    context.save();
    context.fillStyle = cssColour(colours.ask, 0.22);
    context.strokeStyle = cssColour(colours.ask, 0.9);
    context.lineWidth = Math.max(1, Math.round(ratio));
    context.setLineDash([6 * ratio, 4 * ratio]);
    context.lineDashOffset = left;
    const limit = (price, above) => {
      if (!Number.isFinite(price)) return;
      const y = scale.yOf(price);
      if (above && y > 0) context.fillRect(left, 0, width, Math.min(y, plotHeight));
      if (!above && y < plotHeight) context.fillRect(left, Math.max(0, y), width, plotHeight - Math.max(0, y));
      if (y >= 0 && y <= plotHeight) {
        context.beginPath();
        context.moveTo(left, Math.round(y) + 0.5);
        context.lineTo(plotWidth, Math.round(y) + 0.5);
        context.stroke();
      }
    };
    limit(band.up, true);
    limit(band.down, false);
    context.restore();
  }

  function drawAxes() {
    const { width: canvasWidth, plotWidth, plotHeight, stripRows, columnWidth, msPerPixel, ratio: dpr } = geometry;
    const axisTop = plotHeight + stripRows;
    const axisLeft = geometry.axisLeft();
    context.save();
    context.fillStyle = cssColour(colours.border);
    context.fillRect(axisLeft, 0, Math.max(1, Math.round(dpr)), axisTop);
    if (columnWidth > 0) context.fillRect(plotWidth, 0, Math.max(1, Math.round(dpr)), plotHeight);
    context.fillRect(0, plotHeight, canvasWidth, Math.max(1, Math.round(dpr)));
    if (stripRows > 0) context.fillRect(0, axisTop, canvasWidth, Math.max(1, Math.round(dpr)));
    context.font = `${Math.round(11 * dpr)}px Consolas, 'Courier New', monospace`;
    context.fillStyle = cssColour(colours.muted);

    const current = scale.get();
    if (current) {
      context.textAlign = 'left';
      context.textBaseline = 'middle';
      const first = Math.ceil(current.low / current.step - 1e-6);
      const last = Math.floor(current.high / current.step + 1e-6);
      for (let k = first; k <= last; k++) {
        const price = k * current.step;
        const y = scale.yOf(price);
        if (y < 6 * dpr || y > plotHeight - 6 * dpr) continue;
        context.fillRect(axisLeft, Math.round(y), 4 * dpr, Math.max(1, Math.round(dpr)));
        context.fillText(formatPrice(price), axisLeft + 6 * dpr, y);
      }
    }

    // One label a minute, on the minute of the clock the axis reads (the computer's
    // minutes are those of epoch time: time zones are whole minutes). Each starts just
    // right of its tick: centred under it, the tick ran on into the label's colon.
    context.textAlign = 'left';
    context.textBaseline = 'top';
    const right = layers.rightTime();
    const shift = clock.labelShift();
    const labelRight = right + shift;
    timeLabels = [];
    for (let minute = Math.floor(labelRight / 60000); minute * 60000 > labelRight - geometry.spanMs; minute--) {
      const time = minute * 60000 - shift;
      const x = plotWidth - (right - time) / msPerPixel;
      const text = clock.text(time, false);
      const left = Math.round(x) + 3 * dpr;
      const textRight = left + context.measureText(text).width;
      // The row under the plot runs on under the profile's column, up to the price axis.
      if (x < 2 * dpr || x > plotWidth || textRight > axisLeft - 2 * dpr) continue;
      context.fillRect(Math.round(x), axisTop, Math.max(1, Math.round(dpr)), 3 * dpr);
      context.fillText(text, left, axisTop + 2 * dpr);
      timeLabels.push({ x: Math.round(x), text, left, right: textRight });
    }
    context.restore();
  }

  // The size resting at the heatmap cell under (x, y) at `time`, with its price; or null.
  function levelAt(time, y) {
    const index = snapshots.indexAt(time);
    if (index < 0) return null;
    const slot = snapshots.slot(index);
    const base = snapshots.levelBase(slot);
    const tick = snapshots.ticks[slot];
    const sides = [[base, snapshots.bidCounts[slot]], [base + CHART_LEVELS_PER_SIDE, snapshots.askCounts[slot]]];
    let found = null;
    for (const [start, count] of sides) {
      for (let j = 0; j < count; j++) {
        const [top, bottom] = scale.cellRows(snapshots.prices[start + j], tick);
        if (y >= top && y < bottom) found = { price: snapshots.prices[start + j], size: snapshots.sizes[start + j] };
      }
    }
    return found;
  }

  function drawCrosshair() {
    readout = null;
    const current = scale.get();
    if (!pointer || !current) return;
    const { plotWidth, plotHeight, columnWidth, msPerPixel, ratio: dpr } = geometry;
    const x = Math.floor(pointer.x * dpr);
    const y = Math.floor(pointer.y * dpr);
    if (x < 0 || x >= plotWidth || y < 0 || y >= plotHeight) return;
    const time = layers.rightTime() - (plotWidth - 1 - x) * msPerPixel;
    const level = levelAt(time, y);
    const price = level ? level.price : current.high - ((y + 0.5) / plotHeight) * (current.high - current.low);
    const text = clock.text(time, true) + '  ' + formatPrice(price) + '  ' + (level ? String(level.size) : '--');
    readout = { x, y, text };

    context.save();
    context.strokeStyle = cssColour(colours.muted, 0.8);
    context.lineWidth = Math.max(1, Math.round(dpr));
    context.setLineDash([3 * dpr, 3 * dpr]);
    context.beginPath();
    context.moveTo(x + 0.5, 0);
    context.lineTo(x + 0.5, plotHeight);
    // Across the column too: the profile's bar at the pointer's price.
    context.moveTo(0, y + 0.5);
    context.lineTo(plotWidth + columnWidth, y + 0.5);
    context.stroke();

    context.setLineDash([]);
    context.font = `${Math.round(11 * dpr)}px Consolas, 'Courier New', monospace`;
    const padding = 4 * dpr;
    const boxWidth = context.measureText(text).width + 2 * padding;
    const boxHeight = 16 * dpr;
    let left = x + 8 * dpr;
    if (left + boxWidth > plotWidth) left = x - 8 * dpr - boxWidth;
    let top = y - boxHeight - 6 * dpr;
    if (top < 0) top = y + 6 * dpr;
    context.fillStyle = cssColour(colours.background, 0.9);
    context.fillRect(left, top, boxWidth, boxHeight);
    context.strokeStyle = cssColour(colours.muted);
    context.strokeRect(left + 0.5, top + 0.5, boxWidth - 1, boxHeight - 1);
    context.fillStyle = cssColour(colours.flat);
    context.textAlign = 'left';
    context.textBaseline = 'middle';
    context.fillText(text, left + padding, top + boxHeight / 2);
    context.restore();
  }

  canvas.addEventListener('mousemove', (event) => {
    const box = canvas.getBoundingClientRect();
    pointer = { x: event.clientX - box.left, y: event.clientY - box.top };
    pointerMoved();
  });
  canvas.addEventListener('mouseleave', () => {
    pointer = null;
    pointerMoved();
  });

  return Object.freeze({
    drawBand,
    drawAxes,
    drawCrosshair,

    // Whether a crosshair is wanted or still on screen: such a frame is drawn whole.
    crosshairInPlay: () => pointer !== null || readout !== null,

    // The crosshair is no longer on screen (the chart was hidden).
    forgetReadout() {
      readout = null;
    },

    // For tests: see the chart's crosshair and timeLabels.
    readout: () => readout,
    timeLabels: () => timeLabels,
  });
}
