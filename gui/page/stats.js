'use strict';

// The statistics bars under the toolbar. The book's figures come with each "depth-update"
// (pressure, its z-score, CumΔ, the ticks, the relay's day volume and VWAP); the session's
// volume taken by buyers and by sellers and their difference come with each
// "volume-profile" (counted since the connect, unlike Vol, the relay's figure for the day).
// A figure above its bullish threshold is green (`stat-bull`), below its bearish one red
// (`stat-bear`).
//
// The controller (main.js) creates it and hands it the payloads, the connects and the
// Stats box's state.

// Writes a text only when it differs: every write makes the web view lay the element out
// again, and most values stay the same from one snapshot to the next.
function statsSetText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// statsBar (#stats-bar) and volumeBar (#volume-bar), holding the figures; format: format.js's.
function createStats({ statsBar, volumeBar, format }) {
  const find = (bar, id) => bar.querySelector('#' + id);
  const pressure = find(statsBar, 'stat-pressure');
  const zscore = find(statsBar, 'stat-zscore');
  const delta = find(statsBar, 'stat-delta');
  const ticks = find(statsBar, 'stat-ticks');
  const volume = find(volumeBar, 'stat-vol');
  const vwap = find(volumeBar, 'stat-vwap');
  const buyVolume = find(volumeBar, 'stat-buy-volume');
  const sellVolume = find(volumeBar, 'stat-sell-volume');
  const tradeDelta = find(volumeBar, 'stat-trade-delta');

  function setStat(element, text, colourClass) {
    statsSetText(element, text);
    const className = colourClass ? 'stat-value ' + colourClass : 'stat-value';
    if (element.className !== className) element.className = className;
  }

  function trendClass(value, bullAbove, bearBelow) {
    if (!format.isFiniteNumber(value)) return '';
    if (value > bullAbove) return 'stat-bull';
    if (value < bearBelow) return 'stat-bear';
    return '';
  }

  function resetFlow() {
    for (const element of [buyVolume, sellVolume, tradeDelta]) setStat(element, '--', '');
  }

  return Object.freeze({
    // A "depth-update" payload's figures.
    showBook(p) {
      setStat(pressure, format.fixed(p.pressure, 2), trendClass(p.pressure, 1.05, 0.95));

      if (format.isAbsent(p.pressure_z)) {
        setStat(zscore, '--', '');
      } else {
        setStat(zscore, format.signed(p.pressure_z, 2), trendClass(p.pressure_z, 1, -1));
      }

      setStat(delta, format.signed(p.cumulative_delta, 1), trendClass(p.cumulative_delta, 0.5, -0.5));

      const up = p.upticks;
      const down = p.downticks;
      let ticksClass = '';
      if (up > down + 2) ticksClass = 'stat-bull';
      else if (down > up + 2) ticksClass = 'stat-bear';
      setStat(ticks, '\u2191' + format.text(up) + ' \u2193' + format.text(down), ticksClass);

      // Zero means "not received yet": the last known figure stays on screen.
      if (p.total_volume > 0) statsSetText(volume, format.volume(p.total_volume));
      if (p.vwap > 0) statsSetText(vwap, format.price(p.vwap));
    },

    // A "volume-profile" payload's session figures.
    showFlow(p) {
      if (format.isFiniteNumber(p.buy_volume)) setStat(buyVolume, format.volume(p.buy_volume), '');
      if (format.isFiniteNumber(p.sell_volume)) setStat(sellVolume, format.volume(p.sell_volume), '');
      if (format.isFiniteNumber(p.delta)) {
        const text = (p.delta >= 0 ? '+' : '-') + format.volume(Math.abs(p.delta));
        setStat(tradeDelta, text, trendClass(p.delta, 0, 0));
      }
    },

    // Every figure unknown, as at a connect.
    reset() {
      for (const element of [pressure, zscore, delta, ticks, volume, vwap]) setStat(element, '--', '');
      resetFlow();
    },

    // A new session at the host: its own flow figures start unknown.
    resetFlow,

    setVisible(visible) {
      const display = visible ? 'flex' : 'none';
      statsBar.style.display = display;
      volumeBar.style.display = display;
    },
  });
}
