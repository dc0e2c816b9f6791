'use strict';

// Several windows in one viewer: Ctrl+N (also in a text field) and the toolbar's window
// button open another window beside this one, showing nothing until a symbol is entered.
// Ctrl+W, which closes this window only, is main.js's.
(function () {
  const bridge = window.__ORVALIS__;
  const button = document.getElementById('new-window-btn');
  const statusText = document.getElementById('status-text');

  // A refusal (the windows' bound, a replay without the symbol) shows where connect's
  // errors show.
  function openWindow() {
    bridge.invoke('open_window', {}).catch((error) => {
      const text = error && typeof error.message === 'string' ? error.message : String(error);
      statusText.textContent = 'Error: ' + text;
    });
  }

  button.addEventListener('click', openWindow);
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey && !event.altKey && !event.metaKey && (event.key === 'n' || event.key === 'N')) {
      event.preventDefault();
      if (!event.repeat) openWindow();
    }
  });
})();
