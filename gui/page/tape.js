'use strict';

// The Time & Sales tape: a row for each trade, newest on top, at most TAPE_MAX_ROWS. A row
// is coloured by the print's tick against the one before (up, down, flat), or with
// --tape-colors side by the side that took it ("trade-side", which the host sends right
// after the trade); a print of at least the large-print size is marked `tas-large`.
//
// Every repaint of the moving tape costs the web view a full repaint of the panel, and a
// busy symbol prints hundreds of trades a second. So trades wait (at most TAPE_BATCH_MS,
// or until the controller flushes them with the next depth snapshot) and go on the tape
// together: the rows, their colours and their order are exactly those of handling each
// trade on arrival.
//
// The controller (main.js) creates it and hands it the trades, their sides and the tape
// of a replay's jump.

const TAPE_MAX_ROWS = 200;
// Longest wait of a trade for the tape (the ladder's own tick).
const TAPE_BATCH_MS = 100;
// Longest wait of a trade for its side with --tape-colors side (the host sends the side
// right after the trade; this only bounds a side that never comes).
const TAPE_SIDE_WAIT_MS = 1000;

// The up/down/flat class of a print at `price` after one at `previous` (null: none).
function tapeMoveClass(price, previous) {
  if (previous === null || price === previous) return 'tas-flat';
  return price > previous ? 'tas-up' : 'tas-down';
}

function tapeSideClass(side) {
  if (side === 'buy') return 'tas-side-buy';
  if (side === 'sell') return 'tas-side-sell';
  return 'tas-side-neutral';
}

// body: the tape's table body (#tas-body), which from now on only this changes; format:
// format.js's; ready (): whether the host's preferences are known (until then the tape
// waits: a large print cannot be told); largePrint (): the large-print size, 0 for none;
// bySide (): whether rows are coloured by side.
function createTape({ body, format, ready, largePrint, bySide }) {
  // Trades received but not yet on the tape, oldest first, and the timer that puts them there.
  let pending = [];
  let timer = null;
  let dueAt = Infinity;
  // The newest trade received and when (the page's clock): its "trade-side" comes next and
  // is stored on it as `side` ('' when the next trade came first).
  let newest = null;
  let newestAt = 0;
  // The last print on the tape, against which the next is coloured.
  let lastPrice = null;

  // The tape is brought up to date within `ms`, or sooner when already due sooner.
  function schedule(ms) {
    const at = performance.now() + ms;
    if (timer !== null) {
      if (dueAt <= at) return;
      clearTimeout(timer);
    }
    dueAt = at;
    timer = setTimeout(flush, ms);
  }

  function dropPending() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    dueAt = Infinity;
    pending = [];
  }

  function flush() {
    // A large print cannot be told before the preferences are known: the tape waits for them.
    if (!ready()) {
      timer = null;
      dueAt = Infinity;
      return;
    }
    const trades = pending;
    dropPending();
    // Coloured by side, the newest trade waits for its side (a batch can end between a trade
    // and its side), unless it has waited too long for one.
    const last = trades[trades.length - 1];
    if (bySide() && last && last.side === undefined && last === newest) {
      const waited = performance.now() - newestAt;
      if (waited < TAPE_SIDE_WAIT_MS) {
        pending = [trades.pop()];
        schedule(TAPE_SIDE_WAIT_MS - waited);
      }
    }
    if (trades.length > 0) renderTrades(trades);
  }

  // The tape's class of the next print; moves `lastPrice` on. By the print's tick, or
  // with --tape-colors side by the side that took it.
  function tradeClass(t) {
    const rowClass = tapeMoveClass(t.price, lastPrice);
    lastPrice = t.price;
    return bySide() ? tapeSideClass(t.side) : rowClass;
  }

  function isLargePrint(t) {
    const large = largePrint();
    return large > 0 && format.isFiniteNumber(t.size) && t.size >= large;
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
      makeCell(format.text(t.time), ''),
      makeCell(format.price(t.price), rowClass),
      makeCell(format.text(t.size), rowClass),
      makeCell(format.text(t.exchange), ''),
    );
    return row;
  }

  // `trades` oldest first. Each is coloured against the one before it; only the newest
  // TAPE_MAX_ROWS can still be on the tape afterwards, so only they get rows.
  function renderTrades(trades) {
    const classes = trades.map((t) => tradeClass(t));
    const first = Math.max(0, trades.length - TAPE_MAX_ROWS);
    const fragment = document.createDocumentFragment();
    for (let i = trades.length - 1; i >= first; i--) fragment.appendChild(tradeRow(trades[i], classes[i]));

    body.insertBefore(fragment, body.firstChild);
    while (body.rows.length > TAPE_MAX_ROWS) body.lastElementChild.remove();
  }

  // Nothing on the tape and nothing waiting, as after a connect.
  function clear() {
    dropPending();
    newest = null;
    lastPrice = null;
    body.replaceChildren();
  }

  return Object.freeze({
    // A "trade-update" payload.
    add(t) {
      if (newest && newest.side === undefined) newest.side = '';
      newest = t;
      newestAt = performance.now();
      pending.push(t);
      schedule(TAPE_BATCH_MS);
    },

    // A "trade-side" payload: the side that took the newest trade.
    side(payload) {
      if (!newest || newest.side !== undefined) return;
      newest.side = format.text(payload.side);
      // A trade held back for its side goes on with the next batch.
      if (pending.length > 0) schedule(TAPE_BATCH_MS);
    },

    // The trades waiting go on the tape now (with a depth snapshot, or once the
    // preferences are known).
    flush,

    clear,

    // The tape starts over with `trades` (oldest first, each with its side), as after a
    // connect followed by them.
    replace(trades) {
      clear();
      pending = trades.slice();
      flush();
    },

    // The last print on the tape, or null.
    lastPrice: () => lastPrice,

    // The class of a print at `price` after one at `previous`, as the tape colours it by tick.
    moveClass: tapeMoveClass,

    // The newest row of the print `t` (its time, price, size and exchange as shown) not yet of
    // class `className` takes it; false when the print is not on the tape.
    markPrint(t, className) {
      const texts = [format.text(t.time), format.price(t.price), format.text(t.size), format.text(t.exchange)];
      for (const row of body.rows) {
        const cells = row.cells;
        if (cells.length < 4 || row.classList.contains(className)) continue;
        if (texts.every((text, i) => cells[i].textContent === text)) {
          row.classList.add(className);
          return true;
        }
      }
      return false;
    },
  });
}
