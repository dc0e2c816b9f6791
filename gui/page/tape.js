'use strict';

// The Time & Sales tape: a row for each trade, newest on top, at most TAPE_MAX_ROWS. A row
// is coloured by the print's tick against the one before (up, down, flat), or with
// --tape-colors side by the side that took it ("trade-side", which the host sends right
// after the trade); a print of at least the large-print size is marked `tas-large`, one of
// the two lower tiers (--tape-tiers N,M) `tas-tier-1` (at least N) or `tas-tier-2` (at
// least M).
//
// Every repaint of the moving tape costs the web view a full repaint of the panel, and a
// busy symbol prints hundreds of trades a second. So trades wait (at most TAPE_BATCH_MS,
// or until the controller flushes them with the next depth snapshot) and go on the tape
// together: the rows, their colours and their order are exactly those of handling each
// trade on arrival.
//
// The tape shows only the trades its filter shows (`shows`); a print keeps the colour of
// its tick against the trade before it, shown or not, so a filter changes which rows are on
// the tape, never how one reads. It holds the latest TAPE_HELD trades, from which it is
// drawn again when the filter changes.
//
// Scrolled away from its top the tape holds still for the reader: new prints wait, counted
// on the marker (`#tas-new`, "N new"), and the rows on screen stay as they are (the row cap
// too). A click on the marker, or scrolling back to the top, puts the tape up to date.
//
// The controller (main.js) creates it and hands it the trades, their sides and the tape
// of a replay's jump.

const TAPE_MAX_ROWS = 200;
// Longest wait of a trade for the tape (the ladder's own tick).
const TAPE_BATCH_MS = 100;
// Longest wait of a trade for its side with --tape-colors side (the host sends the side
// right after the trade; this only bounds a side that never comes).
const TAPE_SIDE_WAIT_MS = 1000;
// The trades kept to draw the tape again from when its filter changes: enough for a full
// tape under a filter that shows one print in 25.
const TAPE_HELD = 5000;
// Scrolled this far from the top (CSS pixels), the tape holds still.
const TAPE_PAUSE_PX = 2;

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

// body: the tape's table body (#tas-body), which from now on only this changes; scroll: the
// box it scrolls in (#tas-scroll); newMarker: the "N new" marker (#tas-new); format:
// format.js's; ready (): whether the host's preferences are known (until then the tape
// waits: a large print cannot be told); largePrint (): the large-print size, 0 for none;
// tiers (): the two lower tiers [N, M], or null; bySide (): whether rows are coloured by
// side; shows (trade): whether the tape's filter shows the trade; hiddenChanged (count):
// told how many prints the filter has hidden since it was set (or the tape cleared).
function createTape({ body, scroll, newMarker, format, ready, largePrint, tiers, bySide, shows, hiddenChanged }) {
  // Trades received but not yet on the tape, oldest first, and the timer that puts them there.
  let pending = [];
  let timer = null;
  let dueAt = Infinity;
  // The newest trade received and when (the page's clock): its "trade-side" comes next and
  // is stored on it as `side` ('' when the next trade came first).
  let newest = null;
  let newestAt = 0;
  // The last print taken, against which the next is coloured.
  let lastPrice = null;
  // The latest trades taken, oldest first, each with its tick class (`tapeTick`); between
  // TAPE_HELD and twice that many, cut back in one go.
  let held = [];
  // Prints the filter hid since it was set.
  let hidden = 0;
  // Scrolled away from the top: the prints the filter shows that came meanwhile.
  let paused = false;
  let unseen = 0;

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
    if (trades.length > 0) take(trades);
  }

  // `trades` oldest first: each gets its tick class, is held, and goes on the tape when
  // the filter shows it and the tape is not held still.
  function take(trades) {
    const shown = [];
    const hiddenBefore = hidden;
    for (const t of trades) {
      t.tapeTick = tapeMoveClass(t.price, lastPrice);
      lastPrice = t.price;
      held.push(t);
      if (shows(t)) shown.push(t);
      else hidden++;
    }
    if (held.length > 2 * TAPE_HELD) held = held.slice(-TAPE_HELD);
    if (hidden !== hiddenBefore) hiddenChanged(hidden);
    if (shown.length === 0) return;
    if (paused) {
      unseen += shown.length;
      showMarker();
      return;
    }
    prependRows(shown);
  }

  // The tape's class of a print: by its tick, or with --tape-colors side by the side that
  // took it.
  function rowClassOf(t) {
    return bySide() ? tapeSideClass(t.side) : t.tapeTick;
  }

  // ' tas-large', ' tas-tier-2', ' tas-tier-1' or '' for a print of `size`.
  function emphasis(size) {
    if (!format.isFiniteNumber(size)) return '';
    const large = largePrint();
    if (large > 0 && size >= large) return ' tas-large';
    const t = tiers();
    if (!Array.isArray(t) || t.length !== 2) return '';
    if (t[1] > 0 && size >= t[1]) return ' tas-tier-2';
    if (t[0] > 0 && size >= t[0]) return ' tas-tier-1';
    return '';
  }

  function makeCell(text, className) {
    const cell = document.createElement('td');
    if (className) cell.className = className;
    if (text) cell.textContent = text;
    return cell;
  }

  function tradeRow(t) {
    const rowClass = rowClassOf(t);
    const row = document.createElement('tr');
    row.className = rowClass + emphasis(t.size);
    if (t.tapeMarks) row.classList.add(...t.tapeMarks);
    row.append(
      makeCell(format.text(t.time), ''),
      makeCell(format.price(t.price), rowClass),
      makeCell(format.text(t.size), rowClass),
      makeCell(format.text(t.exchange), ''),
    );
    return row;
  }

  // `trades` oldest first go on top; only the newest TAPE_MAX_ROWS can still be on the
  // tape afterwards, so only they get rows.
  function prependRows(trades) {
    const first = Math.max(0, trades.length - TAPE_MAX_ROWS);
    const fragment = document.createDocumentFragment();
    for (let i = trades.length - 1; i >= first; i--) fragment.appendChild(tradeRow(trades[i]));
    body.insertBefore(fragment, body.firstChild);
    while (body.rows.length > TAPE_MAX_ROWS) body.lastElementChild.remove();
  }

  // The newest held trade the tape shows with these texts (time, price, size, exchange).
  function heldPrint(texts) {
    for (let i = held.length - 1; i >= 0; i--) {
      const t = held[i];
      if (format.text(t.time) === texts[0] && format.price(t.price) === texts[1] && format.text(t.size) === texts[2]
          && format.text(t.exchange) === texts[3] && shows(t)) return t;
    }
    return null;
  }

  // The tape drawn afresh: the newest TAPE_MAX_ROWS held trades the filter shows.
  function redraw() {
    const shown = [];
    for (let i = held.length - 1; i >= 0 && shown.length < TAPE_MAX_ROWS; i--) {
      if (shows(held[i])) shown.push(held[i]);
    }
    shown.reverse();
    body.replaceChildren();
    prependRows(shown);
  }

  function showMarker() {
    newMarker.textContent = unseen + ' new';
    if (newMarker.hidden) {
      // Just under the tape's column headers, wherever the lines above have put them.
      newMarker.style.top = scroll.offsetTop + 22 + 'px';
      newMarker.hidden = false;
    }
  }

  // Back to a moving tape, brought up to date (`draw`: the waiting prints go on top).
  function resume(draw) {
    if (!paused) return;
    paused = false;
    newMarker.hidden = true;
    const waited = unseen;
    unseen = 0;
    if (draw && waited > 0) redraw();
  }

  scroll.addEventListener('scroll', () => {
    if (scroll.scrollTop > TAPE_PAUSE_PX) {
      paused = true;
    } else {
      resume(true);
    }
  }, { passive: true });

  newMarker.addEventListener('click', () => {
    resume(true);
    scroll.scrollTop = 0;
  });

  // Nothing on the tape and nothing waiting, as after a connect.
  function clear() {
    dropPending();
    newest = null;
    lastPrice = null;
    held = [];
    resume(false);
    scroll.scrollTop = 0;
    body.replaceChildren();
    if (hidden !== 0) {
      hidden = 0;
      hiddenChanged(0);
    }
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

    // The filter changed: the tape is drawn again from the trades it holds, and the prints
    // it hides now are counted from those.
    refilter() {
      flush();
      hidden = 0;
      for (const t of held) {
        if (!shows(t)) hidden++;
      }
      hiddenChanged(hidden);
      unseen = 0;
      if (paused) newMarker.hidden = true;
      redraw();
    },

    // Whether the tape holds still for the reader.
    isPaused: () => paused,

    // The last print taken, or null.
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
          // Kept on the print too, so that the mark stays when the tape is drawn again.
          const print = heldPrint(texts);
          if (print) (print.tapeMarks || (print.tapeMarks = [])).push(className);
          return true;
        }
      }
      return false;
    },
  });
}
