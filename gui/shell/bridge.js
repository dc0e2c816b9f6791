// The page's bridge to the host, run before any script of the page.
//
//   window.__ORVALIS__.invoke(command, args) -> Promise: resolves with the command's JSON
//       result, rejects with its error text.
//   window.__ORVALIS__.listen(event, handler) -> unlisten function; the handler gets
//       { event, payload } for every emission of that host event.
//
// Calls travel as one JSON text through the "orvalis" message handler. The host answers
// with __ORVALIS_HOST__.deliver, a list of replies (settle) and events (emit) in the order
// it sent them, with the JSON texts in string literals. The first listen of a document
// tells the host that the page listens: until then the host holds its events.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ORVALIS__')) return;

  const channel = window.webkit.messageHandlers.orvalis;
  // Identifies this document, so a late reply to a call of a page that has since been
  // reloaded can never settle a call of the new one.
  const pageTag = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let listeningReported = false;

  function describe(error) {
    return error instanceof Error ? error.message : String(error);
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      let argsText;
      try {
        argsText = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(describe(error));
        return;
      }
      if (argsText === undefined) argsText = 'null';
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ page: pageTag, id, command: String(command), args: argsText }));
      } catch (error) {
        pending.delete(id);
        reject(describe(error));
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const name = String(event);
    const entry = { handler };
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(entry);
    if (!listeningReported) {
      listeningReported = true;
      // After the running script: a controller that registers its listeners one after
      // another has them all in place before the held events arrive.
      queueMicrotask(() => {
        try {
          channel.postMessage(JSON.stringify({ page: pageTag, listening: true }));
        } catch (_) {
          // Without the host there is nothing to deliver.
        }
      });
    }
    return () => {
      const list = listeners.get(name);
      const index = list ? list.indexOf(entry) : -1;
      if (index >= 0) list.splice(index, 1);
    };
  }

  function settle(tag, id, ok, text) {
    if (tag !== pageTag) return;
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) {
      call.reject(text);
      return;
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      call.reject(describe(error));
      return;
    }
    call.resolve(value);
  }

  function emit(event, text) {
    const list = listeners.get(event);
    if (!list || list.length === 0) return;
    const payload = JSON.parse(text);
    for (const { handler } of list.slice()) {
      try {
        handler({ event, payload });
      } catch (error) {
        // One failing listener must not keep the event from the others; still show it.
        queueMicrotask(() => { throw error; });
      }
    }
  }

  // Each entry: ['e', event, payloadText] or ['s', pageTag, id, ok, text]. An entry that
  // fails (a payload that is not JSON) costs only itself.
  function deliver(entries) {
    for (const entry of entries) {
      try {
        if (entry[0] === 'e') emit(entry[1], entry[2]);
        else if (entry[0] === 's') settle(entry[1], entry[2], entry[3], entry[4]);
      } catch (_) {
        // Nothing to tell: the host does not wait for an answer.
      }
    }
  }

  const fixed = (value) => ({ value: Object.freeze(value), writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__ORVALIS__', fixed({ invoke, listen }));
  Object.defineProperty(window, '__ORVALIS_HOST__', fixed({ settle, emit, deliver }));
})();
