'use strict';

// The tape's filter control on the tape's header: a minimum size and the exchanges to show
// (every one by default), picked from those seen since the connect. The window's filter is
// the host's: Apply sends it (`set_tape_filter`), and what the page filters by is what the
// host's "tape-filter" says, whoever set it (this control, a restored workspace, another
// caller). The statistics, the chart and the alerts see every trade; the filter only
// decides what the tape shows.
//
// While a filter is on, the button says so and a line under the header names it with the
// number of prints it has hidden.
//
// The controller (main.js) creates it, hands it each trade's exchange, the host's
// "tape-filter" and the hidden count from the tape, and tells the tape when the filter
// changed (`onChange`).

// A filter's size as typed: digits, with or without thousands separators; '' is none (0).
function tapeFilterReadSize(text) {
  const digits = text.trim().replace(/[,_\s]/g, '');
  if (digits === '') return 0;
  if (!/^\d+$/.test(digits)) return null;
  const size = Number(digits);
  return Number.isSafeInteger(size) ? size : null;
}

// button: #tas-filter-btn, which opens and closes the popup; popup: #tas-filter; minInput:
// #tas-filter-min; list: #tas-filter-exchanges; apply, reset: #tas-filter-apply and
// #tas-filter-clear; error: #tas-filter-error; status: #tas-filter-status, the line that
// names a filter that is on; invoke: the bridge's; format: format.js's; onChange (): the
// filter the tape shows changed.
function createTapeFilter({ button, popup, minInput, list, apply, reset, error, status, invoke, format, onChange }) {
  // What the tape shows: prints of at least `minSize`, of the exchanges in `exchanges`
  // (null: every one).
  let minSize = 0;
  let exchanges = null;
  let hidden = 0;
  // Exchange names seen since the connect, and those the filter names.
  const seen = new Set();

  const isOn = () => minSize > 0 || exchanges !== null;

  function describe() {
    const parts = [];
    if (minSize > 0) parts.push('\u2265 ' + format.count(minSize));
    if (exchanges !== null) parts.push(exchanges.size === 0 ? 'no exchange' : [...exchanges].sort().join(', '));
    parts.push(hidden + ' hidden');
    return 'Filter: ' + parts.join(' \u00b7 ');
  }

  function showState() {
    const on = isOn();
    button.classList.toggle('on', on);
    status.hidden = !on;
    if (on) {
      const text = describe();
      if (status.textContent !== text) status.textContent = text;
      status.title = text;
    }
  }

  function names() {
    const all = new Set(seen);
    if (exchanges !== null) for (const name of exchanges) all.add(name);
    return [...all].sort();
  }

  function checkbox(name, checked) {
    const label = document.createElement('label');
    label.className = 'tas-filter-exchange';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = checked;
    if (name !== null) box.dataset.exchange = name;
    label.append(box, document.createTextNode(name === null ? 'All' : name));
    return label;
  }

  // The popup's fields as the filter is now.
  function fill() {
    minInput.value = minSize > 0 ? String(minSize) : '';
    const rows = [checkbox(null, exchanges === null)];
    for (const name of names()) rows.push(checkbox(name, exchanges === null || exchanges.has(name)));
    list.replaceChildren(...rows);
    error.hidden = true;
  }

  function boxes() {
    return [...list.querySelectorAll('input[data-exchange]')];
  }

  // "All" ticks or clears every exchange; an exchange ticked or cleared ticks "All" only
  // when every one is ticked.
  list.addEventListener('change', (event) => {
    const target = event.target;
    if (!(target instanceof HTMLInputElement)) return;
    const all = list.querySelector('input:not([data-exchange])');
    if (target === all) {
      for (const box of boxes()) box.checked = all.checked;
    } else if (all) {
      all.checked = boxes().every((box) => box.checked);
    }
  });

  function showError(text) {
    error.textContent = text;
    error.hidden = false;
  }

  async function send() {
    const size = tapeFilterReadSize(minInput.value);
    if (size === null) {
      showError('The minimum size must be a whole number of shares');
      minInput.focus();
      return;
    }
    const all = list.querySelector('input:not([data-exchange])');
    const chosen = all && all.checked ? null : boxes().filter((box) => box.checked).map((box) => box.dataset.exchange);
    try {
      await invoke('set_tape_filter', { minSize: size, exchanges: chosen });
      close();
    } catch (rejection) {
      showError(format.error(rejection));
    }
  }

  function open() {
    fill();
    popup.hidden = false;
    button.classList.add('open');
    minInput.focus();
    minInput.select();
  }

  function close() {
    popup.hidden = true;
    button.classList.remove('open');
  }

  button.addEventListener('click', () => (popup.hidden ? open() : close()));
  apply.addEventListener('click', send);
  reset.addEventListener('click', () => {
    minInput.value = '';
    for (const box of list.querySelectorAll('input')) box.checked = true;
    send();
  });
  // Enter in the size field applies it (the field's own key).
  minInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      send();
    }
  });

  showState();

  return Object.freeze({
    // Whether the filter shows a "trade-update" payload.
    shows(t) {
      if (t.size < minSize) return false;
      return exchanges === null || exchanges.has(t.exchange);
    },

    // A trade's exchange, seen in this connection.
    seen(exchange) {
      if (typeof exchange !== 'string' || exchange === '' || seen.has(exchange)) return;
      seen.add(exchange);
      if (!popup.hidden) {
        const all = list.querySelector('input:not([data-exchange])');
        const row = checkbox(exchange, all ? all.checked : true);
        const after = [...list.querySelectorAll('input[data-exchange]')].find((box) => box.dataset.exchange > exchange);
        list.insertBefore(row, after ? after.parentElement : null);
      }
    },

    // A "tape-filter" payload: the window's filter.
    show(payload) {
      if (!payload || typeof payload !== 'object') return;
      const size = format.isFiniteNumber(payload.min_size) && payload.min_size > 0 ? payload.min_size : 0;
      const names = Array.isArray(payload.exchanges) ? new Set(payload.exchanges.map(String)) : null;
      const same = size === minSize && (names === null ? exchanges === null
        : exchanges !== null && names.size === exchanges.size && [...names].every((n) => exchanges.has(n)));
      minSize = size;
      exchanges = names;
      showState();
      if (!popup.hidden) fill();
      if (!same) onChange();
    },

    // The number of prints the filter has hidden (from the tape).
    setHidden(count) {
      hidden = count;
      showState();
    },

    // A connect: the exchanges seen start afresh; the filter stays the window's.
    clearSeen() {
      seen.clear();
    },

    isOpen: () => !popup.hidden,
    close,
  });
}
