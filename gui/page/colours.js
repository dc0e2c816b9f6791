'use strict';

// The page's colours for what is drawn on canvases, read from the style sheet's variables
// so that the chart and its overlays match the ladder and the tape; and their mixes and
// CSS texts.

// The page's colours as [r, g, b].
function pageColours() {
  const style = getComputedStyle(document.documentElement);
  const probe = document.createElement('canvas');
  probe.width = 1;
  probe.height = 1;
  const context = probe.getContext('2d', { willReadFrequently: true });
  const rgb = (variable, fallback) => {
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = fallback;
    context.fillStyle = style.getPropertyValue(variable).trim() || fallback;  // ignored when invalid
    context.fillRect(0, 0, 1, 1);
    const data = context.getImageData(0, 0, 1, 1).data;
    return [data[0], data[1], data[2]];
  };
  return {
    background: rgb('--bg-primary', '#0e0e0e'),
    bid: rgb('--bid-color', '#00c850'),
    ask: rgb('--ask-color', '#dc3232'),
    flat: rgb('--text-primary', '#ececec'),
    muted: rgb('--text-muted', '#888888'),
    border: rgb('--border-color', '#2a2a2a'),
  };
}

// `from` moved towards `to` by `share` (0 to 1).
function mixColour(from, to, share) {
  return from.map((value, i) => Math.round(value + (to[i] - value) * share));
}

function cssColour(rgb, alpha) {
  return alpha === undefined ? `rgb(${rgb.join(',')})` : `rgba(${rgb.join(',')},${alpha})`;
}
