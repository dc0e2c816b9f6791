'use strict';

// The price chart's two offscreen layers, which keep what was drawn: the heatmap with its
// step lines (opaque, written pixel by pixel: a column of cells per depth snapshot, one
// cell per price level, brighter for more size on a logarithmic scale, and the best bid
// and ask as step lines) and the trade dots (transparent). When time has moved by whole
// device pixels both are shifted left onto themselves and only the new columns are
// painted; new trades are added to their layer as they come. They are painted afresh only
// when the price scale, the canvas size or the heatmap's size scale changes.

const CHART_SHADES = 64;
const CHART_MAX_DOT_RADIUS = 12;  // CSS pixels
const CHART_OUTLINE = '#f5c542';

// A trade's dot radius in CSS pixels: the area follows the size.
function chartDotRadius(size) {
  return Math.min(CHART_MAX_DOT_RADIUS, Math.max(2, 0.12 * Math.sqrt(size)));
}

const chartLittleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// An opaque colour as one 32-bit word of ImageData.
function chartPixel([r, g, b]) {
  return chartLittleEndian ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
}

// geometry and scale: chart_scale.js's; snapshots and trades: the history's rings;
// colours: the page's (colours.js); largePrint () -> the size from which a print is
// outlined (0: none).
function createChartLayers({ geometry, scale, snapshots, trades, colours, largePrint }) {
  const white = [255, 255, 255];
  const backgroundPixel = chartPixel(colours.background);
  const shadesOf = (hue) =>
      Uint32Array.from({ length: CHART_SHADES }, (_, i) =>
          chartPixel(mixColour(colours.background, hue, 0.18 + 0.82 * i / (CHART_SHADES - 1))));
  const bidShades = shadesOf(colours.bid);
  const askShades = shadesOf(colours.ask);
  // The size at which each shade starts, for the heatmap's size scale: a level's shade is
  // looked up here instead of taking a logarithm for every cell painted.
  const shadeStarts = new Float64Array(CHART_SHADES);
  const bidLinePixel = chartPixel(mixColour(colours.bid, white, 0.45));
  const askLinePixel = chartPixel(mixColour(colours.ask, white, 0.45));
  const dotColours = [cssColour(colours.flat), cssColour(colours.bid), cssColour(colours.ask)];  // by TRADE_*

  const heat = document.createElement('canvas');
  const heatContext = heat.getContext('2d');
  const marks = document.createElement('canvas');
  const marksContext = marks.getContext('2d');

  // Row of each heatmap column's best bid and ask line (-1: none), for the steps' joins.
  let bidRows = new Int32Array(0);
  let askRows = new Int32Array(0);
  // The plot's right edge is the end of time column `column`: time column * msPerPixel.
  let column = 0;
  let sizeCeiling = 1;  // the heatmap's brightest size: a power of two
  let marksSequence = 0;  // trades.total when the dots were last brought up to date
  let repaintAll = true;
  let depthChanged = false;

  const rightTime = () => column * geometry.msPerPixel;

  // ---- Heatmap ----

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
      const [top, bottom] = scale.cellRows(snapshots.prices[base + j], tick);
      if (top >= bottom) continue;
      const colour = shades[shadeOf(snapshots.sizes[base + j])];
      for (let y = top, at = top * stride + col; y < bottom; y++, at += stride) pixels[at] = colour;
    }
  }

  function rowOf(price) {
    if (price !== price) return -1;
    const row = Math.floor(scale.yOf(price));
    return row >= 0 && row < geometry.plotHeight ? row : -1;
  }

  // The best-price line through column x, joined to the previous column's.
  function paintStep(pixels, stride, col, x, row, rows, colour) {
    const previous = x > 0 ? rows[x - 1] : -1;
    rows[x] = row;
    if (row < 0) return;
    const plotHeight = geometry.plotHeight;
    const lineRows = geometry.lineRows;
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
    const { plotWidth, plotHeight, msPerPixel } = geometry;
    const image = heatContext.createImageData(width, plotHeight);
    const pixels = new Uint32Array(image.data.buffer);
    pixels.fill(backgroundPixel);
    const right = rightTime();
    const columnEnd = (x) => right - (plotWidth - 1 - x) * msPerPixel;
    const scaled = scale.get() !== null;
    let index = snapshots.indexAt(columnEnd(from));
    for (let x = from; x < to; x++) {
      const end = columnEnd(x);
      while (index + 1 < snapshots.count && snapshots.timeAt(index + 1) <= end) index++;
      let bidRow = -1;
      let askRow = -1;
      if (index >= 0 && scaled) {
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

  // ---- Trade dots ----

  // Dots in the order of the trades, the newest on top: a run of trades of one colour is
  // filled as one path; a large print is outlined before any later dot. Returns the
  // leftmost device pixel column drawn on (Infinity: none).
  function drawTrades(from, to) {
    let leftmost = Infinity;
    if (!scale.get() || from >= to) return leftmost;
    const { plotWidth, plotHeight, msPerPixel, ratio } = geometry;
    const threshold = largePrint();
    const large = Number.isFinite(threshold) && threshold > 0 ? threshold : Infinity;
    const right = rightTime();
    const reach = CHART_MAX_DOT_RADIUS * ratio;
    marksContext.strokeStyle = CHART_OUTLINE;
    marksContext.lineWidth = 2 * ratio;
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
      const y = scale.yOf(trades.prices[slot]);
      if (x < -reach || y < -reach || y > plotHeight + reach) continue;
      if (trades.moves[slot] !== runMove) {
        fillRun();
        runMove = trades.moves[slot];
      }
      const size = trades.sizes[slot];
      const radius = chartDotRadius(size) * ratio;
      // The outline reaches one device pixel and half its line past the dot.
      leftmost = Math.min(leftmost, Math.floor(x - radius - 2 * ratio));
      if (!run) run = new Path2D();
      run.moveTo(x + radius, y);
      run.arc(x, y, radius, 0, 2 * Math.PI);
      if (size >= large) {
        fillRun();
        marksContext.beginPath();
        marksContext.arc(x, y, radius + ratio, 0, 2 * Math.PI);
        marksContext.stroke();
      }
    }
    fillRun();
    return leftmost;
  }

  // ---- Over time ----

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
    paintHeatColumns(0, geometry.plotWidth);
    marksContext.clearRect(0, 0, marks.width, marks.height);
    const reach = CHART_MAX_DOT_RADIUS * geometry.ratio * geometry.msPerPixel;
    const start = rightTime() - geometry.spanMs - reach;
    drawTrades(trades.firstAtOrAfter(start), trades.firstAtOrAfter(rightTime() + reach));
    marksSequence = trades.total;
    repaintAll = false;
  }

  return Object.freeze({
    rightTime,

    // The layers follow the geometry's new layout, painted afresh by the next update.
    resize() {
      const { plotWidth, plotHeight, ratio } = geometry;
      heat.width = plotWidth;
      heat.height = plotHeight;
      // Room right of the plot for the dots of the newest trades: the strip a shift
      // clears never reaches a dot already drawn.
      marks.width = plotWidth + Math.ceil((CHART_MAX_DOT_RADIUS + 2) * ratio) + 2;
      marks.height = plotHeight;
      bidRows = new Int32Array(plotWidth);
      askRows = new Int32Array(plotWidth);
      repaintAll = true;
    },

    // Both are painted afresh by the next update.
    invalidate() {
      repaintAll = true;
    },

    // A snapshot arrived: the newest column is painted again.
    depthArrived() {
      depthChanged = true;
    },

    // The dots are up to date with every trade in the history (it was cleared or replaced).
    tradesDrawn() {
      marksSequence = trades.total;
    },

    // The heatmap's brightest shade reaches at least `largest`.
    growSizeCeiling(largest) {
      if (largest <= sizeCeiling) return;
      sizeCeiling = 2 ** Math.ceil(Math.log2(largest));
      fillShadeStarts();
      repaintAll = true;
    },

    resetSizeCeiling() {
      sizeCeiling = 1;
      fillShadeStarts();
    },

    // Brings both layers up to a right edge at chart time `right` (now while `live`, else
    // a time the view holds still at), with the scale fitted to it and the band ({ up,
    // down } or null); returns the first plot column whose pixels changed (0: all of them
    // moved or were painted again; plotWidth: none).
    update(right, band, live) {
      const { plotWidth, msPerPixel } = geometry;
      const target = Math.ceil(right / msPerPixel);
      const steps = target - column;
      const rescaled = scale.fit(target * msPerPixel, band);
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
        } else if (depthChanged && live) {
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
    },

    // Plot columns [left, plotWidth) of the heatmap, or of the dots, onto `context`.
    drawHeat(context, left) {
      const { plotWidth, plotHeight } = geometry;
      if (left === 0) context.drawImage(heat, 0, 0);
      else context.drawImage(heat, left, 0, plotWidth - left, plotHeight, left, 0, plotWidth - left, plotHeight);
    },
    drawDots(context, left) {
      const { plotWidth, plotHeight } = geometry;
      const width = plotWidth - left;
      context.drawImage(marks, left, 0, width, plotHeight, left, 0, width, plotHeight);
    },
  });
}
