'use strict';

// Where the trader's price alerts of the window's symbol sit on the ladder and on the chart.
//
// The ladder asks, for the price text of each level it shows, whether an alert sits there
// (isMarked); ladder.js puts the mark into the row's class, so a patched ladder and a
// rebuilt one carry the same marks. The chart gets a line at each alert's price, on a
// transparent canvas of its own laid over the chart's: the chart's frames never have to
// draw it, and it is drawn again only when the chart's price scale or size moved a line.
//
// The controller (main.js) creates it; alerts.js tells it the alerts and the symbol.

const ALERT_MARK_COLOUR = '255, 159, 26';

// formatPrice: the page's price text; chart: the price chart (chart.js), of which pixelOf,
// plotArea, width, height, isVisible, addOverlay and onFrame are used; ladderMarksChanged():
// the ladder should show the marks again.
function createAlertMarks({ formatPrice, chart, ladderMarksChanged }) {
  // The price alerts of the window's symbol: { price, armed }, and their prices as the
  // ladder writes them.
  let marks = [];
  let markedTexts = new Set();

  const overlay = document.createElement('canvas');
  overlay.id = 'chart-alert-lines';
  chart.addOverlay(overlay);
  const context = overlay.getContext('2d');
  // What the overlay shows, to leave it alone when nothing moved; and the lines as
  // { price, y } (device pixels), for tests.
  let drawnKey = '';
  let drawnLines = [];

  function drawLines() {
    if (!chart.isVisible()) return;
    const width = chart.width();
    const height = chart.height();
    // The plot of the frame on screen (none before one with a price scale: no lines), and
    // any time within it (the chart places a price at the same height at every time), on
    // the chart's own clock: a replay's chart runs on the recorded one.
    const area = chart.plotArea();
    const lines = [];
    if (area) {
      const time = area.right - (area.width * area.msPerPixel) / 2;
      for (const mark of marks) {
        const pixel = chart.pixelOf(mark.price, time);
        if (pixel) lines.push({ price: mark.price, y: pixel.y, armed: mark.armed });
      }
    }
    const key = width + 'x' + height + ' ' + lines.map((line) => line.y + (line.armed ? 'a' : 'f')).join(' ');
    if (key === drawnKey) return;
    drawnKey = key;
    drawnLines = lines.map(({ price, y }) => ({ price, y }));

    overlay.width = width;  // also clears it
    overlay.height = height;
    const ratio = window.devicePixelRatio || 1;
    // Lines run over the plot and the profile's column, up to the price axis.
    const plotWidth = area ? area.columnLeft + area.columnWidth : 0;
    const lineWidth = Math.max(1, Math.round(ratio));
    context.font = `${Math.round(11 * ratio)}px Consolas, 'Courier New', monospace`;
    context.textBaseline = 'middle';
    for (const line of lines) {
      // Armed: a solid line; fired and waiting to be re-armed or removed: a faint dashed one.
      context.strokeStyle = `rgba(${ALERT_MARK_COLOUR}, ${line.armed ? 0.95 : 0.5})`;
      context.lineWidth = lineWidth;
      context.setLineDash(line.armed ? [] : [4 * ratio, 4 * ratio]);
      context.beginPath();
      context.moveTo(0, line.y + 0.5);
      context.lineTo(plotWidth, line.y + 0.5);
      context.stroke();
      // The price in a tag on the price axis.
      const text = formatPrice(line.price);
      const tagHeight = Math.round(14 * ratio);
      const tagWidth = context.measureText(text).width + 8 * ratio;
      context.fillStyle = `rgba(${ALERT_MARK_COLOUR}, ${line.armed ? 1 : 0.6})`;
      context.fillRect(plotWidth + lineWidth, line.y - tagHeight / 2, tagWidth, tagHeight);
      context.fillStyle = '#000';
      context.fillText(text, plotWidth + lineWidth + 4 * ratio, line.y + 0.5);
    }
  }

  chart.onFrame(drawLines);

  return Object.freeze({
    // The alerts as "alerts-changed" lists them, and the window's symbol: its price
    // alerts are the marks.
    show(alerts, symbol) {
      marks = alerts
          .filter((alert) => alert.symbol === symbol && (alert.kind === 'price_above' || alert.kind === 'price_below'))
          .filter((alert) => Number.isFinite(alert.value))
          .map((alert) => ({ price: alert.value, armed: alert.armed === true }));
      const texts = new Set(marks.map((mark) => formatPrice(mark.price)));
      const changed = texts.size !== markedTexts.size || [...texts].some((text) => !markedTexts.has(text));
      markedTexts = texts;
      if (changed) ladderMarksChanged();
      drawLines();
    },

    // Whether an alert sits at this price, written as the ladder writes it.
    isMarked: (priceText) => markedTexts.has(priceText),

    // For tests: the lines on the chart's overlay, { price, y } with y its device pixel row.
    chartLines: () => drawnLines,
  });
}
