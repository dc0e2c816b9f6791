'use strict';

// The page's controller: it only wires. It takes the host bridge once, creates each part of
// the page from its script with the elements, commands and other parts it needs, and hands
// the host's events and the trader's actions to them. All market logic (aggregation,
// statistics) lives in the host; the parts only format, colour and lay out.

// ---- Host bridge (taken once) ----

const bridge = window.__ORVALIS__;
const invoke = bridge.invoke.bind(bridge);
const listen = bridge.listen.bind(bridge);

const byId = (id) => document.getElementById(id);

// Commands whose outcome the page does not wait for: result and failure are dropped.
function fire(command, args) {
  try {
    Promise.resolve(invoke(command, args || {})).catch(() => {});
  } catch (_) {
    // Nothing to show for a fire-and-forget command.
  }
}

// ---- The host's options (get_preferences) ----

// Asked for once at start and kept here for every part of the page that needs them. Until
// the answer comes: nothing marked.
const preferences = {
  large_print: 0, stale_after: 0, chart: false, recording: false, tape_colors: 'tick', luld_enabled: false,
  tape_tiers: null, print_sound: false,
};
let preferencesLoaded = false;

// ---- Texts of figures (format.js) ----

const format = createFormat();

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

const tapeFilter = createTapeFilter({
  button: byId('tas-filter-btn'),
  popup: byId('tas-filter'),
  minInput: byId('tas-filter-min'),
  list: byId('tas-filter-exchanges'),
  apply: byId('tas-filter-apply'),
  reset: byId('tas-filter-clear'),
  error: byId('tas-filter-error'),
  status: byId('tas-filter-status'),
  invoke,
  format,
  onChange: () => tape.refilter(),
});

const tape = createTape({
  body: byId('tas-body'),
  scroll: byId('tas-scroll'),
  newMarker: byId('tas-new'),
  format,
  ready: () => preferencesLoaded,
  largePrint: () => preferences.large_print,
  tiers: () => preferences.tape_tiers,
  bySide: () => preferences.tape_colors === 'side',
  shows: tapeFilter.shows,
  hiddenChanged: tapeFilter.setHidden,
});

// ---- The tape's export and the venue share (tape_export.js, venues.js) ----

const tapeExport = createTapeExport({ button: byId('tas-export-btn'), message: byId('tas-message'), invoke, format });

const venuePanel = createVenuePanel({
  panel: byId('venue-panel'),
  body: byId('venue-body'),
  total: byId('venue-total'),
  button: byId('tas-venue-btn'),
  invoke,
  format,
});

// ---- Price chart (chart.js and its parts) ----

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

// ---- Ladder and the book around it (ladder.js, book.js) ----

const ladder = createLadder({
  body: byId('book-body'),
  formatPrice: format.price,
  isMarked: alertMarks.isMarked,
  onPriceClick: alertsPanel.pickPrice,
});
const book = createBook({
  ladder,
  slider: byId('depth-slider'),
  depthValue: byId('depth-value'),
  topOfBook: byId('tob-area'),
  footer: byId('footer'),
  fixedTable: byId('book-fixed-table'),
  table: byId('book-table'),
  format,
  setDepth: (depth) => fire('set_depth', { depth }),
});

// ---- LULD band (luld.js) ----

const luld = createLuld({
  bar: byId('luld-bar'),
  dot: byId('luld-dot'),
  checkbox: byId('luld-checkbox'),
  format,
  showBand: priceChart.setBand,
  setEnabled: (enabled) => fire('set_luld_enabled', { enabled }),
});

// ---- Company line ----

const companyInfo = byId('company-info');

function showCompanyInfo(info) {
  const industry = format.text(info.industry);
  const category = format.text(info.category);
  let text = format.text(info.long_name);
  if (industry || category) text += ' | ' + industry + ' / ' + category;
  companyInfo.textContent = text;
}

// A connect: the book, the company line and the LULD band of the symbol before.
function clearMarket() {
  book.clear();
  if (companyInfo.textContent !== '') companyInfo.textContent = '';
  luld.hide();
}

// ---- Connection, lamp and status text (connection.js, relay_link.js) ----

const statusDot = byId('status-dot');
const statusText = byId('status-text');

const connection = createConnection({
  symbolInput: byId('symbol-input'),
  button: byId('connect-btn'),
  dot: statusDot,
  text: statusText,
  recMark: byId('rec-indicator'),
  invoke,
  format,
  depth: book.depth,
  linkDown: () => relayLink.isDown(),
  onConnecting: () => {
    tape.clear();
    tapeFilter.clearSeen();
    venuePanel.clear();
    stats.reset();
    // Nothing of the symbol before stays on screen, however long the new one is silent.
    clearMarket();
    priceChart.connectionChanged(true);
    volumeProfile.clear();
  },
});

const relayLink = createRelayLink({
  dot: statusDot,
  text: statusText,
  content: byId('main-content'),
  isConnected: connection.isConnected,
  label: connection.label,
  onLive: book.clear,
});

function onConnectionStatus(payload) {
  relayLink.reset();
  connection.onStatus(payload);
  alertsPanel.setSymbol(payload.symbol);
  const connected = connection.isConnected();
  // The host reports connected only for a new connect: the chart starts a new history,
  // and the host a new volume profile.
  priceChart.connectionChanged(connected);
  if (connected) {
    volumeProfile.clear();
    stats.resetFlow();
    // Also a connect the host made (new settings): the host starts afresh, and so does the
    // page. A replay sends what its position shows right after.
    if (!connection.isReplaying()) clearMarket();
  }
}

// ---- Replay (replay.js) ----

const replayBar = createReplayBar({
  bar: byId('replay-bar'),
  invoke,
  chart: priceChart,
  replaceTape: tape.replace,
  onReplay: connection.enterReplay,
});

// ---- Price ladder (dom.js) ----

const priceLadder = createPriceLadder({
  panel: byId('dom-panel'),
  button: byId('dom-btn'),
  invoke,
  listen,
  formatPrice: format.price,
  onPriceClick: alertsPanel.pickPrice,
  markTapePrint: tape.markPrint,
});

// ---- Toolbar boxes ----

const statsCheckbox = byId('stats-checkbox');
const aotCheckbox = byId('aot-checkbox');

statsCheckbox.addEventListener('change', () => {
  const visible = statsCheckbox.checked;
  stats.setVisible(visible);
  fire('set_stats_visible', { visible });
});

aotCheckbox.addEventListener('change', () => {
  fire('set_always_on_top', { enabled: aotCheckbox.checked });
});

// ---- Other windows (windows.js) ----

const windowOpener = createWindowOpener({ button: byId('new-window-btn'), statusText, invoke });

// ---- Workspace: layouts, link group, zoom, the book/chart divider (workspace.js) ----

const workspace = createWorkspaceControls({
  invoke,
  listen,
  symbolInput: byId('symbol-input'),
  chart: priceChart,
  chartPanel: byId('chart-panel'),
  bookSide: byId('book-side'),
  bookContainer: byId('book-container'),
  bookBody: byId('book-body'),
  linkButton: byId('link-group-btn'),
  layoutsButton: byId('layouts-btn'),
  layoutsMenu: byId('layouts-menu'),
  showError: (text) => { statusText.textContent = 'Error: ' + text; },
  clearTape: () => {
    tape.clear();
    stats.reset();
  },
});

// ---- Keyboard (keyboard.js): each key to the first shortcut that takes it ----

const keyboard = createKeyboard({ root: document, ownKeys: [byId('symbol-input')], blocked: settings.isOpen });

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
    else if (tapeFilter.isOpen()) tapeFilter.close();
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
// Before the depth's "+", "=" and "-": with Ctrl they zoom.
keyboard.bind({ where: 'anywhere', ...workspace.zoomKeys, preventDefault: true });
keyboard.bind({ where: 'page', ...workspace.ctrlLKey, preventDefault: true });
keyboard.bind({ where: 'outside-text', ...workspace.slashKey, preventDefault: true });
keyboard.bind({ where: 'outside-text', matches: () => true, run: (event) => replayBar.handleKey(event), preventDefault: true });
keyboard.bind({ where: 'page', matches: (event) => event.key === '+' || event.key === '=', run: () => book.adjustDepth(1) });
keyboard.bind({ where: 'page', matches: (event) => event.key === '-', run: () => book.adjustDepth(-1) });
keyboard.bind({ where: 'letter', matches: (event) => event.key === 'c' || event.key === 'C', run: () => priceChart.toggle() });
keyboard.bind({ where: 'letter', matches: (event) => event.key === 'd' || event.key === 'D', run: () => priceLadder.toggle() });
keyboard.bind({ where: 'outside-text', matches: (event) => event.key === 'Home', run: () => priceLadder.recentreKey(), preventDefault: true });
// The panel puts the focus in its value field: the key must not type its letter there.
keyboard.bind({
  where: 'letter',
  matches: (event) => event.key === 'a' || event.key === 'A',
  run: () => alertsPanel.toggle(),
  preventDefault: true,
});

keyboard.bind({ where: 'letter', matches: (event) => event.key === 'v' || event.key === 'V', run: () => venuePanel.toggle() });

// ---- Host events (registered before the first get_state) ----

listen('depth-update', (event) => {
  const p = event.payload;
  // Trades that came before this snapshot go on screen with it, in one repaint.
  tape.flush();
  book.show(p);
  stats.showBook(p);
  priceChart.addDepth(p);
});
listen('connection-status', (event) => onConnectionStatus(event.payload));
listen('company-info', (event) => showCompanyInfo(event.payload));
listen('trade-update', (event) => {
  tape.add(event.payload);
  tapeFilter.seen(event.payload.exchange);
  priceChart.addTrade(event.payload);
});
listen('luld-connection-status', (event) => luld.onStatus(event.payload));
listen('luld-update', (event) => luld.onUpdate(event.payload));
listen('feed-health', (event) => connection.onFeedHealth(event.payload));
listen('relay-link', (event) => relayLink.show(event.payload));
listen('recording-status', (event) => connection.showRecording(event.payload.recording === true));
listen('alerts-changed', (event) => alertsPanel.setAlerts(event.payload.alerts));
listen('alert-fired', (event) => alertsPanel.fired(event.payload));
listen('replay-info', (event) => replayBar.onInfo(event.payload));
listen('replay-status', (event) => replayBar.onStatus(event.payload));
listen('replay-view', (event) => {
  replayBar.onView(event.payload);
  volumeProfile.restartStrip();
});
listen('volume-profile', (event) => {
  const p = event.payload;
  if (!p || typeof p !== 'object') return;
  stats.showFlow(p);
  volumeProfile.show(p);
});
listen('trade-side', (event) => tape.side(event.payload));
listen('tape-filter', (event) => tapeFilter.show(event.payload));
listen('venue-share', (event) => venuePanel.show(event.payload));

// ---- Start-up ----

async function loadPreferences() {
  try {
    const answer = await invoke('get_preferences', {});
    if (answer && typeof answer === 'object') Object.assign(preferences, answer);
  } catch (error) {
    console.error('get_preferences failed:', error);
  }
  preferencesLoaded = true;
  connection.showRecording(preferences.recording === true);
  priceChart.setVisible(preferences.chart === true);
  // The box shows whether the window's LULD feed runs (--luld-enabled, or the window it came from).
  luld.setChecked(preferences.luld_enabled === true);
  tape.flush();
}

async function init() {
  try {
    const state = await invoke('get_state', {});
    connection.showState(state);
    alertsPanel.setSymbol(state.symbol);
    book.setDepth(state.depth);
    if (state.company_info) showCompanyInfo(state.company_info);
    statsCheckbox.checked = state.stats_visible === true;
    stats.setVisible(statsCheckbox.checked);
    aotCheckbox.checked = state.always_on_top === true;
  } catch (error) {
    console.error('init failed:', error);
  }
  connection.focus();
}

loadPreferences();
init();
workspace.start();
