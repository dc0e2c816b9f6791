'use strict';

// The LULD band: the limits under the top of book (#luld-bar, shown while a band is known),
// the LULD feed's lamp (#luld-dot) and its toolbar box. A band is known from the first
// "luld-update" until the feed's connection is lost, the box is unticked or a connect
// starts afresh.
//
// The controller (main.js) creates it and hands it the two LULD events.

// bar (#luld-bar, holding the limits), dot (#luld-dot), checkbox (#luld-checkbox); format:
// format.js's; showBand (up, down): the chart shows the band (null, null: none);
// setEnabled (enabled): tells the host to start or stop the feed.
function createLuld({ bar, dot, checkbox, format, showBand, setEnabled }) {
  const up = bar.querySelector('#luld-up');
  const down = bar.querySelector('#luld-down');

  function hide() {
    bar.style.display = 'none';
    up.textContent = '--';
    down.textContent = '--';
    showBand(null, null);
  }

  checkbox.addEventListener('change', () => {
    const enabled = checkbox.checked;
    setEnabled(enabled);
    if (!enabled) hide();
  });

  return Object.freeze({
    // A "luld-connection-status" payload.
    onStatus(payload) {
      const isConnected = payload.connected === true;
      dot.className = isConnected ? 'luld-dot connected' : 'luld-dot disconnected';
      if (!isConnected) hide();
    },

    // A "luld-update" payload.
    onUpdate(payload) {
      up.textContent = format.price(payload.limit_up);
      down.textContent = format.price(payload.limit_down);
      bar.style.display = 'flex';
      showBand(payload.limit_up, payload.limit_down);
    },

    // No band known (a connect).
    hide,

    // The box shows whether the window's feed runs.
    setChecked(enabled) {
      checkbox.checked = enabled;
    },
  });
}
