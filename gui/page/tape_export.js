'use strict';

// The export of the connection's prints: the tape-header button asks the host for a file
// through the desktop's save dialog (`choose_export_path`: the chosen path, or null when
// the trader cancelled), then for the export (`export_trades`), and says on a line under the
// header what came of it: how many trades went to which file, or why none did.
//
// The controller (main.js) creates it.

// How long the line stays after an export that worked.
const TAPE_EXPORT_SHOWN_MS = 10000;

// button: #tas-export-btn; message: #tas-message, the line that says how it went (a click
// takes it away); invoke: the bridge's; format: format.js's.
function createTapeExport({ button, message, invoke, format }) {
  let timer = null;

  function say(text, failed) {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    message.textContent = text;
    message.classList.toggle('error', failed);
    message.hidden = false;
    if (!failed) {
      timer = setTimeout(() => {
        timer = null;
        message.hidden = true;
      }, TAPE_EXPORT_SHOWN_MS);
    }
  }

  function done(answer) {
    const trades = answer && format.isFiniteNumber(answer.trades) ? answer.trades : 0;
    let text = 'Exported ' + format.count(trades) + (trades === 1 ? ' trade' : ' trades')
      + ' to ' + format.text(answer && answer.path);
    if (answer && answer.dropped > 0) {
      text += ' (the ' + format.count(answer.dropped) + ' oldest were no longer kept)';
    }
    say(text, false);
  }

  async function run() {
    if (button.disabled) return;
    button.disabled = true;
    try {
      const path = await invoke('choose_export_path', {});
      if (typeof path === 'string' && path !== '') done(await invoke('export_trades', { path }));
    } catch (error) {
      say('Export failed: ' + format.error(error), true);
    } finally {
      button.disabled = false;
    }
  }

  button.addEventListener('click', run);
  message.addEventListener('click', () => {
    message.hidden = true;
  });

  return Object.freeze({ run });
}
