'use strict';

// The book side's figures around the ladder: the levels of each snapshot cut to the depth
// shown (ladder.js draws the rows), the top of book with the spread, the footer's spread
// and snapshot count, and the depth control (the slider and the keys), which shows fewer
// or more of the levels held at once and tells the host the new depth (set_depth) once it
// has stopped moving for DEPTH_DEBOUNCE_MS.
//
// The controller (main.js) creates it, hands it each "depth-update" and the window's depth,
// and clears it when the host starts a new book.

const DEPTH_DEBOUNCE_MS = 300;

// Writes a text only when it differs: every write makes the web view lay the element out
// again, and most values stay the same from one snapshot to the next.
function bookSetText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// ladder: ladder.js's; slider (#depth-slider) and depthValue (#depth-value); topOfBook
// (#tob-area, holding the best prices and the spread); footer (#footer); fixedTable and
// table: the ladder's header table and its own; format: format.js's; setDepth (depth): tells
// the host the depth.
function createBook({ ladder, slider, depthValue, topOfBook, footer, fixedTable, table, format, setDepth }) {
  const tobBid = topOfBook.querySelector('#tob-bid');
  const tobSpread = topOfBook.querySelector('#tob-spread');
  const tobAsk = topOfBook.querySelector('#tob-ask');
  const spreadDisplay = footer.querySelector('#spread-display');
  const updateCount = footer.querySelector('#update-count');

  // The levels of the last snapshot, all the host sent.
  let lastBids = [];
  let lastAsks = [];
  let debounceTimer = null;

  function scheduleSetDepth(depth) {
    if (debounceTimer !== null) clearTimeout(debounceTimer);
    debounceTimer = setTimeout(() => {
      debounceTimer = null;
      setDepth(depth);
    }, DEPTH_DEBOUNCE_MS);
  }

  function showDepth(depth) {
    depthValue.textContent = String(depth);
    ladder.render(lastBids.slice(0, depth), lastAsks.slice(0, depth));
    scheduleSetDepth(depth);
  }

  // The best bid and ask with the spread. A book whose best bid reaches its best ask (to four
  // decimals, as the host groups prices) is crossed, or locked when they are equal: marked,
  // since the market cannot be like that for long and the ladder is probably out of date.
  function showTopOfBook(bid, ask, spread) {
    bookSetText(tobBid, format.isAbsent(bid) ? '--' : format.price(bid));
    bookSetText(tobAsk, format.isAbsent(ask) ? '--' : format.price(ask));
    bookSetText(tobSpread, format.isAbsent(spread) ? '--' : format.fixed(spread, 4));
    const crossed = format.isFiniteNumber(bid) && format.isFiniteNumber(ask) &&
                    Math.round(bid * 10000) >= Math.round(ask * 10000);
    if (topOfBook.classList.contains('crossed') !== crossed) topOfBook.classList.toggle('crossed', crossed);
  }

  slider.addEventListener('input', () => showDepth(parseInt(slider.value, 10)));

  // A vertical scrollbar narrows the ladder's table; the fixed header table follows it so
  // that the seven columns of both stay aligned.
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      fixedTable.style.width = table.offsetWidth + 'px';
    }).observe(table);
  }

  return Object.freeze({
    // A "depth-update" payload's book.
    show(p) {
      lastBids = Array.isArray(p.bids) ? p.bids : [];
      lastAsks = Array.isArray(p.asks) ? p.asks : [];
      ladder.render(lastBids, lastAsks);

      showTopOfBook(p.best_bid, p.best_ask, p.spread);

      bookSetText(updateCount, 'Updates: ' + format.text(p.update_count));
      bookSetText(spreadDisplay, format.isAbsent(p.spread) ? 'Spread: --' : 'Spread: $' + format.price(p.spread));
    },

    // The host starts a new, empty book at a connect and at each new relay connection: it
    // shows empty at once, before the first snapshot of the new one.
    clear() {
      lastBids = [];
      lastAsks = [];
      ladder.render(lastBids, lastAsks);
      showTopOfBook(null, null, null);
      bookSetText(spreadDisplay, 'Spread: --');
      bookSetText(updateCount, 'Updates: 0');
    },

    // The depth asked of the host.
    depth: () => parseInt(slider.value, 10),

    // The window's depth as the host has it (get_state): shown, not sent back.
    setDepth(depth) {
      slider.value = String(depth);
      depthValue.textContent = String(depth);
    },

    // One level more (1) or fewer (-1), within the slider's range.
    adjustDepth(delta) {
      const current = parseInt(slider.value, 10);
      const min = parseInt(slider.min, 10);
      const max = parseInt(slider.max, 10);
      const next = Math.min(max, Math.max(min, current + delta));
      if (next === current) return;

      slider.value = String(next);
      showDepth(next);
    },
  });
}
