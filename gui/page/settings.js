'use strict';

// The Connection Settings dialog: the relay's address, the LULD feed's and the API key,
// read from the host when the dialog opens (get_settings) and handed back by Save
// (save_settings, after which the host reconnects with them). The key is masked on every
// opening; its eye button shows it until the dialog closes.
//
// The controller (main.js) creates it; the toolbar's button and the keys open it.

// overlay: #settings-overlay, holding the dialog; button: the toolbar's #settings-btn;
// invoke: the bridge's; format: format.js's.
function createSettingsDialog({ overlay, button, invoke, format }) {
  const find = (id) => overlay.querySelector('#' + id);
  const remote = find('settings-remote');
  const luld = find('settings-luld');
  const apiKey = find('settings-apikey');
  const apiKeyToggle = find('apikey-toggle');
  const save = find('settings-save');
  const cancel = find('settings-cancel');

  const isOpen = () => !overlay.classList.contains('hidden');

  async function open() {
    try {
      const settings = await invoke('get_settings', {});
      remote.value = format.text(settings.remote);
      luld.value = format.text(settings.luld_ws_url);
      apiKey.value = format.text(settings.api_key);
    } catch (error) {
      console.error('get_settings failed:', error);
    }
    // A key revealed during an earlier opening is hidden again: the dialog never opens with
    // the key in clear for whoever looks at the screen.
    if (apiKey.type !== 'password') toggleKeyVisibility();
    overlay.classList.remove('hidden');
    apiKey.focus();
  }

  function close() {
    overlay.classList.add('hidden');
  }

  function toggleKeyVisibility() {
    if (apiKey.type === 'password') {
      apiKey.type = 'text';
      apiKeyToggle.title = 'Hide key';
    } else {
      apiKey.type = 'password';
      apiKeyToggle.title = 'Show key';
    }
  }

  async function saveSettings() {
    save.disabled = true;
    try {
      await invoke('save_settings', {
        remote: remote.value.trim(),
        apiKey: apiKey.value,
        luldWsUrl: luld.value.trim(),
      });
      close();
    } catch (error) {
      alert('Failed to save settings: ' + format.error(error));
    } finally {
      save.disabled = false;
    }
  }

  // A press that starts inside the dialog and is released over the overlay (selecting text
  // in a field, say) produces a click on the overlay; it must not close the dialog.
  let pressStartedInDialog = false;

  overlay.addEventListener('mousedown', (event) => {
    pressStartedInDialog = event.target !== overlay;
  });

  overlay.addEventListener('click', (event) => {
    const fromDialog = pressStartedInDialog;
    pressStartedInDialog = false;
    if (event.target === overlay && !fromDialog) close();
  });

  button.addEventListener('click', () => open());
  cancel.addEventListener('click', () => close());
  save.addEventListener('click', () => saveSettings());
  apiKeyToggle.addEventListener('click', () => toggleKeyVisibility());

  return Object.freeze({ isOpen, open, close });
}
