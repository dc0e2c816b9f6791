'use strict';

// The trader's alerts on the page: the alerts panel (list, add, remove) and the banner of
// fired alerts. The host keeps and evaluates the alerts; this script only shows them and
// forwards the trader's changes as add_alert and remove_alert.
//
// The panel floats over the window's right side, so the ladder stays in reach: a click on
// a price of the ladder while it is open fills in a price alert there. The banner stacks
// the fired alerts, newest first, each until dismissed; ALERT_BANNER_LINES show and the
// rest are counted.
//
// The controller (main.js) creates it, hands it the host's "alerts-changed" and
// "alert-fired" events, the window's symbol and the prices clicked on the ladder, and
// opens it from the keys (the toolbar's bell is its own).

const ALERT_BANNER_LINES = 3;

const ALERT_VALUE_HINTS = { price_above: 'Price', price_below: 'Price', luld_near: 'Percent', large_print: 'Shares' };

// A price as the host writes it in its alert texts: four decimals at most, two at least.
function alertPriceText(price) {
  let text = Number(price).toFixed(4);
  while (text.endsWith('0') && text.length > text.indexOf('.') + 3) text = text.slice(0, -1);
  return text;
}

function alertSharesText(shares) {
  const [whole, fraction] = String(shares).split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return fraction === undefined ? grouped : grouped + '.' + fraction;
}

// The condition of an alert as the trader reads it: "ABAT ≥ 10.50".
function alertConditionText(alert) {
  switch (alert.kind) {
    case 'price_above': return alert.symbol + ' \u2265 ' + alertPriceText(alert.value);
    case 'price_below': return alert.symbol + ' \u2264 ' + alertPriceText(alert.value);
    case 'luld_near': return alert.symbol + ' within ' + String(alert.value) + '% of a LULD limit';
    case 'large_print': return alert.symbol + ' print \u2265 ' + alertSharesText(alert.value) + ' shares';
    default: return alert.symbol + ' ' + String(alert.kind);
  }
}

// A value as typed: blanks and thousands separators ("10,000") dropped; what is not a
// number goes to the host as it is, whose refusal names the argument (and is shown in the
// trader's words, alertRefusalText).
function alertValueOf(text) {
  const cleaned = text.replace(/[\s,_]/g, '');
  if (cleaned === '') return null;
  const value = Number(cleaned);
  return Number.isFinite(value) ? value : cleaned;
}

// The host's refusal of an alert (its text names the argument, for any caller) in the
// trader's words; a refusal it does not know stays as the host wrote it.
const ALERT_VALUE_REFUSALS = {
  price_above: 'The price must be a positive number',
  price_below: 'The price must be a positive number',
  luld_near: 'The percentage must be a positive number',
  large_print: 'The size must be a positive number of shares',
};
function alertRefusalText(text, kind) {
  const argument = /^invalid args `(\w+)` for command `add_alert`/.exec(text);
  const limit = /at most (\d+)/.exec(text);
  if (argument && argument[1] === 'value') return ALERT_VALUE_REFUSALS[kind] || 'The value must be a positive number';
  if (argument && argument[1] === 'symbol') {
    return limit ? 'The symbol is too long: at most ' + limit[1] + ' characters' : 'Enter a symbol';
  }
  if (argument && argument[1] === 'kind') return 'Choose what the alert watches';
  if (text.startsWith('Cannot add alert: ') && limit) return 'At most ' + limit[1] + ' alerts can be set: remove one first';
  return text;
}

// invoke: the bridge's invoke; errorText: the text of a rejection; marks: alert_marks.js;
// lastTradePrice(): the last print shown on the tape, or null.
function createAlertsPanel({ invoke, errorText, marks, lastTradePrice }) {
  const byId = (id) => document.getElementById(id);
  const panel = byId('alerts-panel');
  const bell = byId('alerts-btn');
  const symbolField = byId('alert-symbol');
  const kindField = byId('alert-kind');
  const valueField = byId('alert-value');
  const repeatField = byId('alert-repeat');
  const addButton = byId('alert-add');
  const errorLine = byId('alert-error');
  const list = byId('alerts-list');
  const banner = byId('alert-banner');
  const bannerLines = byId('alert-banner-lines');
  const bannerMore = byId('alert-banner-more');

  let alerts = [];
  let windowSymbol = '';
  // Fired alerts not yet dismissed, newest first: { key, text }.
  let fired = [];
  let firedCount = 0;

  // ---- The list ----

  function showAlerts(next) {
    alerts = Array.isArray(next) ? next : [];
    renderList();
    marks.show(alerts, windowSymbol);
    bell.classList.toggle('has-alerts', alerts.some((alert) => alert.armed === true));
  }

  function renderList() {
    const fragment = document.createDocumentFragment();
    for (const alert of alerts) {
      const item = document.createElement('div');
      item.className = 'alert-item ' + (alert.armed === true ? 'alert-armed' : 'alert-fired');
      item.dataset.id = String(alert.id);
      const condition = document.createElement('span');
      condition.className = 'alert-condition';
      condition.textContent = alertConditionText(alert);
      const repeat = document.createElement('span');
      repeat.className = 'alert-repeats';
      repeat.textContent = alert.repeat === true ? '\u21bb' : '';
      repeat.title = alert.repeat === true ? 'Arms again once the condition stops holding' : '';
      const state = document.createElement('span');
      state.className = 'alert-state';
      state.textContent = alert.armed === true ? 'armed' : 'fired';
      const remove = document.createElement('button');
      remove.className = 'alert-remove';
      remove.type = 'button';
      remove.title = 'Remove';
      remove.textContent = '\u2715';
      item.append(condition, repeat, state, remove);
      fragment.appendChild(item);
    }
    if (alerts.length === 0) {
      const empty = document.createElement('div');
      empty.className = 'alerts-empty';
      empty.textContent = 'No alerts';
      fragment.appendChild(empty);
    }
    list.replaceChildren(fragment);
  }

  async function refreshList() {
    try {
      showAlerts(await invoke('list_alerts', {}));
    } catch (error) {
      showError(errorText(error));
    }
  }

  // ---- The form ----

  function showError(text) {
    errorLine.textContent = text;
    errorLine.hidden = text === '';
  }

  function showValueHint() {
    valueField.placeholder = ALERT_VALUE_HINTS[kindField.value] || '';
  }

  async function addAlert() {
    addButton.disabled = true;
    try {
      const added = await invoke('add_alert', {
        symbol: symbolField.value,
        kind: kindField.value,
        value: alertValueOf(valueField.value),
        repeat: repeatField.checked,
      });
      showError('');
      valueField.value = '';
      // "alerts-changed" follows; the list shows the new alert at once all the same.
      if (added && !alerts.some((alert) => alert.id === added.id)) showAlerts(alerts.concat([added]));
    } catch (error) {
      showError(alertRefusalText(errorText(error), kindField.value));
    } finally {
      addButton.disabled = false;
    }
  }

  async function removeAlert(id) {
    try {
      await invoke('remove_alert', { id });
      showError('');
      showAlerts(alerts.filter((alert) => alert.id !== id));
    } catch (error) {
      showError(errorText(error));
    }
  }

  // A price alert at a price clicked on the ladder: above the last print it waits for the
  // price to rise to it, below for the price to fall to it; at the last print (or before
  // any), an ask waits for a rise and a bid for a fall.
  function fillFromLadder(price, askSide) {
    const last = lastTradePrice();
    let above = askSide;
    if (Number.isFinite(last) && price !== last) above = price > last;
    kindField.value = above ? 'price_above' : 'price_below';
    showValueHint();
    valueField.value = alertPriceText(price);
    if (windowSymbol) symbolField.value = windowSymbol;
    showError('');
    valueField.focus();
  }

  // ---- Opening and closing ----

  const isOpen = () => !panel.hidden;

  function open() {
    if (isOpen()) return;
    panel.hidden = false;
    bell.classList.add('active');
    document.body.classList.add('alerts-open');
    if (windowSymbol) symbolField.value = windowSymbol;
    showError('');
    refreshList();
    valueField.focus();
  }

  function close() {
    if (!isOpen()) return;
    panel.hidden = true;
    bell.classList.remove('active');
    document.body.classList.remove('alerts-open');
    if (panel.contains(document.activeElement)) document.activeElement.blur();
  }

  // ---- The banner ----

  function renderBanner() {
    banner.hidden = fired.length === 0;
    const fragment = document.createDocumentFragment();
    for (const entry of fired.slice(0, ALERT_BANNER_LINES)) {
      const line = document.createElement('div');
      line.className = 'alert-banner-line';
      line.dataset.key = String(entry.key);
      const text = document.createElement('span');
      text.className = 'alert-banner-text';
      text.textContent = entry.text;
      const dismiss = document.createElement('button');
      dismiss.className = 'alert-banner-dismiss';
      dismiss.type = 'button';
      dismiss.title = 'Dismiss';
      dismiss.textContent = '\u2715';
      line.append(text, dismiss);
      fragment.appendChild(line);
    }
    bannerLines.replaceChildren(fragment);
    const hidden = fired.length - ALERT_BANNER_LINES;
    bannerMore.textContent = hidden > 0 ? '+' + hidden + ' more' : '';
    banner.classList.toggle('several', fired.length > 1);
  }

  function onFired(payload) {
    if (!payload || typeof payload !== 'object') return;
    const time = payload.time ? String(payload.time) + '  ' : '';
    const message = payload.message ? String(payload.message) : alertConditionText(payload);
    fired.unshift({ key: ++firedCount, text: time + message });
    renderBanner();
  }

  function dismiss(key) {
    fired = key === undefined ? [] : fired.filter((entry) => entry.key !== key);
    renderBanner();
  }

  // ---- Input ----

  bell.addEventListener('click', () => (isOpen() ? close() : open()));
  byId('alerts-close').addEventListener('click', close);
  addButton.addEventListener('click', addAlert);
  kindField.addEventListener('change', showValueHint);

  for (const field of [symbolField, valueField]) {
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') addAlert();
    });
  }

  list.addEventListener('click', (event) => {
    const button = event.target.closest('.alert-remove');
    if (button) removeAlert(button.parentElement.dataset.id);
  });

  banner.addEventListener('click', (event) => {
    if (event.target.closest('#alert-banner-dismiss-all')) {
      dismiss();
      return;
    }
    const button = event.target.closest('.alert-banner-dismiss');
    if (button) dismiss(Number(button.parentElement.dataset.key));
  });

  showValueHint();
  showError('');
  renderList();
  renderBanner();
  refreshList();

  return Object.freeze({
    isOpen,
    open,
    close,
    toggle: () => (isOpen() ? close() : open()),
    // An "alerts-changed" payload's list.
    setAlerts: showAlerts,
    // An "alert-fired" payload.
    fired: onFired,

    // A price clicked on the ladder (askSide: on the ask's side): while the panel is open,
    // a price alert there is filled in.
    pickPrice(price, askSide) {
      if (isOpen()) fillFromLadder(price, askSide);
    },

    // The symbol the window shows: the form's default and the marks' symbol.
    setSymbol(symbol) {
      const next = symbol ? String(symbol).trim().toUpperCase() : '';
      if (next === windowSymbol) return;
      windowSymbol = next;
      marks.show(alerts, windowSymbol);
    },
  });
}
