'use strict';

// The price chart's memory: the depth snapshots and the trades of the last half hour and
// more, in ring buffers of fixed size (rings.js: typed arrays allocated once), so a busy
// symbol costs no more memory and no more garbage after an hour than after one minute.
//
// Each ring keeps two tiers in one set of arrays: the newest entries exactly as they came
// (five minutes and more of a busy symbol), and, as they age out of that, older ones at a
// coarser time step: a snapshot a second, and the trades of each second merged by price
// and side into one entry carrying their summed size. Readers see one list, oldest first.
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
class SnapshotRing extends TieredRing {
  // `recent` exact entries, then `aged` older ones at most one per `agedStepMs`.
  constructor(recent, aged, agedStepMs) {
    super(recent, aged, agedStepMs);
    const capacity = this.capacity;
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

  // The recent entry at `from` leaves that tier: kept in the aged one when it is the first
  // of its step, or marks or ends a gap (a disconnect stays where it was).
  age(from) {
    const gap = this.bidCounts[from] + this.askCounts[from] === 0;
    const last = this.lastAgedSlot();
    if (last >= 0) {
      const lastGap = this.bidCounts[last] + this.askCounts[last] === 0;
      if (!gap && !lastGap && this.times[from] < this.times[last] + this.agedStepMs) return;
    }
    const to = this.nextAgedSlot();
    this.times[to] = this.times[from];
    this.bestBids[to] = this.bestBids[from];
    this.bestAsks[to] = this.bestAsks[from];
    this.ticks[to] = this.ticks[from];
    this.bidCounts[to] = this.bidCounts[from];
    this.askCounts[to] = this.askCounts[from];
    const levels = CHART_LEVELS_PER_SIDE * 2;
    this.prices.copyWithin(to * levels, from * levels, (from + 1) * levels);
    this.sizes.copyWithin(to * levels, from * levels, (from + 1) * levels);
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

// How many aged entries back, within one step, a leaving trade looks for its price and side.
const CHART_TRADE_MERGE_REACH = 32;

class TradeRing extends TieredRing {
  // `recent` exact trades, then `aged` older entries, one per step, price and side.
  constructor(recent, aged, agedStepMs) {
    super(recent, aged, agedStepMs);
    const capacity = this.capacity;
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

  // The recent trade at `from` leaves that tier: merged into an aged entry of its step,
  // price and side, or the first of them.
  age(from) {
    const step = Math.floor(this.times[from] / this.agedStepMs);
    for (let i = this.agedCount - 1, n = 0; i >= 0 && n < CHART_TRADE_MERGE_REACH; i--, n++) {
      const slot = this.agedSlot(i);
      if (Math.floor(this.times[slot] / this.agedStepMs) !== step) break;
      if (this.prices[slot] === this.prices[from] && this.moves[slot] === this.moves[from]) {
        this.sizes[slot] += this.sizes[from];
        return;
      }
    }
    const to = this.nextAgedSlot();
    this.times[to] = this.times[from];
    this.prices[to] = this.prices[from];
    this.sizes[to] = this.sizes[from];
    this.moves[to] = this.moves[from];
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
