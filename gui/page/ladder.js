'use strict';

// The depth ladder's rows. One row per exchange of the busier side of each level; the
// price shows on the level's first row only, and both sides of a level share its colour
// band, the bands repeating every NUM_PRICE_COLORS levels. A price where one of the trader's
// alerts sits is marked in its row's class.
//
// A snapshot usually differs from the one before in a few sizes. Rebuilding every row
// would make the web view style, lay out and paint the whole ladder again ten times a
// second, so the rows on screen are kept and patched instead: only a cell whose text
// changed, a row whose band changed, rows added or removed at the end. What is left is
// exactly what a rebuild leaves (the same rows, cells, texts, classes and order), and a
// snapshot equal to the one on screen writes nothing at all.
//
// The controller (main.js) creates it, calls render for each snapshot and hands a click
// on a price to whoever wants it (the alerts panel).

const NUM_PRICE_COLORS = 6;
const LADDER_SEPARATOR = '\u2502';
// The class of each of the seven cells: bid size, bid exchange, bid price, separator,
// ask price, ask exchange, ask size.
const LADDER_CELL_CLASSES = ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'];

function ladderExchangesOf(level) {
  return level && Array.isArray(level.exchanges) ? level.exchanges : [];
}

function ladderExchangeLabel(name) {
  return name ? String(name) : 'L1';
}

function ladderSizeText(size) {
  return size === null || size === undefined ? '' : String(size);
}

// The class a row adds when an alert sits at its bid or ask price.
const LADDER_MARK_BID = ' alert-mark-bid';
const LADDER_MARK_ASK = ' alert-mark-ask';

// Calls visit(rowClass, texts) for every row of the ladder of `bids` and `asks`, top to
// bottom; `texts` holds the seven cell texts and is reused from one call to the next. The
// row's class is its band, and a mark for each of its prices that isMarked(price text) says
// carries an alert.
function forEachLadderRow(bids, asks, formatPrice, isMarked, visit) {
  const texts = new Array(LADDER_CELL_CLASSES.length);
  texts[3] = LADDER_SEPARATOR;
  const levelCount = Math.max(bids.length, asks.length);
  for (let i = 0; i < levelCount; i++) {
    const bid = bids[i];
    const ask = asks[i];
    const bidExchanges = ladderExchangesOf(bid);
    const askExchanges = ladderExchangesOf(ask);
    const rowCount = Math.max(bidExchanges.length, askExchanges.length, 1);
    const band = 'price-color-' + (i % NUM_PRICE_COLORS);
    for (let s = 0; s < rowCount; s++) {
      const bidPair = bidExchanges[s];
      const askPair = askExchanges[s];
      texts[0] = bidPair ? ladderSizeText(bidPair[1]) : '';
      texts[1] = bidPair ? ladderExchangeLabel(bidPair[0]) : '';
      texts[2] = s === 0 && bid ? formatPrice(bid.price) : '';
      texts[4] = s === 0 && ask ? formatPrice(ask.price) : '';
      texts[5] = askPair ? ladderExchangeLabel(askPair[0]) : '';
      texts[6] = askPair ? ladderSizeText(askPair[1]) : '';
      let rowClass = band;
      if (texts[2] && isMarked(texts[2])) rowClass += LADDER_MARK_BID;
      if (texts[4] && isMarked(texts[4])) rowClass += LADDER_MARK_ASK;
      visit(rowClass, texts);
    }
  }
}

function makeLadderRow(band, texts) {
  const row = document.createElement('tr');
  row.className = band;
  for (let c = 0; c < LADDER_CELL_CLASSES.length; c++) {
    const cell = document.createElement('td');
    if (LADDER_CELL_CLASSES[c]) cell.className = LADDER_CELL_CLASSES[c];
    if (texts[c]) cell.textContent = texts[c];
    row.appendChild(cell);
  }
  return row;
}

// The ladder's rows built afresh in a detached fragment.
function buildLadderRows(bids, asks, formatPrice, isMarked) {
  const fragment = document.createDocumentFragment();
  forEachLadderRow(bids, asks, formatPrice, isMarked, (band, texts) => fragment.appendChild(makeLadderRow(band, texts)));
  return fragment;
}

// An empty cell holds no text node, as a rebuilt one; a text that changes is written into
// the node already there, which the web view updates more cheaply than a new one.
function setCellText(cell, text) {
  const node = cell.firstChild;
  if (text && node) node.data = text;
  else cell.textContent = text;
}

// The cells of the bid's and the ask's price.
const LADDER_BID_PRICE_CELL = 2;
const LADDER_ASK_PRICE_CELL = 4;

// body: the ladder's table body, which from now on only this changes; formatPrice: the
// page's price text; isMarked (optional): whether an alert sits at a price text;
// onPriceClick (optional): (price, askSide) for a click on a price shown, the price as it
// reads there.
function createLadder({ body, formatPrice, isMarked = () => false, onPriceClick = () => {} }) {
  // What is on screen, row by row: { element, band, texts }, kept here so that no cell
  // has to be read back from the document.
  const shown = [];
  // The levels on screen, to show them again when the marks change.
  let shownBids = [];
  let shownAsks = [];

  function patchRow(entry, band, texts) {
    if (entry.band !== band) {
      entry.band = band;
      entry.element.className = band;
    }
    const cells = entry.element.cells;
    for (let c = 0; c < texts.length; c++) {
      if (entry.texts[c] !== texts[c]) {
        entry.texts[c] = texts[c];
        setCellText(cells[c], texts[c]);
      }
    }
  }

  function render(bids, asks) {
    shownBids = bids;
    shownAsks = asks;
    let index = 0;
    let added = null;
    forEachLadderRow(bids, asks, formatPrice, isMarked, (band, texts) => {
      if (index < shown.length) {
        patchRow(shown[index], band, texts);
      } else {
        const element = makeLadderRow(band, texts);
        shown.push({ element, band, texts: texts.slice() });
        if (added === null) added = document.createDocumentFragment();
        added.appendChild(element);
      }
      index++;
    });
    // Rows past the new end go, the last first so nothing after them moves; new rows
    // arrive together.
    while (shown.length > index) shown.pop().element.remove();
    if (added !== null) body.appendChild(added);
  }

  // Whatever the body held goes; the ladder starts from no rows.
  body.replaceChildren();

  body.addEventListener('click', (event) => {
    const cell = event.target.closest('td');
    if (!cell) return;
    const entry = shown[cell.parentElement.sectionRowIndex];
    if (!entry || entry.element !== cell.parentElement) return;
    const index = cell.cellIndex;
    if (index !== LADDER_BID_PRICE_CELL && index !== LADDER_ASK_PRICE_CELL) return;
    const price = Number(entry.texts[index]);
    if (entry.texts[index] && Number.isFinite(price) && price > 0) onPriceClick(price, index === LADDER_ASK_PRICE_CELL);
  });

  return Object.freeze({
    // Shows the ladder of `bids` and `asks` (each level {price, exchanges: [[name, size], ...]}).
    render,

    // Shows the same levels again, after the marks changed.
    refresh: () => render(shownBids, shownAsks),

    // For tests: the rows a full rebuild of `bids` and `asks` makes, in a detached table
    // body, to compare with what render left on screen.
    rebuild(bids, asks) {
      const fresh = document.createElement('tbody');
      fresh.appendChild(buildLadderRows(bids, asks, formatPrice, isMarked));
      return fresh;
    },
  });
}
