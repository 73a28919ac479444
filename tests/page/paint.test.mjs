// What the page paints, watched from outside its code: every canvas draw
// call, path replaced, DOM change, animation frame and timer the page asks
// for is counted
// by a script that runs before the page's own. Hosts resend unchanged values
// at their update rate and send the Modulated Cutoff at every LFO tick; the
// page must paint only what changed, at most once per frame, the last value
// winning, and draw the recent sweep so that a fast LFO shows its range.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, nextFrames, settled, visibleState, message, playLfo, lfoTicks, runLfo, withEditor as withEditorIn,
} from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser && browser.close());

// Runs in the page before its scripts: counts, per canvas, the calls that
// draw or clear it, the animation frames, timers and intervals the page asks
// for, and, per animation frame, how often each canvas was cleared and each
// vector path replaced in that frame's callbacks.
function watchPainting() {
  const w = (window.__watch = { draws: {}, frames: 0, timers: 0, intervals: 0, perFrame: new Map(), frame: null });
  const count = (id) => {
    w.draws[id] = (w.draws[id] || 0) + 1;
    const key = w.frame === null ? 'outside a frame' : w.frame;
    const counts = w.perFrame.get(key) || {};
    counts[id] = (counts[id] || 0) + 1;
    w.perFrame.set(key, counts);
  };
  const proto = CanvasRenderingContext2D.prototype;
  for (const name of ['clearRect', 'fill', 'stroke', 'fillRect', 'fillText', 'drawImage', 'putImageData']) {
    const original = proto[name];
    proto[name] = function (...args) {
      if (name === 'clearRect') count(this.canvas.id || '?');
      return original.apply(this, args);
    };
  }
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (name === 'd') count(this.id || '?');
    return setAttribute.call(this, name, value);
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => {
    w.frames++;
    return raf((time) => {
      w.frame = time;
      try {
        callback(time);
      } finally {
        w.frame = null;
      }
    });
  };
  const timeout = window.setTimeout.bind(window);
  window.setTimeout = (...args) => {
    w.timers++;
    return timeout(...args);
  };
  const interval = window.setInterval.bind(window);
  window.setInterval = (...args) => {
    w.intervals++;
    return interval(...args);
  };
  document.addEventListener('DOMContentLoaded', () => {
    w.mutations = 0;
    new MutationObserver((list) => {
      w.mutations += list.length;
    }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}

const withEditor = (options, body) => withEditorIn(browser, { ...options, initScripts: [watchPainting] }, body);
const watched = (page) => page.evaluate(() => {
  const w = window.__watch;
  return {
    draws: { ...w.draws }, frames: w.frames, timers: w.timers, intervals: w.intervals, mutations: w.mutations,
    animations: document.getAnimations().length, stats: JSON.parse(JSON.stringify(window.vexoEditor.stats)),
  };
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const bitsOf = (v) => message('s', 3, v).split(' ')[2];

describe('values the page already shows', { timeout: 60000 }, () => {
  // What hosts send again and again: the four parameters alone, and with the
  // sample rate and reference cutoff they report.
  const cases = [
    { name: 'the parameters', values: [[0, 8], [1, 15], [2, 5], [3, 131]] },
    { name: 'the parameters, rate and reference', values: [[0, 3], [1, 0], [2, 15], [3, 56], [4, 44100], [5, 2057.9]] },
  ];
  for (const { name, values } of cases) {
    it(`${name} sent again 30 times a second change nothing and paint nothing`, () =>
      withEditor({}, async (editor) => {
        const messages = values.map(([i, v]) => message('s', i, v));
        await editor.deliver(...messages);
        // Let the trace's last change scroll out: from then on nothing moves.
        await sleep(4300);
        await settled(editor.page);
        const before = await watched(editor.page);
        await editor.page.evaluate((list) => new Promise((resolve) => {
          let rounds = 0;
          const timer = setInterval(() => {
            list.forEach((m) => window.__standIn.deliverNow(m));
            if (++rounds === 30) {
              clearInterval(timer);
              resolve();
            }
          }, 33);
        }), messages);
        await sleep(300);
        const after = await watched(editor.page);
        assert.equal(after.stats.received - before.stats.received, 30 * messages.length, 'the page took them all');
        assert.deepEqual(after.draws, before.draws, 'no canvas was drawn on');
        assert.equal(after.mutations, before.mutations, 'no element, attribute or text changed');
        assert.equal(after.stats.paints, before.stats.paints, 'no paint');
        // The bench's own interval above is one; the page asked for nothing.
        assert.deepEqual([after.frames - before.frames, after.timers - before.timers, after.intervals - before.intervals],
          [0, 0, 1], 'no animation frame or timer was asked for');
        assert.equal(after.animations, 0, 'no CSS animation or transition runs');
      }));
  }

  it('asks for no frame or timer once a sweep has scrolled out', () =>
    withEditor({}, async (editor) => {
      await playLfo(editor, { cutoff: 8, amount: 15, speed: 12 }, 0.5);
      const sweeping = await watched(editor.page);
      await sleep(4500);
      const settledAt = await watched(editor.page);
      assert.ok(settledAt.stats.layers.trace > sweeping.stats.layers.trace, 'the trace scrolled on after the sweep');
      await sleep(1000);
      const later = await watched(editor.page);
      assert.deepEqual([later.frames, later.timers, later.draws, later.mutations],
        [settledAt.frames, settledAt.timers, settledAt.draws, settledAt.mutations]);
    }));
});

describe('bursts of values', { timeout: 60000 }, () => {
  // Bursts of Modulated Cutoff values in one task each; the page shows the
  // last of all of them.
  const bursts = [
    { name: 'one burst of 500 values', bursts: [Array.from({ length: 500 }, (_, i) => (i * 37) % 256).concat(77)] },
    { name: 'ten bursts of 60 values, one every 7 ms', bursts: Array.from({ length: 10 }, (_, b) => Array.from({ length: 60 }, (_, i) => (b * 60 + i * 11) % 256)), gapMs: 7 },
    // Nothing of it is ever seen: the response stays as it was.
    { name: 'a burst that ends where it began', bursts: [[3, 250, 17, 100]] },
  ];
  for (const { name, bursts: list, gapMs = 0 } of bursts) {
    it(`${name}: at most one paint of each layer per frame, at most 15 of the live parts a second, the last value shown`, () =>
      withEditor({}, async (editor) => {
        await editor.deliver(message('s', 0, 8), message('s', 1, 15), message('s', 3, 100));
        const before = await watched(editor.page);
        const start = Date.now();
        await editor.page.evaluate(async ({ list, gapMs: gap }) => {
          window.__watch.perFrame.clear();
          for (const burst of list) {
            for (const bits of burst) window.__standIn.deliverNow('s 00000003 ' + bits);
            if (gap) await new Promise((resolve) => setTimeout(resolve, gap));
          }
        }, { list: list.map((b) => b.map(bitsOf)), gapMs });
        await settled(editor.page);
        const seconds = (Date.now() - start) / 1000;
        const after = await watched(editor.page);
        const perFrame = await editor.page.evaluate(() => [...window.__watch.perFrame]);
        assert.ok(perFrame.length >= 1);
        for (const [frame, counts] of perFrame) {
          assert.notEqual(frame, 'outside a frame', 'canvases are drawn in animation frames only');
          for (const [id, times] of Object.entries(counts)) assert.ok(times <= 1, `${id} drawn ${times} times in one frame`);
        }
        const curvePaints = after.stats.layers.curve - before.stats.layers.curve;
        const last = list.at(-1).at(-1);
        if (last === 100) assert.equal(curvePaints, 0, 'no value of the burst was painted');
        else assert.ok(curvePaints >= 1, 'the response was painted');
        assert.ok(curvePaints <= 1 + Math.ceil(seconds * 15), `${curvePaints} paints of the response in ${seconds} s`);
        assert.equal(after.stats.layers.grid, before.stats.layers.grid, 'the grid shows no Modulated Cutoff');
        const state = await visibleState(editor.page);
        assert.equal(state.mod, String(last), 'the readout');
        assert.equal((await editor.page.evaluate(() => window.vexoEditor.drawn())).mod, last, 'the response');
      }));
  }

  it('the response after a burst is the one a single value draws', async () => {
    const picture = (page) => page.evaluate(() => document.getElementById('curve-line').getAttribute('d'));
    const peakDot = (page) => page.evaluate(() => document.getElementById('curve-peak').getBoundingClientRect().toJSON());
    let viaBurst;
    await withEditor({}, async (editor) => {
      await editor.page.evaluate((list) => list.forEach((bits) => window.__standIn.deliverNow('s 00000003 ' + bits)),
        [200, 12, 90, 140, 33].map(bitsOf));
      await settled(editor.page);
      viaBurst = { curve: await picture(editor.page), dot: await peakDot(editor.page) };
    });
    await withEditor({}, async (editor) => {
      await editor.deliver(message('s', 3, 140));
      const other = await picture(editor.page);
      await editor.deliver(message('s', 3, 33));
      assert.notEqual(await picture(editor.page), other, 'another cutoff draws another response');
      assert.equal(await picture(editor.page), viaBurst.curve, 'the same path');
      assert.deepEqual(await peakDot(editor.page), viaBurst.dot, 'the dot on the same peak');
    });
  });

  it('cutoffs that share a register repaint the readout, not the response', () =>
    withEditor({}, async (editor) => {
      const registers = await editor.page.evaluate(() => Array.from(window.VexoTables.cutoffCurve));
      // Pairs of neighbours, one sharing its register and one not.
      const shared = registers.findIndex((r, i) => i > 0 && r === registers[i - 1]);
      const apart = registers.findIndex((r, i) => i > 0 && r !== registers[i - 1]);
      assert.ok(shared > 0 && apart > 0);
      for (const [from, to] of [[shared - 1, shared], [apart - 1, apart]]) {
        await editor.deliver(message('s', 3, from));
        const before = await watched(editor.page);
        await editor.deliver(message('s', 3, to));
        const after = await watched(editor.page);
        assert.equal(after.stats.layers.curve - before.stats.layers.curve, registers[from] === registers[to] ? 0 : 1, `${from} to ${to}`);
        assert.equal((await visibleState(editor.page)).mod, String(to));
      }
    }));
});

describe('the recent sweep', { timeout: 90000 }, () => {
  // The sweep's path stroked as the page strokes it, in its own view box;
  // for each pixel column the highest and lowest row with anything drawn
  // (-1 where nothing is).
  const columns = (page) => page.evaluate(() => {
    const layer = document.getElementById('scope-trace');
    const box = layer.viewBox.baseVal;
    const width = Math.round(box.width);
    const height = Math.round(box.height);
    const copy = Object.assign(document.createElement('canvas'), { width, height });
    const ctx = copy.getContext('2d', { willReadFrequently: true });
    ctx.lineWidth = parseFloat(getComputedStyle(document.getElementById('trace-line')).strokeWidth);
    ctx.stroke(new Path2D(document.getElementById('trace-line').getAttribute('d')));
    const pixels = ctx.getImageData(0, 0, width, height).data;
    const top = new Array(width).fill(-1);
    const bottom = new Array(width).fill(-1);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        if (pixels[(y * width + x) * 4 + 3] > 40) {
          if (top[x] < 0) top[x] = y;
          bottom[x] = y;
        }
      }
    }
    return { width, height, top, bottom };
  });

  // Over windows of `span` columns in the second before `end` (a fraction of
  // the width, 1 for now): how much of the height of the two seconds' trace
  // before it each covers.
  function windows(c, span, end = 1) {
    const last = Math.round(c.width * end);
    const drawn = c.top.map((t, x) => x).filter((x) => x >= c.width * (end - 0.5) && x < last && c.top[x] >= 0);
    const whole = Math.max(...drawn.map((x) => c.bottom[x])) - Math.min(...drawn.map((x) => c.top[x]));
    const out = [];
    for (let x0 = Math.round(c.width * (end - 0.25)); x0 + span <= last - 2; x0 += span) {
      const xs = drawn.filter((x) => x >= x0 && x < x0 + span);
      if (!xs.length) continue;
      out.push((Math.max(...xs.map((x) => c.bottom[x])) - Math.min(...xs.map((x) => c.top[x]))) / whole);
    }
    return { whole, cover: out };
  }

  const lfoRange = (settings) => {
    const ticks = lfoTicks({ ...settings, ticks: 400 });
    return [Math.min(...ticks), Math.max(...ticks)];
  };

  it('at 25 Hz every few ticks span the whole range, at 1.6 Hz the trace is a line that climbs and falls', () =>
    withEditor({}, async (editor) => {
      const results = {};
      for (const speed of [15, 3]) {
        await playLfo(editor, { cutoff: 8, amount: 15, speed }, 2.5);
        if (speed === 15) {
          // While it runs, its range and last turns are shown; the values it
          // played are drawn once they stop, scrolling on from there.
          await sleep(600);
          results[speed] = windows(await columns(editor.page), 24, 0.8);
        } else {
          results[speed] = windows(await columns(editor.page), 24);
        }
      }
      const c = await columns(editor.page);
      const [lo, hi] = lfoRange({ cutoff: 8, amount: 15, speed: 3 });
      assert.ok(hi - lo > 200, 'a sweep over most of the cutoff range');
      // A sweep over nearly all of 0..255 fills most of the strip's height.
      assert.ok(results[15].whole > 0.7 * c.height, `the fast sweep spans ${results[15].whole} of ${c.height} rows`);
      const wide = (list) => list.filter((f) => f > 0.8).length / list.length;
      assert.ok(results[15].cover.length >= 5);
      assert.ok(wide(results[15].cover) > 0.8, `fast: ${results[15].cover.map((f) => f.toFixed(2))}`);
      // 24 columns are about a tenth of a turn at 1.6 Hz: a line, not a band.
      assert.ok(wide(results[3].cover) < 0.3, `slow: ${results[3].cover.map((f) => f.toFixed(2))}`);
      assert.ok(results[3].whole > 0.7 * c.height, 'and it reaches both ends');
    }));

  it('a shallower sweep draws a narrower trace, inside the deeper one', () =>
    withEditor({}, async (editor) => {
      const extent = {};
      for (const amount of [15, 4]) {
        await playLfo(editor, { cutoff: 8, amount, speed: 15 }, 1.5);
        const c = await columns(editor.page);
        // The newest half second only: the older values scroll on.
        const xs = c.top.map((t, x) => x).filter((x) => x > c.width * 0.88 && c.top[x] >= 0);
        extent[amount] = [Math.min(...xs.map((x) => c.top[x])), Math.max(...xs.map((x) => c.bottom[x]))];
      }
      const [lo4, hi4] = lfoRange({ cutoff: 8, amount: 4, speed: 15 });
      const [lo15, hi15] = lfoRange({ cutoff: 8, amount: 15, speed: 15 });
      assert.ok(hi4 - lo4 < 0.4 * (hi15 - lo15));
      const height = (e) => e[1] - e[0];
      assert.ok(height(extent[4]) < 0.6 * height(extent[15]), `amount 4 ${extent[4]}, amount 15 ${extent[15]}`);
      assert.ok(height(extent[4]) > 0.1 * height(extent[15]), 'but not flat');
      assert.ok(extent[4][0] > extent[15][0] && extent[4][1] < extent[15][1], 'inside');
    }));
});

describe('an LFO too fast to follow', { timeout: 90000 }, () => {
  // What the live parts show: the readout, whether the Cutoff knob marks a
  // range or a dot, the response's peak dot, and the meter's value.
  const live = (page) => page.evaluate(() => {
    const knob = document.getElementById('knob-0');
    return {
      readout: document.getElementById('mod-value').textContent,
      hz: document.getElementById('mod-hz').textContent,
      knobRange: knob.querySelector('.modrange').getAttribute('d') !== '',
      arcEnds: (() => {
        const arc = knob.querySelector('.modrange');
        if (arc.getAttribute('d') === '') return [];
        return [0, arc.getTotalLength()].map((at) => {
          const p = arc.getPointAtLength(at);
          return [p.x, p.y];
        });
      })(),
      dotShown: getComputedStyle(knob.querySelector('.moddot-ring')).visibility === 'visible',
      peakShown: getComputedStyle(document.getElementById('curve-peak')).visibility === 'visible',
      meter: Number(document.getElementById('mod-readout').getAttribute('aria-valuenow')),
      sent: window.__lfoLast,   // read in the same task: the value the stand-in host sent last
      amountSub: document.getElementById('sub-1').textContent,
    };
  });
  const sweepOf = (cutoff, amount) => {
    const swing = Math.round((127 * amount) / 15);
    return `${Math.max(0, cutoff * 16 + 8 - swing)}\u2013${Math.min(255, cutoff * 16 + 8 + swing)}`;
  };

  // settings, and the range shown (null: the value itself is followed)
  const cases = [
    [{ cutoff: 8, amount: 15, speed: 15 }, '9\u2013255'],
    [{ cutoff: 15, amount: 15, speed: 12 }, '121\u2013255'],   // limited at the top
    [{ cutoff: 8, amount: 6, speed: 9 }, sweepOf(8, 6)],       // 4.69 Hz: 3.2 frames a turn
    [{ cutoff: 8, amount: 15, speed: 8 }, null],               // 3.52 Hz: 4.3 frames a turn
    [{ cutoff: 8, amount: 15, speed: 3 }, null],
  ];
  it('shows the range it sweeps, and a slower one value by value; the meter follows every value', () =>
    withEditor({}, async (editor) => {
      for (const [settings, range] of cases) {
        const stop = await runLfo(editor, settings);
        await sleep(900);
        const shown = await live(editor.page);
        await stop();
        const what = JSON.stringify(settings);
        assert.equal(shown.meter, shown.sent, `${what}: the meter`);
        if (range) {
          assert.equal(shown.readout, range, what);
          assert.match(shown.hz, /^[\d.]+\u2013[\d.]+ Hz$/, what);
          // The same ends as LFO Amount's own text.
          assert.ok(shown.amountSub.endsWith(' \u00b7 ' + shown.hz), `${what}: ${shown.hz} / ${shown.amountSub}`);
          assert.deepEqual([shown.knobRange, shown.dotShown, shown.peakShown], [true, false, false], what);
          // The arc on the Cutoff knob runs between the range's ends, on the
          // dial's circle (radius 37 about (50, 50)) where the dot would be.
          const [lo, hi] = range.split('\u2013').map(Number);
          const ends = [lo, hi].map((v) => {
            const a = ((-135 + (270 * v) / 255) * Math.PI) / 180;
            return [50 + 37 * Math.sin(a), 50 - 37 * Math.cos(a)];
          });
          assert.ok(shown.arcEnds.every((p, i) => Math.hypot(p[0] - ends[i][0], p[1] - ends[i][1]) < 0.05),
            `${what}: arc ${JSON.stringify(shown.arcEnds)}, ends ${JSON.stringify(ends)}`);
        } else {
          assert.match(shown.readout, /^\d+$/, what);
          assert.deepEqual([shown.knobRange, shown.dotShown, shown.peakShown], [false, true, true], what);
        }
        await sleep(700);
      }
    }));

  // The recent sweep's path ("M0 y", then "H x" and "V y") as its steps: the
  // x of every vertical join, the y of every level, and the width.
  const tracePath = (page) => page.evaluate(() => {
    const d = document.getElementById('trace-line').getAttribute('d');
    const joins = [];
    const levels = [];
    let x = 0;
    for (const [, op, a, b] of d.matchAll(/([MHV])([-\d.]+)(?: ([-\d.]+))?/g)) {
      if (op === 'M') levels.push(Number(b));
      if (op === 'H') x = Number(a);
      if (op === 'V') {
        joins.push(x);
        levels.push(Number(a));
      }
    }
    return { joins, levels, width: x };
  });

  // settings, and the ticks that three turns take
  const turnCases = [
    [{ cutoff: 8, amount: 15, speed: 15 }, 12],   // 64 phase steps a tick: four ticks a turn
    [{ cutoff: 8, amount: 15, speed: 12 }, 27],   // 28 steps: 9.1 ticks a turn
    [{ cutoff: 5, amount: 10, speed: 9 }, 64],    // 12 steps: 21.3 ticks a turn, nothing limited
  ];
  it('draws the LFO\'s last three turns tick by tick, as the engine steps it, across the whole width', () =>
    withEditor({}, async (editor) => {
      for (const [settings, ticks] of turnCases) {
        const what = JSON.stringify(settings);
        const stop = await runLfo(editor, settings);
        await sleep(900);
        const path = await tracePath(editor.page);
        await stop();
        await sleep(700);
        const engine = lfoTicks({ ...settings, ticks });
        // Every join lies where the engine's value changes, on a tick's edge.
        const changes = engine.map((v, k) => k).filter((k) => k > 0 && engine[k] !== engine[k - 1]);
        const joinTicks = path.joins.map((x) => (x / path.width) * ticks);
        assert.ok(path.joins.length >= changes.length / 2, `${what}: ${path.joins.length} joins, ${changes.length} changes`);
        for (const k of joinTicks) {
          assert.ok(changes.some((c) => Math.abs(c - k) < 0.1), `${what}: a join at tick ${k.toFixed(2)}, changes at ${changes}`);
        }
        // Three turns: three tops the sweep falls from (y grows down).
        const { levels } = path;
        const tops = levels.filter((y, i) => (i === 0 || y < levels[i - 1]) && y < levels[i + 1]);
        assert.equal(tops.length, 3, `${what}: levels ${levels}`);
        // From the highest of the range to the lowest: the level drawn at
        // the engine's first tick at each end.
        const levelAt = (tick) => levels[joinTicks.filter((k) => k < tick + 0.1).length];
        assert.equal(Math.min(...levels), levelAt(engine.indexOf(Math.max(...engine))));
        assert.equal(Math.max(...levels), levelAt(engine.indexOf(Math.min(...engine))));
      }
    }));

  it('paints nothing and asks for no frame while it runs; once the values stop it shows the last one', () =>
    withEditor({}, async (editor) => {
      const stop = await runLfo(editor, { cutoff: 8, amount: 15, speed: 15 });
      await sleep(800);
      const before = await watched(editor.page);
      await sleep(1500);
      const running = await watched(editor.page);
      assert.ok(running.stats.received - before.stats.received >= 15, 'values kept coming');
      assert.equal(running.frames, before.frames, 'no animation frame');
      assert.deepEqual(running.draws, before.draws, 'no canvas or path drawn');
      assert.deepEqual([running.stats.paints, running.stats.layers], [before.stats.paints, before.stats.layers]);
      // The one timer that notices when the values stop, about twice a second.
      assert.ok(running.timers - before.timers <= 5, `${running.timers - before.timers} timers`);

      const last = await stop();
      await sleep(700);
      await settled(editor.page);
      const stopped = await live(editor.page);
      assert.equal(stopped.readout, String(last));
      assert.deepEqual([stopped.knobRange, stopped.dotShown, stopped.peakShown], [false, true, true]);
      const after = await watched(editor.page);
      assert.ok(after.stats.layers.trace > running.stats.layers.trace, 'the recorded sweep is drawn again');
    }));

  it('a new setting while it runs changes the picture at once: another range, or the value when slower', () =>
    withEditor({}, async (editor) => {
      const stop = await runLfo(editor, { cutoff: 8, amount: 15, speed: 14 });
      await sleep(800);
      await editor.deliver(message('s', 1, 6));
      await settled(editor.page);
      assert.equal((await live(editor.page)).readout, sweepOf(8, 6));
      await editor.deliver(message('s', 2, 5));
      await settled(editor.page);
      await sleep(200);
      const slower = await live(editor.page);
      assert.match(slower.readout, /^\d+$/);
      assert.deepEqual([slower.knobRange, slower.dotShown], [false, true]);
      await stop();
    }));

  it('a single value, or the same value again and again, is not an LFO running', () =>
    withEditor({}, async (editor) => {
      await editor.deliver(message('s', 0, 8), message('s', 1, 15), message('s', 2, 15));
      await settled(editor.page);
      // Two new values, then the second one resent, all within a run's time.
      await editor.page.evaluate((list) => list.forEach((m) => window.__standIn.deliverNow(m)),
        [40, 41, 41, 41, 41, 41, 41, 41].map((v) => message('s', 3, v)));
      await settled(editor.page);
      const shown = await live(editor.page);
      assert.equal(shown.readout, '41');
      assert.equal(shown.dotShown, true);
    }));
});
