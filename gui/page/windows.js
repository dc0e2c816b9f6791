'use strict';

// Several windows in one viewer: the toolbar's window button and Ctrl+N (also in a text
// field; the controller binds the key) open another window beside this one, showing
// nothing until a symbol is entered. A refusal (the windows' bound, a replay without the
// symbol) shows where connect's errors show.
//
// The controller (main.js) creates it.

// button: the toolbar's #new-window-btn; statusText: #status-text; invoke: the bridge's.
function createWindowOpener({ button, statusText, invoke }) {
  function open() {
    invoke('open_window', {}).catch((error) => {
      const text = error && typeof error.message === 'string' ? error.message : String(error);
      statusText.textContent = 'Error: ' + text;
    });
  }

  button.addEventListener('click', open);

  return Object.freeze({ open });
}
