'use strict';

// The toolbar's connection: the symbol field and the Connect button, the status lamp and
// text, the stale-data warning and the REC mark. Connect (the button, or Enter in the symbol
// field) asks the host to connect to the symbol typed; the host's "connection-status" then
// paints the lamp. While the relay is silent past the limit ("feed-health"), the lamp turns
// amber and the status text counts the whole seconds of silence; the first frame puts both
// back. A window that replays a recording never connects, and its lamp says so.
//
// The relay link's state on the same lamp is relay_link.js's.
//
// The controller (main.js) creates it and hands it the host's events.

// symbolInput (#symbol-input), button (#connect-btn), dot (#status-dot), text (#status-text),
// recMark (#rec-indicator); invoke: the bridge's; format: format.js's; depth (): the depth to
// connect with; linkDown (): whether the relay's link is down (relay_link.js), which the
// status text then shows; onConnecting (): a connect is asked for, nothing of the symbol
// before may stay on screen.
function createConnection({ symbolInput, button, dot, text, recMark, invoke, format, depth, linkDown, onConnecting }) {
  let connected = false;
  // What the status text shows for the connection ("ABAT"), and whether the relay's silence
  // has replaced it with the stale-data warning.
  let label = '';
  let staleShown = false;
  // A recording only ever stops; once it has, a late answer cannot bring the mark back.
  let recordingStopped = false;
  // The window replays a recording (--replay): it never connects, and its lamp says so.
  let replaying = false;

  function paint(isConnected, symbol) {
    staleShown = false;
    label = symbol || 'Connected';
    dot.className = isConnected ? 'connected' : 'disconnected';
    dot.classList.toggle('replay', replaying);
    text.textContent = isConnected ? label : 'Disconnected';
    button.textContent = isConnected ? 'Disconnect' : 'Connect';
    button.classList.toggle('connected', isConnected);
  }

  async function connect() {
    const symbol = symbolInput.value.trim().toUpperCase();
    if (!symbol) return;

    symbolInput.value = symbol;
    text.textContent = 'Connecting\u2026';
    button.disabled = true;
    onConnecting();

    try {
      await invoke('connect', { symbol, depth: depth() });
      // The connection-status event updates the toolbar and re-enables the button.
    } catch (error) {
      text.textContent = 'Error: ' + format.error(error);
      button.disabled = false;
    }
  }

  async function disconnect() {
    button.disabled = true;
    try {
      await invoke('disconnect', {});
    } catch (error) {
      text.textContent = 'Error: ' + format.error(error);
    } finally {
      button.disabled = false;
    }
  }

  button.addEventListener('click', () => {
    if (connected) disconnect();
    else connect();
  });

  symbolInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') connect();
  });

  return Object.freeze({
    isConnected: () => connected,
    isReplaying: () => replaying,
    // What the status text shows for the connection.
    label: () => label,

    // A "connection-status" payload.
    onStatus(payload) {
      connected = payload.connected === true;
      paint(connected, payload.symbol);
      button.disabled = replaying;
    },

    // A "feed-health" payload.
    onFeedHealth(payload) {
      const stale = payload.stale === true && connected;
      if (stale) {
        staleShown = true;
        dot.classList.add('stale');
        if (linkDown()) return;  // the lamp says more: the link itself is lost
        text.textContent = label + ' \u00b7 no data ' + Math.floor(payload.silent_ms / 1000) + 's';
      } else if (staleShown) {
        staleShown = false;
        dot.classList.remove('stale');
        if (connected && !linkDown()) text.textContent = label;
      }
    },

    // Whether the session records (get_preferences, then "recording-status").
    showRecording(recording) {
      if (!recording) recordingStopped = true;
      recMark.hidden = !recording || recordingStopped;
    },

    // The window's symbol and connection as the host has them (get_state).
    showState(state) {
      if (state.symbol) symbolInput.value = state.symbol;
      if (state.connected === true) {
        connected = true;
        paint(true, state.symbol);
      }
    },

    // Where the trader starts: the symbol field, unless connected.
    focus() {
      if (!connected) symbolInput.focus();
    },

    // The window turned out to replay a recording.
    enterReplay() {
      replaying = true;
      symbolInput.disabled = true;
      button.disabled = true;
      dot.classList.add('replay');
    },
  });
}
