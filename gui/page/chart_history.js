'use strict';

// The price chart's memory: the depth snapshots and the trades of the last minutes, in
// ring buffers of fixed size (rings.js: typed arrays allocated once), so a busy symbol
// costs no more memory and no more garbage after five minutes than after one.
//
// Times are the page's clock at arrival (performance.now()). Snapshots carry no time of
// their own, and a trade's own time is the relay's clock, against which the snapshots
// cannot be placed; both arrive within milliseconds of being made.

// The depth slider's maximum: the host never sends more levels per side.
const CHART_LEVELS_PER_SIDE = 50;

// The smallest price step the host tells apart (it groups prices to four decimals).
const CHART_MIN_TICK = 0.0001;

// Depth snapshots, oldest first. Each holds its levels (bids then asks, best first), the
// best prices (NaN when a side is empty) and its tick: the smallest gap between two of
// its levels, which is the height of one heatmap cell. A "gap" entry (no levels) marks
// the moment the book stopped being known (a disconnect).
class SnapshotRing extends Ring {
  constructor(capacity) {
    super(capacity);
    this.bestBids = new Float64Array(capacity);
    this.bestAsks = new Float64Array(capacity);
    this.ticks = new Float64Array(capacity);
    this.bidCounts = new Uint8Array(capacity);
    this.askCounts = new Uint8Array(capacity);
    this.prices = new Float64Array(capacity * CHART_LEVELS_PER_SIDE * 2);
    this.sizes = new Float64Array(capacity * CHART_LEVELS_PER_SIDE * 2);
  }

  // Where the levels of a slot start: its bids, then from CHART_LEVELS_PER_SIDE its asks.
  levelBase(slot) {
    return slot * CHART_LEVELS_PER_SIDE * 2;
  }

  lastTime() {
    return this.count === 0 ? -Infinity : this.timeAt(this.count - 1);
  }

  // A new slot at `time` (never before the last one: the clock is monotonic, but a
  // caller's time could still be), dropping the oldest when full.
  claim(time) {
    const previous = this.lastTime();
    const slot = this.nextSlot();
    this.times[slot] = Math.max(time, previous);
    return slot;
  }

  // Stores a "depth-update" payload's levels; returns the largest level size in it.
  push(time, payload) {
    const slot = this.claim(time);
    const base = this.levelBase(slot);
    let largest = 0;
    let tick = Infinity;
    const store = (levels, offset) => {
      let n = 0;
      let previous = NaN;
      if (!Array.isArray(levels)) return 0;
      for (const level of levels) {
        if (n === CHART_LEVELS_PER_SIDE) break;
        const price = level ? level.price : NaN;
        const size = level ? level.total_size : NaN;
        if (!Number.isFinite(price) || !Number.isFinite(size) || size <= 0) continue;
        this.prices[base + offset + n] = price;
        this.sizes[base + offset + n] = size;
        if (size > largest) largest = size;
        const gap = Math.abs(price - previous);
        if (gap >= CHART_MIN_TICK / 2 && gap < tick) tick = gap;
        previous = price;
        n++;
      }
      return n;
    };
    this.bidCounts[slot] = store(payload.bids, 0);
    this.askCounts[slot] = store(payload.asks, CHART_LEVELS_PER_SIDE);
    this.bestBids[slot] = Number.isFinite(payload.best_bid) ? payload.best_bid : NaN;
    this.bestAsks[slot] = Number.isFinite(payload.best_ask) ? payload.best_ask : NaN;
    if (tick === Infinity) {
      // One level or none: a cent above a dollar, a hundredth of one below.
      const nb = this.bidCounts[slot];
      const some = nb > 0 || this.askCounts[slot] > 0 ? this.prices[base + (nb > 0 ? 0 : CHART_LEVELS_PER_SIDE)] : NaN;
      tick = some >= 1 ? 0.01 : CHART_MIN_TICK;
    }
    this.ticks[slot] = Math.max(tick, CHART_MIN_TICK);
    return largest;
  }

  pushGap(time) {
    const slot = this.claim(time);
    this.bidCounts[slot] = 0;
    this.askCounts[slot] = 0;
    this.bestBids[slot] = NaN;
    this.bestAsks[slot] = NaN;
    this.ticks[slot] = CHART_MIN_TICK;
  }

  // The entry in effect at time `t` (the last one at or before it), or -1.
  indexAt(t) {
    return lastAtOrBefore(this.count, this.timeAt, t);
  }
}

// Trades, oldest first: time, price, size and how the price moved against the trade
// before it (TRADE_FLAT, TRADE_UP, TRADE_DOWN). `total` counts every trade ever pushed,
// so a reader can tell which ones it has not seen yet.
const TRADE_FLAT = 0;
const TRADE_UP = 1;
const TRADE_DOWN = 2;

class TradeRing extends Ring {
  constructor(capacity) {
    super(capacity);
    this.prices = new Float64Array(capacity);
    this.sizes = new Float64Array(capacity);
    this.moves = new Uint8Array(capacity);
    this.total = 0;
  }

  push(time, price, size, move) {
    const slot = this.nextSlot();
    const last = this.count > 1 ? this.timeAt(this.count - 2) : time;
    this.times[slot] = Math.max(time, last);
    this.prices[slot] = price;
    this.sizes[slot] = size;
    this.moves[slot] = move;
    this.total++;
  }

  // Logical index of the trade numbered `sequence` (counted by `total`), clamped to the
  // oldest still held.
  indexOfSequence(sequence) {
    return Math.max(0, sequence - (this.total - this.count));
  }

  // The first trade at or after time `t`.
  firstAtOrAfter(t) {
    return lastAtOrBefore(this.count, this.timeAt, t - 1e-9) + 1;
  }
}
