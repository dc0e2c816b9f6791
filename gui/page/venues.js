'use strict';

// Who traded where: the venue panel (#venue-panel) under the tape lists every exchange with
// its share of the connection's traded volume, busiest first, and its share of the shown
// book's displayed size on each side. The host works the shares out and sends them
// ("venue-share") only while the panel is shown, at most ten times a second; the panel only
// writes them, at most once a second. A tape-header button and `v` (bound by the
// controller) show and hide it.
//
// The controller (main.js) creates it and hands it each "venue-share".

// The panel is written at most this often: a share read at a glance needs no more, and a
// write costs the web view far more than its few cells suggest (bench_load: about 0.7 % of a
// core for each write a second at rate 500, whatever the write's form). The host sends up to
// ten a second.
const VENUE_WRITE_MS = 1000;

// The text of a share in percent, or '--' while its whole is 0 (null).
function venuePercent(format, percent) {
  return format.isFiniteNumber(percent) ? format.fixed(percent, 1) + ' %' : '--';
}

// A number of shares in full, with thousands separators.
function venueCount(format, count) {
  return format.count(count);
}

// panel: #venue-panel; body: its table body (#venue-body); total: #venue-total, the line
// with the volume and the sizes the shares are of; button: #tas-venue-btn; invoke: the
// bridge's; format: format.js's.
function createVenuePanel({ panel, body, total, button, invoke, format }) {
  // The texts as written, so that shares unchanged write nothing.
  let written = {};
  // The latest shares not yet written, and the timer that writes them.
  let latest = null;
  let timer = null;
  let lastWrite = -Infinity;

  function setVisible(visible) {
    panel.hidden = !visible;
    button.classList.toggle('on', visible);
    Promise.resolve(invoke('set_venue_panel', { visible })).catch(() => {});
    if (!visible) clear();
  }

  function cell(className) {
    const td = document.createElement('td');
    td.className = className;
    return td;
  }

  function row() {
    const tr = document.createElement('tr');
    tr.append(cell('venue-exch'), cell('venue-vol'), cell('venue-bid'), cell('venue-ask'));
    return tr;
  }

  function clear() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    latest = null;
    written = {};
    body.replaceChildren();
    total.textContent = '';
  }

  button.addEventListener('click', () => setVisible(panel.hidden));

  function writeLatest() {
    timer = null;
    const payload = latest;
    latest = null;
    if (payload === null || panel.hidden) return;
    lastWrite = performance.now();
    write(payload);
  }

  function write(payload) {
    const venues = Array.isArray(payload.venues) ? payload.venues : [];
    const text = 'Vol ' + venueCount(format, payload.total_volume) + ' \u00b7 Bid ' + venueCount(format, payload.bid_size)
      + ' \u00b7 Ask ' + venueCount(format, payload.ask_size);
    const rows = venues.map((v) => [
      format.text(v.exchange),
      venuePercent(format, v.volume_percent),
      venuePercent(format, v.bid_percent),
      venuePercent(format, v.ask_percent),
    ]);
    if (text === written.text && JSON.stringify(rows) === written.rows) return;
    // Written afresh in one go: the web view repaints the panel as one area, where a patch
    // of each cell that changed would be many, and many areas make it repaint every box
    // between them (the tape, the ladder) as one.
    const fresh = rows.map((texts, i) => {
      const tr = row();
      tr.dataset.exchange = texts[0];
      texts.forEach((t, c) => {
        tr.cells[c].textContent = t;
      });
      const v = venues[i];
      tr.title = texts[0] + ': ' + format.text(v.volume) + ' shares traded, ' + format.text(v.bid_size)
        + ' bid, ' + format.text(v.ask_size) + ' offered';
      return tr;
    });
    total.textContent = text;
    body.replaceChildren(...fresh);
    written = { text, rows: JSON.stringify(rows) };
  }

  return Object.freeze({
    toggle: () => setVisible(panel.hidden),
    isVisible: () => !panel.hidden,

    // A "venue-share" payload: written now, or with the next write when one was just made.
    show(payload) {
      if (panel.hidden || !payload || typeof payload !== 'object') return;
      latest = payload;
      if (timer !== null) return;
      const wait = lastWrite + VENUE_WRITE_MS - performance.now();
      if (wait <= 0) writeLatest();
      else timer = setTimeout(writeLatest, wait);
    },

    // A connect: nothing of the symbol before, until the host's next shares.
    clear,
  });
}
