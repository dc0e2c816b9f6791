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
