'use strict';

// The page's one keyboard dispatcher. Every shortcut is bound here, in the order in which
// they are asked, and a key goes to the first that takes it, or to none: no other script
// listens for the page's keys, so a key never both opens a panel and types, and no handler
// has to stop another from seeing it. A text field's own keys (Enter in the symbol field,
// say) stay the field's.
//
// Where the key was pressed decides which shortcuts may take it (a binding's `where`):
//   'anywhere'      also in a text field, in an own-keys field and with the dialog open;
//   'page'          not in an own-keys field (the symbol field, whose keys are its own)
//                   and not a character typed into a text field;
//   'outside-text'  as 'page', and not in a text field at all nor while blocked () (a
//                   dialog is open);
//   'letter'        as 'outside-text', and a lone key: no Ctrl, Alt or Meta, not held
//                   down, not in a list (a select).
//
// The controller (main.js) creates it and binds the shortcuts of every script.

const KEYBOARD_NON_TEXT_INPUTS = ['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'color', 'file'];

// Where a typed character is text, not a shortcut.
function keyboardIsTextField(element) {
  if (!element) return false;
  if (element.isContentEditable || element.tagName === 'TEXTAREA') return true;
  return element.tagName === 'INPUT' && !KEYBOARD_NON_TEXT_INPUTS.includes(element.type);
}

// A key that types a character: one character, no Ctrl, Alt or Meta.
function keyboardTypes(event) {
  return event.key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey;
}

// root: where keys are listened for (the document); ownKeys: fields whose keys are their
// own (only 'anywhere' shortcuts apply while one has the focus); blocked (): whether a
// dialog is open.
function createKeyboard({ root, ownKeys = [], blocked = () => false }) {
  const bindings = [];

  function allows(where, event) {
    if (where === 'anywhere') return true;
    if (ownKeys.includes(document.activeElement)) return false;
    const inText = keyboardIsTextField(event.target);
    if (inText && keyboardTypes(event)) return false;
    if (where === 'page') return true;
    if (inText || blocked()) return false;
    if (where === 'outside-text') return true;
    // 'letter'
    return !event.ctrlKey && !event.altKey && !event.metaKey && !event.repeat && event.target.tagName !== 'SELECT';
  }

  root.addEventListener('keydown', (event) => {
    for (const binding of bindings) {
      if (!allows(binding.where, event) || !binding.matches(event)) continue;
      if (binding.run(event) === false) continue;  // not this one's after all
      if (binding.preventDefault) event.preventDefault();
      return;
    }
  });

  return Object.freeze({
    // A shortcut, asked after those bound before it. where: see above; matches (event): its
    // keys; run (event): what it does, false when it turns out not to take the key;
    // preventDefault: the key does nothing else once taken.
    bind({ where, matches, run, preventDefault = false }) {
      bindings.push({ where, matches, run, preventDefault });
    },
  });
}
