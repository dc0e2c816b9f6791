'use strict';

// The price chart panel: the book over time as a liquidity heatmap (a column of cells per
// depth snapshot, one cell per price level, brighter for more size on a logarithmic
// scale), the best bid and ask as step lines over it, the trades as dots and the LULD
// band, with a price axis, a time axis and a crosshair. It opens on the last five minutes
// and follows the market; the trader zooms and pans it through the half hour and more it
// keeps.
//
// Built for a busy symbol, out of parts with one job each:
//   chart_history.js  the snapshots and trades of the last half hour and more, in rings;
//   chart_view.js     what part of it is shown, and the gestures that move that;
//   chart_scale.js    the canvas's layout and the price scale;
//   chart_layers.js   the heatmap and the dots on offscreen layers, shifted as time moves;
//   chart_clock.js    the chart's clock and the one its labels read;
//   chart_axes.js     the band, the axes and the crosshair drawn over the layers;
//   chart_frames.js   when a frame is drawn.
// A frame copies both layers onto the canvas and draws the band, the axes and the crosshair
// over them. Most frames bring only new data (a snapshot in the newest column, a few new
// dots at the right edge): those copy and draw only the strip at the plot's right edge that
// changed, so the web view repaints that strip instead of the whole panel.
//
// The controller (main.js) creates it and feeds it from the host events it already
// receives. What is drawn over the chart (profile.js, alert_marks.js, each on a canvas of
// its own) uses only what this returns: the plot of the frame on screen (plotArea), the
// frames (onFrame), the room it keeps (reserveColumn, reserveStrip) and its clock (now).

// Exact: five minutes at 10 snapshots a second; then a snapshot a second for 40 minutes.
const CHART_SNAPSHOT_CAPACITY = 3000;
const CHART_AGED_SNAPSHOTS = 2400;
// Exact: five minutes at 400 trades a second; then each second's trades merged by price and
// side, 120000 entries of them (at 2000 relay messages a second, 30 minutes and more).
const CHART_TRADE_CAPACITY = 120000;
const CHART_AGED_TRADES = 120000;
const CHART_AGED_STEP_MS = 1000;
// The price range of each second, for the scale: as long as the rings keep.
const CHART_RANGE_STEP_MS = 1000;
const CHART_RANGE_CAPACITY = 3600;

// options: panel and canvas elements; formatPrice (the ladder's price text); moveClass
// (price, previous price) -> 'tas-up' | 'tas-down' | 'tas-flat', the tape's rule;
// largePrint () -> the size from which a print is large (0: none).
function createPriceChart({ panel, canvas, formatPrice, moveClass, largePrint }) {
  const snapshots = new SnapshotRing(CHART_SNAPSHOT_CAPACITY, CHART_AGED_SNAPSHOTS, CHART_AGED_STEP_MS);
  const trades = new TradeRing(CHART_TRADE_CAPACITY, CHART_AGED_TRADES, CHART_AGED_STEP_MS);
  const ranges = new RangeRing(CHART_RANGE_CAPACITY, CHART_RANGE_STEP_MS);
  const context = canvas.getContext('2d');

  const colours = pageColours();
  const background = cssColour(colours.background);
  const columnBackground = cssColour(mixColour(colours.background, colours.border, 0.45));

  let visible = false;
  // The canvas has to be drawn whole by the next frame, not only the newest strip.
  let redrawAll = true;
  let band = null;  // { up, down }
  let previousTradePrice = null;
  let drawn = null;  // { right, scale } of the frame on screen, for pixelOf and plotArea
  // Called after each frame, in the order added (what is drawn over the chart).
  const frameListeners = [];

  const geometry = createChartGeometry({ panel, canvas });
  const scale = createChartScale(geometry, snapshots, ranges);
  const clock = createChartClock();
  const view = createChartView({
    panel, canvas, geometry, scale, clock,
    oldest: () => Math.min(snapshots.count > 0 ? snapshots.timeAt(0) : Infinity, trades.count > 0 ? trades.timeAt(0) : Infinity),
    moved: () => {
      layers.invalidate();
      redrawAll = true;
      frames.request();
    },
  });
  const layers = createChartLayers({ geometry, scale, snapshots, trades, colours, largePrint });
  const frames = createChartFrames({
    draw: frame,
    isVisible: () => visible,
    // Frames skipped while the page could not be seen: the whole chart once it can again.
    shownAgain: () => {
      redrawAll = true;
    },
  });
  const axes = createChartAxes({
    canvas, context, geometry, scale, clock, layers, snapshots, trades, colours, formatPrice, pointerMoved: frames.request,
  });

  // Lays the canvas out to the panel; false when there is nothing to draw on.
  function fitCanvas() {
    if (geometry.fit()) {
      layers.resize();
      redrawAll = true;
      drawn = null;
    }
    return geometry.hasRoom();
  }

  function frame() {
    if (!fitCanvas()) return;  // the panel has no room yet; a resize brings a frame

    const { width, height, plotWidth, plotHeight, columnWidth } = geometry;
    const now = clock.now();
    const live = view.isLive();
    const changedFrom = layers.update(view.rightAt(now), band, live);
    if (redrawAll || changedFrom === 0 || axes.crosshairInPlay()) {
      redrawAll = false;
      context.fillStyle = background;
      context.fillRect(0, 0, width, height);
      if (columnWidth > 0) {
        context.fillStyle = columnBackground;
        context.fillRect(plotWidth, 0, columnWidth, plotHeight);
      }
      layers.drawHeat(context, 0);
      axes.drawBand(band, 0);
      layers.drawDots(context, 0);
      axes.drawAxes();
      axes.drawCrosshair();
    } else if (changedFrom < plotWidth) {
      // Only the plot's right edge changed: the axes and the rest stay as they are.
      layers.drawHeat(context, changedFrom);
      axes.drawBand(band, changedFrom);
      layers.drawDots(context, changedFrom);
      if (axes.tagMoved()) axes.redrawTag();
    } else if (axes.tagMoved()) {
      axes.redrawTag();
    }
    const right = layers.rightTime();
    const current = scale.get();
    view.publish(current ? current.low : NaN, current ? current.high : NaN);
    if (!drawn || drawn.right !== right || drawn.scale !== scale.get()) drawn = { right, scale: scale.get() };
    // What is drawn over the chart follows its scale and size.
    for (let i = 0; i < frameListeners.length; i++) frameListeners[i]();

    // The next frame is due when time has moved one more pixel (while panned back the
    // view holds still: only new data brings one).
    const rate = clock.rate();
    if (rate > 0 && live) frames.wakeIn(Math.max(CHART_MIN_FRAME_MS, (right - clock.now() + 1) / rate));
  }

  if (typeof ResizeObserver === 'function') new ResizeObserver(() => frames.request()).observe(panel);

  // ---- What the controller calls ----

  function setVisible(show) {
    visible = show === true;
    panel.hidden = !visible;
    if (visible) {
      layers.invalidate();
      redrawAll = true;
      frames.request();
    } else {
      axes.forgetReadout();
      frames.stop();
    }
  }

  function pushTrade(time, price, size) {
    const move = moveClass(price, previousTradePrice);
    previousTradePrice = price;
    trades.push(time, price, Math.max(0, size), move === 'tas-up' ? TRADE_UP : move === 'tas-down' ? TRADE_DOWN : TRADE_FLAT);
    ranges.include(trades.timeAt(trades.count - 1), price);
  }

  function pushSnapshot(time, payload) {
    layers.growSizeCeiling(snapshots.push(time, payload));
    const slot = snapshots.slot(snapshots.count - 1);
    const at = snapshots.times[slot];
    const tick = snapshots.bidCounts[slot] + snapshots.askCounts[slot] > 0 ? snapshots.ticks[slot] : 0;
    ranges.include(at, snapshots.bestBids[slot], tick);
    ranges.include(at, snapshots.bestAsks[slot]);
  }

  // A trade placed at chart time `time` whose time text is `text`: when the text is a clock
  // time, the axis reads that clock from now on (from the chart's own: every label again).
  function readTradeClock(text, time) {
    if (clock.readTrade(text, time)) redrawAll = true;
  }

  function forgetTradeClock() {
    if (clock.forgetTrades()) redrawAll = true;
  }

  function clearHistory() {
    snapshots.clear();
    trades.clear();
    ranges.clear();
    previousTradePrice = null;
    layers.resetSizeCeiling();
    scale.clear();
    layers.tradesDrawn();
    layers.invalidate();
    frames.request();
  }

  return Object.freeze({
    isVisible: () => visible,
    setVisible,
    toggle: () => setVisible(!visible),

    // A "depth-update" payload.
    addDepth(payload) {
      pushSnapshot(clock.now(), payload);
      layers.depthArrived();
      frames.dataChanged();
    },

    // A "trade-update" payload.
    addTrade(trade) {
      const price = trade ? trade.price : NaN;
      const size = trade ? trade.size : NaN;
      if (!Number.isFinite(price) || !Number.isFinite(size)) return;
      const time = clock.now();
      pushTrade(time, price, size);
      readTradeClock(trade.time, time);
      frames.dataChanged();
    },

    // A "connection-status": a new connect starts a new history, without the band of
    // the connection before (the LULD feed sends the new one's); a lost connection ends
    // the book where it was last known.
    connectionChanged(connected) {
      if (connected) {
        band = null;
        // The new connection's first trades tell its clock.
        forgetTradeClock();
        clearHistory();
        view.reset(false);
      } else {
        snapshots.pushGap(clock.now());
        layers.depthArrived();
        frames.dataChanged();
      }
    },

    // The LULD band shown, or none (null limits).
    setBand(limitUp, limitDown) {
      const up = Number.isFinite(limitUp) ? limitUp : NaN;
      const down = Number.isFinite(limitDown) ? limitDown : NaN;
      band = up === up || down === down ? { up, down } : null;
      redrawAll = true;
      frames.dataChanged();
    },

    // The chart's clock: now () -> its time on the page's clock's scale, rate () -> how
    // fast that time runs against the real one (0: it stands still). None: the page's own.
    // The trades' clock is read again against the new one, from the next trade on.
    setClock(now, rate) {
      clock.set(now, rate);
      view.reset(true);
      layers.invalidate();
      redrawAll = true;
      frames.request();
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
      // A new position: the view follows it, zoomed as it was.
      view.reset(true);
      forgetTradeClock();
      const level = ([price, total_size]) => ({ price, total_size });
      for (const s of snapshotList) {
        const payload = { bids: (s.bids || []).map(level), asks: (s.asks || []).map(level),
                          best_bid: s.best_bid, best_ask: s.best_ask };
        pushSnapshot(s.time, payload);
      }
      for (const t of tradeList) {
        if (!Number.isFinite(t.price) || !Number.isFinite(t.size)) continue;
        pushTrade(t.time, t.price, t.size);
        readTradeClock(t.timeText, t.time);
      }
      if (clockTrade) readTradeClock(clockTrade.timeText, clockTrade.time);
      layers.tradesDrawn();
      layers.depthArrived();
      frames.dataChanged();
    },

    // For tests: the device pixel of the canvas where the frame on screen draws `price`
    // at `time` (the chart's clock: the page's, performance.now(), unless set), or null when
    // that is off the plot.
    pixelOf(price, time) {
      if (!drawn || !drawn.scale) return null;
      const { plotWidth, plotHeight, msPerPixel } = geometry;
      const x = plotWidth - (drawn.right - time) / msPerPixel;
      const y = ((drawn.scale.high - price) / (drawn.scale.high - drawn.scale.low)) * plotHeight;
      if (!(x >= 0 && x < plotWidth && y >= 0 && y < plotHeight)) return null;
      return { x: Math.floor(x), y: Math.floor(y) };
    },

    // The chart's time now (the page's clock, performance.now(), unless set).
    now: () => clock.now(),

    // "HH:MM:SS" on the clock the time axis reads (the trades' when known) at chart time `time`.
    clockTextAt: (time) => clock.text(time, true),

    // Keeps `cssHeight` pixels free under the plot, above the time labels, for a strip
    // drawn over the canvas (the delta strip).
    reserveStrip(cssHeight) {
      geometry.reserveStrip(cssHeight);
      frames.request();
    },

    // Keeps a column of about `cssWidth` pixels (less in a narrow window) between the
    // plot's right edge and the price axis, at the plot's heights, for what is drawn over
    // the canvas there (the volume profile): the plot narrows, the heatmap's newest columns
    // stay in view beside it.
    reserveColumn(cssWidth) {
      geometry.reserveColumn(cssWidth);
      frames.request();
    },

    // The plot of the frame on screen, for what is drawn over it: its size, the strip's
    // top row and the column's left edge and width (device pixels), its right edge's time,
    // the time one pixel spans, and the prices at its bottom and top edges; null before a
    // frame with a price scale.
    plotArea() {
      if (!drawn || !drawn.scale) return null;
      const { plotWidth, plotHeight, stripRows, columnWidth, msPerPixel } = geometry;
      return { width: plotWidth, height: plotHeight, stripTop: plotHeight, stripHeight: stripRows,
               columnLeft: plotWidth, columnWidth, right: drawn.right, msPerPixel, low: drawn.scale.low,
               high: drawn.scale.high };
    },

    // The canvas's size in device pixels: what is drawn over it is drawn at that size.
    width: () => canvas.width,
    height: () => canvas.height,

    // Lays `overlay` (a canvas) over the chart's; the style sheet sets its place in the stack.
    addOverlay(overlay) {
      panel.appendChild(overlay);
    },

    // Calls `listener` () after every frame drawn, once the frame is on screen.
    onFrame(listener) {
      frameListeners.push(listener);
    },

    // For tests: the crosshair of the frame on screen, { x, y, text } with x and y its
    // device pixel and text its readout, or null when none is drawn.
    crosshair: () => axes.readout(),

    // For tests: the price axis's labels on screen, [{ y, text }] with y the device pixel
    // row of each one's tick, top first; and the last trade's tag ({ price, text, colour })
    // or null.
    priceLabels: () => axes.priceLabels(),
    priceTag: () => axes.priceTag(),

    // Whether the view follows the newest data, and back to it (the "Live" button).
    isLive: () => view.isLive(),
    goLive: () => view.goLive(),

    // For tests: the time axis's labels on screen, [{ x, text, left, right }] with x the
    // device pixel column of each one's tick and left and right its text's, oldest last.
    timeLabels: () => axes.timeLabels(),
  });
}
