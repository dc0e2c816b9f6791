'use strict';

// The relay link on the status lamp ("relay-link"). The host tells the page the moment its
// connection to the relay is lost or cannot be opened: the lamp shows the window
// reconnecting ("ABAT · reconnecting", class `reconnecting`) and the book and the tape are
// dimmed (class `not-live` on their box), so that nobody takes them for live while the
// host waits to connect again. The new connection's first message puts both back; its
// book starts empty (`onLive`), as the host's does.
//
// The stale-data warning is connection.js's: it is for a link that is up but silent, and
// leaves the status text to this while the link is down.
//
// options: dot (#status-dot), text (#status-text), content (#main-content, holding the
// book and the tape); isConnected () and label () (the symbol the lamp shows), from the
// toolbar's connection (connection.js); onLive () called when the link is back.
function createRelayLink({ dot, text, content, isConnected, label, onLive }) {
  let down = false;

  function setDown(value) {
    down = value;
    dot.classList.toggle('reconnecting', value);
    content.classList.toggle('not-live', value);
  }

  return Object.freeze({
    // A "relay-link" payload.
    show(payload) {
      if (!payload || typeof payload !== 'object') return;
      if (payload.up === false) {
        if (!isConnected()) return;
        setDown(true);
        text.textContent = label() + ' \u00b7 reconnecting';
      } else if (down) {
        setDown(false);
        text.textContent = label();
        onLive();
      }
    },

    // A "connection-status": a connect or a disconnect, which the lamp shows afresh.
    reset() {
      if (down) setDown(false);
    },

    isDown: () => down,
  });
}
