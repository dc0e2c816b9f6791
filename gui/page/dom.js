'use strict';

// The price ladder: one row per price tick (a cent from 1 up, 0.0001 below), which never
// moves by itself. A book change, a trade or a new best price rewrites what the rows say,
// never which price a row holds. The rows move only when the trader asks (the wheel, the
// Home key, the Centre button) or when the touch leaves the middle third of the rows, and
// then they recentre on the middle of the touch.
//
// The host computes everything ("price-ladder", at most every 100 ms while shown): the
// sizes at each price, the volume traded there, the size added and pulled over the last
// 10 s and the refill marks. The page tells it which prices are in view
// ("set_price_ladder"), and it sends those and a margin. In the window it replaces the
// montage (the level-sorted ladder), which comes back when the price ladder is hidden.
//
// A size that grew or shrank since the last event takes `grew` or `shrank` for
// DOM_FLASH_MS; a price where hidden size showed takes `refill`, and so does the tape row
// of the print that went beyond the size shown (`tas-refill`).

const DOM_FLASH_MS = 300;
// The wheel moves this many rows a notch.
const DOM_WHEEL_ROWS = 3;
// How long a refill print waits for its row to be on the tape (the tape goes in batches).
const DOM_TAPE_WAIT_MS = 3000;
const DOM_ONE_DOLLAR = 10000;  // the key of 1.00

// A price's key on the grid: ten-thousandths, whole cents from 1 up.
function domKey(price) {
  if (price >= 1) return Math.round(price * 100) * 100;
  return Math.round(price * 10000);
}

function domKeyPrice(key) {
  return key / 10000;
}

function domKeyBelow(key) {
  if (key <= 0) return 0;
  return key <= DOM_ONE_DOLLAR ? key - 1 : key - 100;
}

function domKeyAbove(key) {
  return key < DOM_ONE_DOLLAR ? key + 1 : key + 100;
}

function domKeyMoved(key, rows) {
  for (let i = 0; i < rows; i++) key = domKeyAbove(key);
  for (let i = 0; i > rows; i--) key = domKeyBelow(key);
  return key;
}

// One line per exchange, "NSDQ 300", or '' for none: the size cell's tooltip.
function domExchangesText(exchanges) {
  if (!Array.isArray(exchanges) || exchanges.length === 0) return '';
  return exchanges.map((e) => e[0] + ' ' + e[1]).join('\n');
}

// options: panel (#dom-panel, holding #dom-body, #dom-rows and #dom-recentre); button (the
// toolbar's toggle); invoke and listen (the bridge's); formatPrice (the page's price text);
// onPriceClick (price, askSide): a price clicked; markTapePrint (print, className): marks a
// print's row on the tape, false when it is not there (yet).
function createPriceLadder({ panel, button, invoke, listen, formatPrice, onPriceClick, markTapePrint }) {
  const body = panel.querySelector('#dom-body');
  const viewport = panel.querySelector('#dom-rows');
  const recentreButton = panel.querySelector('#dom-recentre');

  let shown = false;
  let topKey = null;  // the top row's price key; null until the first event places it
  let rowCount = 0;
  const rows = [];    // {tr, cells, key}
  let latest = null;  // the last payload
  let byKey = new Map();
  let pendingRefills = [];  // {print, until}

  const flashes = new WeakMap();  // cell -> timer

  function measureRows() {
    const probe = document.createElement('tr');
    probe.appendChild(document.createElement('td')).textContent = '0';
    body.appendChild(probe);
    const height = probe.getBoundingClientRect().height || 18;
    probe.remove();
    return Math.max(3, Math.floor(viewport.clientHeight / height));
  }

  function buildRows() {
    const count = measureRows();
    if (count === rowCount) return false;
    rowCount = count;
    body.replaceChildren();
    rows.length = 0;
    for (let i = 0; i < count; i++) {
      const tr = document.createElement('tr');
      const cells = {};
      for (const name of ['bid', 'price', 'ask', 'buy', 'sell', 'net']) {
        const td = document.createElement('td');
        td.className = 'dom-' + name;
        tr.appendChild(td);
        cells[name] = td;
      }
      body.appendChild(tr);
      rows.push({ tr, cells, key: null });
    }
    return true;
  }

  function touchKeys() {
    if (!latest) return null;
    const bid = Number.isFinite(latest.best_bid) ? domKey(latest.best_bid) : null;
    const ask = Number.isFinite(latest.best_ask) ? domKey(latest.best_ask) : null;
    if (bid === null && ask === null) {
      return Number.isFinite(latest.last_price) ? { bid: domKey(latest.last_price), ask: domKey(latest.last_price) } : null;
    }
    return { bid: bid ?? ask, ask: ask ?? bid };
  }

  // The key of the middle of the touch, on the grid.
  function centreKey(touch) {
    return domKey(domKeyPrice(Math.round((touch.bid + touch.ask) / 2)));
  }

  // Which row shows `key` (0 the top), or null when it is out of view.
  function rowOf(key) {
    if (topKey === null) return null;
    let k = topKey;
    for (let i = 0; i < rowCount; i++, k = domKeyBelow(k)) if (k === key) return i;
    return null;
  }

  function centreOn(key) {
    setTop(domKeyMoved(key, Math.floor(rowCount / 2)));
  }

  function setTop(key) {
    if (key === topKey) return;
    topKey = key;
    let k = key;
    for (const row of rows) {
      row.key = k;
      row.tr.dataset.price = formatPrice(domKeyPrice(k));
      row.cells.price.textContent = row.tr.dataset.price;
      row.cells.bid.classList.remove('grew', 'shrank');
      row.cells.ask.classList.remove('grew', 'shrank');
      row.shownBid = undefined;
      row.shownAsk = undefined;
      k = domKeyBelow(k);
    }
    tellRange();
    paint(false);
  }

  // The touch out of the middle third (or a touch too wide for it with its middle out).
  function touchOutOfMiddle(touch) {
    const third = rowCount / 3;
    const inMiddle = (i) => i !== null && i >= third && i < 2 * third;
    const bidRow = rowOf(touch.bid);
    const askRow = rowOf(touch.ask);
    if (inMiddle(bidRow) && inMiddle(askRow)) return false;
    if (bidRow !== null && askRow !== null && bidRow - askRow >= third) return !inMiddle(rowOf(centreKey(touch)));
    return true;
  }

  function tellRange() {
    if (!shown || topKey === null) return;
    const low = domKeyPrice(domKeyMoved(topKey, -(rowCount - 1)));
    Promise.resolve(invoke('set_price_ladder', { shown: true, low, high: domKeyPrice(topKey) })).catch(() => {});
  }

  function setText(cell, text) {
    if (cell.textContent !== text) cell.textContent = text;
  }

  function flash(cell, className) {
    const other = className === 'grew' ? 'shrank' : 'grew';
    cell.classList.remove(other);
    cell.classList.add(className);
    clearTimeout(flashes.get(cell));
    flashes.set(cell, setTimeout(() => cell.classList.remove(className), DOM_FLASH_MS));
  }

  function showSize(row, side, size, exchanges, compare) {
    const cell = row.cells[side];
    const shownKey = side === 'bid' ? 'shownBid' : 'shownAsk';
    const before = row[shownKey];
    setText(cell, size > 0 ? String(size) : '');
    if (compare && before !== undefined && size !== before) flash(cell, size > before ? 'grew' : 'shrank');
    row[shownKey] = size;
    const tip = domExchangesText(exchanges);
    if (cell.title !== tip) cell.title = tip;
  }

  // Writes what the last event says into the rows as they stand; `compare`: sizes that
  // differ from what was shown flash.
  function paint(compare) {
    if (!latest) return;
    const touch = touchKeys();
    const lastKey = Number.isFinite(latest.last_price) ? domKey(latest.last_price) : null;
    for (const row of rows) {
      const data = byKey.get(row.key);
      showSize(row, 'bid', data ? data.bid : 0, data && data.bid_exchanges, compare);
      showSize(row, 'ask', data ? data.ask : 0, data && data.ask_exchanges, compare);
      setText(row.cells.buy, data && data.buy > 0 ? String(data.buy) : '');
      setText(row.cells.sell, data && data.sell > 0 ? String(data.sell) : '');
      const net = data ? data.added - data.pulled : 0;
      setText(row.cells.net, net === 0 ? '' : (net > 0 ? '+' : '') + net);
      row.cells.net.classList.toggle('dom-stacked', net > 0);
      row.cells.net.classList.toggle('dom-pulled', net < 0);
      row.tr.classList.toggle('dom-best-bid', touch !== null && Number.isFinite(latest.best_bid) && row.key === touch.bid);
      row.tr.classList.toggle('dom-best-ask', touch !== null && Number.isFinite(latest.best_ask) && row.key === touch.ask);
      row.tr.classList.toggle('dom-last', row.key === lastKey);
      row.tr.classList.toggle('refill', Boolean(data && data.refill));
    }
  }

  function onLadder(payload) {
    if (!shown || !payload || !Array.isArray(payload.rows)) return;
    latest = payload;
    byKey = new Map();
    for (const row of payload.rows) byKey.set(domKey(row.price), row);
    const touch = touchKeys();
    if (touch && (topKey === null || touchOutOfMiddle(touch))) {
      centreOn(centreKey(touch));
      // The rows just moved: their sizes are new to the eye, not changes.
    } else {
      paint(true);
    }
    const now = performance.now();
    for (const print of payload.refill_prints || []) pendingRefills.push({ print, until: now + DOM_TAPE_WAIT_MS });
    markTape(now);
  }

  // The tape's newest row of each refill print takes `tas-refill`; one not on the tape yet
  // is looked for again with the next event, for a while.
  function markTape(now) {
    if (!markTapePrint || pendingRefills.length === 0) return;
    pendingRefills = pendingRefills.filter(({ print, until }) => !markTapePrint(print, 'tas-refill') && now < until);
  }

  function recentre() {
    const touch = touchKeys();
    if (touch) {
      topKey = null;  // recentre even onto the same rows: the range goes to the host again
      centreOn(centreKey(touch));
    }
  }

  function show(on) {
    if (on === shown) return;
    shown = on;
    panel.hidden = !on;
    button.classList.toggle('active', on);
    document.body.classList.toggle('dom-open', on);
    if (on) {
      buildRows();
      topKey = null;
      latest = null;
      Promise.resolve(invoke('set_price_ladder', { shown: true, low: 0, high: 0 })).catch(() => {});
    } else {
      Promise.resolve(invoke('set_price_ladder', { shown: false, low: 0, high: 0 })).catch(() => {});
    }
  }

  viewport.addEventListener('wheel', (event) => {
    if (topKey === null) return;
    event.preventDefault();
    const notches = Math.sign(event.deltaY) * DOM_WHEEL_ROWS;
    if (notches !== 0) setTop(domKeyMoved(topKey, -notches));
  }, { passive: false });

  body.addEventListener('click', (event) => {
    const tr = event.target.closest('tr');
    if (!tr || !tr.dataset.price || !event.target.closest('td.dom-price')) return;
    const price = Number(tr.dataset.price);
    if (!Number.isFinite(price) || price <= 0) return;
    const touch = touchKeys();
    const askSide = touch !== null && domKey(price) >= centreKey(touch);
    onPriceClick(price, askSide);
  });

  recentreButton.addEventListener('click', recentre);
  button.addEventListener('click', () => show(!shown));


  window.addEventListener('resize', () => {
    if (!shown || !buildRows()) return;
    const keep = topKey;
    topKey = null;
    if (keep !== null) setTop(keep);
  });

  listen('price-ladder', (event) => onLadder(event.payload));
  // A new connection's book starts empty: so do the rows, until its first event.
  listen('connection-status', (event) => {
    if (!event.payload || event.payload.connected !== true || !latest) return;
    latest = { rows: [], best_bid: null, best_ask: null, last_price: null };
    byKey = new Map();
    paint(false);
  });

  Promise.resolve(invoke('get_price_ladder', {}))
    .then((answer) => {
      if (answer && answer.shown === true) show(true);
    })
    .catch(() => {});

  return {
    isShown: () => shown,
    show,
    toggle: () => show(!shown),
    // The Home key: the view recentred on the touch; false while hidden (not this key's).
    recentreKey: () => {
      if (!shown) return false;
      recentre();
      return true;
    },
  };
}
