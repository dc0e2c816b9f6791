'use strict';

// The price chart's geometry and price scale. Time runs left to right with now at the
// plot's right edge (a column reserved right of the plot, before the price axis, holds the
// volume profile; a strip reserved under it, above the time labels, the delta strip);
// price runs bottom to top, fitted to what is visible.
//
// Shared by the chart's parts (chart_layers.js, chart_axes.js, chart.js); what is drawn
// over the chart reads them only through the chart's plotArea.

const CHART_SPAN_MS = 5 * 60 * 1000;  // the time the plot spans unless zoomed
const CHART_AXIS_WIDTH = 60;  // CSS pixels right of the plot (and its column): price labels
// The most of the width right of the plot a reserved column takes, so a narrow window keeps
// most of it for the heatmap.
const CHART_COLUMN_MAX_SHARE = 0.12;
const CHART_AXIS_HEIGHT = 16;  // below it: time labels
const CHART_LABEL_SPACING = 36;  // CSS pixels between the fitted scale's steps, about
// CSS pixels between two price labels: the step is the roundest that keeps them this far apart.
const CHART_PRICE_LABEL_MIN_GAP = 40;
const CHART_PRICE_LABEL_MAX_GAP = 80;

// 1, 2 or 5 times a power of ten, at least `raw` and at least `smallest`.
function chartNiceStep(raw, smallest) {
  if (!(raw > smallest)) return smallest;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const factor of [1, 2, 5]) {
    if (factor * power >= raw * (1 - 1e-9)) return factor * power;
  }
  return 10 * power;
}

// The canvas's layout in device pixels, fitted to the panel. Its fields are written only
// by fit and read by the chart's parts.
function createChartGeometry({ panel, canvas }) {
  // CSS pixels kept free under the plot, above the time labels (the delta strip's), and
  // asked for right of the plot, before the price axis (the volume profile's).
  let stripHeight = 0;
  let columnWish = 0;

  const geometry = {
    ratio: 0,  // device pixels per CSS pixel
    width: -1,  // of the canvas
    height: -1,
    plotWidth: 0,
    plotHeight: 0,
    columnWidth: 0,  // of the column right of the plot, before the price axis
    stripRows: 0,  // of the strip under the plot
    spanMs: CHART_SPAN_MS,  // the time the plot spans (the view's zoom)
    msPerPixel: 1,
    lineRows: 1,  // of the best-price lines

    // Sizes the canvas to the panel; true when its layout changed.
    fit() {
      const ratio = window.devicePixelRatio || 1;
      const width = Math.round(panel.clientWidth * ratio);
      const height = Math.round(panel.clientHeight * ratio);
      if (width === geometry.width && height === geometry.height && ratio === geometry.ratio) return false;
      geometry.ratio = ratio;
      geometry.width = width;
      geometry.height = height;
      canvas.width = width;
      canvas.height = height;
      // The column comes out of the plot: the heatmap, the dots and the steps end at its
      // left side and the price axis stays where it was.
      const room = Math.max(0, width - Math.round(CHART_AXIS_WIDTH * ratio));
      geometry.columnWidth = Math.min(Math.round(columnWish * ratio), Math.floor(room * CHART_COLUMN_MAX_SHARE));
      geometry.plotWidth = room - geometry.columnWidth;
      geometry.stripRows = Math.round(stripHeight * ratio);
      geometry.plotHeight = Math.max(0, height - Math.round(CHART_AXIS_HEIGHT * ratio) - geometry.stripRows);
      geometry.msPerPixel = geometry.spanMs / Math.max(1, geometry.plotWidth);
      geometry.lineRows = Math.max(1, Math.round(1.5 * ratio));
      return true;
    },

    // The plot spans `ms` from now on.
    setSpan(ms) {
      geometry.spanMs = ms;
      geometry.msPerPixel = ms / Math.max(1, geometry.plotWidth);
    },

    // Whether the plot has room to draw on.
    hasRoom: () => geometry.plotWidth > 0 && geometry.plotHeight > 0,

    // The left edge of the price axis.
    axisLeft: () => geometry.plotWidth + geometry.columnWidth,

    reserveStrip(cssHeight) {
      stripHeight = Math.max(0, Number(cssHeight) || 0);
      geometry.width = -1;  // the next fit lays the canvas out again
    },

    reserveColumn(cssWidth) {
      columnWish = Math.max(0, Number(cssWidth) || 0);
      geometry.width = -1;
    },
  };
  return geometry;
}

// The smallest price range the plot shows: a price step (a cent, or a hundredth of one
// below a dollar) no taller than the widest gap between price labels.
function chartSmallestRange(geometry, price) {
  const tick = Math.abs(price) >= 1 ? 0.01 : CHART_MIN_TICK;
  return (tick * geometry.plotHeight) / (CHART_PRICE_LABEL_MAX_GAP * 0.75 * geometry.ratio);
}

// The prices at the plot's bottom and top edges, fitted to the best prices and trades of
// the time in view (snapshots: chart_history.js's ring; ranges: the price range of each
// second of them, rings.js's RangeRing), or set by hand; and the rows a price takes in the
// plot.
function createChartScale(geometry, snapshots, ranges) {
  let scale = null;  // { low, high, step }
  let manual = null;  // { low, high } set by hand, or null: fitted
  // The rows of a cell, reused (cellRows runs for every level of every column painted).
  const cell = [0, 0];

  return Object.freeze({
    // { low, high, step }, or null while nothing is visible.
    get: () => scale,

    clear() {
      scale = null;
    },

    // The range set by hand ({ low, high }), or null while the scale is fitted.
    manual: () => manual,
    setManual(low, high) {
      manual = { low, high };
    },
    clearManual() {
      manual = null;
    },

    // Fits the scale to the time in view, up to chart time `right`, and to the band limits
    // ({ up, down } or null) when they are near; true when it changed. The scale is kept
    // while everything fits in it and it is not much wider than needed, so it rarely changes.
    // A range set by hand is kept as it is.
    fit(right, band) {
      if (manual) {
        if (scale && scale.low === manual.low && scale.high === manual.high) return false;
        scale = { low: manual.low, high: manual.high, step: 0 };
        return true;
      }
      const start = right - geometry.spanMs;
      let low = Infinity;
      let high = -Infinity;
      let tick = 0;
      // The book in effect at the start, then each second's best prices and trades.
      const first = snapshots.indexAt(start);
      if (first >= 0) {
        const slot = snapshots.slot(first);
        const bid = snapshots.bestBids[slot];
        const ask = snapshots.bestAsks[slot];
        if (bid === bid) low = high = bid;
        if (ask === ask) {
          low = Math.min(low, ask);
          high = Math.max(high, ask);
        }
        if (snapshots.bidCounts[slot] + snapshots.askCounts[slot] > 0) tick = snapshots.ticks[slot];
      }
      // Up to the right edge; when nothing is there (the clock was set back behind the
      // data), whatever comes after the start.
      const from = Math.max(0, ranges.lastAtOrBefore(start));
      for (let pass = 0; pass < 2 && (pass === 0 || low > high); pass++) {
        for (let i = from; i < ranges.count; i++) {
          const slot = ranges.slot(i);
          if (pass === 0 && ranges.times[slot] > right) break;
          low = Math.min(low, ranges.lows[slot]);
          high = Math.max(high, ranges.highs[slot]);
          if (ranges.ticks[slot] > 0) tick = ranges.ticks[slot];
        }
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
      const needed = Math.max(high - low, 10 * tick, Math.abs(mid) * 0.002, chartSmallestRange(geometry, mid)) * 1.3;
      if (scale && low >= scale.low && high <= scale.high && scale.high - scale.low <= 2.5 * needed) return false;

      const centre = (low + high) / 2;
      const labels = Math.max(2, geometry.plotHeight / (CHART_LABEL_SPACING * geometry.ratio));
      const step = chartNiceStep(needed / labels, centre >= 1 ? 0.01 : CHART_MIN_TICK);
      const next = {
        low: Math.floor((centre - needed / 2) / step) * step,
        high: Math.ceil((centre + needed / 2) / step) * step,
        step,
      };
      if (scale && next.low === scale.low && next.high === scale.high) return false;
      scale = next;
      return true;
    },

    // The plot's row (fractional) of `price`; needs a scale.
    yOf: (price) => ((scale.high - price) / (scale.high - scale.low)) * geometry.plotHeight,

    // The rows [top, bottom) of the cell of a level at `price`: one tick high, centred on
    // the price, with a dark row between cells tall enough to spare one. The array returned
    // is reused by the next call. Needs a scale.
    cellRows(price, tick) {
      const plotHeight = geometry.plotHeight;
      const perPrice = plotHeight / (scale.high - scale.low);
      const top = Math.floor((scale.high - price - tick / 2) * perPrice);
      let bottom = Math.floor((scale.high - price + tick / 2) * perPrice);
      if (bottom - top >= 5) bottom--;
      if (bottom <= top) bottom = top + 1;
      cell[0] = Math.max(0, top);
      cell[1] = Math.min(plotHeight, bottom);
      return cell;
    },
  });
}
