'use strict';

// The window's arrangement: the Layouts menu (save the open windows under a name, open,
// delete), the link button (the window's link group, cycled by a click), the page's zoom
// (Ctrl+= or Ctrl++, Ctrl+-, Ctrl+0, 50 % to 200 %), the divider between the book and the
// chart, and the symbol field's quick change (a click selects its text; / and Ctrl+L go to
// it with the text selected; Escape puts back the connected symbol).
//
// The host keeps what is saved with the workspace: this script tells it every change
// (set_link_group, set_zoom, set_view) and reads the window's arrangement at start
// (get_view). The ladder always keeps room for at least three price levels: when the window
// is too low for that and the chart's share, the chart gives way.
//
// The controller (main.js) creates it with what it needs and nothing else.

const WORKSPACE_LINK_GROUPS = ['none', 'red', 'green', 'blue', 'yellow'];
const WORKSPACE_ZOOM_STEPS = [0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];
const WORKSPACE_MIN_SPLIT = 0.15;
const WORKSPACE_MAX_SPLIT = 0.85;
const WORKSPACE_DEFAULT_SPLIT = 0.4;  // the stylesheet's 40vh
// What a ladder row takes before the first book has drawn one.
const WORKSPACE_ROW_PX = 18;
const WORKSPACE_MIN_LEVELS = 3;

// options: invoke and listen (the bridge's); symbolInput (the toolbar's field);
// chart (isVisible, setVisible); chartPanel, bookSide, bookContainer, bookBody (elements);
// linkButton, layoutsButton, layoutsMenu (its elements); showError (text) for a refusal;
// clearTape () for a connect to another symbol that this page did not type (its link
// group's), which leaves nothing of the symbol before. Its keys go through the page's
// keyboard dispatcher: the controller binds zoomKeys, slashKey and ctrlLKey.
function createWorkspaceControls(options) {
  const { invoke, listen, symbolInput, chart, chartPanel, bookSide, bookContainer, bookBody } = options;
  const { linkButton, layoutsButton, layoutsMenu, showError, clearTape } = options;

  let linkGroup = 'none';
  let zoom = 1;
  let split = WORKSPACE_DEFAULT_SPLIT;
  let connectedSymbol = '';
  let viewLoaded = false;

  function say(error) {
    const text = error && typeof error.message === 'string' ? error.message : String(error);
    showError(text);
  }

  // ---- Link group ----

  function paintLink() {
    linkButton.dataset.group = linkGroup;
    linkButton.textContent = linkGroup === 'none' ? '\u26AD' : '\u25CF';
    linkButton.title = linkGroup === 'none'
      ? 'Link group: none (click to link this window by colour)'
      : 'Link group: ' + linkGroup + ' (windows of one colour follow one symbol)';
  }

  linkButton.addEventListener('click', () => {
    // Shown at once, so that clicks in a row step through the colours; the host confirms.
    const before = linkGroup;
    linkGroup = WORKSPACE_LINK_GROUPS[(WORKSPACE_LINK_GROUPS.indexOf(linkGroup) + 1) % WORKSPACE_LINK_GROUPS.length];
    paintLink();
    invoke('set_link_group', { group: linkGroup }).catch((error) => {
      linkGroup = before;
      paintLink();
      say(error);
    });
  });
  listen('link-group', (event) => {
    if (event.payload && typeof event.payload.group === 'string') {
      linkGroup = event.payload.group;
      paintLink();
    }
  });

  // ---- The symbol field ----

  // A connect this window made, typed or followed from its link group: the field shows it.
  listen('connection-status', (event) => {
    const payload = event.payload || {};
    if (payload.connected !== true || typeof payload.symbol !== 'string') return;
    // The status comes before any trade of the new connection: clearing here (again, after
    // a connect typed here) drops only what the symbol before left.
    if (connectedSymbol && payload.symbol !== connectedSymbol) clearTape();
    connectedSymbol = payload.symbol;
    if (document.activeElement !== symbolInput) symbolInput.value = connectedSymbol;
  });

  // The first click into the field selects its whole text: typing replaces it.
  let focusedBeforePress = false;
  symbolInput.addEventListener('mousedown', () => {
    focusedBeforePress = document.activeElement === symbolInput;
  });
  symbolInput.addEventListener('click', () => {
    if (!focusedBeforePress) symbolInput.select();
  });
  symbolInput.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    const shown = connectedSymbol || '';
    if (symbolInput.value === shown) return;  // nothing to put back: Escape does what it always does
    symbolInput.value = shown;
    symbolInput.select();
    event.stopPropagation();
  });

  function focusSymbol() {
    symbolInput.focus();
    symbolInput.select();
  }

  // ---- Zoom ----

  function setZoom(level) {
    const next = Math.min(2, Math.max(0.5, level));
    if (next === zoom) return;
    zoom = next;
    invoke('set_zoom', { zoom }).catch(say);
  }

  function stepZoom(direction) {
    if (direction === 0) {
      setZoom(1);
      return;
    }
    const steps = direction > 0 ? WORKSPACE_ZOOM_STEPS : WORKSPACE_ZOOM_STEPS.slice().reverse();
    const next = steps.find((step) => (direction > 0 ? step > zoom + 1e-9 : step < zoom - 1e-9));
    if (next !== undefined) setZoom(next);
  }

  // ---- The keys (bound by the controller in the page's keyboard dispatcher) ----

  // The zoom's step of a key (+1, -1, 0 for the designed size), or null.
  function zoomStepOf(event) {
    if (event.altKey || event.metaKey) return null;
    if (event.ctrlKey && event.key === '=') return 1;
    if (event.ctrlKey && event.key === '+') return 1;
    if (event.ctrlKey && event.key === '-') return -1;
    if (event.ctrlKey && event.key === '0') return 0;
    return null;
  }

  function isCtrlL(event) {
    if (event.altKey || event.metaKey) return false;
    return (event.ctrlKey && event.key === 'l') || (event.ctrlKey && event.key === 'L');
  }

  function isSlash(event) {
    return event.key === '/' && !event.ctrlKey && !event.altKey && !event.metaKey;
  }

  // ---- The divider between the book and the chart ----

  const divider = document.createElement('div');
  divider.id = 'chart-divider';
  divider.title = 'Drag to share the height between the book and the chart';
  divider.hidden = true;
  chartPanel.parentNode.insertBefore(divider, chartPanel);

  // What the book side needs to show three levels: its fixed parts and three rows.
  function bookMinimum() {
    const row = bookBody.querySelector('tr');
    const rowHeight = row && row.offsetHeight > 0 ? row.offsetHeight : WORKSPACE_ROW_PX;
    // The price ladder in place of the montage: it lays itself out in what it is given.
    if (bookContainer.offsetParent === null) return 0;
    const fixed = bookSide.getBoundingClientRect().height - bookContainer.getBoundingClientRect().height;
    return Math.max(0, fixed) + WORKSPACE_MIN_LEVELS * rowHeight;
  }

  function layoutSplit() {
    const shown = chart.isVisible();
    divider.hidden = !shown;
    if (!shown) return;
    const main = bookSide.parentNode.getBoundingClientRect().height;
    const panel = chartPanel.getBoundingClientRect().height;
    const room = main + panel;  // what the book and the chart share
    const wanted = window.innerHeight * split;
    const height = Math.max(0, Math.min(wanted, room - bookMinimum()));
    // The stylesheet's share while neither the trader nor a small window asked for another.
    chartPanel.style.flex = height === wanted && split === WORKSPACE_DEFAULT_SPLIT ? '' : '0 0 ' + Math.round(height) + 'px';
  }

  function tellView() {
    if (!viewLoaded) return;
    invoke('set_view', { chart: chart.isVisible(), chart_split: split }).catch(() => {});
  }

  divider.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    divider.setPointerCapture(event.pointerId);
    divider.classList.add('dragging');
  });
  divider.addEventListener('pointermove', (event) => {
    if (!divider.hasPointerCapture(event.pointerId)) return;
    const bottom = chartPanel.getBoundingClientRect().bottom;
    const share = (bottom - event.clientY) / window.innerHeight;
    split = Math.min(WORKSPACE_MAX_SPLIT, Math.max(WORKSPACE_MIN_SPLIT, share));
    layoutSplit();
  });
  const endDrag = (event) => {
    if (!divider.hasPointerCapture(event.pointerId)) return;
    divider.releasePointerCapture(event.pointerId);
    divider.classList.remove('dragging');
    tellView();
  };
  divider.addEventListener('pointerup', endDrag);
  divider.addEventListener('pointercancel', endDrag);

  // The chart shown or hidden (its key, the preference, a saved window): the split follows,
  // and the host hears of it.
  new MutationObserver(() => {
    layoutSplit();
    tellView();
  }).observe(chartPanel, { attributes: true, attributeFilter: ['hidden'] });
  window.addEventListener('resize', layoutSplit);
  // What the book side's fixed parts and its rows take changes with the statistics bars,
  // the LULD band and the first book drawn; never with the chart's height.
  if (typeof ResizeObserver === 'function') {
    const observer = new ResizeObserver(() => layoutSplit());
    for (const element of bookSide.children) {
      if (element !== bookContainer) observer.observe(element);
    }
    observer.observe(bookBody);
  }

  // ---- Layouts ----

  const list = layoutsMenu.querySelector('.layouts-list');
  const nameField = layoutsMenu.querySelector('.layouts-name');
  const saveButton = layoutsMenu.querySelector('.layouts-save');
  const message = layoutsMenu.querySelector('.layouts-message');

  function showMessage(text) {
    message.textContent = text;
    message.hidden = !text;
  }

  function renderLayouts(names) {
    list.replaceChildren();
    if (names.length === 0) {
      const empty = document.createElement('div');
      empty.className = 'layouts-empty';
      empty.textContent = 'No layout saved yet';
      list.appendChild(empty);
    }
    for (const name of names) {
      const row = document.createElement('div');
      row.className = 'layouts-row';
      const open = document.createElement('button');
      open.type = 'button';
      open.className = 'layouts-open';
      open.textContent = name;
      open.title = 'Open this layout in place of the open windows';
      open.addEventListener('click', () => {
        invoke('open_layout', { name }).catch((error) => showMessage(String(error && error.message || error)));
      });
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'layouts-delete';
      remove.textContent = '\u2715';
      remove.title = 'Delete this layout';
      remove.addEventListener('click', () => {
        invoke('delete_layout', { name }).then(refresh, (error) => showMessage(String(error && error.message || error)));
      });
      row.append(open, remove);
      list.appendChild(row);
    }
  }

  function refresh() {
    return invoke('list_layouts', {}).then(
      (answer) => renderLayouts(Array.isArray(answer && answer.layouts) ? answer.layouts : []),
      (error) => showMessage(String(error && error.message || error)));
  }

  function saveLayout() {
    const name = nameField.value.trim();
    invoke('save_layout', { name }).then(() => {
      showMessage('Saved as ' + name);
      nameField.value = '';
      refresh();
    }, (error) => showMessage(String(error && error.message || error)));
  }

  function setMenuOpen(open) {
    layoutsMenu.hidden = !open;
    layoutsButton.classList.toggle('open', open);
    if (open) {
      showMessage('');
      refresh();
      nameField.focus();
    }
  }

  layoutsButton.addEventListener('click', () => setMenuOpen(layoutsMenu.hidden));
  saveButton.addEventListener('click', saveLayout);
  nameField.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') saveLayout();
    if (event.key === 'Escape') {
      setMenuOpen(false);
      event.stopPropagation();
    }
  });
  document.addEventListener('mousedown', (event) => {
    if (!layoutsMenu.hidden && !layoutsMenu.contains(event.target) && event.target !== layoutsButton) setMenuOpen(false);
  });

  // ---- Start ----

  paintLink();

  function start() {
  invoke('get_view', {}).then((view) => {
    if (view && typeof view === 'object') {
      if (typeof view.link_group === 'string') linkGroup = view.link_group;
      if (typeof view.zoom === 'number') zoom = view.zoom;
      if (typeof view.chart_split === 'number') split = view.chart_split;
      // A saved window's chart wins over the --chart preference the controller applies.
      if (typeof view.chart === 'boolean') chart.setVisible(view.chart);
    }
    paintLink();
    viewLoaded = true;
    layoutSplit();
  }, () => {
    viewLoaded = true;
  });
  }

  return Object.freeze({
    // Ctrl+= (Ctrl++), Ctrl+- and Ctrl+0, anywhere: binding parts for the dispatcher.
    zoomKeys: { matches: (event) => zoomStepOf(event) !== null, run: (event) => stepZoom(zoomStepOf(event)) },
    // "/" (outside text fields) and Ctrl+L: the symbol field, its text selected.
    slashKey: { matches: isSlash, run: focusSymbol },
    ctrlLKey: { matches: isCtrlL, run: focusSymbol },
    // Asks the host for the window's saved view: called after the controller's start-up
    // calls, so that the answer comes after the preferences the controller applies.
    start,
    // The chart was shown or hidden by the controller: the split is laid out again.
    layout: layoutSplit,
    linkGroup: () => linkGroup,
    zoom: () => zoom,
  });
}
