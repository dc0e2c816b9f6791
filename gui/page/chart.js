'use strict';

// The price chart panel: the last five minutes of the book as a liquidity heatmap (a
// column of cells per depth snapshot, one cell per price level, brighter for more size on
// a logarithmic scale), the best bid and ask as step lines over it, the trades as dots
// and the LULD band. Time runs left to right with now at the plot's right edge (a column
// reserved right of the plot, before the price axis, holds the volume profile); price runs
// bottom to top, fitted to what is visible.
//
// Built for a busy symbol. Two offscreen layers keep what was drawn: the heatmap with
// its step lines (opaque, written pixel by pixel) and the trade dots (transparent). When
// time has moved by whole device pixels both are shifted left onto themselves and only
// the new columns are painted; new trades are added to their layer as they come. They
// are painted afresh only when the price scale, the canvas size or the heatmap's size
// scale changes. A frame copies both layers onto the canvas and draws the band, the axes
// and the crosshair over them: at most once per animation frame, only when something
// changed or time moved a pixel, and for new data at most every CHART_MIN_FRAME_MS. Most
// frames bring only new data (a snapshot in the newest column, a few new dots at the
// right edge): those copy and draw only the strip at the plot's right edge that changed,
// so the web view repaints that strip instead of the whole panel. No frame is drawn while
// the panel is hidden or the page cannot be seen.
//
// The time axis and the crosshair read the relay's clock when the trades' time texts are
// clock times (the tape shows those texts): the time of day of the latest such trade, moved
// on from where the chart placed it. Until such a trade, and for texts that are not clock
// times, they read the chart's own clock: the computer's, or in a replay the recorded one
// (setClock), which still places everything; only the texts follow the trades, so the
// chart reads as the tape does.
//
// Uses chart_history.js. The controller (main.js) creates it and feeds it from the host
// events it already receives; profile.js draws the volume profile in the column
// reserveColumn keeps between the plot and the price axis, and the delta strip in the room
// reserveStrip keeps under the plot.

const CHART_SPAN_MS = 5 * 60 * 1000;
const CHART_SNAPSHOT_CAPACITY = 3000;  // five minutes at 10 snapshots a second
const CHART_TRADE_CAPACITY = 30000;
const CHART_MIN_FRAME_MS = 50;
const CHART_AXIS_WIDTH = 60;  // CSS pixels right of the plot (and its column): price labels
// The most of the width right of the plot a reserved column takes, so a narrow window keeps
// most of it for the heatmap.
const CHART_COLUMN_MAX_SHARE = 0.12;
const CHART_AXIS_HEIGHT = 16;  // below it: time labels
const CHART_LABEL_SPACING = 36;  // CSS pixels between price labels, about
const CHART_SHADES = 64;
const CHART_MAX_DOT_RADIUS = 12;  // CSS pixels
const CHART_OUTLINE = '#f5c542';

// 1, 2 or 5 times a power of ten, at least `raw` and at least `smallest`.
function chartNiceStep(raw, smallest) {
  if (!(raw > smallest)) return smallest;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const factor of [1, 2, 5]) {
    if (factor * power >= raw * (1 - 1e-9)) return factor * power;
  }
  return 10 * power;
}

// A trade's dot radius in CSS pixels: the area follows the size.
function chartDotRadius(size) {
  return Math.min(CHART_MAX_DOT_RADIUS, Math.max(2, 0.12 * Math.sqrt(size)));
}

function chartTwoDigits(n) {
  return String(n).padStart(2, '0');
}

function chartClock(time, withSeconds) {
  const date = new Date(performance.timeOrigin + time);
  const text = chartTwoDigits(date.getHours()) + ':' + chartTwoDigits(date.getMinutes());
  return withSeconds ? text + ':' + chartTwoDigits(date.getSeconds()) : text;
}

// "HH:MM" or "HH:MM:SS" of `ms` milliseconds after a midnight (any day: the text wraps).
function chartDayClock(ms, withSeconds) {
  const seconds = ((Math.floor(ms / 1000) % 86400) + 86400) % 86400;
  const text = chartTwoDigits(Math.floor(seconds / 3600)) + ':' + chartTwoDigits(Math.floor(seconds / 60) % 60);
  return withSeconds ? text + ':' + chartTwoDigits(seconds % 60) : text;
}

// The time of day in milliseconds that a trade's time text gives when it is a clock time
// ("09:30:00", "9:30:00.123"); null for anything else (a date, an epoch count, "").
const CHART_CLOCK_TEXT = /^(\d{1,2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?$/;
function chartTimeOfDay(text) {
  const match = typeof text === 'string' ? CHART_CLOCK_TEXT.exec(text.trim()) : null;
  if (!match) return null;
  const [hours, minutes, seconds] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (hours > 23 || minutes > 59 || seconds > 59) return null;
  const fraction = match[4] === undefined ? 0 : Number('0.' + match[4]);
  return ((hours * 60 + minutes) * 60 + seconds + fraction) * 1000;
}

// The page's colours as [r, g, b], read from the style sheet's variables so the chart
// matches the ladder and the tape.
function chartPageColours() {
  const style = getComputedStyle(document.documentElement);
  const probe = document.createElement('canvas');
  probe.width = 1;
  probe.height = 1;
  const context = probe.getContext('2d', { willReadFrequently: true });
  const rgb = (variable, fallback) => {
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = fallback;
    context.fillStyle = style.getPropertyValue(variable).trim() || fallback;  // ignored when invalid
    context.fillRect(0, 0, 1, 1);
    const data = context.getImageData(0, 0, 1, 1).data;
    return [data[0], data[1], data[2]];
  };
  return {
    background: rgb('--bg-primary', '#0e0e0e'),
    bid: rgb('--bid-color', '#00c850'),
    ask: rgb('--ask-color', '#dc3232'),
    flat: rgb('--text-primary', '#ececec'),
    muted: rgb('--text-muted', '#888888'),
    border: rgb('--border-color', '#2a2a2a'),
  };
}

function chartMix(from, to, share) {
  return from.map((value, i) => Math.round(value + (to[i] - value) * share));
}

function chartCss(rgb, alpha) {
  return alpha === undefined ? `rgb(${rgb.join(',')})` : `rgba(${rgb.join(',')},${alpha})`;
}

const chartLittleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// An opaque colour as one 32-bit word of ImageData.
function chartPixel([r, g, b]) {
  return chartLittleEndian ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
}

// options: panel and canvas elements; formatPrice (the ladder's price text); moveClass
// (price, previous price) -> 'tas-up' | 'tas-down' | 'tas-flat', the tape's rule;
// largePrint () -> the size from which a print is large (0: none).
function createPriceChart({ panel, canvas, formatPrice, moveClass, largePrint }) {
  const snapshots = new SnapshotRing(CHART_SNAPSHOT_CAPACITY);
  const trades = new TradeRing(CHART_TRADE_CAPACITY);
  const context = canvas.getContext('2d');

  const colours = chartPageColours();
  const white = [255, 255, 255];
  const columnBackground = chartCss(chartMix(colours.background, colours.border, 0.45));
  const backgroundPixel = chartPixel(colours.background);
  const shadesOf = (hue) =>
      Uint32Array.from({ length: CHART_SHADES }, (_, i) =>
          chartPixel(chartMix(colours.background, hue, 0.18 + 0.82 * i / (CHART_SHADES - 1))));
  const bidShades = shadesOf(colours.bid);
  const askShades = shadesOf(colours.ask);
  // The size at which each shade starts, for the heatmap's size scale: a level's shade is
  // looked up here instead of taking a logarithm for every cell painted.
  const shadeStarts = new Float64Array(CHART_SHADES);
  const bidLinePixel = chartPixel(chartMix(colours.bid, white, 0.45));
  const askLinePixel = chartPixel(chartMix(colours.ask, white, 0.45));
  const dotColours = [chartCss(colours.flat), chartCss(colours.bid), chartCss(colours.ask)];  // by TRADE_*

  const heat = document.createElement('canvas');
  const heatContext = heat.getContext('2d');
  const marks = document.createElement('canvas');
  const marksContext = marks.getContext('2d');

  // Geometry, in device pixels.
  let dpr = 0;
  let canvasWidth = -1;
  let canvasHeight = -1;
  let plotWidth = 0;
  let plotHeight = 0;
  let columnWidth = 0;  // of the column right of the plot, before the price axis
  let msPerPixel = 1;
  let lineRows = 1;
  // Row of each heatmap column's best bid and ask line (-1: none), for the steps' joins.
  let bidRows = new Int32Array(0);
  let askRows = new Int32Array(0);

  // The plot's right edge is the end of time column `column`: time column * msPerPixel.
  let column = 0;
  let scale = null;  // { low, high, step }: the prices at the plot's bottom and top edges
  let sizeCeiling = 1;  // the heatmap's brightest size: a power of two
  let band = null;  // { up, down }
  let previousTradePrice = null;
  let marksSequence = 0;  // trades.total when the dots were last brought up to date
  let pointer = null;  // { x, y } in CSS pixels over the canvas
  let drawn = null;  // { right, scale } of the frame on screen, for pixelOf
  let readout = null;  // { x, y, text } of the crosshair on screen, for tests
  let timeLabels = [];  // [{ x, text }] of the time axis on screen, for tests

  let visible = false;
  let repaintAll = true;
  // The canvas has to be drawn whole by the next frame, not only the newest strip.
  let redrawAll = true;
  let depthChanged = false;
  let frameRequested = false;
  let lastFrameAt = -Infinity;
  let wakeTimer = null;
  let wakeAt = Infinity;
  // The chart's time (on the page's clock, performance.now()) and how many of its
  // milliseconds pass in one real millisecond (0: it stands still). A replay puts the
  // recorded clock here.
  let clock = () => performance.now();
  let clockRate = () => 1;
  // What the time axis and the crosshair read at chart time t: the relay's time of day
  // t + dayOffset (ms), from the latest trade whose time text is a clock time; null: the
  // chart's own clock.
  let dayOffset = null;
  // CSS pixels kept free under the plot, above the time labels (the delta strip's).
  let stripHeight = 0;
  let stripRows = 0;  // the same in device pixels
  // CSS pixels asked for right of the plot, before the price axis (the volume profile's).
  let columnWish = 0;

  const rightTime = () => column * msPerPixel;
  const yOf = (price) => ((scale.high - price) / (scale.high - scale.low)) * plotHeight;

  // ---- Scheduling ----

  function requestFrame() {
    if (!visible || frameRequested || document.hidden) return;
    frameRequested = true;
    requestAnimationFrame(frame);
  }

  function wakeIn(ms) {
    const at = performance.now() + ms;
    if (wakeTimer !== null) {
      if (wakeAt <= at) return;
      clearTimeout(wakeTimer);
    }
    wakeAt = at;
    wakeTimer = setTimeout(() => {
      wakeTimer = null;
      wakeAt = Infinity;
      requestFrame();
    }, ms);
  }

  // New data is drawn no sooner than CHART_MIN_FRAME_MS after the last frame.
  function dataChanged() {
    if (!visible || document.hidden) return;
    const wait = lastFrameAt + CHART_MIN_FRAME_MS - performance.now();
    if (wait <= 0) requestFrame();
    else wakeIn(wait);
  }

  // ---- Geometry ----

  // Sizes the canvas and the layers to the panel; false when there is nothing to draw on.
  function fitCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(panel.clientWidth * ratio);
    const height = Math.round(panel.clientHeight * ratio);
    if (width !== canvasWidth || height !== canvasHeight || ratio !== dpr) {
      dpr = ratio;
      canvasWidth = width;
      canvasHeight = height;
      canvas.width = width;
      canvas.height = height;
      // The column comes out of the plot: the heatmap, the dots and the steps end at its
      // left side and the price axis stays where it was.
      const room = Math.max(0, width - Math.round(CHART_AXIS_WIDTH * dpr));
      columnWidth = Math.min(Math.round(columnWish * dpr), Math.floor(room * CHART_COLUMN_MAX_SHARE));
      plotWidth = room - columnWidth;
      stripRows = Math.round(stripHeight * dpr);
      plotHeight = Math.max(0, height - Math.round(CHART_AXIS_HEIGHT * dpr) - stripRows);
      msPerPixel = CHART_SPAN_MS / Math.max(1, plotWidth);
      lineRows = Math.max(1, Math.round(1.5 * dpr));
      heat.width = plotWidth;
      heat.height = plotHeight;
      // Room right of the plot for the dots of the newest trades: the strip a shift
      // clears never reaches a dot already drawn.
      marks.width = plotWidth + Math.ceil((CHART_MAX_DOT_RADIUS + 2) * dpr) + 2;
      marks.height = plotHeight;
      bidRows = new Int32Array(plotWidth);
      askRows = new Int32Array(plotWidth);
      repaintAll = true;
      redrawAll = true;
      drawn = null;
    }
    return plotWidth > 0 && plotHeight > 0;
  }

  // Fits the price scale to the best prices and trades of the visible five minutes, and
  // the band limits when they are near; true when it changed. The scale is kept while
  // everything fits in it and it is not much wider than needed, so it rarely changes.
  function fitScale(right) {
    const start = right - CHART_SPAN_MS;
    let low = Infinity;
    let high = -Infinity;
    let tick = 0;
    for (let i = Math.max(0, snapshots.indexAt(start)); i < snapshots.count; i++) {
      const slot = snapshots.slot(i);
      const bid = snapshots.bestBids[slot];
      const ask = snapshots.bestAsks[slot];
      if (bid === bid) {
        low = Math.min(low, bid);
        high = Math.max(high, bid);
      }
      if (ask === ask) {
        low = Math.min(low, ask);
        high = Math.max(high, ask);
      }
      if (snapshots.bidCounts[slot] + snapshots.askCounts[slot] > 0) tick = snapshots.ticks[slot];
    }
    for (let i = trades.firstAtOrAfter(start); i < trades.count; i++) {
      const price = trades.prices[trades.slot(i)];
      low = Math.min(low, price);
      high = Math.max(high, price);
    }
    if (low > high) {
      const changed = scale !== null;
      scale = null;
      return changed;
    }

    const mid = (low + high) / 2;
    if (band) {
      const reach = Math.max(high - low, Math.abs(mid) * 0.01);
      if (Number.isFinite(band.up) && band.up <= high + reach) high = Math.max(high, band.up);
      if (Number.isFinite(band.down) && band.down >= low - reach) low = Math.min(low, band.down);
    }
    if (tick === 0) tick = mid >= 1 ? 0.01 : CHART_MIN_TICK;
    const needed = Math.max(high - low, 10 * tick, Math.abs(mid) * 0.002) * 1.3;
    if (scale && low >= scale.low && high <= scale.high && scale.high - scale.low <= 2.5 * needed) return false;

    const centre = (low + high) / 2;
    const labels = Math.max(2, plotHeight / (CHART_LABEL_SPACING * dpr));
    const step = chartNiceStep(needed / labels, centre >= 1 ? 0.01 : CHART_MIN_TICK);
    const next = {
      low: Math.floor((centre - needed / 2) / step) * step,
      high: Math.ceil((centre + needed / 2) / step) * step,
      step,
    };
    if (scale && next.low === scale.low && next.high === scale.high) return false;
    scale = next;
    return true;
  }

  // ---- Heatmap layer ----

  // The rows [top, bottom) of the cell of a level at `price`: one tick high, centred on
  // the price, with a dark row between cells tall enough to spare one.
  const cell = [0, 0];
  function cellRows(price, tick) {
    const perPrice = plotHeight / (scale.high - scale.low);
    const top = Math.floor((scale.high - price - tick / 2) * perPrice);
    let bottom = Math.floor((scale.high - price + tick / 2) * perPrice);
    if (bottom - top >= 5) bottom--;
    if (bottom <= top) bottom = top + 1;
    cell[0] = Math.max(0, top);
    cell[1] = Math.min(plotHeight, bottom);
    return cell;
  }

  // A shade per step of log(1 + size) up to the brightest size, rounded to the nearest.
  function fillShadeStarts() {
    const logCeiling = Math.log1p(sizeCeiling);
    shadeStarts[0] = -Infinity;
    for (let k = 1; k < CHART_SHADES; k++) shadeStarts[k] = Math.expm1(((k - 0.5) * logCeiling) / (CHART_SHADES - 1));
  }
  fillShadeStarts();

  // The shade of `size`: the last one starting at or below it (a binary search over
  // CHART_SHADES, a power of two).
  function shadeOf(size) {
    let shade = 0;
    for (let step = CHART_SHADES >> 1; step > 0; step >>= 1) {
      if (size >= shadeStarts[shade + step]) shade += step;
    }
    return shade;
  }

  function paintLevels(pixels, stride, col, base, count, tick, shades) {
    for (let j = 0; j < count; j++) {
      const [top, bottom] = cellRows(snapshots.prices[base + j], tick);
      if (top >= bottom) continue;
      const colour = shades[shadeOf(snapshots.sizes[base + j])];
      for (let y = top, at = top * stride + col; y < bottom; y++, at += stride) pixels[at] = colour;
    }
  }

  function rowOf(price) {
    if (price !== price) return -1;
    const row = Math.floor(yOf(price));
    return row >= 0 && row < plotHeight ? row : -1;
  }

  // The best-price line through column x, joined to the previous column's.
  function paintStep(pixels, stride, col, x, row, rows, colour) {
    const previous = x > 0 ? rows[x - 1] : -1;
    rows[x] = row;
    if (row < 0) return;
    const top = row - (lineRows >> 1);
    for (let y = Math.max(0, top); y < Math.min(plotHeight, top + lineRows); y++) pixels[y * stride + col] = colour;
    if (previous >= 0 && previous !== row) {
      for (let y = Math.min(previous, row); y <= Math.max(previous, row); y++) pixels[y * stride + col] = colour;
    }
  }

  // Paints heatmap columns [from, to): each shows the snapshot in effect at its end.
  function paintHeatColumns(from, to) {
    const width = to - from;
    if (width <= 0) return;
    const image = heatContext.createImageData(width, plotHeight);
    const pixels = new Uint32Array(image.data.buffer);
    pixels.fill(backgroundPixel);
    const right = rightTime();
    const columnEnd = (x) => right - (plotWidth - 1 - x) * msPerPixel;
    let index = snapshots.indexAt(columnEnd(from));
    for (let x = from; x < to; x++) {
      const end = columnEnd(x);
      while (index + 1 < snapshots.count && snapshots.timeAt(index + 1) <= end) index++;
      let bidRow = -1;
      let askRow = -1;
      if (index >= 0 && scale) {
        const slot = snapshots.slot(index);
        const base = snapshots.levelBase(slot);
        const tick = snapshots.ticks[slot];
        paintLevels(pixels, width, x - from, base, snapshots.bidCounts[slot], tick, bidShades);
        paintLevels(pixels, width, x - from, base + CHART_LEVELS_PER_SIDE, snapshots.askCounts[slot], tick, askShades);
        bidRow = rowOf(snapshots.bestBids[slot]);
        askRow = rowOf(snapshots.bestAsks[slot]);
      }
      paintStep(pixels, width, x - from, x, bidRow, bidRows, bidLinePixel);
      paintStep(pixels, width, x - from, x, askRow, askRows, askLinePixel);
    }
    heatContext.putImageData(image, from, 0);
  }

  // ---- Trade layer ----

  // Dots in the order of the trades, the newest on top: a run of trades of one colour is
  // filled as one path; a large print is outlined before any later dot. Returns the
  // leftmost device pixel column drawn on (Infinity: none).
  function drawTrades(from, to) {
    let leftmost = Infinity;
    if (!scale || from >= to) return leftmost;
    const threshold = largePrint();
    const large = Number.isFinite(threshold) && threshold > 0 ? threshold : Infinity;
    const right = rightTime();
    const reach = CHART_MAX_DOT_RADIUS * dpr;
    marksContext.strokeStyle = CHART_OUTLINE;
    marksContext.lineWidth = 2 * dpr;
    let run = null;
    let runMove = -1;
    const fillRun = () => {
      if (run) {
        marksContext.fillStyle = dotColours[runMove];
        marksContext.fill(run);
      }
      run = null;
    };
    for (let i = from; i < to; i++) {
      const slot = trades.slot(i);
      const x = plotWidth - (right - trades.times[slot]) / msPerPixel;
      const y = yOf(trades.prices[slot]);
      if (x < -reach || y < -reach || y > plotHeight + reach) continue;
      if (trades.moves[slot] !== runMove) {
        fillRun();
        runMove = trades.moves[slot];
      }
      const size = trades.sizes[slot];
      const radius = chartDotRadius(size) * dpr;
      // The outline reaches one device pixel and half its line past the dot.
      leftmost = Math.min(leftmost, Math.floor(x - radius - 2 * dpr));
      if (!run) run = new Path2D();
      run.moveTo(x + radius, y);
      run.arc(x, y, radius, 0, 2 * Math.PI);
      if (size >= large) {
        fillRun();
        marksContext.beginPath();
        marksContext.arc(x, y, radius + dpr, 0, 2 * Math.PI);
        marksContext.stroke();
      }
    }
    fillRun();
    return leftmost;
  }

  // ---- Layers over time ----

  // Moves a layer's pixels `steps` to the left, onto itself; the strip uncovered on the
  // right is cleared.
  function shiftLayer(layer, layerContext, steps) {
    const kept = layer.width - steps;
    layerContext.save();
    layerContext.globalCompositeOperation = 'copy';
    layerContext.drawImage(layer, steps, 0, kept, layer.height, 0, 0, kept, layer.height);
    layerContext.restore();
    layerContext.clearRect(kept, 0, steps, layer.height);
  }

  function paintAll() {
    bidRows.fill(-1);
    askRows.fill(-1);
    paintHeatColumns(0, plotWidth);
    marksContext.clearRect(0, 0, marks.width, marks.height);
    const start = rightTime() - CHART_SPAN_MS - CHART_MAX_DOT_RADIUS * dpr * msPerPixel;
    drawTrades(trades.firstAtOrAfter(start), trades.count);
    marksSequence = trades.total;
    repaintAll = false;
  }

  // Brings both layers up to `now`; returns the first plot column whose pixels changed
  // (0: all of them moved or were painted again; plotWidth: none).
  function updateLayers(now) {
    const target = Math.ceil(now / msPerPixel);
    const steps = target - column;
    const rescaled = fitScale(target * msPerPixel);
    let changedFrom = plotWidth;
    if (repaintAll || rescaled || steps >= plotWidth || steps < 0) {
      column = target;
      paintAll();
      changedFrom = 0;
    } else {
      if (steps > 0) {
        column = target;
        shiftLayer(heat, heatContext, steps);
        shiftLayer(marks, marksContext, steps);
        bidRows.copyWithin(0, steps);
        askRows.copyWithin(0, steps);
        paintHeatColumns(plotWidth - steps, plotWidth);
        changedFrom = 0;
      } else if (depthChanged) {
        // A snapshot within the newest column: that column again.
        paintHeatColumns(plotWidth - 1, plotWidth);
        changedFrom = plotWidth - 1;
      }
      const dotsFrom = drawTrades(trades.indexOfSequence(marksSequence), trades.count);
      marksSequence = trades.total;
      changedFrom = Math.max(0, Math.min(changedFrom, dotsFrom));
    }
    depthChanged = false;
    return changedFrom;
  }

  // ---- Frame ----

  // The band over plot columns [left, plotWidth): the same pixels there as when drawn
  // across the whole plot (the dashes keep their phase).
  function drawBand(left) {
    if (!band || !scale) return;
    const width = plotWidth - left;
    context.save();
    context.fillStyle = chartCss(colours.ask, 0.22);
    context.strokeStyle = chartCss(colours.ask, 0.9);
    context.lineWidth = Math.max(1, Math.round(dpr));
    context.setLineDash([6 * dpr, 4 * dpr]);
    context.lineDashOffset = left;
    const limit = (price, above) => {
      if (!Number.isFinite(price)) return;
      const y = yOf(price);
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

  // The text of chart time `time` on the clock the axis reads.
  function clockText(time, withSeconds) {
    return dayOffset === null ? chartClock(time, withSeconds) : chartDayClock(time + dayOffset, withSeconds);
  }

  function drawAxes() {
    const axisTop = plotHeight + stripRows;
    const axisLeft = plotWidth + columnWidth;
    context.save();
    context.fillStyle = chartCss(colours.border);
    context.fillRect(axisLeft, 0, Math.max(1, Math.round(dpr)), axisTop);
    if (columnWidth > 0) context.fillRect(plotWidth, 0, Math.max(1, Math.round(dpr)), plotHeight);
    context.fillRect(0, plotHeight, canvasWidth, Math.max(1, Math.round(dpr)));
    if (stripRows > 0) context.fillRect(0, axisTop, canvasWidth, Math.max(1, Math.round(dpr)));
    context.font = `${Math.round(11 * dpr)}px Consolas, 'Courier New', monospace`;
    context.fillStyle = chartCss(colours.muted);

    if (scale) {
      context.textAlign = 'left';
      context.textBaseline = 'middle';
      const first = Math.ceil(scale.low / scale.step - 1e-6);
      const last = Math.floor(scale.high / scale.step + 1e-6);
      for (let k = first; k <= last; k++) {
        const price = k * scale.step;
        const y = yOf(price);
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
    const right = rightTime();
    const shift = dayOffset === null ? performance.timeOrigin : dayOffset;
    const labelRight = right + shift;
    timeLabels = [];
    for (let minute = Math.floor(labelRight / 60000); minute * 60000 > labelRight - CHART_SPAN_MS; minute--) {
      const time = minute * 60000 - shift;
      const x = plotWidth - (right - time) / msPerPixel;
      const text = clockText(time, false);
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
        const [top, bottom] = cellRows(snapshots.prices[start + j], tick);
        if (y >= top && y < bottom) found = { price: snapshots.prices[start + j], size: snapshots.sizes[start + j] };
      }
    }
    return found;
  }

  function drawCrosshair() {
    readout = null;
    if (!pointer || !scale) return;
    const x = Math.floor(pointer.x * dpr);
    const y = Math.floor(pointer.y * dpr);
    if (x < 0 || x >= plotWidth || y < 0 || y >= plotHeight) return;
    const time = rightTime() - (plotWidth - 1 - x) * msPerPixel;
    const level = levelAt(time, y);
    const price = level ? level.price : scale.high - ((y + 0.5) / plotHeight) * (scale.high - scale.low);
    const text = clockText(time, true) + '  ' + formatPrice(price) + '  ' + (level ? String(level.size) : '--');
    readout = { x, y, text };

    context.save();
    context.strokeStyle = chartCss(colours.muted, 0.8);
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
    context.fillStyle = chartCss(colours.background, 0.9);
    context.fillRect(left, top, boxWidth, boxHeight);
    context.strokeStyle = chartCss(colours.muted);
    context.strokeRect(left + 0.5, top + 0.5, boxWidth - 1, boxHeight - 1);
    context.fillStyle = chartCss(colours.flat);
    context.textAlign = 'left';
    context.textBaseline = 'middle';
    context.fillText(text, left + padding, top + boxHeight / 2);
    context.restore();
  }

  function frame() {
    frameRequested = false;
    if (!visible) return;
    const now = performance.now();
    lastFrameAt = now;
    if (!fitCanvas()) return;  // the panel has no room yet; a resize brings a frame

    const changedFrom = updateLayers(clock());
    if (redrawAll || changedFrom === 0 || pointer || readout) {
      redrawAll = false;
      context.fillStyle = chartCss(colours.background);
      context.fillRect(0, 0, canvasWidth, canvasHeight);
      if (columnWidth > 0) {
        context.fillStyle = columnBackground;
        context.fillRect(plotWidth, 0, columnWidth, plotHeight);
      }
      context.drawImage(heat, 0, 0);
      drawBand(0);
      context.drawImage(marks, 0, 0, plotWidth, plotHeight, 0, 0, plotWidth, plotHeight);
      drawAxes();
      drawCrosshair();
    } else if (changedFrom < plotWidth) {
      // Only the plot's right edge changed: the axes and the rest stay as they are.
      const width = plotWidth - changedFrom;
      context.drawImage(heat, changedFrom, 0, width, plotHeight, changedFrom, 0, width, plotHeight);
      drawBand(changedFrom);
      context.drawImage(marks, changedFrom, 0, width, plotHeight, changedFrom, 0, width, plotHeight);
    }
    drawn = { right: rightTime(), scale };
    // What is drawn over the chart (alert_marks.js) follows its scale and size.
    canvas.dispatchEvent(new Event('chart-frame'));

    // The next frame is due when time has moved one more pixel.
    const rate = clockRate();
    if (rate > 0) wakeIn(Math.max(CHART_MIN_FRAME_MS, (rightTime() - clock() + 1) / rate));
  }

  // ---- Input ----

  canvas.addEventListener('mousemove', (event) => {
    const box = canvas.getBoundingClientRect();
    pointer = { x: event.clientX - box.left, y: event.clientY - box.top };
    requestFrame();
  });
  canvas.addEventListener('mouseleave', () => {
    pointer = null;
    requestFrame();
  });
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => requestFrame()).observe(panel);
  // Frames skipped while the page could not be seen: the whole chart once it can again.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden || !visible) return;
    redrawAll = true;
    requestFrame();
  });

  // ---- What the controller calls ----

  function setVisible(show) {
    visible = show === true;
    panel.hidden = !visible;
    if (visible) {
      repaintAll = true;
      redrawAll = true;
      requestFrame();
    } else {
      readout = null;
      if (wakeTimer !== null) {
        clearTimeout(wakeTimer);
        wakeTimer = null;
        wakeAt = Infinity;
      }
    }
  }

  function pushTrade(time, price, size) {
    const move = moveClass(price, previousTradePrice);
    previousTradePrice = price;
    trades.push(time, price, Math.max(0, size), move === 'tas-up' ? TRADE_UP : move === 'tas-down' ? TRADE_DOWN : TRADE_FLAT);
  }

  // A trade placed at chart time `time` whose time text is `text`: when the text is a clock
  // time, the axis reads that clock from now on.
  function readTradeClock(text, time) {
    const day = chartTimeOfDay(text);
    if (day === null) return;
    // From the chart's own clock to the relay's: the labels are drawn again at once.
    if (dayOffset === null) redrawAll = true;
    dayOffset = day - time;
  }

  function growSizeCeiling(largest) {
    if (largest <= sizeCeiling) return;
    sizeCeiling = 2 ** Math.ceil(Math.log2(largest));
    fillShadeStarts();
    repaintAll = true;
  }

  function clearHistory() {
    snapshots.clear();
    trades.clear();
    previousTradePrice = null;
    sizeCeiling = 1;
    fillShadeStarts();
    scale = null;
    marksSequence = trades.total;
    repaintAll = true;
    requestFrame();
  }

  return Object.freeze({
    isVisible: () => visible,
    setVisible,
    toggle: () => setVisible(!visible),

    // A "depth-update" payload.
    addDepth(payload) {
      growSizeCeiling(snapshots.push(clock(), payload));
      depthChanged = true;
      dataChanged();
    },

    // A "trade-update" payload.
    addTrade(trade) {
      const price = trade ? trade.price : NaN;
      const size = trade ? trade.size : NaN;
      if (!Number.isFinite(price) || !Number.isFinite(size)) return;
      const time = clock();
      pushTrade(time, price, size);
      readTradeClock(trade.time, time);
      dataChanged();
    },

    // A "connection-status": a new connect starts a new history, without the band of
    // the connection before (the LULD feed sends the new one's); a lost connection ends
    // the book where it was last known.
    connectionChanged(connected) {
      if (connected) {
        band = null;
        // The new connection's first trades tell its clock.
        if (dayOffset !== null) redrawAll = true;
        dayOffset = null;
        clearHistory();
      } else {
        snapshots.pushGap(clock());
        depthChanged = true;
        dataChanged();
      }
    },

    // The LULD band shown, or none (null limits).
    setBand(limitUp, limitDown) {
      const up = Number.isFinite(limitUp) ? limitUp : NaN;
      const down = Number.isFinite(limitDown) ? limitDown : NaN;
      band = up === up || down === down ? { up, down } : null;
      redrawAll = true;
      dataChanged();
    },

    // The chart's clock: now () -> its time on the page's clock's scale, rate () -> how
    // fast that time runs against the real one (0: it stands still). None: the page's own.
    // The trades' clock is read again against the new one, from the next trade on.
    setClock(now, rate) {
      clock = typeof now === 'function' ? now : () => performance.now();
      clockRate = typeof rate === 'function' ? rate : () => 1;
      dayOffset = null;
      repaintAll = true;
      redrawAll = true;
      requestFrame();
    },

    // Replaces the history with `snapshotList` ({time, bids and asks as [price, size],
    // best_bid, best_ask}) and `tradeList` ({time, price, size, and timeText where known:
    // the trade's time text, as the tape shows it}), each oldest first, times on the
    // chart's clock. The axis reads the clock of `clockTrade` ({time, timeText}: the
    // session's newest trade, which may be older than the history), else of the latest
    // trade with a clock time in the list, or the chart's own: never one learnt before,
    // which may belong to another session.
    loadHistory(snapshotList, tradeList, clockTrade = null) {
      clearHistory();
      if (dayOffset !== null) redrawAll = true;
      dayOffset = null;
      const level = ([price, total_size]) => ({ price, total_size });
      for (const s of snapshotList) {
        const payload = { bids: (s.bids || []).map(level), asks: (s.asks || []).map(level),
                          best_bid: s.best_bid, best_ask: s.best_ask };
        growSizeCeiling(snapshots.push(s.time, payload));
      }
      for (const t of tradeList) {
        if (!Number.isFinite(t.price) || !Number.isFinite(t.size)) continue;
        pushTrade(t.time, t.price, t.size);
        readTradeClock(t.timeText, t.time);
      }
      if (clockTrade) readTradeClock(clockTrade.timeText, clockTrade.time);
      marksSequence = trades.total;
      depthChanged = true;
      dataChanged();
    },

    // For tests: the device pixel of the canvas where the frame on screen draws `price`
    // at `time` (the chart's clock: the page's, performance.now(), unless set), or null when
    // that is off the plot.
    pixelOf(price, time) {
      if (!drawn || !drawn.scale) return null;
      const x = plotWidth - (drawn.right - time) / msPerPixel;
      const y = ((drawn.scale.high - price) / (drawn.scale.high - drawn.scale.low)) * plotHeight;
      if (!(x >= 0 && x < plotWidth && y >= 0 && y < plotHeight)) return null;
      return { x: Math.floor(x), y: Math.floor(y) };
    },

    // The chart's time now (the page's clock, performance.now(), unless set).
    now: () => clock(),

    // "HH:MM:SS" on the clock the time axis reads (the trades' when known) at chart time `time`.
    clockTextAt: (time) => clockText(time, true),

    // Keeps `cssHeight` pixels free under the plot, above the time labels, for a strip
    // drawn over the canvas (the delta strip).
    reserveStrip(cssHeight) {
      stripHeight = Math.max(0, Number(cssHeight) || 0);
      canvasWidth = -1;  // the next frame lays the canvas out again
      requestFrame();
    },

    // Keeps a column of about `cssWidth` pixels (less in a narrow window) between the
    // plot's right edge and the price axis, at the plot's heights, for what is drawn over
    // the canvas there (the volume profile): the plot narrows, the heatmap's newest columns
    // stay in view beside it.
    reserveColumn(cssWidth) {
      columnWish = Math.max(0, Number(cssWidth) || 0);
      canvasWidth = -1;
      requestFrame();
    },

    // The plot of the frame on screen, for what is drawn over it: its size, the strip's
    // top row and the column's left edge and width (device pixels), its right edge's time,
    // the time one pixel spans, and the prices at its bottom and top edges; null before a
    // frame with a price scale.
    plotArea() {
      if (!drawn || !drawn.scale) return null;
      return { width: plotWidth, height: plotHeight, stripTop: plotHeight, stripHeight: stripRows,
               columnLeft: plotWidth, columnWidth, right: drawn.right, msPerPixel, low: drawn.scale.low,
               high: drawn.scale.high };
    },

    // For tests: the crosshair of the frame on screen, { x, y, text } with x and y its
    // device pixel and text its readout, or null when none is drawn.
    crosshair: () => readout,

    // For tests: the time axis's labels on screen, [{ x, text, left, right }] with x the
    // device pixel column of each one's tick and left and right its text's, oldest last.
    timeLabels: () => timeLabels,
  });
}
