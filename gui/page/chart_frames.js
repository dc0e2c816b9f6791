'use strict';

// When the price chart draws a frame: at most once per animation frame, only when asked
// (something changed, or time moved a pixel), and for new data at most every
// CHART_MIN_FRAME_MS. No frame is drawn while the chart is hidden or the page cannot be
// seen; once it can be seen again, the chart is told (shownAgain) and a frame follows.

const CHART_MIN_FRAME_MS = 50;

// draw (): a frame; isVisible (): whether the chart is shown; shownAgain (): the page can be
// seen again after frames were skipped.
function createChartFrames({ draw, isVisible, shownAgain }) {
  let requested = false;
  let lastFrameAt = -Infinity;
  let wakeTimer = null;
  let wakeAt = Infinity;

  function frame() {
    requested = false;
    if (!isVisible()) return;
    lastFrameAt = performance.now();
    draw();
  }

  function request() {
    if (!isVisible() || requested || document.hidden) return;
    requested = true;
    requestAnimationFrame(frame);
  }

  function wake() {
    wakeTimer = null;
    wakeAt = Infinity;
    request();
  }

  // A frame within `ms`, or sooner when one is already due sooner.
  function wakeIn(ms) {
    const at = performance.now() + ms;
    if (wakeTimer !== null) {
      if (wakeAt <= at) return;
      clearTimeout(wakeTimer);
    }
    wakeAt = at;
    wakeTimer = setTimeout(wake, ms);
  }

  document.addEventListener('visibilitychange', () => {
    if (document.hidden || !isVisible()) return;
    shownAgain();
    request();
  });

  return Object.freeze({
    // A frame at the next animation frame.
    request,

    wakeIn,

    // New data: drawn no sooner than CHART_MIN_FRAME_MS after the last frame.
    dataChanged() {
      if (!isVisible() || document.hidden) return;
      const wait = lastFrameAt + CHART_MIN_FRAME_MS - performance.now();
      if (wait <= 0) request();
      else wakeIn(wait);
    },

    // No frame is due any more (the chart was hidden).
    stop() {
      if (wakeTimer !== null) {
        clearTimeout(wakeTimer);
        wakeTimer = null;
        wakeAt = Infinity;
      }
    },
  });
}
