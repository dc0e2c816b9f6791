'use strict';

// What a frame of the price chart draws over its layers: the LULD band, the price and time
// axes, and the crosshair under the pointer with its readout (time, price, size resting
// there). The time labels read the clock chart_clock.js says they read.

// The multiples of a power of ten a price label's step may be.
const CHART_PRICE_FACTORS = [1, 2, 2.5, 4, 5];
// The time labels' steps, shortest first.
const CHART_TIME_STEPS = [1, 2, 5, 10, 15, 30].map((s) => s * 1000)
    .concat([1, 2, 5, 10, 15, 30, 60, 120, 240].map((m) => m * 60000));

// canvas and context: the chart's; geometry, scale, clock: chart_scale.js's and
// chart_clock.js's; layers: chart_layers.js's (rightTime); snapshots and trades: the
// history's rings; colours: the page's; formatPrice: the page's price text; pointerMoved
// (): the pointer moved over the canvas or left it.
function createChartAxes({ canvas, context, geometry, scale, clock, layers, snapshots, trades, colours, formatPrice,
                           pointerMoved }) {
  let pointer = null;  // { x, y } in CSS pixels over the canvas
  let readout = null;  // { x, y, text } of the crosshair on screen, for tests
  let timeLabels = [];  // [{ x, text }] of the time axis on screen, for tests
  // The price labels on screen: their step (0: none) and the range they were drawn for.
  let labelStep = 0;
  let labelLow = 0;
  let labelHigh = 0;
  // The last trade's tag on screen: its price (NaN: none) and move (TRADE_*).
  let tagPrice = NaN;
  let tagMove = -1;
  let drawnTagTop = NaN;  // its top row (NaN: none drawn)
  // The axis's font at device pixel ratio `fontAt`, and its text colour.
  let fontAt = 0;
  let font = '';
  const muted = cssColour(colours.muted);
  // The widths of "HH:MM:SS" and "HH:MM" in the axis's font, measured at `textWidthsAt`.
  let textWidthsAt = 0;
  let secondsTextWidth = 0;
  let minutesTextWidth = 0;
  const background = cssColour(colours.background);
  const tagColours = [cssColour(colours.flat), cssColour(colours.bid), cssColour(colours.ask)];  // by TRADE_*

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

  // The price labels' step: the roundest (1, 2, 2.5 or 4, 5 times a power of ten, and a
  // multiple of the price step) that keeps labels at least CHART_PRICE_LABEL_MIN_GAP CSS
  // pixels apart; each of those is at most twice the one before, so they are at most twice
  // that apart.
  function priceLabelStep(current) {
    const { plotHeight, ratio } = geometry;
    const range = current.high - current.low;
    const raw = (range * CHART_PRICE_LABEL_MIN_GAP * ratio) / Math.max(1, plotHeight);
    const smallest = Math.abs(current.high) >= 1 ? 0.01 : CHART_MIN_TICK;
    if (!(raw > smallest)) return smallest;
    const power = 10 ** Math.floor(Math.log10(raw));
    for (let i = 0; i < CHART_PRICE_FACTORS.length; i++) {
      const step = CHART_PRICE_FACTORS[i] * power;
      if (step < raw * (1 - 1e-9)) continue;
      const multiple = step / smallest;
      if (Math.abs(multiple - Math.round(multiple)) < 1e-6) return step;
    }
    return 10 * power;
  }

  // The price axis right of the plot and its column: a label per step, and the tag of the
  // last trade's price in its side's colour. Drawn whole by a whole frame; when only the tag
  // moved (`tagOnly`), just the rows of the tag before and now are painted over, so the
  // web view repaints those and not the whole axis.
  function drawPriceAxis(tagOnly) {
    const { width: canvasWidth, plotHeight, ratio: dpr } = geometry;
    const line = Math.max(1, Math.round(dpr));
    const axisLeft = geometry.axisLeft();
    const current = scale.get();
    const tagHeight = Math.round(14 * dpr);
    const before = drawnTagTop;
    drawnTagTop = NaN;
    tagPrice = NaN;
    tagMove = -1;
    if (current && trades.count > 0) {
      const slot = trades.slot(trades.count - 1);
      tagPrice = trades.prices[slot];
      tagMove = trades.moves[slot];
      const y = scale.yOf(tagPrice);
      if (y >= 0 && y <= plotHeight) drawnTagTop = Math.round(Math.min(plotHeight - tagHeight, Math.max(0, y - tagHeight / 2)));
    }
    const tagTop = drawnTagTop;
    // The rows painted over when only the tag moved: around where it was and where it is,
    // with room for a label's text beside them.
    const reach = 8 * dpr;
    context.save();
    if (tagOnly) {
      context.beginPath();
      if (before === before) context.rect(axisLeft + line, before - reach, canvasWidth, tagHeight + 2 * reach);
      if (tagTop === tagTop) context.rect(axisLeft + line, tagTop - reach, canvasWidth, tagHeight + 2 * reach);
      context.clip();
      context.fillStyle = background;
      context.fillRect(axisLeft + line, 0, canvasWidth - axisLeft - line, plotHeight);
    }
    if (fontAt !== dpr) {
      fontAt = dpr;
      font = `${Math.round(11 * dpr)}px Consolas, 'Courier New', monospace`;
    }
    context.font = font;
    context.fillStyle = muted;
    context.textAlign = 'left';
    context.textBaseline = 'middle';
    labelStep = 0;
    if (current) {
      labelStep = priceLabelStep(current);
      labelLow = current.low;
      labelHigh = current.high;
      const first = Math.ceil(current.low / labelStep - 1e-6);
      const last = Math.floor(current.high / labelStep + 1e-6);
      for (let k = first; k <= last; k++) {
        const price = k * labelStep;
        const y = scale.yOf(price);
        if (y < 6 * dpr || y > plotHeight - 6 * dpr) continue;
        if (tagOnly && !(y > before - reach && y < before + tagHeight + reach) &&
            !(y > tagTop - reach && y < tagTop + tagHeight + reach)) continue;
        context.fillRect(axisLeft, Math.round(y), 4 * dpr, line);
        // A label's text gives way to the tag.
        if (y > tagTop - 5 * dpr && y < tagTop + tagHeight + 5 * dpr) continue;
        context.fillText(formatPrice(price), axisLeft + 6 * dpr, y);
      }
    }
    if (tagTop === tagTop) {
      context.fillStyle = tagColours[tagMove];
      context.fillRect(axisLeft + line, tagTop, canvasWidth - axisLeft - line, tagHeight);
      context.fillStyle = '#000';
      context.fillText(formatPrice(tagPrice), axisLeft + 6 * dpr, tagTop + tagHeight / 2);
    }
    context.restore();
  }

  // The time labels' step: the shortest round one (CHART_TIME_STEPS) whose labels are at
  // least twice their text's width apart.
  function timeLabelStep() {
    const { msPerPixel } = geometry;
    for (let i = 0; i < CHART_TIME_STEPS.length; i++) {
      const step = CHART_TIME_STEPS[i];
      const width = step < 60000 ? secondsTextWidth : minutesTextWidth;
      if (step / msPerPixel >= 2 * width) return step;
    }
    return CHART_TIME_STEPS[CHART_TIME_STEPS.length - 1];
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
    context.restore();
    drawPriceAxis(false);

    // A label per round step of the clock the axis reads (the computer's minutes are those
    // of epoch time: time zones are whole minutes), with seconds when the step is shorter
    // than a minute. Each starts just right of its tick: centred under it, the tick ran on
    // into the label's colon.
    context.save();
    context.font = `${Math.round(11 * dpr)}px Consolas, 'Courier New', monospace`;
    context.fillStyle = cssColour(colours.muted);
    if (textWidthsAt !== dpr) {
      textWidthsAt = dpr;
      secondsTextWidth = context.measureText('00:00:00').width;
      minutesTextWidth = context.measureText('00:00').width;
    }
    context.textAlign = 'left';
    context.textBaseline = 'top';
    const right = layers.rightTime();
    const shift = clock.labelShift();
    const labelRight = right + shift;
    const step = timeLabelStep();
    const withSeconds = step < 60000;
    timeLabels = [];
    for (let at = Math.floor(labelRight / step); at * step > labelRight - geometry.spanMs; at--) {
      const time = at * step - shift;
      const x = plotWidth - (right - time) / msPerPixel;
      const text = clock.text(time, withSeconds);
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

    // Whether the last trade's tag on screen is not the newest trade's any more.
    tagMoved() {
      if (trades.count === 0) return tagPrice === tagPrice;
      const slot = trades.slot(trades.count - 1);
      return trades.prices[slot] !== tagPrice || trades.moves[slot] !== tagMove;
    },
    // The last trade's tag again, where it was and where it is now.
    redrawTag: () => drawPriceAxis(true),

    // For tests: the price labels on screen, [{ y, text }] with y the device pixel row of
    // each one's tick (a label's text gives way to the tag), top first; and the tag,
    // { price, text, colour } or null.
    priceLabels() {
      const labels = [];
      if (!(labelStep > 0)) return labels;
      const { plotHeight, ratio: dpr } = geometry;
      const yOf = (price) => ((labelHigh - price) / (labelHigh - labelLow)) * plotHeight;
      for (let k = Math.floor(labelHigh / labelStep + 1e-6); k >= Math.ceil(labelLow / labelStep - 1e-6); k--) {
        const y = yOf(k * labelStep);
        if (y >= 6 * dpr && y <= plotHeight - 6 * dpr) labels.push({ y: Math.round(y), text: formatPrice(k * labelStep) });
      }
      return labels;
    },
    priceTag: () => (tagPrice === tagPrice ? { price: tagPrice, text: formatPrice(tagPrice), colour: tagColours[tagMove] } : null),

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
