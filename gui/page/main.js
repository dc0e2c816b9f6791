'use strict';

// The page's controller: renders what the host sends and forwards the trader's actions to
// the host's commands. All market logic (aggregation, statistics) lives in the host; this
// script only formats, colours and lays out.

// ---- Host bridge (taken once) ----

const bridge = window.__ORVALIS__;
const invoke = bridge.invoke.bind(bridge);
const listen = bridge.listen.bind(bridge);

// ---- Page state ----

const MAX_TAS_ROWS = 200;
const DEPTH_DEBOUNCE_MS = 300;
// Longest wait of a trade for the tape (the ladder's own tick).
const TAPE_BATCH_MS = 100;
// Longest wait of a trade for its side with --tape-colors side (the host sends the side
// right after the trade; this only bounds a side that never comes).
const SIDE_WAIT_MS = 1000;

// The host's options for this session (get_preferences), asked for once at start and kept
// here for every part of the page that needs them. Until the answer comes: nothing marked.
const preferences = {
  large_print: 0, stale_after: 0, chart: false, recording: false, tape_colors: 'tick', luld_enabled: false,
};
let preferencesLoaded = false;

let connected = false;
// What the status text shows for the connection ("ABAT"), and whether the relay's silence
// has replaced it with the stale-data warning.
let connectionLabel = '';
let staleShown = false;
// A recording only ever stops; once it has, a late answer cannot bring the mark back.
let recordingStopped = false;
let lastTradePrice = null;
let lastBids = [];
let lastAsks = [];
let depthDebounceTimer = null;
// Trades received but not yet on the tape, oldest first, and the timer that puts them there.
let pendingTrades = [];
let tapeTimer = null;
let tapeDueAt = Infinity;
// The newest trade received and when (the page's clock): its "trade-side" comes next and
// is stored on it as `side` ('' when the next trade came first).
let newestTrade = null;
let newestTradeAt = 0;
// The window replays a recording (--replay): it never connects, and its lamp says so.
let replaying = false;

// ---- Elements ----

const byId = (id) => document.getElementById(id);

const symbolInput = byId('symbol-input');
const connectBtn = byId('connect-btn');
const statusDot = byId('status-dot');
const statusText = byId('status-text');
const recIndicator = byId('rec-indicator');
const depthSlider = byId('depth-slider');
const depthValue = byId('depth-value');
const statsCheckbox = byId('stats-checkbox');
const aotCheckbox = byId('aot-checkbox');
const luldCheckbox = byId('luld-checkbox');
const luldDot = byId('luld-dot');
const settingsBtn = byId('settings-btn');

const settingsOverlay = byId('settings-overlay');
const settingsRemote = byId('settings-remote');
const settingsLuld = byId('settings-luld');
const settingsApiKey = byId('settings-apikey');
const apiKeyToggle = byId('apikey-toggle');
const settingsSave = byId('settings-save');
const settingsCancel = byId('settings-cancel');

const companyInfo = byId('company-info');
const statsBar = byId('stats-bar');
const volumeBar = byId('volume-bar');
const statPressure = byId('stat-pressure');
const statZscore = byId('stat-zscore');
const statDelta = byId('stat-delta');
const statTicks = byId('stat-ticks');
const statVol = byId('stat-vol');
const statVwap = byId('stat-vwap');
const statBuyVolume = byId('stat-buy-volume');
const statSellVolume = byId('stat-sell-volume');
const statTradeDelta = byId('stat-trade-delta');

const bookFixedTable = byId('book-fixed-table');
const tobArea = byId('tob-area');
const tobBid = byId('tob-bid');
const tobSpread = byId('tob-spread');
const tobAsk = byId('tob-ask');
const luldBar = byId('luld-bar');
const luldUp = byId('luld-up');
const luldDown = byId('luld-down');
const bookTable = byId('book-table');
const bookBody = byId('book-body');

const tasBody = byId('tas-body');

const spreadDisplay = byId('spread-display');
const updateCount = byId('update-count');

// ---- Price chart (chart.js) ----

const priceChart = createPriceChart({
  panel: byId('chart-panel'),
  canvas: byId('chart-canvas'),
  formatPrice: fmtPrice,
  moveClass: priceMoveClass,
  largePrint: () => preferences.large_print,
});

// ---- Volume profile beside the chart's plot and delta strip under it (profile.js) ----

// Created before the alert marks: the alert lines lie over the profile.
const volumeProfile = createVolumeProfile({
  chart: priceChart,
  chartPanel: byId('chart-panel'),
  chartCanvas: byId('chart-canvas'),
});

// ---- Alerts (alerts.js, alert_marks.js) ----

const alertMarks = createAlertMarks({
  formatPrice: fmtPrice,
  chart: priceChart,
  chartPanel: byId('chart-panel'),
  chartCanvas: byId('chart-canvas'),
  ladderMarksChanged: () => ladder.refresh(),
});
const alertsPanel = createAlertsPanel({
  invoke,
  errorText,
  marks: alertMarks,
  lastTradePrice: () => lastTradePrice,
  ladderBody: bookBody,
});

// ---- Number formatting ----

const float64View = new DataView(new ArrayBuffer(8));

// A figure this large is no market's (a price, CumΔ or pressure of a billion, a billion
// million shares): only a relay gone wrong sends one, and written out it can run to hundreds
// of digits, so it is shown compact, in exponent form with three digits ("1.00e+308").
const ABSURD_FIGURE = 1e9;

// Fixed-point text of a number with `decimals` digits after the point. The double's exact
// binary value is expanded with integer arithmetic and rounded to the nearest, ties away
// from zero, so the result never depends on the engine's own decimal conversion (and
// large values never switch to exponent notation, absurd ones excepted).
function toFixedExact(x, decimals) {
  if (!isFiniteNumber(x)) return '--';
  if (Math.abs(x) >= ABSURD_FIGURE) return x.toExponential(2);

  float64View.setFloat64(0, Math.abs(x));
  const high = float64View.getUint32(0);
  const low = float64View.getUint32(4);
  const biasedExponent = (high >>> 20) & 0x7ff;
  let mantissa = (BigInt(high & 0xfffff) << 32n) | BigInt(low);
  let exponent;
  if (biasedExponent === 0) {
    exponent = -1074;  // subnormal
  } else {
    mantissa |= 1n << 52n;
    exponent = biasedExponent - 1075;
  }

  // |x| * 10^decimals = mantissa * 10^decimals * 2^exponent, rounded half away from zero.
  const scaled = mantissa * 10n ** BigInt(decimals);
  let units;
  if (exponent >= 0) {
    units = scaled << BigInt(exponent);
  } else {
    const divisor = 1n << BigInt(-exponent);
    units = scaled / divisor;
    if ((scaled % divisor) * 2n >= divisor) units += 1n;
  }

  let text = units.toString();
  if (decimals > 0) {
    text = text.padStart(decimals + 1, '0');
    const point = text.length - decimals;
    text = text.slice(0, point) + '.' + text.slice(point);
  }
  return (x < 0 ? '-' : '') + text;
}

// The same prices come back snapshot after snapshot; exact formatting works through the
// double's binary digits with big integers and is costly, so the texts are kept. The
// result depends on the value alone; the store is emptied whenever it fills up.
const PRICE_TEXTS_LIMIT = 4096;
const priceTexts = new Map();

function fmtPrice(p) {
  let text = priceTexts.get(p);
  if (text === undefined) {
    text = toFixedExact(p, p >= 1 ? 2 : 4);
    if (priceTexts.size >= PRICE_TEXTS_LIMIT) priceTexts.clear();
    priceTexts.set(p, text);
  }
  return text;
}

function fmtVolume(v) {
  if (v >= ABSURD_FIGURE * 1000000) return v.toExponential(2);
  if (v >= 1000000) return toFixedExact(v / 1000000, 1) + 'M';
  if (v >= 1000) return toFixedExact(v / 1000, 0) + 'K';
  return toFixedExact(v, 0);
}

// "+" in front of zero and positive values.
function fmtSigned(x, decimals) {
  if (!isFiniteNumber(x)) return '--';
  return (x >= 0 ? '+' : '') + toFixedExact(x, decimals);
}

function isFiniteNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

function isAbsent(value) {
  return value === null || value === undefined;
}

function asText(value) {
  return isAbsent(value) ? '' : String(value);
}

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// Writes a text only when it differs: every write makes the webview lay the element out
// again, and most values stay the same from one snapshot to the next.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// ---- Commands ----

// Commands whose outcome the page does not wait for: result and failure are dropped.
function fire(command, args) {
  try {
    Promise.resolve(invoke(command, args || {})).catch(() => {});
  } catch (_) {
    // Nothing to show for a fire-and-forget command.
  }
}

// ---- Connection ----

function paintConnection(isConnected, symbol) {
  staleShown = false;
  connectionLabel = symbol || 'Connected';
  statusDot.className = isConnected ? 'connected' : 'disconnected';
  statusDot.classList.toggle('replay', replaying);
  statusText.textContent = isConnected ? connectionLabel : 'Disconnected';
  connectBtn.textContent = isConnected ? 'Disconnect' : 'Connect';
  connectBtn.classList.toggle('connected', isConnected);
}

async function handleConnect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (!symbol) return;

  symbolInput.value = symbol;
  statusText.textContent = 'Connecting\u2026';
  connectBtn.disabled = true;

  lastTradePrice = null;
  dropPendingTrades();
  newestTrade = null;
  tasBody.replaceChildren();
  resetStats();
  // Nothing of the symbol before stays on screen, however long the new one is silent.
  clearMarket();
  priceChart.connectionChanged(true);
  volumeProfile.clear();

  try {
    await invoke('connect', { symbol, depth: parseInt(depthSlider.value, 10) });
    // The connection-status event updates the toolbar and re-enables the button.
  } catch (error) {
    statusText.textContent = 'Error: ' + errorText(error);
    connectBtn.disabled = false;
  }
}

async function handleDisconnect() {
  connectBtn.disabled = true;
  try {
    await invoke('disconnect', {});
  } catch (error) {
    statusText.textContent = 'Error: ' + errorText(error);
  } finally {
    connectBtn.disabled = false;
  }
}

function onConnectionStatus(payload) {
  connected = payload.connected === true;
  relayLink.reset();
  paintConnection(connected, payload.symbol);
  alertsPanel.setSymbol(payload.symbol);
  connectBtn.disabled = replaying;
  // The host reports connected only for a new connect: the chart starts a new history,
  // and the host a new volume profile.
  priceChart.connectionChanged(connected);
  if (connected) {
    volumeProfile.clear();
    resetFlowStats();
    // Also a connect the host made (new settings): the host starts afresh, and so does the
    // page. A replay sends what its position shows right after.
    if (!replaying) clearMarket();
  }
}

// ---- What belonged to the connection before ----

// The host starts a new, empty book at a connect and at each new relay connection: the
// page shows it empty at once, before the first snapshot of the new one.
function clearBook() {
  lastBids = [];
  lastAsks = [];
  renderBook(lastBids, lastAsks);
  showTopOfBook(null, null, null);
  setText(spreadDisplay, 'Spread: --');
  setText(updateCount, 'Updates: 0');
}

// A connect: the book, the company line and the LULD band of the symbol before.
function clearMarket() {
  clearBook();
  setText(companyInfo, '');
  hideLuldBar();
}

// ---- Relay link (relay_link.js) ----

const relayLink = createRelayLink({
  dot: statusDot,
  text: statusText,
  content: byId('main-content'),
  isConnected: () => connected,
  label: () => connectionLabel,
  onLive: clearBook,
});

// ---- Stale-data warning ----

// While the relay is silent past the limit, the lamp turns amber and the status text counts
// the whole seconds of silence; the first frame puts both back.
function onFeedHealth(payload) {
  const stale = payload.stale === true && connected;
  if (stale) {
    staleShown = true;
    statusDot.classList.add('stale');
    if (relayLink.isDown()) return;  // the lamp says more: the link itself is lost
    statusText.textContent = connectionLabel + ' \u00b7 no data ' + Math.floor(payload.silent_ms / 1000) + 's';
  } else if (staleShown) {
    staleShown = false;
    statusDot.classList.remove('stale');
    if (connected && !relayLink.isDown()) statusText.textContent = connectionLabel;
  }
}

// ---- Recording mark ----

function showRecording(recording) {
  if (!recording) recordingStopped = true;
  recIndicator.hidden = !recording || recordingStopped;
}

// ---- Company line ----

function showCompanyInfo(info) {
  const industry = asText(info.industry);
  const category = asText(info.category);
  let text = asText(info.long_name);
  if (industry || category) text += ' | ' + industry + ' / ' + category;
  companyInfo.textContent = text;
}

// ---- Ladder (ladder.js) ----

const ladder = createLadder({ body: bookBody, formatPrice: fmtPrice, isMarked: alertMarks.isMarked });

function renderBook(bids, asks) {
  ladder.render(bids, asks);
}

function renderBookAtDepth(depth) {
  renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
}

// A vertical scrollbar narrows the ladder's table; the fixed header table follows it so
// that the seven columns of both stay aligned.
if (typeof ResizeObserver === 'function') {
  new ResizeObserver(() => {
    bookFixedTable.style.width = bookTable.offsetWidth + 'px';
  }).observe(bookTable);
}

// ---- Depth ----

function scheduleSetDepth(depth) {
  if (depthDebounceTimer !== null) clearTimeout(depthDebounceTimer);
  depthDebounceTimer = setTimeout(() => {
    depthDebounceTimer = null;
    fire('set_depth', { depth });
  }, DEPTH_DEBOUNCE_MS);
}

function onDepthSliderInput() {
  const depth = parseInt(depthSlider.value, 10);
  depthValue.textContent = String(depth);
  renderBookAtDepth(depth);
  scheduleSetDepth(depth);
}

function adjustDepth(delta) {
  const current = parseInt(depthSlider.value, 10);
  const min = parseInt(depthSlider.min, 10);
  const max = parseInt(depthSlider.max, 10);
  const next = Math.min(max, Math.max(min, current + delta));
  if (next === current) return;

  depthSlider.value = String(next);
  depthValue.textContent = String(next);
  renderBookAtDepth(next);
  scheduleSetDepth(next);
}

// ---- Statistics ----

function setStat(element, text, colourClass) {
  setText(element, text);
  const className = colourClass ? 'stat-value ' + colourClass : 'stat-value';
  if (element.className !== className) element.className = className;
}

function trendClass(value, bullAbove, bearBelow) {
  if (!isFiniteNumber(value)) return '';
  if (value > bullAbove) return 'stat-bull';
  if (value < bearBelow) return 'stat-bear';
  return '';
}

function updateStats(p) {
  setStat(statPressure, toFixedExact(p.pressure, 2), trendClass(p.pressure, 1.05, 0.95));

  if (isAbsent(p.pressure_z)) {
    setStat(statZscore, '--', '');
  } else {
    setStat(statZscore, fmtSigned(p.pressure_z, 2), trendClass(p.pressure_z, 1, -1));
  }

  setStat(statDelta, fmtSigned(p.cumulative_delta, 1), trendClass(p.cumulative_delta, 0.5, -0.5));

  const up = p.upticks;
  const down = p.downticks;
  let ticksClass = '';
  if (up > down + 2) ticksClass = 'stat-bull';
  else if (down > up + 2) ticksClass = 'stat-bear';
  setStat(statTicks, '\u2191' + asText(up) + ' \u2193' + asText(down), ticksClass);

  // Zero means "not received yet": the last known figure stays on screen.
  if (p.total_volume > 0) setText(statVol, fmtVolume(p.total_volume));
  if (p.vwap > 0) setText(statVwap, fmtPrice(p.vwap));
}

function resetStats() {
  for (const element of [statPressure, statZscore, statDelta, statTicks, statVol, statVwap]) {
    setStat(element, '--', '');
  }
  resetFlowStats();
}

// The session's volume taken by buyers and by sellers, and their difference, from the
// volume profile (counted since the connect, unlike Vol, the relay's figure for the day).
function updateFlowStats(p) {
  if (isFiniteNumber(p.buy_volume)) setStat(statBuyVolume, fmtVolume(p.buy_volume), '');
  if (isFiniteNumber(p.sell_volume)) setStat(statSellVolume, fmtVolume(p.sell_volume), '');
  if (isFiniteNumber(p.delta)) {
    const text = (p.delta >= 0 ? '+' : '-') + fmtVolume(Math.abs(p.delta));
    setStat(statTradeDelta, text, trendClass(p.delta, 0, 0));
  }
}

function resetFlowStats() {
  for (const element of [statBuyVolume, statSellVolume, statTradeDelta]) setStat(element, '--', '');
}

function onVolumeProfile(p) {
  if (!p || typeof p !== 'object') return;
  updateFlowStats(p);
  volumeProfile.show(p);
}

function setStatsBarsVisible(visible) {
  const display = visible ? 'flex' : 'none';
  statsBar.style.display = display;
  volumeBar.style.display = display;
}

// ---- Depth snapshot ----

function onDepthUpdate(p) {
  // Trades that came before this snapshot go on screen with it, in one repaint.
  renderPendingTrades();

  lastBids = Array.isArray(p.bids) ? p.bids : [];
  lastAsks = Array.isArray(p.asks) ? p.asks : [];
  renderBook(lastBids, lastAsks);

  showTopOfBook(p.best_bid, p.best_ask, p.spread);

  setText(updateCount, 'Updates: ' + asText(p.update_count));
  setText(spreadDisplay, isAbsent(p.spread) ? 'Spread: --' : 'Spread: $' + fmtPrice(p.spread));

  updateStats(p);
  priceChart.addDepth(p);
}

// The best bid and ask with the spread. A book whose best bid reaches its best ask (to four
// decimals, as the host groups prices) is crossed, or locked when they are equal: marked,
// since the market cannot be like that for long and the ladder is probably out of date.
function showTopOfBook(bid, ask, spread) {
  setText(tobBid, isAbsent(bid) ? '--' : fmtPrice(bid));
  setText(tobAsk, isAbsent(ask) ? '--' : fmtPrice(ask));
  setText(tobSpread, isAbsent(spread) ? '--' : toFixedExact(spread, 4));
  const crossed = isFiniteNumber(bid) && isFiniteNumber(ask) && Math.round(bid * 10000) >= Math.round(ask * 10000);
  if (tobArea.classList.contains('crossed') !== crossed) tobArea.classList.toggle('crossed', crossed);
}

// ---- Time & Sales ----

// Every repaint of the moving tape costs the web view a full repaint of the panel, and a
// busy symbol prints hundreds of trades a second. So trades wait (at most TAPE_BATCH_MS,
// or until the next depth snapshot) and go on the tape together: the rows, their colours
// and their order are exactly those of handling each trade on arrival.
function onTrade(t) {
  if (newestTrade && newestTrade.side === undefined) newestTrade.side = '';
  newestTrade = t;
  newestTradeAt = performance.now();
  pendingTrades.push(t);
  scheduleTape(TAPE_BATCH_MS);
  priceChart.addTrade(t);
}

// "trade-side": the side that took the newest trade, which the host sends right after it.
function onTradeSide(payload) {
  if (!newestTrade || newestTrade.side !== undefined) return;
  newestTrade.side = asText(payload.side);
  // A trade held back for its side goes on with the next batch.
  if (pendingTrades.length > 0) scheduleTape(TAPE_BATCH_MS);
}

// The tape is brought up to date within `ms`, or sooner when already due sooner.
function scheduleTape(ms) {
  const at = performance.now() + ms;
  if (tapeTimer !== null) {
    if (tapeDueAt <= at) return;
    clearTimeout(tapeTimer);
  }
  tapeDueAt = at;
  tapeTimer = setTimeout(renderPendingTrades, ms);
}

function dropPendingTrades() {
  if (tapeTimer !== null) clearTimeout(tapeTimer);
  tapeTimer = null;
  tapeDueAt = Infinity;
  pendingTrades = [];
}

const tapeColoursBySide = () => preferences.tape_colors === 'side';

function renderPendingTrades() {
  // A large print cannot be told before the preferences are known: the tape waits for them.
  if (!preferencesLoaded) {
    tapeTimer = null;
    tapeDueAt = Infinity;
    return;
  }
  const trades = pendingTrades;
  dropPendingTrades();
  // Coloured by side, the newest trade waits for its side (a batch can end between a trade
  // and its side), unless it has waited too long for one.
  const newest = trades[trades.length - 1];
  if (tapeColoursBySide() && newest && newest.side === undefined && newest === newestTrade) {
    const waited = performance.now() - newestTradeAt;
    if (waited < SIDE_WAIT_MS) {
      pendingTrades = [trades.pop()];
      scheduleTape(SIDE_WAIT_MS - waited);
    }
  }
  if (trades.length > 0) renderTrades(trades);
}

// The up/down/flat class of a print at `price` after one at `previous` (null: none).
function priceMoveClass(price, previous) {
  if (previous === null || price === previous) return 'tas-flat';
  return price > previous ? 'tas-up' : 'tas-down';
}

// The tape's class of the next print; moves `lastTradePrice` on. By the print's tick, or
// with --tape-colors side by the side that took it.
function tradeClass(t) {
  const rowClass = priceMoveClass(t.price, lastTradePrice);
  lastTradePrice = t.price;
  return tapeColoursBySide() ? sideClass(t.side) : rowClass;
}

function sideClass(side) {
  if (side === 'buy') return 'tas-side-buy';
  if (side === 'sell') return 'tas-side-sell';
  return 'tas-side-neutral';
}

function isLargePrint(t) {
  return preferences.large_print > 0 && isFiniteNumber(t.size) && t.size >= preferences.large_print;
}

function makeCell(text, className) {
  const cell = document.createElement('td');
  if (className) cell.className = className;
  if (text) cell.textContent = text;
  return cell;
}

function tradeRow(t, rowClass) {
  const row = document.createElement('tr');
  row.className = isLargePrint(t) ? rowClass + ' tas-large' : rowClass;
  row.append(
    makeCell(asText(t.time), ''),
    makeCell(fmtPrice(t.price), rowClass),
    makeCell(asText(t.size), rowClass),
    makeCell(asText(t.exchange), ''),
  );
  return row;
}

// The tape starts over with `trades` (oldest first, each with its side), as after a connect
// followed by them.
function replaceTape(trades) {
  dropPendingTrades();
  newestTrade = null;
  lastTradePrice = null;
  tasBody.replaceChildren();
  pendingTrades = trades.slice();
  renderPendingTrades();
}

// `trades` oldest first. Each is coloured against the one before it; only the newest
// MAX_TAS_ROWS can still be on the tape afterwards, so only they get rows.
function renderTrades(trades) {
  const classes = trades.map((t) => tradeClass(t));
  const first = Math.max(0, trades.length - MAX_TAS_ROWS);
  const fragment = document.createDocumentFragment();
  for (let i = trades.length - 1; i >= first; i--) fragment.appendChild(tradeRow(trades[i], classes[i]));

  tasBody.insertBefore(fragment, tasBody.firstChild);
  while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.lastElementChild.remove();
}

// ---- LULD ----

function hideLuldBar() {
  luldBar.style.display = 'none';
  luldUp.textContent = '--';
  luldDown.textContent = '--';
  priceChart.setBand(null, null);
}

function onLuldConnectionStatus(payload) {
  const isConnected = payload.connected === true;
  luldDot.className = isConnected ? 'luld-dot connected' : 'luld-dot disconnected';
  if (!isConnected) hideLuldBar();
}

function onLuldUpdate(payload) {
  luldUp.textContent = fmtPrice(payload.limit_up);
  luldDown.textContent = fmtPrice(payload.limit_down);
  luldBar.style.display = 'flex';
  priceChart.setBand(payload.limit_up, payload.limit_down);
}

// ---- Replay (replay.js) ----

const replayBar = createReplayBar({
  bar: byId('replay-bar'),
  invoke,
  chart: priceChart,
  replaceTape,
  onReplay: () => {
    replaying = true;
    symbolInput.disabled = true;
    connectBtn.disabled = true;
    statusDot.classList.add('replay');
  },
});

// ---- Settings dialog ----

function isSettingsOpen() {
  return !settingsOverlay.classList.contains('hidden');
}

async function openSettings() {
  try {
    const settings = await invoke('get_settings', {});
    settingsRemote.value = asText(settings.remote);
    settingsLuld.value = asText(settings.luld_ws_url);
    settingsApiKey.value = asText(settings.api_key);
  } catch (error) {
    console.error('get_settings failed:', error);
  }
  // A key revealed during an earlier opening is hidden again: the dialog never opens with
  // the key in clear for whoever looks at the screen.
  if (settingsApiKey.type !== 'password') toggleApiKeyVisibility();
  settingsOverlay.classList.remove('hidden');
  settingsApiKey.focus();
}

function closeSettings() {
  settingsOverlay.classList.add('hidden');
}

function toggleApiKeyVisibility() {
  if (settingsApiKey.type === 'password') {
    settingsApiKey.type = 'text';
    apiKeyToggle.title = 'Hide key';
  } else {
    settingsApiKey.type = 'password';
    apiKeyToggle.title = 'Show key';
  }
}

async function saveSettings() {
  settingsSave.disabled = true;
  try {
    await invoke('save_settings', {
      remote: settingsRemote.value.trim(),
      apiKey: settingsApiKey.value,
      luldWsUrl: settingsLuld.value.trim(),
    });
    closeSettings();
  } catch (error) {
    alert('Failed to save settings: ' + errorText(error));
  } finally {
    settingsSave.disabled = false;
  }
}

// A press that starts inside the dialog and is released over the overlay (selecting text
// in a field, say) produces a click on the overlay; it must not close the dialog.
let pressStartedInDialog = false;

settingsOverlay.addEventListener('mousedown', (event) => {
  pressStartedInDialog = event.target !== settingsOverlay;
});

settingsOverlay.addEventListener('click', (event) => {
  const fromDialog = pressStartedInDialog;
  pressStartedInDialog = false;
  if (event.target === settingsOverlay && !fromDialog) closeSettings();
});

settingsBtn.addEventListener('click', () => openSettings());
settingsCancel.addEventListener('click', () => closeSettings());
settingsSave.addEventListener('click', () => saveSettings());
apiKeyToggle.addEventListener('click', () => toggleApiKeyVisibility());

// ---- Toolbar ----

connectBtn.addEventListener('click', () => {
  if (connected) handleDisconnect();
  else handleConnect();
});

symbolInput.addEventListener('keydown', (event) => {
  if (event.ctrlKey && event.key === 'w') {
    event.preventDefault();
    fire('close_window');
    return;
  }
  if (event.key === 'Enter') handleConnect();
});

depthSlider.addEventListener('input', onDepthSliderInput);

statsCheckbox.addEventListener('change', () => {
  const visible = statsCheckbox.checked;
  setStatsBarsVisible(visible);
  fire('set_stats_visible', { visible });
});

aotCheckbox.addEventListener('change', () => {
  fire('set_always_on_top', { enabled: aotCheckbox.checked });
});

luldCheckbox.addEventListener('change', () => {
  const enabled = luldCheckbox.checked;
  fire('set_luld_enabled', { enabled });
  if (!enabled) hideLuldBar();
});

// ---- Keyboard (whole document; runs after the symbol field's own handler) ----

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey && event.key === ',') {
    event.preventDefault();
    openSettings();
    return;
  }
  if (event.key === 'Escape') {
    if (isSettingsOpen()) closeSettings();
    else if (alertsPanel.isOpen()) alertsPanel.close();
    else openSettings();
    return;
  }
  if (document.activeElement === symbolInput) return;
  if (!isTextField(event.target) && !isSettingsOpen() && replayBar.handleKey(event)) {
    event.preventDefault();
    return;
  }

  if (event.key === '+' || event.key === '=') {
    adjustDepth(1);
  } else if (event.key === '-') {
    adjustDepth(-1);
  } else if (event.ctrlKey && event.key === 'w') {
    event.preventDefault();
    fire('close_window');
  } else if ((event.key === 'c' || event.key === 'C') && isLetterShortcut(event)) {
    priceChart.toggle();
  } else if ((event.key === 'a' || event.key === 'A') && isLetterShortcut(event)) {
    // The panel puts the focus in its value field: the key must not type its letter there.
    event.preventDefault();
    alertsPanel.toggle();
  }
});

// A letter pressed alone, outside text fields, lists and the settings dialog: a shortcut.
function isLetterShortcut(event) {
  return !event.ctrlKey && !event.altKey && !event.metaKey && !event.repeat && !isTextField(event.target) &&
         event.target.tagName !== 'SELECT' && !isSettingsOpen();
}

const NON_TEXT_INPUTS = ['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'color', 'file'];

// Where a typed letter is text, not a shortcut.
function isTextField(element) {
  if (!element) return false;
  if (element.isContentEditable || element.tagName === 'TEXTAREA') return true;
  return element.tagName === 'INPUT' && !NON_TEXT_INPUTS.includes(element.type);
}

// ---- Host events (registered before the first get_state) ----

listen('depth-update', (event) => onDepthUpdate(event.payload));
listen('connection-status', (event) => onConnectionStatus(event.payload));
listen('company-info', (event) => showCompanyInfo(event.payload));
listen('trade-update', (event) => onTrade(event.payload));
listen('luld-connection-status', (event) => onLuldConnectionStatus(event.payload));
listen('luld-update', (event) => onLuldUpdate(event.payload));
listen('feed-health', (event) => onFeedHealth(event.payload));
listen('relay-link', (event) => relayLink.show(event.payload));
listen('recording-status', (event) => showRecording(event.payload.recording === true));
listen('alerts-changed', (event) => alertsPanel.setAlerts(event.payload.alerts));
listen('alert-fired', (event) => alertsPanel.fired(event.payload));
listen('replay-info', (event) => replayBar.onInfo(event.payload));
listen('replay-status', (event) => replayBar.onStatus(event.payload));
listen('replay-view', (event) => {
  replayBar.onView(event.payload);
  volumeProfile.restartStrip();
});
listen('volume-profile', (event) => onVolumeProfile(event.payload));
listen('trade-side', (event) => onTradeSide(event.payload));

// ---- Start-up ----

async function loadPreferences() {
  try {
    const answer = await invoke('get_preferences', {});
    if (answer && typeof answer === 'object') Object.assign(preferences, answer);
  } catch (error) {
    console.error('get_preferences failed:', error);
  }
  preferencesLoaded = true;
  showRecording(preferences.recording === true);
  priceChart.setVisible(preferences.chart === true);
  // The box shows whether the window's LULD feed runs (--luld-enabled, or the window it came from).
  luldCheckbox.checked = preferences.luld_enabled === true;
  renderPendingTrades();
}

async function init() {
  try {
    const state = await invoke('get_state', {});
    if (state.symbol) symbolInput.value = state.symbol;
    alertsPanel.setSymbol(state.symbol);
    depthSlider.value = String(state.depth);
    depthValue.textContent = String(state.depth);
    if (state.connected === true) {
      connected = true;
      paintConnection(true, state.symbol);
    }
    if (state.company_info) showCompanyInfo(state.company_info);
    statsCheckbox.checked = state.stats_visible === true;
    setStatsBarsVisible(statsCheckbox.checked);
    aotCheckbox.checked = state.always_on_top === true;
  } catch (error) {
    console.error('init failed:', error);
  }
  if (!connected) symbolInput.focus();
}

loadPreferences();
init();

// ---- Workspace: layouts, link group, zoom, the book/chart divider (workspace.js) ----
// Made after the start-up calls: the window's saved view answers after the preferences.
createWorkspaceControls({
  invoke,
  listen,
  symbolInput,
  chart: priceChart,
  chartPanel: byId('chart-panel'),
  bookSide: byId('book-side'),
  bookContainer: byId('book-container'),
  bookBody: byId('book-body'),
  linkButton: byId('link-group-btn'),
  layoutsButton: byId('layouts-btn'),
  layoutsMenu: byId('layouts-menu'),
  isTextField,
  showError: (text) => { statusText.textContent = 'Error: ' + text; },
  clearTape: () => {
    lastTradePrice = null;
    dropPendingTrades();
    newestTrade = null;
    tasBody.replaceChildren();
    resetStats();
  },
});
