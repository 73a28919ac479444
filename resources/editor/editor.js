// Vexo editor page.
//
// Talks to the native editor host through window.chrome.webview with short
// text messages:
//   host -> page  "s IIIIIIII VVVVVVVV"  value of parameter I (hex index, hex
//                                         float32 bits), "m text" status text
//   page -> host  "b/s/e I V"            begin / change / end of an edit
//                 "g"                    send me every value
// Values are plain units: 0..15 for the three inputs, 0..255 for the read-only
// Modulated Cutoff (index 3), which the page never sends.
//
// Incoming values only update the model; everything visible is drawn in one
// requestAnimationFrame callback, so a burst of messages costs one repaint.
(function () {
  'use strict';

  const T = window.VexoTables;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const MOD = 3;                    // index of Modulated Cutoff
  const PARAM_COUNT = 4;
  const MAX_MESSAGE = 1024;         // longer messages are not ours
  const MAX_STATUS = 300;           // characters of an "m" message shown
  const DRAG_PX_PER_STEP = 10;      // pointer travel for one whole step
  const PAGE_STEP = 4;              // Page Up / Page Down
  const WHEEL_NOTCH = 50;           // pixels of wheel travel for one step
  const HISTORY_MS = 4000;          // how far back the cutoff trace reaches
  const HISTORY_SIZE = 1024;        // ring of received Modulated Cutoff values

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

  function cutoffHz(mod8) {
    return T.cutoffCurve[mod8] * T.registerStepHz;
  }

  function formatHz(hz) {
    return hz.toFixed(1) + ' Hz';
  }

  function lfoHz(speed) {
    return (T.speedSteps[speed] * T.ticksPerSecond) / 256;
  }

  // The 8-bit cutoff a Cutoff setting gives without modulation.
  function baseCutoff(cutoff) {
    return cutoff * 16 + 8;
  }

  // Range of the 8-bit cutoff the LFO sweeps: its sine peak is 127 * amount / 15
  // rounded, and the sum is limited to 0..255.
  function sweepRange(cutoff, amount) {
    const peak = Math.round((127 * amount) / 15);
    const base = baseCutoff(cutoff);
    return [Math.max(0, base - peak), Math.min(255, base + peak)];
  }

  // ---- model --------------------------------------------------------------

  const values = T.parameters.map((row) => row.default);
  const history = {
    time: new Float64Array(HISTORY_SIZE),
    value: new Uint8Array(HISTORY_SIZE),
    next: 0,
    count: 0,
  };

  function remember(mod8) {
    history.time[history.next] = performance.now();
    history.value[history.next] = mod8;
    history.next = (history.next + 1) % HISTORY_SIZE;
    history.count = Math.min(HISTORY_SIZE, history.count + 1);
  }

  // Counters the tests read: repaints and the most repaints seen in one frame.
  const stats = { paints: 0, maxPaintsPerFrame: 0, received: 0, ignored: 0 };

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
    if (index >= PARAM_COUNT) return ignore();
    const raw = hexToFloat(m[2]);
    if (!Number.isFinite(raw)) return ignore();
    setValue(index, snap(index, raw));
    stats.received++;
  }

  function ignore() {
    stats.ignored++;
  }

  // ---- view state ---------------------------------------------------------

  const dirty = new Set();
  let framePending = false;
  let paintsThisFrame = 0;
  let statusText = '';

  function setValue(index, value) {
    if (index === MOD) remember(value);
    if (values[index] === value) {
      if (index === MOD) schedule(); // the trace still moves on
      return;
    }
    values[index] = value;
    dirty.add(index);
    if (index !== MOD && !webview) {
      // Without a plug-in nothing modulates: show the unmodulated cutoff.
      values[MOD] = baseCutoff(values[0]);
      dirty.add(MOD);
    }
    schedule();
  }

  function setStatus(text) {
    statusText = text.length > MAX_STATUS ? text.slice(0, MAX_STATUS) + '\u2026' : text;
    dirty.add('status');
    schedule();
  }

  function schedule() {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(frame);
  }

  function frame(now) {
    framePending = false;
    paintsThisFrame = 0;
    paint(now);
    if (traceMoving(now)) schedule();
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
    svgElement('circle', { class: 'cap', cx: 50, cy: 50, r: 28, fill: `url(#cap-gradient-${index})` }, svg);
    const pointer = svgElement('line', { class: 'pointer', x1: 50, y1: 50, x2: 50, y2: 27 }, svg);
    // The Cutoff knob also shows where the LFO has the cutoff right now.
    const modDot = index === 0 ? svgElement('circle', { class: 'moddot', cx: 50, cy: 13, r: 3.6 }, svg) : null;

    host.setAttribute('aria-valuemin', String(row.min));
    host.setAttribute('aria-valuemax', String(row.max));
    host.draggable = false;
    return { index, row, host, control, value, sub, arc, pointer, modDot, ticks };
  }

  function describe(index) {
    const v = values[index];
    if (index === 0) return { value: String(v), sub: formatHz(cutoffHz(baseCutoff(v))) };
    if (index === 2) return { value: String(v), sub: lfoHz(v).toFixed(2) + ' Hz' };
    if (v === 0) return { value: '0', sub: 'off' };
    const [lo, hi] = sweepRange(values[0], v);
    return { value: String(v), sub: Math.round(cutoffHz(lo)) + '\u2013' + Math.round(cutoffHz(hi)) + ' Hz' };
  }

  function paintKnob(c) {
    const v = values[c.index];
    const fraction = (v - c.row.min) / (c.row.max - c.row.min);
    const angle = angleOf(fraction);
    c.arc.setAttribute('d', fraction > 0 ? arcPath(ARC_START, angle, 37) : '');
    c.pointer.setAttribute('transform', `rotate(${angle.toFixed(2)} 50 50)`);
    c.ticks.forEach((t, i) => t.classList.toggle('on', i <= v - c.row.min));
    const text = describe(c.index);
    c.value.textContent = text.value;
    c.sub.textContent = text.sub;
    c.host.setAttribute('aria-valuenow', String(v));
    c.host.setAttribute('aria-valuetext', text.sub === 'off' ? `${v}, off` : `${v}, ${text.sub}`);
  }

  function paintModDot(c) {
    const angle = angleOf(values[MOD] / 255);
    c.modDot.setAttribute('transform', `rotate(${angle.toFixed(2)} 50 50)`);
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

  const canvas = document.getElementById('scope');
  const ctx = canvas.getContext('2d');
  const modValue = document.getElementById('mod-value');
  const modHz = document.getElementById('mod-hz');
  const modReadout = document.getElementById('mod-readout');
  const statusLine = document.getElementById('status');
  const F_LO = 80;
  const F_HI = 12000;
  const DB_LO = -30;
  const DB_HI = 4;
  const GRID_HZ = [100, 200, 500, 1000, 2000, 5000, 10000];

  function traceMoving(now) {
    const newest = history.count ? history.time[(history.next + HISTORY_SIZE - 1) % HISTORY_SIZE] : -Infinity;
    return now - newest < HISTORY_MS + 100;
  }

  function responseDb(f, fc) {
    const detune = f / fc - fc / f;
    return -10 * Math.log10(1 + T.q * T.q * detune * detune);
  }

  function xOf(hz, w) {
    return (Math.log(hz / F_LO) / Math.log(F_HI / F_LO)) * w;
  }

  function hzLabel(hz) {
    return hz >= 1000 ? hz / 1000 + 'k' : String(hz);
  }

  function resizeCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    return ratio;
  }

  function paintScope(now) {
    const ratio = resizeCanvas();
    const W = canvas.width;
    const H = canvas.height;
    const px = ratio;
    ctx.clearRect(0, 0, W, H);
    const top = Math.round(H * 0.1);
    const split = Math.round(H * 0.66);
    const bottom = H;
    const yOf = (db) => top + ((DB_HI - db) / (DB_HI - DB_LO)) * (split - top);
    const font = Math.max(9, Math.min(12, H / 22)) * px;

    // Frequency grid, shared by the response and the trace below it.
    ctx.lineWidth = px;
    ctx.font = `${font}px system-ui, sans-serif`;
    ctx.textBaseline = 'bottom';
    ctx.textAlign = 'center';
    for (const hz of GRID_HZ) {
      const x = Math.round(xOf(hz, W)) + 0.5;
      ctx.strokeStyle = 'rgba(135,147,166,0.13)';
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, bottom);
      ctx.stroke();
    }
    for (const db of [0, -12, -24]) {
      const y = Math.round(yOf(db)) + 0.5;
      ctx.strokeStyle = db === 0 ? 'rgba(135,147,166,0.22)' : 'rgba(135,147,166,0.1)';
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(W, y);
      ctx.stroke();
    }
    ctx.strokeStyle = 'rgba(135,147,166,0.25)';
    ctx.beginPath();
    ctx.moveTo(0, split + 0.5);
    ctx.lineTo(W, split + 0.5);
    ctx.stroke();

    // The range the LFO sweeps, and the unmodulated cutoff.
    const [lo, hi] = sweepRange(values[0], values[1]);
    if (hi > lo) {
      const x0 = xOf(cutoffHz(lo), W);
      const x1 = xOf(cutoffHz(hi), W);
      const band = ctx.createLinearGradient(0, top, 0, bottom);
      band.addColorStop(0, 'rgba(255,182,92,0.16)');
      band.addColorStop(1, 'rgba(255,182,92,0.03)');
      ctx.fillStyle = band;
      ctx.fillRect(x0, top, Math.max(px, x1 - x0), bottom - top);
    }
    const xBase = Math.round(xOf(cutoffHz(baseCutoff(values[0])), W)) + 0.5;
    ctx.setLineDash([4 * px, 4 * px]);
    ctx.strokeStyle = 'rgba(232,236,242,0.35)';
    ctx.beginPath();
    ctx.moveTo(xBase, top);
    ctx.lineTo(xBase, split);
    ctx.stroke();
    ctx.setLineDash([]);

    // Band-pass response at the modulated cutoff: a glowing line over a fill.
    const fc = cutoffHz(values[MOD]);
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, W, split);
    ctx.clip();
    responsePath(fc, W, px, yOf);
    ctx.lineTo(W, split);
    ctx.lineTo(0, split);
    ctx.closePath();
    const fill = ctx.createLinearGradient(0, top, 0, split);
    fill.addColorStop(0, 'rgba(95,216,255,0.38)');
    fill.addColorStop(1, 'rgba(95,216,255,0.02)');
    ctx.fillStyle = fill;
    ctx.fill();
    responsePath(fc, W, px, yOf);
    ctx.shadowColor = 'rgba(95,216,255,0.8)';
    ctx.shadowBlur = 10 * px;
    ctx.strokeStyle = '#5fd8ff';
    ctx.lineWidth = 2.2 * px;
    ctx.stroke();
    ctx.restore();
    const xMod = xOf(fc, W);
    ctx.fillStyle = '#ffffff';
    ctx.beginPath();
    ctx.arc(xMod, yOf(0), 3.2 * px, 0, 2 * Math.PI);
    ctx.fill();

    paintTrace(now, W, split, bottom, px);

    ctx.fillStyle = 'rgba(135,147,166,0.75)';
    for (const hz of GRID_HZ) ctx.fillText(hzLabel(hz), Math.round(xOf(hz, W)), split - 3 * px);
    if (H >= 160 * px) {
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      ctx.fillText('band-pass at the modulated cutoff', 8 * px, 6 * px);
      ctx.textBaseline = 'bottom';
      ctx.fillText(`cutoff, last ${HISTORY_MS / 1000} s`, 8 * px, bottom - 4 * px);
    }
  }

  function responsePath(fc, W, px, yOf) {
    const steps = Math.max(64, Math.round(W / (2 * px)));
    ctx.beginPath();
    for (let i = 0; i <= steps; i++) {
      const f = F_LO * Math.pow(F_HI / F_LO, i / steps);
      const y = yOf(Math.max(DB_LO - 20, responseDb(f, fc)));
      if (i === 0) ctx.moveTo(0, y);
      else ctx.lineTo((i / steps) * W, y);
    }
  }

  // Newest value at the top of the strip, older ones scroll down and fade.
  function paintTrace(now, W, top, bottom, px) {
    const height = bottom - top;
    const yOfTime = (t) => top + ((now - t) / HISTORY_MS) * height;
    ctx.beginPath();
    let x = xOf(cutoffHz(values[MOD]), W);
    let y = top;
    ctx.moveTo(x, y);
    for (let k = 1; k <= history.count; k++) {
      const i = (history.next + HISTORY_SIZE - k) % HISTORY_SIZE;
      const yEnd = Math.min(bottom, yOfTime(history.time[i]));
      const xv = xOf(cutoffHz(history.value[i]), W);
      if (Math.abs(xv - x) > 0.01) ctx.lineTo(xv, y);
      x = xv;
      ctx.lineTo(x, yEnd);
      y = yEnd;
      if (yEnd >= bottom) break;
    }
    if (y < bottom) ctx.lineTo(x, bottom);
    const fade = ctx.createLinearGradient(0, top, 0, bottom);
    fade.addColorStop(0, 'rgba(255,182,92,0.95)');
    fade.addColorStop(1, 'rgba(255,182,92,0.05)');
    ctx.strokeStyle = fade;
    ctx.lineWidth = 1.6 * px;
    ctx.lineJoin = 'round';
    ctx.stroke();
  }

  function paintReadout() {
    const v = values[MOD];
    const hz = formatHz(cutoffHz(v));
    modValue.textContent = String(v);
    modHz.textContent = hz;
    modReadout.setAttribute('aria-valuenow', String(v));
    modReadout.setAttribute('aria-valuetext', `${v}, ${hz}`);
  }

  // ---- painting -----------------------------------------------------------

  function paint(now) {
    paintsThisFrame++;
    stats.paints++;
    stats.maxPaintsPerFrame = Math.max(stats.maxPaintsPerFrame, paintsThisFrame);
    for (const c of controls) {
      if (dirty.has(c.index)) paintKnob(c);
    }
    if (dirty.has(MOD) || dirty.has(0)) {
      paintReadout();
      paintModDot(controls[0]);
    }
    // LFO Amount's text is the sweep around the cutoff.
    if (dirty.has(0) && !dirty.has(1)) paintKnob(controls[1]);
    if (dirty.has('status')) statusLine.textContent = statusText;
    dirty.clear();
    paintScope(now);
  }

  function repaintAll() {
    for (let i = 0; i < PARAM_COUNT; i++) dirty.add(i);
    schedule();
  }

  // ---- start --------------------------------------------------------------

  for (let i = 0; i < MOD; i++) {
    const c = buildKnob(i);
    controls.push(c);
    wire(c);
  }
  remember(values[MOD]);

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

  new ResizeObserver(() => {
    dirty.add('size');
    schedule();
  }).observe(canvas);
  repaintAll();

  // Read-only view for tests and for debugging in the host's developer tools.
  window.vexoEditor = Object.freeze({
    titles: TITLES,
    values: () => values.slice(),
    stats,
    connected: webview !== null,
  });
})();
