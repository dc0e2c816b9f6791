'use strict';

// The page's controller: renders what the host sends and forwards the trader's actions to
// the host's commands. All market logic (aggregation, statistics) lives in the host; this
// script only formats, colours and lays out.

// ---- Host bridge (taken once) ----

const bridge = window.__ORVALIS__;
const invoke = bridge.invoke.bind(bridge);
const listen = bridge.listen.bind(bridge);

// ---- Texts of figures (format.js) ----

const format = createFormat();

// ---- Page state ----

const DEPTH_DEBOUNCE_MS = 300;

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
let lastBids = [];
let lastAsks = [];
let depthDebounceTimer = null;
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

const companyInfo = byId('company-info');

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

const spreadDisplay = byId('spread-display');
const updateCount = byId('update-count');

// ---- Statistics (stats.js) ----

const stats = createStats({ statsBar: byId('stats-bar'), volumeBar: byId('volume-bar'), format });

// ---- Settings dialog (settings.js) ----

const settings = createSettingsDialog({
  overlay: byId('settings-overlay'),
  button: byId('settings-btn'),
  invoke,
  format,
});

// ---- Time & Sales (tape.js) ----

const tape = createTape({
  body: byId('tas-body'),
  format,
  ready: () => preferencesLoaded,
  largePrint: () => preferences.large_print,
  bySide: () => preferences.tape_colors === 'side',
});

// ---- Price chart (chart.js) ----

const priceChart = createPriceChart({
  panel: byId('chart-panel'),
  canvas: byId('chart-canvas'),
  formatPrice: format.price,
  moveClass: tape.moveClass,
  largePrint: () => preferences.large_print,
});

// ---- Volume profile beside the chart's plot and delta strip under it (profile.js) ----

const volumeProfile = createVolumeProfile({ chart: priceChart });

// ---- Alerts (alerts.js, alert_marks.js) ----

const alertMarks = createAlertMarks({
  formatPrice: format.price,
  chart: priceChart,
  ladderMarksChanged: () => ladder.refresh(),
});
const alertsPanel = createAlertsPanel({
  invoke,
  errorText: format.error,
  marks: alertMarks,
  lastTradePrice: tape.lastPrice,
});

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

  tape.clear();
  stats.reset();
  // Nothing of the symbol before stays on screen, however long the new one is silent.
  clearMarket();
  priceChart.connectionChanged(true);
  volumeProfile.clear();

  try {
    await invoke('connect', { symbol, depth: parseInt(depthSlider.value, 10) });
    // The connection-status event updates the toolbar and re-enables the button.
  } catch (error) {
    statusText.textContent = 'Error: ' + format.error(error);
    connectBtn.disabled = false;
  }
}

async function handleDisconnect() {
  connectBtn.disabled = true;
  try {
    await invoke('disconnect', {});
  } catch (error) {
    statusText.textContent = 'Error: ' + format.error(error);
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
    stats.resetFlow();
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
  const industry = format.text(info.industry);
  const category = format.text(info.category);
  let text = format.text(info.long_name);
  if (industry || category) text += ' | ' + industry + ' / ' + category;
  companyInfo.textContent = text;
}

// ---- Ladder (ladder.js) ----

const ladder = createLadder({
  body: bookBody,
  formatPrice: format.price,
  isMarked: alertMarks.isMarked,
  onPriceClick: alertsPanel.pickPrice,
});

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

function onVolumeProfile(p) {
  if (!p || typeof p !== 'object') return;
  stats.showFlow(p);
  volumeProfile.show(p);
}

// ---- Depth snapshot ----

function onDepthUpdate(p) {
  // Trades that came before this snapshot go on screen with it, in one repaint.
  tape.flush();

  lastBids = Array.isArray(p.bids) ? p.bids : [];
  lastAsks = Array.isArray(p.asks) ? p.asks : [];
  renderBook(lastBids, lastAsks);

  showTopOfBook(p.best_bid, p.best_ask, p.spread);

  setText(updateCount, 'Updates: ' + format.text(p.update_count));
  setText(spreadDisplay, format.isAbsent(p.spread) ? 'Spread: --' : 'Spread: $' + format.price(p.spread));

  stats.showBook(p);
  priceChart.addDepth(p);
}

// The best bid and ask with the spread. A book whose best bid reaches its best ask (to four
// decimals, as the host groups prices) is crossed, or locked when they are equal: marked,
// since the market cannot be like that for long and the ladder is probably out of date.
function showTopOfBook(bid, ask, spread) {
  setText(tobBid, format.isAbsent(bid) ? '--' : format.price(bid));
  setText(tobAsk, format.isAbsent(ask) ? '--' : format.price(ask));
  setText(tobSpread, format.isAbsent(spread) ? '--' : format.fixed(spread, 4));
  const crossed = format.isFiniteNumber(bid) && format.isFiniteNumber(ask) && Math.round(bid * 10000) >= Math.round(ask * 10000);
  if (tobArea.classList.contains('crossed') !== crossed) tobArea.classList.toggle('crossed', crossed);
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
  luldUp.textContent = format.price(payload.limit_up);
  luldDown.textContent = format.price(payload.limit_down);
  luldBar.style.display = 'flex';
  priceChart.setBand(payload.limit_up, payload.limit_down);
}

// ---- Replay (replay.js) ----

const replayBar = createReplayBar({
  bar: byId('replay-bar'),
  invoke,
  chart: priceChart,
  replaceTape: tape.replace,
  onReplay: () => {
    replaying = true;
    symbolInput.disabled = true;
    connectBtn.disabled = true;
    statusDot.classList.add('replay');
  },
});

// ---- Toolbar ----

connectBtn.addEventListener('click', () => {
  if (connected) handleDisconnect();
  else handleConnect();
});

symbolInput.addEventListener('keydown', (event) => {
  if (event.key === 'Enter') handleConnect();
});

depthSlider.addEventListener('input', onDepthSliderInput);

statsCheckbox.addEventListener('change', () => {
  const visible = statsCheckbox.checked;
  stats.setVisible(visible);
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

// ---- Other windows (windows.js) ----

const windowOpener = createWindowOpener({ button: byId('new-window-btn'), statusText, invoke });

// ---- Keyboard (keyboard.js): each key to the first shortcut that takes it ----

const keyboard = createKeyboard({ root: document, ownKeys: [symbolInput], blocked: settings.isOpen });

keyboard.bind({
  where: 'anywhere',
  matches: (event) => event.ctrlKey && event.key === ',',
  run: () => settings.open(),
  preventDefault: true,
});
keyboard.bind({
  where: 'anywhere',
  matches: (event) => event.key === 'Escape',
  run: () => {
    if (settings.isOpen()) settings.close();
    else if (alertsPanel.isOpen()) alertsPanel.close();
    else settings.open();
  },
});
keyboard.bind({
  where: 'anywhere',
  matches: (event) => event.ctrlKey && event.key === 'w',
  run: () => fire('close_window'),
  preventDefault: true,
});
keyboard.bind({
  where: 'anywhere',
  matches: (event) => event.ctrlKey && !event.altKey && !event.metaKey && (event.key === 'n' || event.key === 'N'),
  run: (event) => {
    if (!event.repeat) windowOpener.open();
  },
  preventDefault: true,
});
keyboard.bind({ where: 'outside-text', matches: () => true, run: (event) => replayBar.handleKey(event), preventDefault: true });
keyboard.bind({ where: 'page', matches: (event) => event.key === '+' || event.key === '=', run: () => adjustDepth(1) });
keyboard.bind({ where: 'page', matches: (event) => event.key === '-', run: () => adjustDepth(-1) });
keyboard.bind({ where: 'letter', matches: (event) => event.key === 'c' || event.key === 'C', run: () => priceChart.toggle() });
// The panel puts the focus in its value field: the key must not type its letter there.
keyboard.bind({
  where: 'letter',
  matches: (event) => event.key === 'a' || event.key === 'A',
  run: () => alertsPanel.toggle(),
  preventDefault: true,
});

// ---- Host events (registered before the first get_state) ----

listen('depth-update', (event) => onDepthUpdate(event.payload));
listen('connection-status', (event) => onConnectionStatus(event.payload));
listen('company-info', (event) => showCompanyInfo(event.payload));
listen('trade-update', (event) => {
  tape.add(event.payload);
  priceChart.addTrade(event.payload);
});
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
listen('trade-side', (event) => tape.side(event.payload));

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
  tape.flush();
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
    stats.setVisible(statsCheckbox.checked);
    aotCheckbox.checked = state.always_on_top === true;
  } catch (error) {
    console.error('init failed:', error);
  }
  if (!connected) symbolInput.focus();
}

loadPreferences();
init();
