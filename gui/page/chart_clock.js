'use strict';

// The price chart's clock, and the clock its time labels read.
//
// The chart places everything on its own clock: the computer's (the page's clock,
// performance.now()), or in a replay the recorded one (set). Its time axis and crosshair
// read the relay's clock when the trades' time texts are clock times (the tape shows those
// texts): the time of day of the latest such trade, moved on from where the chart placed
// it. Until such a trade, and for texts that are not clock times, they read the chart's
// own clock; only the texts follow the trades, so the chart reads as the tape does.

function chartTwoDigits(n) {
  return String(n).padStart(2, '0');
}

// "HH:MM" or "HH:MM:SS" of page-clock time `time` on the computer's clock.
function chartClock(time, withSeconds) {
  const date = new Date(performance.timeOrigin + time);
  const text = chartTwoDigits(date.getHours()) + ':' + chartTwoDigits(date.getMinutes());
  return withSeconds ? text + ':' + chartTwoDigits(date.getSeconds()) : text;
}

// "HH:MM" or "HH:MM:SS" of `ms` milliseconds after a midnight (any day: the text wraps).
function chartDayClock(ms, withSeconds) {
  const seconds = ((Math.floor(ms / 1000) % 86400) + 86400) % 86400;
  const text = chartTwoDigits(Math.floor(seconds / 3600)) + ':' + chartTwoDigits(Math.floor(seconds / 60) % 60);
  return withSeconds ? text + ':' + chartTwoDigits(seconds % 60) : text;
}

// The time of day in milliseconds that a trade's time text gives when it is a clock time
// ("09:30:00", "9:30:00.123"); null for anything else (a date, an epoch count, "").
const CHART_CLOCK_TEXT = /^(\d{1,2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?$/;
function chartTimeOfDay(text) {
  const match = typeof text === 'string' ? CHART_CLOCK_TEXT.exec(text.trim()) : null;
  if (!match) return null;
  const [hours, minutes, seconds] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (hours > 23 || minutes > 59 || seconds > 59) return null;
  const fraction = match[4] === undefined ? 0 : Number('0.' + match[4]);
  return ((hours * 60 + minutes) * 60 + seconds + fraction) * 1000;
}

const chartPageNow = () => performance.now();
const chartRealRate = () => 1;

function createChartClock() {
  // The chart's time (on the page's clock's scale) and how many of its milliseconds pass
  // in one real millisecond (0: it stands still).
  let now = chartPageNow;
  let rate = chartRealRate;
  // What the labels read at chart time t: the relay's time of day t + dayOffset (ms), from
  // the latest trade whose time text is a clock time; null: the chart's own clock.
  let dayOffset = null;

  return Object.freeze({
    now: () => now(),
    rate: () => rate(),

    // now () and rate () of another clock (a replay's); none: the page's own. The labels
    // read the chart's clock until the next trade with a clock time.
    set(nextNow, nextRate) {
      now = typeof nextNow === 'function' ? nextNow : chartPageNow;
      rate = typeof nextRate === 'function' ? nextRate : chartRealRate;
      dayOffset = null;
    },

    // A trade placed at chart time `time` whose time text is `text`: when the text is a
    // clock time, the labels read that clock from now on. True when they read the chart's
    // own clock until now (every label changes).
    readTrade(text, time) {
      const day = chartTimeOfDay(text);
      if (day === null) return false;
      const switched = dayOffset === null;
      dayOffset = day - time;
      return switched;
    },

    // The labels read the chart's own clock again (a new connection's first trades tell
    // its clock); true when they read the trades' until now.
    forgetTrades() {
      const switched = dayOffset !== null;
      dayOffset = null;
      return switched;
    },

    // The text of chart time `time` on the clock the labels read.
    text(time, withSeconds) {
      return dayOffset === null ? chartClock(time, withSeconds) : chartDayClock(time + dayOffset, withSeconds);
    },

    // What is added to a chart time to give the labels' clock time: epoch milliseconds on
    // the computer's clock, milliseconds after a midnight on the trades'. Minutes are whole
    // on both (time zones are whole minutes).
    labelShift: () => (dayOffset === null ? performance.timeOrigin : dayOffset),
  });
}
