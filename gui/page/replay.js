'use strict';

// The transport bar of a window that replays a recording (orvalis-gui --replay FILE):
// play and pause, the speed, a seek slider on the recording's own clock with a mark at
// each session's start, steps of ten seconds, the jump to the next large print, the count
// of lines the host had to skip and the reading of a file that is still growing.
//
// The host owns the transport: every button only asks ("replay_control") and the bar shows
// what the host answers ("replay-status", "replay-info"). After a jump the host sends the
// tape's rows and the chart's five minutes ("replay-view"), which replace what the page
// held. The price chart runs on the recorded clock: the position (between two statuses,
// moved on by the real time that passed times the speed) read through the sessions, each
// of which started at a known time of day. That places what it draws; its time labels,
// as in a live window, read the trades' own clock when their times are clock times, so
// they agree with the tape (the recorded clock is the recording machine's, the tape's the
// relay's). The bar's time reads the chart's clock too; the recorded date and time are in
// its tooltip.
//
// The controller (main.js) creates it, hands it the three events and asks it about keys.

const REPLAY_STEP_MS = 10000;
const REPLAY_SPEEDS = [
  { speed: 0.25, label: '\u00d70.25' },
  { speed: 1, label: '\u00d71' },
  { speed: 4, label: '\u00d74' },
  { speed: 16, label: '\u00d716' },
  { speed: 64, label: '\u00d764' },
  { speed: 0, label: 'Fastest', title: 'As fast as possible' },
];
// "As fast as possible" has no rate of its own: the host plays about a minute of the
// recording every 50 ms. The chart only needs to know that its time moves quickly.
const REPLAY_FASTEST_RATE = 1200;
// How long a refused request's reason stays in the bar.
const REPLAY_MESSAGE_MS = 6000;

// "2024-05-02 09:30:05" in the computer's time zone, like the chart's time labels.
function replayClockText(epochMs) {
  if (!Number.isFinite(epochMs)) return '--';
  const date = new Date(epochMs);
  const two = (n) => String(n).padStart(2, '0');
  return date.getFullYear() + '-' + two(date.getMonth() + 1) + '-' + two(date.getDate()) + ' ' +
      two(date.getHours()) + ':' + two(date.getMinutes()) + ':' + two(date.getSeconds());
}

// "0:05", "12:30", "1:02:03".
function replayDurationText(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, '0');
  return hours > 0 ? hours + ':' + String(minutes).padStart(2, '0') + ':' + seconds : minutes + ':' + seconds;
}

function replayLinesText(count) {
  return count === 1 ? '1 line skipped' : count + ' lines skipped';
}

// options: bar (the #replay-bar element, holding the controls); invoke (the bridge's);
// chart (the price chart: setClock, loadHistory and clockTextAt); replaceTape (trades, oldest first);
// onReplay () called once, when the window turns out to be a replay window.
function createReplayBar({ bar, invoke, chart, replaceTape, onReplay }) {
  const find = (id) => bar.querySelector('#' + id);
  const controls = find('replay-controls');
  const playButton = find('replay-play');
  const backButton = find('replay-back');
  const forwardButton = find('replay-forward');
  const largeButton = find('replay-next-large');
  const speedSelect = find('replay-speed');
  const slider = find('replay-slider');
  const marks = find('replay-marks');
  const clockText = find('replay-clock');
  const elapsedText = find('replay-elapsed');
  const skippedText = find('replay-skipped');
  const reloadButton = find('replay-reload');
  const messageText = find('replay-message');
  const errorText = find('replay-error');

  let active = false;
  let failed = false;
  let duration = 0;
  // The sessions in order: where each starts on the file's clock and its time of day then.
  let sessions = [];
  let playing = false;
  let speed = 1;
  // The position the host last reported, and when (the page's clock) it arrived.
  let position = 0;
  let positionAt = performance.now();
  // The chart's time never goes back while playing: a status can arrive a little behind
  // what the page had moved on to.
  let chartShown = -Infinity;
  // The slider is being dragged: statuses do not move it under the pointer.
  let dragging = false;
  let messageTimer = null;

  for (const { speed: value, label, title } of REPLAY_SPEEDS) {
    const option = document.createElement('option');
    option.value = String(value);
    option.textContent = label;
    if (title) option.title = title;
    speedSelect.appendChild(option);
  }

  // ---- The recorded clock ----

  function positionNow() {
    if (!playing || !(speed > 0)) return position;
    return Math.min(duration, position + (performance.now() - positionAt) * speed);
  }

  // The time of day (epoch milliseconds) at `ms` on the file's clock: its session's start
  // plus the time since.
  function epochAt(ms) {
    let session = sessions[0];
    for (const s of sessions) {
      if (s.at > ms) break;
      session = s;
    }
    return session ? session.epoch + (ms - session.at) : NaN;
  }

  // The chart's clock is the page's (performance.now()): the recorded time moved there.
  function chartTimeAt(ms) {
    return epochAt(ms) - performance.timeOrigin;
  }

  function chartNow() {
    const time = chartTimeAt(positionNow());
    if (playing && time < chartShown) return chartShown;
    chartShown = time;
    return time;
  }

  function chartRate() {
    if (!playing) return 0;
    return speed > 0 ? speed : REPLAY_FASTEST_RATE;
  }

  // A session whose start cannot be read goes on from the one before (or from now).
  function readSessions(list) {
    const read = [];
    for (const s of Array.isArray(list) ? list : []) {
      const at = Number.isFinite(s.at_ms) ? s.at_ms : 0;
      let epoch = Date.parse(s.started);
      if (!Number.isFinite(epoch)) {
        const before = read[read.length - 1];
        epoch = before ? before.epoch + (at - before.at) : Date.now();
      }
      read.push({ at, epoch });
    }
    if (read.length === 0) read.push({ at: 0, epoch: Date.now() });
    return read;
  }

  // ---- What the bar shows ----

  function showPosition(ms) {
    // The time of the tape and the chart; the recording computer's in the tooltip.
    const epoch = epochAt(ms);
    setTextOf(clockText, Number.isFinite(epoch) ? chart.clockTextAt(chartTimeAt(ms)) : '--');
    const recorded = 'Recorded ' + replayClockText(epoch) + " on the recording computer's clock";
    if (clockText.title !== recorded) clockText.title = recorded;
    setTextOf(elapsedText, replayDurationText(ms) + ' / ' + replayDurationText(duration));
    if (!dragging) slider.value = String(ms);
  }

  function setTextOf(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function showPlaying() {
    playButton.textContent = playing ? '\u275a\u275a' : '\u25b6';
    playButton.title = playing ? 'Pause (Space)' : 'Play (Space)';
    playButton.classList.toggle('replay-playing', playing);
  }

  function showSpeed() {
    const value = String(speed);
    if ([...speedSelect.options].some((o) => o.value === value)) speedSelect.value = value;
  }

  function showMarks() {
    marks.replaceChildren();
    if (sessions.length < 2 || duration <= 0) return;
    sessions.forEach((s, i) => {
      const mark = document.createElement('button');
      mark.type = 'button';
      mark.className = 'replay-mark';
      mark.style.setProperty('--at', String(Math.min(1, Math.max(0, s.at / duration))));
      mark.title = 'Session ' + (i + 1) + ': ' + replayClockText(s.epoch);
      mark.dataset.ms = String(s.at);
      marks.appendChild(mark);
    });
  }

  function showMessage(text) {
    if (messageTimer !== null) clearTimeout(messageTimer);
    messageTimer = null;
    messageText.textContent = text;
    if (text) {
      messageTimer = setTimeout(() => {
        messageTimer = null;
        messageText.textContent = '';
      }, REPLAY_MESSAGE_MS);
    }
  }

  function enter() {
    if (active) return;
    active = true;
    bar.hidden = false;
    onReplay();
  }

  // ---- Requests ----

  async function control(args) {
    try {
      await invoke('replay_control', args);
      showMessage('');
    } catch (error) {
      showMessage(typeof error === 'string' ? error : String(error && error.message ? error.message : error));
    }
  }

  function togglePlay() {
    control({ action: playing ? 'pause' : 'play' });
  }

  function seek(ms) {
    control({ action: 'seek', ms: Math.round(Math.min(duration, Math.max(0, ms))) });
  }

  function step(direction) {
    seek(positionNow() + direction * REPLAY_STEP_MS);
  }

  // A click must not leave the focus on a button, where Space would press it again.
  bar.addEventListener('mousedown', (event) => {
    if (event.target.closest('button')) event.preventDefault();
  });
  playButton.addEventListener('click', togglePlay);
  backButton.addEventListener('click', () => step(-1));
  forwardButton.addEventListener('click', () => step(1));
  largeButton.addEventListener('click', () => control({ action: 'next_large' }));
  reloadButton.addEventListener('click', () => control({ action: 'reload' }));
  speedSelect.addEventListener('change', () => control({ action: 'speed', speed: Number(speedSelect.value) }));
  slider.addEventListener('input', () => {
    dragging = true;
    showPosition(Number(slider.value));
  });
  slider.addEventListener('change', () => {
    dragging = false;
    seek(Number(slider.value));
  });
  marks.addEventListener('click', (event) => {
    const mark = event.target.closest('.replay-mark');
    if (mark) seek(Number(mark.dataset.ms));
  });

  // ---- Host events ----

  function onInfo(info) {
    enter();
    if (typeof info.error === 'string' && info.error) {
      failed = true;
      controls.hidden = true;
      errorText.hidden = false;
      errorText.textContent = info.error;
      return;
    }
    const first = sessions.length === 0;
    duration = Math.max(0, Number(info.duration_ms) || 0);
    sessions = readSessions(info.sessions);
    slider.max = String(duration);
    const file = typeof info.file === 'string' ? info.file : '';
    const symbols = Array.isArray(info.symbols) ? info.symbols : [];
    bar.title = 'Replaying ' + file + (symbols.length > 1 ? ' (symbols: ' + symbols.join(', ') + ')' : '');
    reloadButton.title = 'Read what was added to ' + file.slice(file.lastIndexOf('/') + 1) + ' since';
    const skipped = Number(info.malformed_lines) || 0;
    skippedText.hidden = skipped === 0;
    skippedText.textContent = replayLinesText(skipped);
    showMarks();
    showPosition(positionNow());
    if (first) chart.setClock(chartNow, chartRate);
  }

  function onStatus(status) {
    if (failed) return;
    const fastRunEnded = playing && !(speed > 0) && status.playing !== true;
    position = Number(status.position_ms) || 0;
    positionAt = performance.now();
    duration = Math.max(0, Number(status.duration_ms) || 0);
    slider.max = String(duration);
    playing = status.playing === true;
    speed = Number(status.speed);
    if (!Number.isFinite(speed)) speed = 1;
    showPlaying();
    showSpeed();
    showPosition(position);
    // As fast as possible, the page's clock only moves with the statuses, so the chart
    // placed what played between two of them at the earlier one: once stopped, the host's
    // own five minutes replace them.
    if (fastRunEnded) seek(position);
  }

  function onView(view) {
    position = Number(view.position_ms) || 0;
    positionAt = performance.now();
    chartShown = -Infinity;
    const tape = Array.isArray(view.tape) ? view.tape : [];
    replaceTape(tape);
    const history = view.chart || {};
    const snapshots = (Array.isArray(history.snapshots) ? history.snapshots : []).map((s) => ({
      time: chartTimeAt(s.at_ms),
      bids: s.bids,
      asks: s.asks,
      best_bid: s.best_bid,
      best_ask: s.best_ask,
    }));
    const trades = (Array.isArray(history.trades) ? history.trades : []).map((t) => ({
      time: chartTimeAt(t.at_ms),
      price: t.price,
      size: t.size,
    }));
    // The session's newest trade up to the position, with its time text and its place on
    // the recorded clock: the relay's clock here, whatever the position before the jump read.
    const clock = history.clock && typeof history.clock.time === 'string' && Number.isFinite(history.clock.at_ms)
      ? { time: chartTimeAt(history.clock.at_ms), timeText: history.clock.time }
      : null;
    chart.loadHistory(snapshots, trades, clock);
    showPosition(position);  // on the clock the chart has just taken
  }

  // A key outside text fields (the keyboard dispatcher checks where it was pressed); true when it
  // was the transport's.
  function handleKey(event) {
    if (!active || failed || event.ctrlKey || event.altKey || event.metaKey) return false;
    if (event.code === 'Space') {
      if (!event.repeat) togglePlay();
      return true;
    }
    if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      step(event.key === 'ArrowLeft' ? -1 : 1);
      return true;
    }
    if (event.key === 'n' || event.key === 'N') {
      if (!event.repeat) control({ action: 'next_large' });
      return true;
    }
    return false;
  }

  return Object.freeze({
    onInfo,
    onStatus,
    onView,
    handleKey,
    isActive: () => active,
    // For tests: the position the bar shows now, on the file's clock, and its time on the
    // chart's clock.
    positionNow,
    chartTimeAt,
  });
}
