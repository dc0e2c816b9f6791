'use strict';

// The session's volume profile beside the price chart's plot, and the delta strip under it.
//
// The profile ("volume-profile": the volume traded at each price since the connect, split
// by the side that took it) has a column of its own, which the chart keeps between its
// plot and the price axis (reserveColumn): the heatmap's newest columns, where the trader
// reads the book as it is now, are never covered. A bar per price at the heights the
// chart's price scale gives, scaled to the column: from the price axis leftwards the volume
// bought (at the ask or above), then the volume sold (at the bid or below), then the
// neutral rest (inside the spread), the longest bar the point of control (POC). The bars
// are solid and lighter than any heatmap cell. The value area, the prices around the POC
// that hold 70 % of the volume (VAL to VAH), is shaded across the column behind the bars,
// which are fainter outside it; the POC is a thin line across the plot and the column.
//
// The delta strip, in the room the chart keeps under its plot, is the session's running
// delta (volume bought minus volume sold since the connect) over the chart's five minutes,
// on the chart's time axis: green above its middle line while buyers have taken more, red
// below while sellers have, scaled to the largest swing in view. Its slope shows who is
// hitting whom right now; its side of the line, who has since the connect.
//
// Each has a transparent canvas of its own laid over the chart's, so the chart's frames
// never draw them (the chart only fills the column's background). The profile is drawn again only when a new profile arrives or the
// chart's scale or size changed; the strip when a new profile arrives or the plot has
// moved by a pixel. Nothing is drawn while the chart is hidden or the page cannot be
// seen: the chart's first frame afterwards (onFrame) brings both up to date.
//
// The controller (main.js) creates it and hands it each "volume-profile".

const PROFILE_COLUMN_WIDTH = 72;  // CSS pixels asked of the chart; a narrow window gives less
// CSS pixels of the column left free beside the longest bar, on the heatmap's side: the bars
// never seem to run on from it.
const PROFILE_INNER_GAP = 4;
const PROFILE_STRIP_HEIGHT = 28;  // CSS pixels, the delta strip's
const PROFILE_POC_COLOUR = 'rgba(90, 180, 255, 0.95)';
const PROFILE_VALUE_AREA_COLOUR = 'rgba(90, 180, 255, 0.14)';
const PROFILE_NEUTRAL = [160, 160, 160];
// How much lighter than the page's bid and ask colours the bars are: the heatmap's brightest
// cells are those colours themselves.
const PROFILE_TINT = 0.35;
// The bars' opacity inside the value area and outside it.
const PROFILE_INSIDE_ALPHA = 1;
const PROFILE_OUTSIDE_ALPHA = 0.55;
// Running-delta samples kept: forty minutes at the host's ten profiles a second, as long
// as the chart keeps its history.
const PROFILE_DELTA_CAPACITY = 24000;

// chart: the price chart (chart.js), of which plotArea, width, height, isVisible, now,
// reserveColumn, reserveStrip, addOverlay and onFrame are used.
function createVolumeProfile({ chart }) {
  const colours = pageColours();
  const white = [255, 255, 255];
  const sideColours = [mixColour(colours.bid, white, PROFILE_TINT), mixColour(colours.ask, white, PROFILE_TINT),
                       PROFILE_NEUTRAL];

  const barsCanvas = document.createElement('canvas');
  barsCanvas.id = 'chart-profile';
  barsCanvas.className = 'chart-overlay';
  const stripCanvas = document.createElement('canvas');
  stripCanvas.id = 'chart-delta-strip';
  stripCanvas.className = 'chart-overlay';
  chart.addOverlay(barsCanvas);
  chart.addOverlay(stripCanvas);
  const bars = barsCanvas.getContext('2d');
  const strip = stripCanvas.getContext('2d');
  chart.reserveStrip(PROFILE_STRIP_HEIGHT);
  chart.reserveColumn(PROFILE_COLUMN_WIDTH);

  let profile = null;  // the last "volume-profile" payload
  let profileSequence = 0;  // counts the profiles received
  // The running delta after each profile, at the chart's time it arrived, oldest first.
  const deltas = new ValueRing(PROFILE_DELTA_CAPACITY);

  // What each canvas shows, to leave it alone when nothing it depends on moved; and where
  // the bars' canvas was drawn on with the same geometry ({ pocRow } in device pixels: the
  // column and the POC line's row): a new profile clears only that, so the web view
  // repaints only that.
  let barsKey = '';
  let barsGeometry = '';
  let barsDrawn = null;
  let stripKey = '';
  let drawRequested = false;

  const canDraw = () => chart.isVisible() && !document.hidden;

  // ---- The profile ----

  // The rows [top, bottom) of the level at `price`: one price step high, centred on it,
  // with a dark row between bars tall enough to spare one (as the heatmap's cells).
  function rowsOf(area, price) {
    const step = price >= 1 ? 0.01 : 0.0001;
    const perPrice = area.height / (area.high - area.low);
    const top = Math.floor((area.high - price - step / 2) * perPrice);
    let bottom = Math.floor((area.high - price + step / 2) * perPrice);
    if (bottom - top >= 5) bottom--;
    if (bottom <= top) bottom = top + 1;
    return [Math.max(0, top), Math.min(area.height, bottom)];
  }

  const rowOf = (area, price) => Math.floor(((area.high - price) / (area.high - area.low)) * area.height);

  function drawBars(area) {
    const levels = profile && Array.isArray(profile.levels) ? profile.levels : [];
    const geometry = barsCanvas.width + 'x' + barsCanvas.height + ' ' + area.width + 'x' + area.height + '+' +
                     area.columnWidth + ' ' + area.low + '-' + area.high;
    const key = geometry + ' ' + profileSequence;
    if (key === barsKey) return;
    barsKey = key;
    const ratio = window.devicePixelRatio || 1;
    const lineRows = Math.max(1, Math.round(ratio));
    // The column: its left edge is the plot's right one, which the chart marks with a line.
    const columnRight = area.columnLeft + area.columnWidth;
    const shadeLeft = area.columnLeft + lineRows;
    const barsRight = columnRight;
    const room = barsRight - area.columnLeft - Math.round(PROFILE_INNER_GAP * ratio);
    if (geometry !== barsGeometry || !barsDrawn) {
      bars.clearRect(0, 0, barsCanvas.width, barsCanvas.height);
    } else {
      bars.clearRect(area.columnLeft, 0, area.columnWidth, area.height);
      if (barsDrawn.pocRow !== null) bars.clearRect(0, barsDrawn.pocRow, columnRight, lineRows);
    }
    barsGeometry = geometry;
    barsDrawn = { pocRow: null };
    if (levels.length === 0) return;
    let largest = 0;
    for (const level of levels) largest = Math.max(largest, volumeOf(level));
    if (!(largest > 0)) return;
    const inside = (price) => isNumber(profile.val) && isNumber(profile.vah) && price >= profile.val - 1e-9 &&
                              price <= profile.vah + 1e-9;

    if (room >= 4) {
      bars.save();
      bars.beginPath();
      bars.rect(area.columnLeft, 0, area.columnWidth, area.height);
      bars.clip();

      // The value area across the column, behind the bars, so it shows beside the short ones.
      if (isNumber(profile.val) && isNumber(profile.vah)) {
        const top = rowsOf(area, profile.vah)[0];
        const bottom = rowsOf(area, profile.val)[1];
        if (bottom > top) {
          bars.fillStyle = PROFILE_VALUE_AREA_COLOUR;
          bars.fillRect(shadeLeft, top, columnRight - shadeLeft, bottom - top);
        }
      }

      for (const level of levels) {
        const price = Number(level.price);
        if (!isNumber(price) || price < area.low || price > area.high) continue;
        const [top, bottom] = rowsOf(area, price);
        if (bottom <= top) continue;
        const alpha = inside(price) ? PROFILE_INSIDE_ALPHA : PROFILE_OUTSIDE_ALPHA;
        // Segment ends in whole pixels from the right, so the three meet without a gap.
        let edge = barsRight;
        let sum = 0;
        const amounts = [level.buy, level.sell, level.neutral];
        for (let side = 0; side < 3; side++) {
          if (!(amounts[side] > 0)) continue;
          sum += amounts[side];
          const left = Math.round(barsRight - (room * sum) / largest);
          if (left >= edge) continue;
          bars.fillStyle = cssColour(sideColours[side], alpha);
          bars.fillRect(left, top, edge - left, bottom - top);
          edge = left;
        }
      }
      bars.restore();
    }

    // Thin, over the heatmap: it hides one row of it.
    if (isNumber(profile.poc) && profile.poc >= area.low && profile.poc <= area.high) {
      barsDrawn.pocRow = Math.min(area.height - lineRows, rowOf(area, profile.poc));
      bars.fillStyle = PROFILE_POC_COLOUR;
      bars.fillRect(0, barsDrawn.pocRow, columnRight, lineRows);
    }
  }

  // ---- The delta strip ----

  function drawStrip(area) {
    const column = Math.floor(area.right / area.msPerPixel);
    const key = stripCanvas.width + 'x' + stripCanvas.height + ' ' + area.width + ' ' + area.stripTop + '+' +
                area.stripHeight + ' ' + column + ' ' + profileSequence;
    if (key === stripKey) return;
    stripKey = key;
    const height = area.stripHeight;
    // Only the strip's rows: the web view repaints what was drawn on.
    strip.clearRect(0, area.stripTop, stripCanvas.width, height + 1);
    if (height < 4 || deltas.count === 0) return;

    // The delta in effect at the end of each plot column.
    const columnEnd = (x) => area.right - (area.width - 1 - x) * area.msPerPixel;
    let index = deltas.lastAtOrBefore(columnEnd(0));
    const values = new Float64Array(area.width);
    const shown = new Uint8Array(area.width);
    let largest = 0;
    for (let x = 0; x < area.width; x++) {
      const end = columnEnd(x);
      while (index + 1 < deltas.count && deltas.timeAt(index + 1) <= end) index++;
      if (index < 0) continue;
      values[x] = deltas.valueAt(index);
      shown[x] = 1;
      largest = Math.max(largest, Math.abs(values[x]));
    }

    const ratio = window.devicePixelRatio || 1;
    const middle = area.stripTop + Math.floor(height / 2);
    const reach = Math.max(1, Math.floor(height / 2) - Math.round(2 * ratio));
    strip.fillStyle = cssColour(colours.border);
    strip.fillRect(0, middle, area.width, Math.max(1, Math.round(ratio)));
    if (!(largest > 0)) return;
    const up = new Path2D();
    const down = new Path2D();
    for (let x = 0; x < area.width; x++) {
      if (!shown[x] || values[x] === 0) continue;
      const length = Math.max(1, Math.round((Math.abs(values[x]) / largest) * reach));
      if (values[x] > 0) up.rect(x, middle - length, 1, length);
      else down.rect(x, middle + 1, 1, length);
    }
    strip.fillStyle = cssColour(colours.bid, 0.85);
    strip.fill(up);
    strip.fillStyle = cssColour(colours.ask, 0.85);
    strip.fill(down);
  }

  // ---- Drawing ----

  function draw() {
    if (!canDraw()) return;
    const area = chart.plotArea();
    if (!area) {
      // No price scale: a connect cleared the chart, and nothing of the profile before stays.
      if (barsDrawn || stripKey) {
        bars.clearRect(0, 0, barsCanvas.width, barsCanvas.height);
        strip.clearRect(0, 0, stripCanvas.width, stripCanvas.height);
        barsKey = stripKey = barsGeometry = '';
        barsDrawn = null;
      }
      return;
    }
    if (barsCanvas.width !== chart.width() || barsCanvas.height !== chart.height()) {
      barsCanvas.width = stripCanvas.width = chart.width();
      barsCanvas.height = stripCanvas.height = chart.height();
      barsKey = stripKey = barsGeometry = '';
    }
    drawBars(area);
    drawStrip(area);
  }

  function requestDraw() {
    if (drawRequested || !canDraw()) return;
    drawRequested = true;
    requestAnimationFrame(() => {
      drawRequested = false;
      draw();
    });
  }

  chart.onFrame(draw);

  function volumeOf(level) {
    return (Number(level.buy) || 0) + (Number(level.sell) || 0) + (Number(level.neutral) || 0);
  }

  function isNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  return Object.freeze({
    // A "volume-profile" payload.
    show(payload) {
      if (!payload || typeof payload !== 'object') return;
      profile = payload;
      profileSequence++;
      if (isNumber(payload.delta)) deltas.push(chart.now(), payload.delta);
      requestDraw();
    },

    // A new connect: a new session, with nothing traded yet.
    clear() {
      profile = null;
      profileSequence++;
      deltas.clear();
      requestDraw();
    },

    // The chart's history was replaced (a replay moved): the strip starts again from the
    // next profile, which the host sends for the new position.
    restartStrip() {
      deltas.clear();
      profileSequence++;
      requestDraw();
    },
  });
}
