'use strict';

// Ring buffers of fixed size over time: typed arrays allocated once, the oldest entry
// overwritten once full, so what the page keeps of the last minutes costs no more memory
// and no more garbage after five minutes than after one. The price chart's history
// (chart_history.js) and the delta strip's running delta (profile.js) are kept in them.

// Index of the last entry of `times` (logical order, `count` entries, `at(i)` gives the
// i-th oldest) whose time is at or before `t`; -1 when there is none.
function lastAtOrBefore(count, at, t) {
  let low = 0;
  let high = count - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (at(mid) <= t) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

// A fixed number of entries, oldest first, the oldest overwritten once full. Subclasses keep
// their fields in typed arrays indexed by slot.
class Ring {
  constructor(capacity) {
    this.capacity = capacity;
    this.times = new Float64Array(capacity);
    this.first = 0;
    this.count = 0;
    this.timeAt = (i) => this.times[this.slot(i)];
  }

  clear() {
    this.first = 0;
    this.count = 0;
  }

  // The storage slot of the i-th oldest entry.
  slot(i) {
    return (this.first + i) % this.capacity;
  }

  // The slot of a new newest entry: a free one, or the oldest's once full.
  nextSlot() {
    if (this.count < this.capacity) return this.slot(this.count++);
    const slot = this.first;
    this.first = (this.first + 1) % this.capacity;
    return slot;
  }
}

// Values over time, oldest first (the delta strip's running delta), times never going back.
class ValueRing extends Ring {
  constructor(capacity) {
    super(capacity);
    this.values = new Float64Array(capacity);
  }

  push(time, value) {
    const last = this.count > 0 ? this.timeAt(this.count - 1) : time;
    const slot = this.nextSlot();
    this.times[slot] = Math.max(time, last);
    this.values[slot] = value;
  }

  valueAt(i) {
    return this.values[this.slot(i)];
  }

  // The last entry at or before time `t`; -1 when there is none.
  lastAtOrBefore(t) {
    return lastAtOrBefore(this.count, this.timeAt, t);
  }
}

// Two tiers of entries over time in one set of typed arrays, oldest first: the newest
// `recent` as they came, and before them up to `aged` older ones, which a subclass keeps
// at a coarser time step (`agedStepMs`) as the recent tier lets them go: its age(slot)
// copies or merges what it keeps of the entry in that slot through lastAgedSlot,
// agedSlot and nextAgedSlot. Slots [0, aged) hold the aged tier, the rest the recent one.
class TieredRing {
  constructor(recent, aged, agedStepMs) {
    this.recentCapacity = recent;
    this.agedCapacity = aged;
    this.capacity = recent + aged;
    this.agedStepMs = agedStepMs;
    this.times = new Float64Array(this.capacity);
    this.agedFirst = 0;
    this.agedCount = 0;
    this.recentFirst = 0;
    this.recentCount = 0;
    this.count = 0;
    this.timeAt = (i) => this.times[this.slot(i)];
  }

  clear() {
    this.agedFirst = 0;
    this.agedCount = 0;
    this.recentFirst = 0;
    this.recentCount = 0;
    this.count = 0;
  }

  // The storage slot of the i-th oldest entry.
  slot(i) {
    if (i < this.agedCount) return (this.agedFirst + i) % this.agedCapacity;
    return this.agedCapacity + ((this.recentFirst + i - this.agedCount) % this.recentCapacity);
  }

  agedSlot(i) {
    return (this.agedFirst + i) % this.agedCapacity;
  }

  lastAgedSlot() {
    return this.agedCount > 0 ? this.agedSlot(this.agedCount - 1) : -1;
  }

  // A new newest aged slot: a free one, or the oldest aged entry's once full.
  nextAgedSlot() {
    if (this.agedCount < this.agedCapacity) return this.agedSlot(this.agedCount++);
    const slot = this.agedFirst;
    this.agedFirst = (this.agedFirst + 1) % this.agedCapacity;
    return slot;
  }

  // The slot of a new newest entry: a free one, or the oldest recent one's once full,
  // which first goes to the aged tier.
  nextSlot() {
    if (this.recentCount < this.recentCapacity) {
      this.recentCount++;
      this.count = this.agedCount + this.recentCount;
      return this.agedCapacity + ((this.recentFirst + this.recentCount - 1) % this.recentCapacity);
    }
    const slot = this.agedCapacity + this.recentFirst;
    if (this.agedCapacity > 0) this.age(slot);
    this.recentFirst = (this.recentFirst + 1) % this.recentCapacity;
    this.count = this.agedCount + this.recentCount;
    return slot;
  }

  // Where the recent tier starts in logical order: the entries from here on are exact.
  recentStart() {
    return this.agedCount;
  }
}

// The price range of each second (or other step) of the chart's history: the lowest and
// highest best price and trade in it, and the price step of its latest book (0: none). The
// chart's scale is fitted from these: a frame reads a few hundred of them, not every
// snapshot and trade in view.
class RangeRing extends Ring {
  constructor(capacity, stepMs) {
    super(capacity);
    this.stepMs = stepMs;
    this.lows = new Float64Array(capacity);
    this.highs = new Float64Array(capacity);
    this.ticks = new Float64Array(capacity);
  }

  // The entry of the step holding `time`: the newest, or a new one (times never go back).
  stepAt(time) {
    const start = Math.floor(time / this.stepMs) * this.stepMs;
    if (this.count > 0) {
      const last = this.slot(this.count - 1);
      if (this.times[last] >= start) return last;
    }
    const slot = this.nextSlot();
    this.times[slot] = start;
    this.lows[slot] = Infinity;
    this.highs[slot] = -Infinity;
    this.ticks[slot] = 0;
    return slot;
  }

  // A price at `time` (NaN: none); `tick`, when above 0, the price step of a book then.
  include(time, price, tick = 0) {
    if (price !== price && !(tick > 0)) return;
    const slot = this.stepAt(time);
    if (price === price) {
      if (price < this.lows[slot]) this.lows[slot] = price;
      if (price > this.highs[slot]) this.highs[slot] = price;
    }
    if (tick > 0) this.ticks[slot] = tick;
  }

  // The last step starting at or before time `t`; -1 when there is none.
  lastAtOrBefore(t) {
    return lastAtOrBefore(this.count, this.timeAt, t);
  }
}
