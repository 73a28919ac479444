// Vexo editor page.
//
// Talks to the native editor host through window.chrome.webview with short
// text messages:
//   host -> page  "s IIIIIIII VVVVVVVV"  value of I (hex index, hex float32
//                                         bits), "m text" status text
//   page -> host  "b/s/e I V"            begin / change / end of an edit
//                 "g"                    send me every value
// Values are plain units: 0..15 for the three inputs, 0..255 for the read-only
// Modulated Cutoff (index 3), which the page never sends. Two more values come
// from the host only: the sample rate the plug-in runs at in Hz (index 4) and
// the filter's reference cutoff in Hz (index 5), both 0 while unknown; the
// response drawn is the filter's at that rate and reference (response.js),
// or at 48 kHz after a first activation when the host cannot tell.
//
// Incoming values only update the model. Everything visible is painted in one
// requestAnimationFrame callback, and only the parts whose content changed:
// a burst of messages costs one repaint, and nothing is painted while nothing
// changes; a value equal to the one shown changes nothing. The picture has
// three layers: the grid with the swept range, a canvas painted on resize
// and when the range or the filter's rate or reference change; the response
// at the modulated cutoff, a vector path replaced when that cutoff's
// register changes (responses and paths are cached per register), its peak
// a dot moved by a transform; and the recent sweep of the band-pass peak
// over the last seconds (time across, the peak upwards, each change a
// vertical join, so a fast LFO shows its range and a slow one its shape), a
// vector path replaced when a new value arrives and while older changes
// scroll out, still when nothing in it moves. What follows the Modulated
// Cutoff is painted at most 15 times a second; an LFO too fast for that to
// show is drawn by the range it sweeps and its last few turns instead, a
// picture that stands still while it runs.
(function () {
  'use strict';

  const T = window.VexoTables;
  const R = window.VexoResponse;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const MOD = 3;                    // index of Modulated Cutoff
  const RATE = 4;                   // index of the sample rate (host only)
  const REFERENCE = 5;              // index of the reference cutoff (host only)
  const PARAM_COUNT = 4;
  const MAX_MESSAGE = 1024;         // longer messages are not ours
  const MAX_STATUS = 300;           // characters of an "m" message shown
  const DRAG_PX_PER_STEP = 10;      // pointer travel for one whole step
  const PAGE_STEP = 4;              // Page Up / Page Down
  const WHEEL_NOTCH = 50;           // pixels of wheel travel for one step
  const HISTORY_MS = 4000;          // how far back the cutoff trace reaches
  const HISTORY_SIZE = 1024;        // ring of changes of the Modulated Cutoff

  const TITLES = ['Cutoff', 'LFO Amount', 'LFO Speed', 'Modulated Cutoff'];

  // ---- numbers ------------------------------------------------------------

  const bitsView = new DataView(new ArrayBuffer(4));

  function floatToHex(value) {
    bitsView.setFloat32(0, value);
    return bitsView.getUint32(0).toString(16).padStart(8, '0');
  }

  function hexToFloat(hex) {
    bitsView.setUint32(0, parseInt(hex, 16));
    return bitsView.getFloat32(0);
  }

  function hex8(n) {
    return n.toString(16).padStart(8, '0');
  }

  // Whole step within the parameter's range (halves away from zero, as the
  // plug-in snaps); null for values that carry no number at all.
  function snap(index, value) {
    if (typeof value !== 'number' || Number.isNaN(value)) return null;
    const row = T.parameters[index];
    const whole = value >= 0 ? Math.floor(value + 0.5) : Math.ceil(value - 0.5);
    return Math.min(row.max, Math.max(row.min, whole));
  }

  // x with the given number of decimals, rounded as C's printf does (the
  // exact binary value; an exact half goes to the even digit), so the page
  // and the tables the engine prints say the same.
  function fixed(x, digits) {
    const rounded = x.toFixed(digits);
    const scaled = Math.abs(x) * 10 ** digits;
    // Only an exact half needs a closer look (the product of a double and a
    // power of ten that lands on a half is exact).
    if (!Number.isFinite(x) || scaled >= 2 ** 52 || scaled - Math.floor(scaled) !== 0.5) return rounded;
    const exact = Math.abs(x).toFixed(100);
    const point = exact.indexOf('.');
    if (!/^50*$/.test(exact.slice(point + 1 + digits))) return rounded;
    const kept = digits > 0 ? exact.slice(0, point + 1 + digits) : exact.slice(0, point);
    if (Number(kept[kept.length - 1]) % 2 !== 0) return rounded;
    return (x < 0 && Number(kept) !== 0 ? '-' : '') + kept;
  }

  const STEP_HZ = Math.fround(T.registerStepHz);

  // Nominal cutoff of an 8-bit cutoff: its register value times the step.
  function cutoffHz(mod8) {
    return T.cutoffCurve[mod8] * STEP_HZ;
  }

  // A frequency in Hz as the page shows a band-pass peak: whole Hz (finer
  // only for frequencies that low rates give).
  function peakText(hz) {
    return fixed(hz, hz >= 100 ? 0 : hz >= 10 ? 1 : 2);
  }

  function dbText(db) {
    return (db < 0 ? '\u2212' : '+') + fixed(Math.abs(db), 1) + ' dB';
  }

  function lfoHz(speed) {
    return (T.speedSteps[speed] * T.ticksPerSecond) / 256;
  }

  // The LFO's offset at a phase for an LFO Amount: entry i of table a is
  // 127 * a / 15 * sin(2 pi (i + 1) / 256), rounded half away from zero, as
  // the engine builds its tables.
  function lfoOffset(amount, phase) {
    const v = ((127 * amount) / 15) * Math.sin((2 * Math.PI * (phase + 1)) / 256);
    return v >= 0 ? Math.floor(v + 0.5) : -Math.floor(-v + 0.5);
  }

  // The Modulated Cutoff tick by tick from a reset, as the engine runs the
  // LFO: the phase advances by the speed's step before each reading, and
  // the sum is limited to 0..255.
  function lfoOutput(cutoff, amount, speed, ticks) {
    const out = new Uint8Array(ticks);
    let phase = 0;
    for (let t = 0; t < ticks; t++) {
      phase = (phase + T.speedSteps[speed]) % 256;
      out[t] = Math.min(255, Math.max(0, baseCutoff(cutoff) + lfoOffset(amount, phase)));
    }
    return out;
  }

  // How many ticks the sweep's picture shows: SWEEP_TURNS turns of the LFO.
  function sweepTicks() {
    return Math.max(2, Math.round((SWEEP_TURNS * 256) / T.speedSteps[values[2]]));
  }

  // The 8-bit cutoff a Cutoff setting gives without modulation.
  function baseCutoff(cutoff) {
    return cutoff * 16 + 8;
  }

  // How far the LFO moves the 8-bit cutoff either way: its sine peak is
  // 127 * amount / 15, rounded.
  function swing(amount) {
    return Math.round((127 * amount) / 15);
  }

  // Range of the 8-bit cutoff the LFO sweeps; the sum is limited to 0..255.
  function sweepRange(cutoff, amount) {
    const base = baseCutoff(cutoff);
    return [Math.max(0, base - swing(amount)), Math.min(255, base + swing(amount))];
  }

  // ---- model --------------------------------------------------------------

  const values = T.parameters.map((row) => row.default);
  // What the host said about the plug-in's rate and reference cutoff (0: not known).
  const reported = { sampleRate: 0, referenceHz: 0 };
  let filter = R.design(0, 0);
  // Per cutoff register at the current rate and reference: the band-pass peak
  // and the response at the plotted frequencies.
  const peaks = new Map();
  const curves = new Map();

  // Changes of the Modulated Cutoff, newest last: what the trace draws.
  const history = {
    time: new Float64Array(HISTORY_SIZE),
    value: new Uint8Array(HISTORY_SIZE),
    next: 0,
    count: 0,
  };

  function newestIndex() {
    return (history.next + HISTORY_SIZE - 1) % HISTORY_SIZE;
  }

  function remember(mod8, now) {
    if (history.count && history.value[newestIndex()] === mod8) return false;
    history.time[history.next] = now;
    history.value[history.next] = mod8;
    history.next = (history.next + 1) % HISTORY_SIZE;
    history.count = Math.min(HISTORY_SIZE, history.count + 1);
    return true;
  }

  // Until the newest change has scrolled out of the trace, the trace moves.
  function traceMoving(now) {
    return history.count > 1 && now - history.time[newestIndex()] < HISTORY_MS;
  }

  function peakOf(mod8) {
    const register = T.cutoffCurve[mod8];
    let p = peaks.get(register);
    if (!p) {
      p = R.peak(filter.at(register), filter.sampleRate);
      peaks.set(register, p);
    }
    return p;
  }

  // Counters the tests read: frames painted, the most paints seen in one
  // frame, and how often each layer was painted.
  const stats = {
    paints: 0, maxPaintsPerFrame: 0, received: 0, ignored: 0,
    layers: { grid: 0, curve: 0, trace: 0 },
  };
  // What the last painted response showed.
  let drawn = null;

  // ---- link to the host ---------------------------------------------------

  const webview = (() => {
    const chrome = window.chrome;
    const wv = chrome && chrome.webview;
    return wv && typeof wv.postMessage === 'function' && typeof wv.addEventListener === 'function' ? wv : null;
  })();

  function post(text) {
    if (webview) webview.postMessage(text);
  }

  function postValue(kind, index) {
    post(kind + ' ' + hex8(index) + ' ' + floatToHex(values[index]));
  }

  const VALUE_MESSAGE = /^s (?:0[xX])?([0-9a-fA-F]{1,8}) (?:0[xX])?([0-9a-fA-F]{1,8})$/;

  function receive(event) {
    const data = event && event.data;
    if (typeof data !== 'string' || data.length > MAX_MESSAGE) return ignore();
    if (data.startsWith('m ')) {
      setStatus(data.slice(2));
      return;
    }
    const m = VALUE_MESSAGE.exec(data);
    if (!m) return ignore();
    const index = parseInt(m[1], 16);
    const raw = hexToFloat(m[2]);
    if (index === RATE || index === REFERENCE) {
      // Any value is an answer here: one the filter cannot run at means "not known".
      setReported(index, raw);
    } else {
      if (index >= PARAM_COUNT || !Number.isFinite(raw)) return ignore();
      setValue(index, snap(index, raw));
    }
    stats.received++;
  }

  function ignore() {
    stats.ignored++;
  }

  // ---- view state ---------------------------------------------------------

  // What needs painting: knob indices, and the names of the other parts.
  const dirty = new Set();
  let framePending = false;
  let paintsThisFrame = 0;
  let statusText = '';

  function setValue(index, value) {
    if (index === MOD) {
      const now = performance.now();
      if (value !== values[MOD]) {
        runLength = now - lastModulated < QUIET_MS ? runLength + 1 : 1;
        lastModulated = now;
      }
      if (lfoTooFast() && lfoRunning(now)) {
        watchQuiet();
        if (sweepShown) {
          // The picture stands still while the LFO runs: only the record of
          // the sweep and the meter follow the value.
          remember(value, now);
          if (values[MOD] !== value) {
            values[MOD] = value;
            describeMeter();
          }
          return;
        }
        dirty.add('mode');
        schedule();
      }
      noteTrace(value);
    }
    if (values[index] === value) return;
    values[index] = value;
    dirty.add(index);
    if (index === 0 || index === 1) {
      // The swept range and LFO Amount's text follow Cutoff and LFO Amount.
      dirty.add(1);
      dirty.add('grid');
    }
    if (index !== MOD && !webview) {
      // Without a plug-in nothing modulates: show the unmodulated cutoff.
      setValue(MOD, baseCutoff(values[0]));
    }
    if (index === MOD) {
      describeMeter();
      scheduleLive();
    } else {
      schedule();
    }
  }

  function setReported(index, value) {
    if (index === RATE) reported.sampleRate = value;
    else reported.referenceHz = value;
    const next = R.design(reported.sampleRate, reported.referenceHz);
    if (next.sampleRate === filter.sampleRate && next.referenceHz === filter.referenceHz) return;
    filter = next;
    peaks.clear();
    curves.clear();
    forgetDrawings();
    // Every frequency shown comes from the filter.
    for (const part of [1, 'grid', 'response', 'trace', 'readout']) dirty.add(part);
    describeMeter();
    schedule();
  }

  function setStatus(text) {
    statusText = text.length > MAX_STATUS ? text.slice(0, MAX_STATUS) + '\u2026' : text;
    dirty.add('status');
    schedule();
  }

  // A frame as soon as the display can show one: for the knobs, the status
  // line, a new size or filter.
  function schedule() {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(frame);
  }

  // The parts that follow the Modulated Cutoff (its readout, the response,
  // the trace, the dot on the Cutoff knob) are painted together, at most
  // LIVE_FPS times a second: the host may send a new value at every LFO tick,
  // 100 times a second, and a picture that moves 15 times a second follows it
  // at a fraction of the cost (most of what a frame costs the browser's main
  // thread is the frame itself, however little changes in it; see
  // bench/page-bench.mjs).
  const LIVE_FPS = 15;
  // A frame asked for this much early still lands on its display refresh
  // (at 60 Hz) when the last one was painted at most this late after its own.
  const LIVE_SLACK_MS = 4;
  let liveTimer = 0;
  let lastLive = -Infinity;

  function scheduleLive() {
    if (framePending || liveTimer) return;
    const wait = lastLive + 1000 / LIVE_FPS - LIVE_SLACK_MS - performance.now();
    if (wait <= 0) {
      schedule();
      return;
    }
    liveTimer = setTimeout(() => {
      liveTimer = 0;
      schedule();
    }, wait);
  }

  // An LFO faster than the live picture can follow, with fewer than
  // FRAMES_PER_TURN live frames to one of its turns (above 3.75 Hz: LFO Speed
  // 9 and up), is not shown where it happens to be at each frame: that would
  // be a few scattered samples of it, a flicker that misreads its motion.
  // The picture shows what it sweeps instead: the readout gives the range,
  // the response is drawn at both of its ends, the Cutoff knob marks the
  // range, and the recent sweep is the LFO's output over its last
  // SWEEP_TURNS turns, worked out from its settings by the engine's rule
  // (seconds of it would be a comb of a hundred turns, its shape lost). That
  // picture stands still while the LFO runs, so the values that keep coming
  // paint nothing.
  // Once they stop for QUIET_MS (the host stopped playing, or bypassed the
  // plug-in) the picture shows the value as it stands again.
  const FRAMES_PER_TURN = 4;
  const QUIET_MS = 500;
  const RUN_LENGTH = 3;
  const SWEEP_TURNS = 3;
  let sweepShown = false;
  let runLength = 0;                // new values in the current run, each within QUIET_MS of the one before
  let lastModulated = -Infinity;    // when its newest came
  let quietTimer = 0;

  function lfoTooFast() {
    const [lo, hi] = sweepRange(values[0], values[1]);
    return hi > lo && lfoHz(values[2]) * FRAMES_PER_TURN > LIVE_FPS;
  }

  // The LFO runs while new values keep coming: one or two alone (the
  // answer to "g", a host's single update) are not a run.
  function lfoRunning(now) {
    return runLength >= RUN_LENGTH && now - lastModulated < QUIET_MS;
  }

  function sweepWanted(now) {
    return lfoTooFast() && lfoRunning(now);
  }

  // One timer at a time, however many values come: it looks again when the
  // newest value it knows of has grown old.
  function watchQuiet() {
    if (quietTimer) return;
    quietTimer = setTimeout(function check() {
      const left = lastModulated + QUIET_MS - performance.now();
      if (left > 0 && lfoTooFast()) {
        quietTimer = setTimeout(check, left);
        return;
      }
      quietTimer = 0;
      if (sweepShown) {
        dirty.add('mode');
        schedule();
      }
    }, QUIET_MS);
  }

  function frame() {
    framePending = false;
    paintsThisFrame = 0;
    paint(performance.now());
  }

  // While older changes scroll down the trace and no new value comes, it
  // moves in steps of about a CSS pixel (at most one per live frame), and
  // stops once they have scrolled out.
  let traceTimer = 0;

  function traceStepMs() {
    return Math.max(1000 / LIVE_FPS, HISTORY_MS / Math.max(1, view.traceHeight));
  }

  function noteTrace(mod8) {
    if (remember(mod8, performance.now())) dirty.add('trace');
  }

  function nextTraceStep() {
    clearTimeout(traceTimer);
    traceTimer = setTimeout(() => {
      traceTimer = 0;
      dirty.add('trace');
      scheduleLive();
    }, traceStepMs());
  }

  // ---- controls -----------------------------------------------------------

  const ARC_START = -135;
  const ARC_END = 135;
  const controls = [];

  function polar(angleDeg, radius) {
    const a = (angleDeg * Math.PI) / 180;
    return [50 + radius * Math.sin(a), 50 - radius * Math.cos(a)];
  }

  function arcPath(from, to, radius) {
    const [x0, y0] = polar(from, radius);
    const [x1, y1] = polar(to, radius);
    const large = to - from > 180 ? 1 : 0;
    return `M ${x0.toFixed(2)} ${y0.toFixed(2)} A ${radius} ${radius} 0 ${large} 1 ${x1.toFixed(2)} ${y1.toFixed(2)}`;
  }

  function attach(el, attributes, parent) {
    for (const key of Object.keys(attributes)) el.setAttribute(key, attributes[key]);
    parent.appendChild(el);
    return el;
  }

  function svgElement(name, attributes, parent) {
    return attach(document.createElementNS(SVG_NS, name), attributes, parent);
  }

  function htmlElement(name, attributes, parent) {
    return attach(document.createElement(name), attributes, parent);
  }

  function angleOf(fraction) {
    return ARC_START + (ARC_END - ARC_START) * fraction;
  }

  // A control column: label, the knob (the slider itself), value and its text.
  function buildKnob(index) {
    const control = htmlElement('div', { class: 'control', 'data-index': index }, document.getElementById('controls'));
    htmlElement('div', { class: 'label', id: 'label-' + index }, control).textContent = TITLES[index];
    const host = htmlElement('div', { class: 'knob', id: 'knob-' + index, role: 'slider', tabindex: '0', 'aria-labelledby': 'label-' + index }, control);
    const value = htmlElement('div', { class: 'value', id: 'value-' + index, 'aria-hidden': 'true' }, control);
    const sub = htmlElement('div', { class: 'sub', id: 'sub-' + index, 'aria-hidden': 'true' }, control);
    const row = T.parameters[index];
    const svg = svgElement('svg', { viewBox: '0 0 100 86', 'aria-hidden': 'true', focusable: 'false' }, host);
    const defs = svgElement('defs', {}, svg);
    const gradient = svgElement('radialGradient', { id: 'cap-gradient-' + index, cx: '40%', cy: '32%', r: '75%' }, defs);
    svgElement('stop', { offset: '0%', 'stop-color': '#4a5568' }, gradient);
    svgElement('stop', { offset: '100%', 'stop-color': '#161b24' }, gradient);

    const ticks = [];
    for (let v = row.min; v <= row.max; v++) {
      const angle = angleOf((v - row.min) / (row.max - row.min));
      const [x0, y0] = polar(angle, 47);
      const [x1, y1] = polar(angle, v % 5 === 0 ? 42.5 : 44.5);
      ticks.push(svgElement('line', { class: 'tick', x1: x0, y1: y0, x2: x1, y2: y1 }, svg));
    }
    svgElement('path', { class: 'track', d: arcPath(ARC_START, ARC_END, 37) }, svg);
    const arc = svgElement('path', { class: 'arc', d: '' }, svg);
    const modRange = index === 0 ? svgElement('path', { class: 'modrange', d: '' }, svg) : null;
    svgElement('circle', { class: 'cap', cx: 50, cy: 50, r: 28, fill: `url(#cap-gradient-${index})` }, svg);
    const pointer = svgElement('line', { class: 'pointer', x1: 50, y1: 50, x2: 50, y2: 27 }, svg);
    // The Cutoff knob also shows where the LFO has the cutoff right now: a dot
    // on a ring of its own over the dial, turned with a CSS transform, so that
    // following the LFO repaints nothing.
    let modDot = null;
    if (index === 0) {
      modDot = htmlElement('div', { class: 'moddot-ring', 'aria-hidden': 'true' }, host);
      htmlElement('div', { class: 'moddot' }, modDot);
    }

    host.setAttribute('aria-valuemin', String(row.min));
    host.setAttribute('aria-valuemax', String(row.max));
    host.draggable = false;
    return { index, row, host, control, value, sub, arc, pointer, modDot, modRange, ticks };
  }

  // What a control shows under its value, and what it says to assistive
  // technology: the value in its unit.
  function describe(index) {
    const v = values[index];
    const name = TITLES[index];
    if (index === 0) {
      const hz = cutoffHz(baseCutoff(v));
      return { sub: fixed(hz, 1) + ' Hz', text: `${name} ${v}, ${fixed(hz, 0)} Hz` };
    }
    if (index === 2) {
      const rate = fixed(lfoHz(v), 2);
      return { sub: rate + ' Hz', text: `${name} ${v}, ${rate} Hz` };
    }
    if (v === 0) return { sub: 'off', text: `${name} 0, off` };
    // The band-pass peaks at the two ends of the swept range.
    const [lo, hi] = sweepRange(values[0], v).map((m) => peakText(peakOf(m).hz));
    return {
      sub: `\u00b1${swing(v)} \u00b7 ${lo}\u2013${hi} Hz`,
      text: `${name} ${v}, swing \u00b1${swing(v)}, peak ${lo} to ${hi} Hz`,
    };
  }

  function paintKnob(c) {
    const v = values[c.index];
    const fraction = (v - c.row.min) / (c.row.max - c.row.min);
    const angle = angleOf(fraction);
    c.arc.setAttribute('d', fraction > 0 ? arcPath(ARC_START, angle, 37) : '');
    c.pointer.setAttribute('transform', `rotate(${angle.toFixed(2)} 50 50)`);
    c.ticks.forEach((t, i) => t.classList.toggle('on', i <= v - c.row.min));
    const text = describe(c.index);
    c.value.textContent = String(v);
    c.sub.textContent = text.sub;
    c.host.setAttribute('aria-valuenow', String(v));
    c.host.setAttribute('aria-valuetext', text.text);
  }

  // Where the LFO has the cutoff: a dot, or the arc it sweeps when it is too
  // fast to follow.
  function paintModDot(c) {
    c.host.classList.toggle('sweeping', sweepShown);
    if (sweepShown) {
      const [lo, hi] = sweepRange(values[0], values[1]);
      c.modRange.setAttribute('d', arcPath(angleOf(lo / 255), angleOf(hi / 255), 37));
      return;
    }
    c.modRange.setAttribute('d', '');
    const angle = angleOf(values[MOD] / 255);
    c.modDot.style.transform = `rotate(${angle.toFixed(2)}deg)`;
  }

  // ---- gestures -----------------------------------------------------------

  let drag = null;  // { control, pointerId, startX, startY, startValue }

  // A complete gesture that moves one control to a new value: b at the old
  // value, e at the new one. Nothing is sent when the value does not change.
  function stepTo(c, value) {
    const target = Math.min(c.row.max, Math.max(c.row.min, value));
    if (target === values[c.index]) return;
    postValue('b', c.index);
    setValue(c.index, target);
    postValue('e', c.index);
  }

  function onPointerDown(c, event) {
    if (event.button !== 0 || drag) return;
    event.preventDefault();
    c.host.focus({ preventScroll: true });
    c.control.setPointerCapture(event.pointerId);
    drag = { control: c, pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, startValue: values[c.index] };
    document.body.classList.add('dragging');
    postValue('b', c.index);
  }

  function onPointerMove(c, event) {
    if (!drag || drag.control !== c || event.pointerId !== drag.pointerId) return;
    // Up and right both raise the value; whole steps only, so the drag snaps.
    const travel = (event.clientX - drag.startX) - (event.clientY - drag.startY);
    const target = snap(c.index, drag.startValue + travel / DRAG_PX_PER_STEP);
    if (target === values[c.index]) return;
    setValue(c.index, target);
    postValue('s', c.index);
  }

  function onPointerEnd(c, event) {
    if (!drag || drag.control !== c || event.pointerId !== drag.pointerId) return;
    drag = null;
    document.body.classList.remove('dragging');
    postValue('e', c.index);
  }

  let wheelTravel = 0;
  let wheelTime = 0;

  function onWheel(c, event) {
    event.preventDefault();
    if (drag) return;
    const scale = event.deltaMode === 1 ? WHEEL_NOTCH : event.deltaMode === 2 ? WHEEL_NOTCH * 4 : 1;
    const delta = event.deltaY * scale;
    // One step per mouse notch; small trackpad deltas add up to a step.
    if (event.timeStamp - wheelTime > 250) wheelTravel = 0;
    wheelTime = event.timeStamp;
    wheelTravel = Math.abs(delta) >= WHEEL_NOTCH ? delta : wheelTravel + delta;
    if (Math.abs(wheelTravel) < WHEEL_NOTCH) return;
    const steps = wheelTravel < 0 ? 1 : -1;
    wheelTravel = 0;
    stepTo(c, values[c.index] + steps);
  }

  const KEY_STEPS = {
    ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1,
    PageUp: PAGE_STEP, PageDown: -PAGE_STEP,
  };

  function onKeyDown(c, event) {
    if (drag || event.altKey || event.ctrlKey || event.metaKey) return;
    let target;
    if (event.key in KEY_STEPS) target = values[c.index] + KEY_STEPS[event.key];
    else if (event.key === 'Home') target = c.row.min;
    else if (event.key === 'End') target = c.row.max;
    else return;
    event.preventDefault();
    stepTo(c, target);
  }

  function wire(c) {
    const el = c.control;
    el.addEventListener('pointerdown', (e) => onPointerDown(c, e));
    el.addEventListener('pointermove', (e) => onPointerMove(c, e));
    el.addEventListener('pointerup', (e) => onPointerEnd(c, e));
    el.addEventListener('pointercancel', (e) => onPointerEnd(c, e));
    el.addEventListener('lostpointercapture', (e) => onPointerEnd(c, e));
    el.addEventListener('wheel', (e) => onWheel(c, e), { passive: false });
    el.addEventListener('dblclick', (e) => {
      e.preventDefault();
      stepTo(c, c.row.default);
    });
    el.addEventListener('dragstart', (e) => e.preventDefault());
    c.host.addEventListener('keydown', (e) => onKeyDown(c, e));
  }

  // ---- the picture --------------------------------------------------------

  const display = document.getElementById('display');
  const modValue = document.getElementById('mod-value');
  const modHz = document.getElementById('mod-hz');
  const modPeak = document.getElementById('mod-peak');
  const modReadout = document.getElementById('mod-readout');
  const statusLine = document.getElementById('status');
  const F_LO = 50;
  const F_HI = 10000;
  const DB_LO = -36;
  const DB_HI = 12;
  const GRID_HZ = [100, 200, 500, 1000, 2000, 5000];
  const GRID_DB = [6, 0, -12, -24];
  const PLOT_POINTS = 321;          // response samples across the width, log-spaced
  const SPLIT = 0.66;               // response above, trace below
  const MUTED = 'rgba(135,147,166,0.8)';

  const grid = { canvas: document.getElementById('scope-grid') };
  grid.ctx = grid.canvas.getContext('2d');
  const curveLayer = document.getElementById('scope-curve');
  const curveFill = document.getElementById('curve-fill');
  const curveLine = document.getElementById('curve-line');
  const curveGlow = document.getElementById('curve-glow');
  const curvePeak = document.getElementById('curve-peak');
  const traceLayer = document.getElementById('scope-trace');
  const traceFade = document.getElementById('trace-fade');
  const traceLine = document.getElementById('trace-line');

  // The display's size in CSS pixels (the vector layers draw in these), the
  // device pixel ratio (the grid canvas draws in device pixels), and the
  // plot: right of a gutter for the gain scale, the response above the
  // split, the recent sweep below it.
  const view = { ratio: 1, width: 1, height: 1, gutter: 0, plotWidth: 1, split: 1, traceHeight: 1, top: 0, font: 9 };
  // The x of each 8-bit cutoff's band-pass peak at this size and filter, and
  // its height in the recent sweep (NaN until needed), and each cutoff
  // register's response path.
  const peakX = new Float64Array(256).fill(NaN);
  const peakY = new Float64Array(256).fill(NaN);
  const paths = new Map();

  function setAttributes(el, attributes) {
    for (const key of Object.keys(attributes)) el.setAttribute(key, String(attributes[key]));
  }

  function layout() {
    view.ratio = window.devicePixelRatio || 1;
    view.width = Math.max(1, display.clientWidth);
    view.height = Math.max(2, display.clientHeight);
    view.split = Math.round(view.height * SPLIT);
    view.traceHeight = view.height - view.split;
    view.top = Math.round(Math.min(view.height * 0.1, 40));
    view.font = Math.max(9, Math.min(12, view.height / 22));
    const w = Math.max(1, Math.round(view.width * view.ratio));
    const h = Math.max(1, Math.round(view.height * view.ratio));
    if (grid.canvas.width !== w || grid.canvas.height !== h) {
      grid.canvas.width = w;
      grid.canvas.height = h;
    }
    view.gutter = 0;
    if (showGainScale()) {
      grid.ctx.font = `${view.font}px system-ui, sans-serif`;
      const widest = Math.max(...GRID_DB.map((db) => grid.ctx.measureText(gainLabel(db)).width));
      view.gutter = Math.ceil(widest) + 10;
    }
    view.plotWidth = Math.max(1, view.width - view.gutter);
    for (const layer of [curveLayer, traceLayer]) {
      layer.style.left = view.gutter + 'px';
      layer.style.width = view.plotWidth + 'px';
    }
    curveLayer.style.height = view.split + 'px';
    setAttributes(curveLayer, { viewBox: `0 0 ${view.plotWidth} ${view.split}` });
    setAttributes(curveFill, { y1: view.top, y2: view.split });
    curvePeak.style.left = view.gutter - 3.5 + 'px';
    traceLayer.style.top = view.split + 'px';
    traceLayer.style.height = view.traceHeight + 'px';
    setAttributes(traceLayer, { viewBox: `0 0 ${view.plotWidth} ${view.traceHeight}` });
    // Older values fade towards the left edge.
    setAttributes(traceFade, { x2: view.plotWidth });
    forgetDrawings();
  }

  // Drawings made for another size or filter.
  function forgetDrawings() {
    peakX.fill(NaN);
    peakY.fill(NaN);
    paths.clear();
    drawnCurve = null;
  }

  // Where a frequency lies across the plot, in CSS pixels from its left edge.
  function xOf(hz) {
    return (Math.log(hz / F_LO) / Math.log(F_HI / F_LO)) * view.plotWidth;
  }

  function showGainScale() {
    return view.height >= 120;
  }

  function gainLabel(db) {
    return db === 0 ? '0 dB' : db > 0 ? `+${db}` : `\u2212${-db}`;
  }

  // Height of a gain in the response area, in CSS pixels from the top.
  function yOf(db) {
    return view.top + ((DB_HI - db) / (DB_HI - DB_LO)) * (view.split - view.top);
  }

  function xOfPeak(mod8) {
    if (Number.isNaN(peakX[mod8])) peakX[mod8] = xOf(peakOf(mod8).hz);
    return peakX[mod8];
  }

  // Height of an 8-bit cutoff's band-pass peak in the recent sweep, in CSS
  // pixels from its top: the peaks of 0 and 255 at the bottom and the top,
  // on the frequency axis's log scale, so a sweep's shape and depth read
  // the same at every Cutoff.
  const SWEEP_PAD = 6;
  function yOfPeak(mod8) {
    if (Number.isNaN(peakY[mod8])) {
      const lo = Math.log(peakOf(0).hz);
      const hi = Math.log(peakOf(255).hz);
      const f = hi > lo ? (Math.log(peakOf(mod8).hz) - lo) / (hi - lo) : 0.5;
      peakY[mod8] = SWEEP_PAD + (1 - f) * Math.max(1, view.traceHeight - 2 * SWEEP_PAD);
    }
    return peakY[mod8];
  }

  function plotHz(i) {
    return F_LO * Math.pow(F_HI / F_LO, i / (PLOT_POINTS - 1));
  }

  function hzLabel(hz) {
    return hz >= 1000 ? hz / 1000 + 'k' : String(hz);
  }

  // A band-pass peak in the gutter's few characters: "199", "1.1k".
  function sweepLabel(hz) {
    return hz >= 1000 ? fixed(hz / 1000, 1) + 'k' : fixed(hz, 0);
  }

  // The response of a cutoff register at the plotted frequencies, in dB;
  // NaN from half the sample rate up, where there is none.
  function curveOf(register) {
    let db = curves.get(register);
    if (!db) {
      const response = filter.at(register);
      db = new Float64Array(PLOT_POINTS);
      for (let i = 0; i < PLOT_POINTS; i++) {
        const hz = plotHz(i);
        db[i] = hz < filter.sampleRate / 2 ? response.db(hz) : NaN;
      }
      curves.set(register, db);
    }
    return db;
  }

  function coordinate(v) {
    return Math.round(v * 10) / 10;
  }

  // The path of a register's response at this size: the curve, closed
  // outside the layer's edges, so that one path gives both the line and the
  // area under it (its closing edges are never seen).
  function pathOf(register) {
    let d = paths.get(register);
    if (d === undefined) {
      const db = curveOf(register);
      const below = view.split + 10;
      const y = (i) => coordinate(Math.min(below, yOf(db[i])));
      let end = 0;
      while (end < PLOT_POINTS && !Number.isNaN(db[end])) end++;
      if (end === 0) {
        d = 'M0 0';
      } else {
        const parts = [`M-10 ${y(0)}`];
        for (let i = 0; i < end; i++) parts.push(`L${coordinate((i / (PLOT_POINTS - 1)) * view.plotWidth)} ${y(i)}`);
        const last = end === PLOT_POINTS ? view.plotWidth + 10 : coordinate(((end - 1) / (PLOT_POINTS - 1)) * view.plotWidth);
        parts.push(`L${last} ${y(end - 1)}L${last} ${below}L-10 ${below}Z`);
        d = parts.join('');
      }
      paths.set(register, d);
    }
    return d;
  }

  // Grid, labels, the range the LFO sweeps and the unmodulated cutoff's peak.
  function paintGrid() {
    stats.layers.grid++;
    const { ctx } = grid;
    const W = grid.canvas.width;
    const H = grid.canvas.height;
    const px = view.ratio;
    const left = view.gutter * px;
    const split = Math.round(view.split * px);
    const top = view.top * px;
    const x = (cssX) => Math.round((view.gutter + cssX) * px) + 0.5;
    const y = (db) => Math.round(yOf(db) * px) + 0.5;
    ctx.clearRect(0, 0, W, H);
    ctx.lineWidth = px;
    ctx.strokeStyle = 'rgba(135,147,166,0.13)';
    ctx.beginPath();
    for (const hz of GRID_HZ) {
      ctx.moveTo(x(xOf(hz)), top);
      ctx.lineTo(x(xOf(hz)), split);
    }
    ctx.stroke();
    for (const db of GRID_DB) {
      ctx.strokeStyle = db === 0 ? 'rgba(135,147,166,0.3)' : 'rgba(135,147,166,0.12)';
      ctx.beginPath();
      ctx.moveTo(left, y(db));
      ctx.lineTo(W, y(db));
      ctx.stroke();
    }
    ctx.strokeStyle = 'rgba(135,147,166,0.3)';
    ctx.beginPath();
    ctx.moveTo(0, split + 0.5);
    ctx.lineTo(W, split + 0.5);
    ctx.stroke();

    // Where the band-pass peak goes while the LFO sweeps (a tinted band
    // between the peaks at its ends, and the same two peaks as lines across
    // the recent sweep), and where it rests (dashed).
    const [lo, hi] = sweepRange(values[0], values[1]);
    const sweepY = (mod8) => Math.round((view.split + yOfPeak(mod8)) * px) + 0.5;
    if (hi > lo) {
      const x0 = x(xOfPeak(lo));
      const x1 = x(xOfPeak(hi));
      const band = ctx.createLinearGradient(0, top, 0, split);
      band.addColorStop(0, 'rgba(255,182,92,0.10)');
      band.addColorStop(1, 'rgba(255,182,92,0.02)');
      ctx.fillStyle = band;
      ctx.fillRect(x0, top, Math.max(px, x1 - x0), split - top);
      ctx.strokeStyle = 'rgba(255,182,92,0.4)';
      ctx.beginPath();
      ctx.moveTo(x0, top);
      ctx.lineTo(x0, split);
      ctx.moveTo(x1, top);
      ctx.lineTo(x1, split);
      ctx.moveTo(left, sweepY(lo));
      ctx.lineTo(W, sweepY(lo));
      ctx.moveTo(left, sweepY(hi));
      ctx.lineTo(W, sweepY(hi));
      ctx.stroke();
    }
    const xBase = x(xOfPeak(baseCutoff(values[0])));
    ctx.setLineDash([4 * px, 4 * px]);
    ctx.strokeStyle = 'rgba(232,236,242,0.35)';
    ctx.beginPath();
    ctx.moveTo(xBase, top);
    ctx.lineTo(xBase, split);
    ctx.stroke();
    ctx.setLineDash([]);

    ctx.font = `${view.font * px}px system-ui, sans-serif`;
    ctx.fillStyle = MUTED;
    ctx.textBaseline = 'bottom';
    ctx.textAlign = 'center';
    for (const hz of GRID_HZ) ctx.fillText(hzLabel(hz), x(xOf(hz)), split - 3 * px);
    if (showGainScale()) {
      ctx.textAlign = 'right';
      ctx.textBaseline = 'middle';
      // 0 dB first; a label that would touch one already there is left out.
      const placed = [];
      for (const db of [0, ...GRID_DB.filter((d) => d !== 0)]) {
        if (placed.some((at) => Math.abs(at - y(db)) < (view.font + 2) * px)) continue;
        ctx.fillText(gainLabel(db), left - 5 * px, y(db));
        placed.push(y(db));
      }
      // The peaks at the ends of the swept range beside the recent sweep.
      if (hi > lo && view.traceHeight >= 2 * (view.font + 2)) {
        const yHi = sweepY(hi);
        const yLo = Math.max(sweepY(lo), yHi + (view.font + 2) * px);
        ctx.fillText(sweepLabel(peakOf(hi).hz), left - 5 * px, yHi);
        ctx.fillText(sweepLabel(peakOf(lo).hz), left - 5 * px, Math.min(yLo, H - (view.font / 2) * px));
      }
    }
    ctx.textAlign = 'left';
    if (view.height >= 160) {
      ctx.textBaseline = 'top';
      ctx.fillText(filterCaption(), 8 * px, 6 * px);
      ctx.textBaseline = 'bottom';
      const what = sweepShown
        ? `${SWEEP_TURNS} turns of the LFO (${fixed(lfoHz(values[2]), 2)} Hz, ${(sweepTicks() * 1000) / T.ticksPerSecond} ms)`
        : `last ${HISTORY_MS / 1000} s`;
      ctx.fillText(`band-pass peak, ${what}`, left + 8 * px, H - 4 * px);
    }
  }

  // The rate the response is drawn at, and the reference cutoff unless it is
  // the first activation's.
  function filterCaption() {
    const fs = filter.sampleRate;
    const rate = fixed(fs / 1000, fs % 100 ? 3 : 1).replace(/\.?0+$/, '');
    let text = `band-pass response at ${rate} kHz`;
    if (!R.usableRate(reported.sampleRate)) text += ' (assumed)';
    if (filter.referenceHz !== R.FIRST_REFERENCE_HZ) text += ` \u00b7 reference cutoff ${peakText(filter.referenceHz)} Hz`;
    return text;
  }

  // The response at the modulated cutoff, with a dot on its peak. Cutoffs
  // that share a register share the response: its path is replaced only
  // when the register changes (or the size or the filter).
  let drawnCurve = null;

  function paintResponse() {
    const mod = values[MOD];
    const register = T.cutoffCurve[mod];
    const peak = peakOf(mod);
    if (sweepShown) {
      // The responses at both ends of the sweep, without a peak to follow.
      const range = sweepRange(values[0], values[1]);
      const ends = range.map((m) => T.cutoffCurve[m]);
      const key = ends.join('-');
      if (drawnCurve !== key) {
        stats.layers.curve++;
        const d = ends[0] === ends[1] ? pathOf(ends[0]) : pathOf(ends[0]) + pathOf(ends[1]);
        curveLine.setAttribute('d', d);
        curveGlow.setAttribute('d', d);
        curvePeak.classList.add('sweeping');
        drawnCurve = key;
      }
      drawn = { sweep: range, sampleRate: filter.sampleRate, referenceHz: filter.referenceHz };
      return;
    }
    if (drawnCurve !== register) {
      curvePeak.classList.remove('sweeping');
      stats.layers.curve++;
      const d = pathOf(register);
      curveLine.setAttribute('d', d);
      curveGlow.setAttribute('d', d);
      curvePeak.style.transform = `translate(${xOfPeak(mod).toFixed(1)}px, ${yOf(peak.db).toFixed(1)}px)`;
      drawnCurve = register;
    }
    drawn = {
      mod,
      register,
      peakHz: peak.hz,
      peakDb: peak.db,
      sampleRate: filter.sampleRate,
      referenceHz: filter.referenceHz,
    };
  }

  // The band-pass peak over the last seconds, time running left to right,
  // the newest value at the right edge. Each value holds until the next one,
  // and a change is a vertical join, so however fast the LFO runs the trace
  // spans the range it sweeps and shows its shape. Changes that fall within
  // the same device pixel column add only their joins there, so the path
  // stays short however fast values come.
  function paintTrace(now) {
    stats.layers.trace++;
    const W = view.plotWidth;
    const xAt = (t) => Math.max(0, W - ((now - t) / HISTORY_MS) * W);
    const column = 1 / view.ratio;
    let k = newestIndex();
    let y = coordinate(yOfPeak(history.value[k]));
    let lastX = W;
    const parts = [`M${W} ${y}`];
    for (let older = history.count - 1; ; older--) {
      // The value of change k holds from its time up to the newer one's.
      const x = xAt(history.time[k]);
      if (lastX - x >= column || x === 0) {
        lastX = coordinate(x);
        parts.push(`H${lastX}`);
      }
      if (x === 0) break;
      if (older === 0) {
        // The oldest value known reaches the left edge: it was there before.
        parts.push('H0');
        break;
      }
      k = (k + HISTORY_SIZE - 1) % HISTORY_SIZE;
      const next = coordinate(yOfPeak(history.value[k]));
      if (next !== y) parts.push(`V${next}`);
      y = next;
    }
    traceLine.setAttribute('d', parts.join(''));
  }

  // The last turns of a fast LFO, worked out from its settings (from a
  // reset: where in its turn it really is, the page cannot tell), drawn as
  // the recent sweep is: each tick's value holds until the next, and ticks
  // within one device pixel column add only their joins.
  function paintSweepTrace() {
    stats.layers.trace++;
    const W = view.plotWidth;
    const ticks = lfoOutput(values[0], values[1], values[2], sweepTicks());
    const column = 1 / view.ratio;
    let y = coordinate(yOfPeak(ticks[0]));
    let lastX = 0;
    const parts = [`M0 ${y}`];
    for (let k = 1; k < ticks.length; k++) {
      const x = (k / ticks.length) * W;
      if (x - lastX >= column) {
        lastX = coordinate(x);
        parts.push(`H${lastX}`);
      }
      const next = coordinate(yOfPeak(ticks[k]));
      if (next !== y) parts.push(`V${next}`);
      y = next;
    }
    parts.push(`H${W}`);
    traceLine.setAttribute('d', parts.join(''));
  }

  function paintReadout() {
    if (sweepShown) {
      const [lo, hi] = sweepRange(values[0], values[1]);
      setText(modValue, `${lo}\u2013${hi}`);
      setText(modHz, `${peakText(peakOf(lo).hz)}\u2013${peakText(peakOf(hi).hz)} Hz`);
      setText(modPeak, `LFO ${fixed(lfoHz(values[2]), 2)} Hz`);
      return;
    }
    const v = values[MOD];
    const peak = peakOf(v);
    setText(modValue, String(v));
    setText(modHz, peakText(peak.hz) + ' Hz');
    setText(modPeak, 'band-pass peak ' + dbText(peak.db));
  }

  // Text that stays the same is not touched: no layout, no repaint.
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  // The meter's value for assistive technology (and for the hosts' tests,
  // which read it after the next animation frame) follows every new value at
  // once: attributes no style depends on cost no frame. What is seen follows
  // in the next live frame.
  function describeMeter() {
    const v = values[MOD];
    modReadout.setAttribute('aria-valuenow', String(v));
    modReadout.setAttribute('aria-valuetext', `${TITLES[MOD]} ${v}, band-pass peak ${peakText(peakOf(v).hz)} Hz`);
  }

  // ---- painting -----------------------------------------------------------

  function paint(now) {
    paintsThisFrame++;
    stats.paints++;
    stats.maxPaintsPerFrame = Math.max(stats.maxPaintsPerFrame, paintsThisFrame);
    if (dirty.has('size')) {
      layout();
      for (const part of ['grid', 'response', 'trace']) dirty.add(part);
    }
    // The live parts change between the two pictures, and the sweep's picture
    // with every setting the LFO's depends on.
    const sweep = sweepWanted(now);
    if (sweep !== sweepShown || (sweep && [0, 1, 2].some((i) => dirty.has(i)))) {
      sweepShown = sweep;
      for (const part of ['readout', 'response', 'trace', 'grid']) dirty.add(part);
    }
    for (const c of controls) {
      if (dirty.has(c.index)) paintKnob(c);
    }
    if (dirty.has(MOD) || dirty.has('readout')) {
      paintReadout();
      paintModDot(controls[0]);
    }
    if (dirty.has('status')) statusLine.textContent = statusText;
    if (dirty.has('grid')) paintGrid();
    if (dirty.has(MOD) || dirty.has('response')) paintResponse();
    if (dirty.has('trace')) {
      if (sweepShown) {
        clearTimeout(traceTimer);
        traceTimer = 0;
        paintSweepTrace();
      } else {
        paintTrace(now);
        if (traceMoving(now)) nextTraceStep();
      }
    }
    if (dirty.has(MOD) || dirty.has('trace')) lastLive = now;
    dirty.clear();
    if (!liveTimer) settle();
  }

  // Tests wait for the page to have painted everything it was given.
  const settleWaiters = [];

  function settle() {
    for (const resolve of settleWaiters.splice(0)) resolve();
  }

  function settled() {
    return new Promise((resolve) => {
      settleWaiters.push(resolve);
      if (!framePending && !liveTimer && dirty.size === 0) settle();
    });
  }

  function repaintAll() {
    for (let i = 0; i < PARAM_COUNT; i++) dirty.add(i);
    for (const part of ['size', 'readout', 'status']) dirty.add(part);
    schedule();
  }

  // ---- start --------------------------------------------------------------

  for (let i = 0; i < MOD; i++) {
    const c = buildKnob(i);
    controls.push(c);
    wire(c);
  }
  remember(values[MOD], performance.now());
  describeMeter();

  const link = document.getElementById('link-state');
  if (webview) {
    link.textContent = 'Connected';
    link.classList.add('connected');
    webview.addEventListener('message', receive);
    post('g');
  } else {
    link.textContent = 'Not connected \u2013 defaults shown';
    link.classList.add('offline');
    setStatus('This page is the Vexo editor; open it from the plug-in to control the sound.');
  }

  // The window's size in CSS pixels as the units the style sheet sizes
  // with (see --vw in editor.css), and whether the window is small.
  function measureWindow() {
    const w = window.innerWidth, h = window.innerHeight, root = document.documentElement;
    root.style.setProperty('--vw', w / 100 + 'px');
    root.style.setProperty('--vh', h / 100 + 'px');
    root.style.setProperty('--vmin', Math.min(w, h) / 100 + 'px');
    root.classList.toggle('small', w <= 420 || h <= 300);
  }
  measureWindow();
  window.addEventListener('resize', measureWindow);

  function resized() {
    dirty.add('size');
    schedule();
  }
  new ResizeObserver(resized).observe(display);
  // A new device pixel ratio (another screen, zoom) needs sharper or coarser layers.
  function watchRatio() {
    const query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    query.addEventListener('change', function changed() {
      query.removeEventListener('change', changed);
      resized();
      watchRatio();
    });
  }
  watchRatio();
  repaintAll();

  // Read-only view for tests and for debugging in the host's developer tools.
  window.vexoEditor = Object.freeze({
    titles: TITLES,
    values: () => values.slice(),
    // The filter state and the response last drawn: peak in Hz and dB.
    drawn: () => (drawn ? { ...drawn } : null),
    reported: () => ({ ...reported }),
    // Resolves once everything the page has been given is painted (the
    // trace may still scroll on).
    settled,
    stats,
    connected: webview !== null,
  });
})();
