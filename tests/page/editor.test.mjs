// The editor page in headless Chromium, talking to a stand-in for the
// WebView2 bridge: the message protocol, the gestures, robustness against
// bad input, layout at the host's sizes, and how fast bursts are absorbed.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  launchBrowser, nextFrames, settled, visibleState, message, parse, playLfo, lfoTicks, runLfo, engineResponse,
  withEditor as withEditorIn } from './harness.mjs';
import { root } from './engine-tables.mjs';

const artefacts = join(root, 'build', 'page-test');
const DEFAULTS = [15, 0, 7];

let browser;
before(async () => {
  mkdirSync(artefacts, { recursive: true });
  browser = await launchBrowser();
});
after(() => browser && browser.close());

const withEditor = (options, body) => withEditorIn(browser, options, body);

async function knobCentre(page, index) {
  const box = await page.locator(`#knob-${index}`).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Presses on a knob, follows the path (offsets from the press point, or
// functions to run mid-drag) and releases.
async function drag(page, index, path) {
  const { x, y } = await knobCentre(page, index);
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (const step of path) {
    if (typeof step === 'function') await step();
    else await page.mouse.move(x + step[0], y + step[1], { steps: 12 });
  }
  await page.mouse.up();
  await nextFrames(page, 1);
}

// One gesture on one control: b at the start value, changes as s, e at the
// end, every value a whole step within 0..15 and each s a real change.
function assertGesture(messages, index, start) {
  const parsed = messages.map(parse);
  assert.match(parsed.map((m) => m.kind).join(''), /^bs*e$/, `kinds of ${messages.join(' | ')}`);
  for (const m of parsed) {
    assert.equal(m.index, index, `index of ${messages.join(' | ')}`);
    assert.ok(Number.isInteger(m.value) && m.value >= 0 && m.value <= 15, `whole step in range: ${m.value}`);
  }
  assert.equal(parsed[0].value, start, 'b carries the value at the start');
  const changes = parsed.filter((m) => m.kind === 's').map((m) => m.value);
  changes.forEach((v, i) => assert.notEqual(v, i === 0 ? start : changes[i - 1], 's only on a change'));
  assert.equal(parsed.at(-1).value, changes.length ? changes.at(-1) : start, 'e carries the end value');
  return { changes, end: parsed.at(-1).value };
}

describe('protocol', { timeout: 60000 }, () => {
  it('asks for all values once at load, with a string', () =>
    withEditor({}, async (editor) => {
      await nextFrames(editor.page, 5);
      assert.deepEqual(await editor.posted(), ['g']);
    }));

  // index, host value, the text under the knob, the knob's aria-valuetext;
  // for the Modulated Cutoff (3) the readout shows the band-pass peak drawn.
  const shown = [
    [0, 0, '398.7 Hz', 'Cutoff 0, 399 Hz'],
    [0, 7, '585.2 Hz', 'Cutoff 7, 585 Hz'],
    [0, 8, '675.3 Hz', 'Cutoff 8, 675 Hz'],
    [0, 15, '2057.9 Hz', 'Cutoff 15, 2058 Hz'],
    [1, 0, 'off', 'LFO Amount 0, off'],
    [2, 0, '0.39 Hz', 'LFO Speed 0, 0.39 Hz'],
    [2, 7, '3.12 Hz', 'LFO Speed 7, 3.12 Hz'],
    [2, 11, '8.20 Hz', 'LFO Speed 11, 8.20 Hz'],
    [2, 15, '25.00 Hz', 'LFO Speed 15, 25.00 Hz'],
    [3, 0],
    [3, 117],
    [3, 248],
    [3, 255],
  ];
  it('host values move the right control or the Modulated Cutoff display, and nothing is sent back', () =>
    withEditor({}, async (editor) => {
      for (const [index, value, sub, text] of shown) {
        await editor.deliver(message('s', 0, 15), message('s', 1, 0), message('s', 2, 7), message('s', 3, 248));
        const before = await visibleState(editor.page);
        await editor.deliver(message('s', index, value));
        const after = await visibleState(editor.page);
        const expected = structuredClone(before);
        if (index === 3) {
          const drawn = await editor.page.evaluate(() => window.vexoEditor.drawn());
          assert.equal(drawn.mod, value, `the response is drawn at ${value}`);
          Object.assign(expected, { mod: String(value), modHz: `${Math.round(drawn.peakHz)} Hz` });
          expected.modPeak = after.modPeak;
          expected.meter = `Modulated Cutoff ${value}, band-pass peak ${Math.round(drawn.peakHz)} Hz`;
          assert.match(after.modPeak, /^band-pass peak [+\u2212]\d+\.\d dB$/);
        } else {
          expected.knobs[index] = { now: String(value), text, value: String(value), sub };
          // LFO Amount's text is the sweep around the cutoff, so it follows Cutoff.
          if (index === 0) expected.knobs[1] = after.knobs[1];
        }
        assert.deepEqual(after, expected, `s ${index} ${value}`);
      }
      assert.deepEqual(await editor.posted(), ['g']);
    }));

  // Cutoff, LFO Amount, the swing (README's LFO Amount table) and the 8-bit
  // cutoffs at the ends of the swept range.
  const sweeps = [[8, 12, 102, 34, 238], [15, 15, 127, 121, 255], [0, 3, 25, 0, 33], [7, 1, 8, 112, 128]];
  it("LFO Amount shows its swing and the band-pass peaks at the ends of the swept range", () =>
    withEditor({}, async (editor) => {
      const peakShown = async (mod) => {
        await editor.deliver(message('s', 3, mod));
        return (await visibleState(editor.page)).modHz.replace(' Hz', '');
      };
      for (const [cutoff, amount, swing, lo, hi] of sweeps) {
        const ends = [await peakShown(lo), await peakShown(hi)];
        await editor.deliver(message('s', 0, cutoff), message('s', 1, amount));
        const knob = (await visibleState(editor.page)).knobs[1];
        assert.equal(knob.sub, `\u00b1${swing} \u00b7 ${ends[0]}\u2013${ends[1]} Hz`, `Cutoff ${cutoff}, LFO Amount ${amount}`);
        assert.equal(knob.text, `LFO Amount ${amount}, swing \u00b1${swing}, peak ${ends[0]} to ${ends[1]} Hz`);
      }
    }));

  // index, value sent, value shown
  const snapped = [
    [0, 7.5, 8], [0, 7.49, 7], [0, 1000, 15], [1, -3, 0], [1, -0.5, 0], [2, 14.6, 15], [3, 300, 255], [3, -1, 0], [3, 120.5, 121],
  ];
  it('host values are snapped to whole steps and limited to the range', () =>
    withEditor({}, async (editor) => {
      for (const [index, value, shownValue] of snapped) {
        await editor.deliver(message('s', index, value));
        const state = await visibleState(editor.page);
        assert.equal(index === 3 ? state.mod : state.knobs[index].now, String(shownValue), `s ${index} ${value}`);
      }
    }));

  it('"m" messages become the status line, as text', () =>
    withEditor({}, async (editor) => {
      await editor.deliver('m Preset <b>loaded</b>');
      assert.equal((await visibleState(editor.page)).status, 'Preset <b>loaded</b>');
      assert.equal(await editor.page.locator('#status b').count(), 0);
      await editor.deliver('m ');
      assert.equal((await visibleState(editor.page)).status, '');
    }));

  it('the Modulated Cutoff display takes no input and never produces a message', () =>
    withEditor({}, async (editor) => {
      const { page } = editor;
      const readout = page.locator('#mod-readout');
      await readout.click({ force: true });
      await readout.dblclick({ force: true });
      const box = await page.locator('#display').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, -100);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2, box.y, { steps: 10 });
      await page.mouse.up();
      for (const key of ['ArrowUp', 'End', 'Home']) await page.keyboard.press(key);
      await nextFrames(page, 2);
      assert.deepEqual(await editor.posted(), ['g']);
      assert.equal((await visibleState(page)).mod, '248');
    }));

  it('each control is a labelled slider with its value text', () =>
    withEditor({}, async ({ page }) => {
      for (const [index, name] of ['Cutoff', 'LFO Amount', 'LFO Speed'].entries()) {
        const slider = page.getByRole('slider', { name, exact: true });
        assert.equal(await slider.count(), 1, name);
        assert.equal(await slider.getAttribute('id'), `knob-${index}`);
        assert.equal(await slider.getAttribute('aria-valuenow'), String(DEFAULTS[index]));
        assert.equal(await slider.getAttribute('aria-valuemin'), '0');
        assert.equal(await slider.getAttribute('aria-valuemax'), '15');
        assert.match(await slider.getAttribute('aria-valuetext'), new RegExp(`^${name} ${DEFAULTS[index]}, \\S`));
      }
      const meter = page.getByRole('meter', { name: 'Modulated Cutoff' });
      assert.equal(await meter.getAttribute('aria-valuenow'), '248');
      assert.match(await meter.getAttribute('aria-valuetext'), /^Modulated Cutoff 248, band-pass peak \d+ Hz$/);
    }));

  it('keyboard focus is visible', () =>
    withEditor({}, async ({ page }) => {
      const ring = () => page.locator('.control').first().evaluate((el) => getComputedStyle(el).boxShadow);
      const unfocused = await ring();
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'knob-0');
      assert.notEqual(await ring(), unfocused);
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'knob-1');
    }));
});

describe('gestures', { timeout: 60000 }, () => {
  // direction name, offset for +3 steps, offset far past the top, far past the bottom
  const directions = [
    ['vertical', [0, -30], [0, -400], [0, 400]],
    ['horizontal', [30, 0], [400, 0], [-400, 0]],
  ];
  for (const index of [0, 1, 2]) {
    for (const [direction, up3, past, below] of directions) {
      it(`a ${direction} drag on control ${index} is one b, whole-step s messages, one e, limited to 0..15`, () =>
        withEditor({}, async (editor) => {
          const { page } = editor;
          await editor.deliver(message('s', index, 7));
          await drag(page, index, [
            up3,
            async () => assert.equal((await visibleState(page)).knobs[index].now, '10', 'three steps up'),
            past,
            below,
          ]);
          const posted = await editor.posted();
          assert.equal(posted.shift(), 'g');
          const { changes, end } = assertGesture(posted, index, 7);
          assert.equal(Math.max(...changes), 15, 'reaches the top and stops there');
          assert.equal(end, 0, 'ends at the bottom');
          assert.ok(changes.indexOf(15) < changes.indexOf(0));
          assert.equal((await visibleState(page)).knobs[index].now, '0');
        }));
    }
  }

  // control, value before, action, value after (equal: nothing is sent)
  const steps = [
    [0, 7, 'wheel up', 8],
    [1, 7, 'wheel down', 6],
    [2, 15, 'wheel up', 15],
    [0, 0, 'wheel down', 0],
    [1, 7, 'ArrowUp', 8],
    [2, 7, 'ArrowRight', 8],
    [0, 7, 'ArrowDown', 6],
    [1, 7, 'ArrowLeft', 6],
    [2, 7, 'PageUp', 11],
    [0, 7, 'PageDown', 3],
    [1, 13, 'PageUp', 15],
    [2, 2, 'PageDown', 0],
    [0, 7, 'Home', 0],
    [1, 7, 'End', 15],
    [2, 0, 'ArrowDown', 0],
    [0, 15, 'ArrowUp', 15],
  ];
  it('a wheel step or a key press is one b/e pair; nothing at the ends of the range', () =>
    withEditor({}, async (editor) => {
      const { page } = editor;
      for (const [index, start, action, end] of steps) {
        await editor.deliver(message('s', index, start));
        await editor.clearPosted();
        if (action.startsWith('wheel')) {
          const { x, y } = await knobCentre(page, index);
          await page.mouse.move(x, y);
          await page.mouse.wheel(0, action === 'wheel up' ? -100 : 100);
        } else {
          await page.focus(`#knob-${index}`);
          await page.keyboard.press(action);
        }
        await nextFrames(page, 1);
        const expected = start === end ? [] : [message('b', index, start), message('e', index, end)];
        assert.deepEqual(await editor.posted(), expected, `${action} on ${index} from ${start}`);
        assert.equal((await visibleState(page)).knobs[index].now, String(end));
      }
    }));

  it('small trackpad wheel deltas add up to one step', () =>
    withEditor({}, async (editor) => {
      const { x, y } = await knobCentre(editor.page, 2);
      await editor.page.mouse.move(x, y);
      for (let i = 0; i < 4; i++) await editor.page.mouse.wheel(0, -10);
      assert.deepEqual(await editor.posted(), ['g']);
      for (let i = 0; i < 2; i++) await editor.page.mouse.wheel(0, -10);
      await nextFrames(editor.page, 1);
      assert.deepEqual(await editor.posted(), ['g', message('b', 2, 7), message('e', 2, 8)]);
    }));

  it('a double-click returns each control to its default', () =>
    withEditor({}, async (editor) => {
      const { page } = editor;
      for (const index of [0, 1, 2]) {
        await editor.deliver(message('s', index, 3));
        await editor.clearPosted();
        await page.locator(`#knob-${index}`).dblclick();
        await nextFrames(page, 1);
        const posted = await editor.posted();
        assert.deepEqual(posted.slice(-2), [message('b', index, 3), message('e', index, DEFAULTS[index])]);
        assert.ok(posted.map(parse).every((m) => m.index === index && m.kind !== 's'));
        assert.equal((await visibleState(page)).knobs[index].now, String(DEFAULTS[index]));
      }
    }));

  it('host values during a drag move the other controls and leave the drag alone', () =>
    withEditor({}, async (editor) => {
      const { page } = editor;
      await editor.deliver(message('s', 1, 4));
      await drag(page, 1, [
        [0, -20],
        () => editor.deliver(message('s', 0, 3), message('s', 2, 12), message('s', 3, 40)),
        [0, -40],
        () => editor.deliver(message('s', 3, 90)),
        [0, -50],
      ]);
      const posted = await editor.posted();
      assert.equal(posted.shift(), 'g');
      const { changes, end } = assertGesture(posted, 1, 4);
      assert.deepEqual(changes, [5, 6, 7, 8, 9]);
      assert.equal(end, 9);
      const state = await visibleState(page);
      assert.deepEqual(state.knobs.map((k) => k.now), ['3', '9', '12']);
      assert.equal(state.mod, '90');
    }));

  it('dragging selects no text and starts no native drag', () =>
    withEditor({}, async (editor) => {
      const { page } = editor;
      let nativeDrag = false;
      await page.exposeFunction('noteNativeDrag', () => { nativeDrag = true; });
      await page.evaluate(() => document.addEventListener('dragstart', () => window.noteNativeDrag()));
      const label = await page.locator('#label-0').boundingBox();
      await page.mouse.move(label.x + 2, label.y + 2);
      await page.mouse.down();
      await page.mouse.move(label.x + 600, label.y + 300, { steps: 20 });
      await page.mouse.up();
      assert.equal(await page.evaluate(() => String(window.getSelection())), '');
      assert.equal(nativeDrag, false);
    }));
});

describe('bad input', { timeout: 60000 }, () => {
  const valid = message('s', 0, 1);
  const malformed = [
    ['no value', 's 1'],
    ['not hex', 's zz 3f800000'],
    ['index 9', 's 9 3f800000'],
    ['index 6', 's 00000006 3f800000'],
    ['index ff', 's ff 47bb8000'],
    ['index too wide', 's 100000000 3f800000'],
    ['negative index', 's -1 3f800000'],
    ['trailing junk', valid + ' 0'],
    ['no separator', 's000000000 3f800000'],
    ['upper-case kind', 'S' + valid.slice(1)],
    ['unknown kind', 'x 00000000 3f800000'],
    ['empty', ''],
    ['NaN value', 's 00000000 7fc00000'],
    ['-infinity', 's 00000000 ff800000'],
    ['5000 characters', 's 00000000 ' + '3'.repeat(4989)],
    ['5000-character status', 'm ' + 'x'.repeat(4998)],
    ['number', 42],
    ['null', null],
    ['undefined', undefined],
    ['object', { data: valid }],
    ['array', [valid]],
    ['boolean', true],
  ];
  it('malformed or unknown messages change nothing and throw nothing', () =>
    withEditor({}, async (editor) => {
      await editor.deliver(message('s', 0, 9), message('s', 1, 5), message('s', 2, 3), message('s', 3, 77), 'm ready');
      const before = await visibleState(editor.page);
      for (const [name, data] of malformed) {
        await editor.deliver(data);
        assert.deepEqual(await visibleState(editor.page), before, name);
      }
      // The same page still takes a good message.
      await editor.deliver(valid);
      assert.equal((await visibleState(editor.page)).knobs[0].now, '1');
      assert.deepEqual(await editor.posted(), ['g']);
    }));
});

describe('layout', { timeout: 60000 }, () => {
  // window size, and LFO Speed: 5 is followed value by value, 15 (running
  // on while the page is looked at) shown by the range it sweeps
  const sizes = [[800, 600, 5], [400, 300, 5], [320, 240, 5], [1920, 1080, 5], [800, 600, 15], [320, 240, 15]];
  for (const [width, height, speed] of sizes) {
    it(`at ${width} x ${height}, LFO Speed ${speed}, everything is inside the window and nothing overlaps`, () =>
      withEditor({ viewport: { width, height } }, async (editor) => {
        const { page } = editor;
        await editor.deliver('m Preset loaded');
        let stop = null;
        if (speed === 15) {
          stop = await runLfo(editor, { cutoff: 8, amount: 12, speed });
          await new Promise((resolve) => setTimeout(resolve, 1000));
        } else {
          await playLfo(editor, { cutoff: 8, amount: 12, speed }, 2);
        }
        await page.screenshot({ path: join(artefacts, `editor-${width}x${height}${speed === 15 ? '-fast-lfo' : ''}.png`) });
        const report = await page.evaluate(() => {
          const selectors = ['#brand .name', '#link-state', '#display', '#mod-readout', '#mod-peak', '#status',
            '.control', '.control .label', '.knob', '.control .value', '.control .sub'];
          const items = selectors.flatMap((s) => [...document.querySelectorAll(s)].map((el, i) => ({ el, name: `${s}[${i}]` })));
          const problems = [];
          const root = document.documentElement;
          if (root.scrollWidth > root.clientWidth || root.scrollHeight > root.clientHeight) {
            problems.push(`content ${root.scrollWidth}x${root.scrollHeight} larger than the window`);
          }
          for (const { el, name } of items) {
            const r = el.getBoundingClientRect();
            if (r.width < 1 || r.height < 1) problems.push(`${name} has no size`);
            if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) problems.push(`${name} outside the window`);
            if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== 'visible') problems.push(`${name} text cut`);
          }
          for (let i = 0; i < items.length; i++) {
            for (let j = i + 1; j < items.length; j++) {
              const a = items[i].el;
              const b = items[j].el;
              if (a.contains(b) || b.contains(a)) continue;
              const p = a.getBoundingClientRect();
              const q = b.getBoundingClientRect();
              const w = Math.min(p.right, q.right) - Math.max(p.left, q.left);
              const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
              if (w > 0.5 && h > 0.5) problems.push(`${items[i].name} overlaps ${items[j].name}`);
            }
          }
          return problems;
        });
        if (stop) {
          assert.ok(await page.evaluate(() => document.getElementById('knob-0').classList.contains('sweeping')), 'the range was shown');
          await stop();
        }
        assert.deepEqual(report, []);
      }));
  }
});

// The LFO's dot on the Cutoff knob lies on the dial's arc (radius 37 about
// (50, 50) of its 100 x 86 drawing) at the Modulated Cutoff's angle, from
// -135 degrees at 0 to +135 at 255, at any window size and pixel ratio.
describe('the LFO\'s dot on the Cutoff knob', { timeout: 60000 }, () => {
  for (const [width, height, deviceScaleFactor] of [[800, 600, 1], [1200, 900, 2], [320, 240, 1.5]]) {
    it(`at ${width} x ${height}, pixel ratio ${deviceScaleFactor}, it follows the Modulated Cutoff along the arc`, () =>
      withEditor({ viewport: { width, height }, deviceScaleFactor }, async (editor) => {
        for (const value of [0, 37, 128, 200, 255]) {
          await editor.deliver(message('s', 3, value));
          const at = await editor.page.evaluate(() => {
            const dial = document.querySelector('#knob-0 svg').getBoundingClientRect();
            const dot = document.querySelector('#knob-0 .moddot').getBoundingClientRect();
            return { dial: { x: dial.left, y: dial.top, w: dial.width, h: dial.height },
              dot: { x: dot.left + dot.width / 2, y: dot.top + dot.height / 2 } };
          });
          const unit = at.dial.w / 100;
          const angle = ((-135 + (270 * value) / 255) * Math.PI) / 180;
          const expected = { x: at.dial.x + unit * (50 + 37 * Math.sin(angle)), y: at.dial.y + unit * (50 - 37 * Math.cos(angle)) };
          assert.ok(Math.abs(at.dial.h - unit * 86) < 0.5, `the dial keeps its shape: ${JSON.stringify(at.dial)}`);
          assert.ok(Math.hypot(at.dot.x - expected.x, at.dot.y - expected.y) < 0.5,
            `Modulated Cutoff ${value}: the dot at ${JSON.stringify(at.dot)}, the arc at ${JSON.stringify(expected)}`);
        }
      }));
  }
});

describe('speed', { timeout: 60000 }, () => {
  // A burst is taken in without work per message: no paint, no text or
  // element touched, at most one frame and two timers asked for (the live
  // picture's next frame, when the last one was painted less than a frame
  // interval ago, and the watch for a fast LFO's values to stop); only the
  // meter's accessible value follows each new value. The next frame shows
  // the last values. (The script time is printed, not judged: it depends on
  // the machine.)
  it('1000 host messages in one burst paint nothing and touch only the meter until the next frame', () =>
    withEditor({}, async (editor) => {
      const burst = Array.from({ length: 1000 }, (_, i) => message('s', i % 4, i % 4 === 3 ? i % 256 : i % 16));
      const result = await editor.page.evaluate((burst) => {
        const stats = window.vexoEditor.stats;
        const before = JSON.stringify([stats.paints, stats.layers]);
        const observer = new MutationObserver(() => {});
        observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
        const asked = { frames: 0, timers: 0 };
        const { requestAnimationFrame: raf, setTimeout: timeout } = window;
        window.requestAnimationFrame = (f) => { asked.frames++; return raf.call(window, f); };
        window.setTimeout = (f, ms) => { asked.timers++; return timeout.call(window, f, ms); };
        const start = performance.now();
        try {
          for (const m of burst) window.__standIn.deliverNow(m);
        } finally {
          window.requestAnimationFrame = raf;
          window.setTimeout = timeout;
        }
        const ms = performance.now() - start;
        const touched = observer.takeRecords()
          .filter((r) => !(r.type === 'attributes' && r.target.id === 'mod-readout' && /^aria-value(now|text)$/.test(r.attributeName)))
          .map((r) => `${r.type} ${r.attributeName || ''} on #${r.target.id || r.target.nodeName}`);
        observer.disconnect();
        return { ms, touched, asked, painted: JSON.stringify([stats.paints, stats.layers]) !== before,
          meter: document.getElementById('mod-readout').getAttribute('aria-valuenow'), values: window.vexoEditor.values() };
      }, burst);
      console.log(`# burst of 1000 messages taken in in ${result.ms.toFixed(2)} ms of script time`);
      assert.equal(result.painted, false, 'nothing is painted during the burst');
      assert.deepEqual(result.touched, [], 'only the meter\'s value changes during the burst');
      assert.ok(result.asked.frames <= 1 && result.asked.timers <= 2, `asked for ${JSON.stringify(result.asked)}`);
      assert.equal(result.meter, '231');
      assert.deepEqual(result.values, [996 % 16, 997 % 16, 998 % 16, 999 % 256]);
      await nextFrames(editor.page, 2);
      const state = await visibleState(editor.page);
      assert.deepEqual([...state.knobs.map((k) => k.now), state.mod], ['4', '5', '6', '231']);
    }));

  it('the display repaints at most once per frame however many messages arrive', () =>
    withEditor({}, async (editor) => {
      const result = await editor.page.evaluate(async () => {
        const stats = window.vexoEditor.stats;
        const paintsBefore = stats.paints;
        let frames = 0;
        let counting = true;
        const tick = () => { if (counting) { frames++; requestAnimationFrame(tick); } };
        requestAnimationFrame(tick);
        for (let i = 0; i < 1000; i++) window.__standIn.deliver(`s 00000003 ${(0x42000000 + (i % 64) * 0x10000).toString(16)}`);
        await new Promise((resolve) => setTimeout(resolve, 300));
        await new Promise((resolve) => requestAnimationFrame(resolve));
        counting = false;
        return { paints: stats.paints - paintsBefore, frames, max: stats.maxPaintsPerFrame };
      });
      console.log(`# ${result.paints} repaints in ${result.frames} frames for 1000 messages`);
      assert.ok(result.paints >= 1, 'the burst was painted');
      assert.ok(result.paints <= result.frames, `${result.paints} repaints in ${result.frames} frames`);
      assert.equal(result.max, 1);
    }));
});

describe('repaints', { timeout: 60000 }, () => {
  const layers = (page) => page.evaluate(() => ({ paints: window.vexoEditor.stats.paints, ...window.vexoEditor.stats.layers }));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  it('nothing is painted while nothing changes, also when the host repeats its values', () =>
    withEditor({}, async (editor) => {
      await editor.deliver(message('s', 0, 15), message('s', 3, 248), message('s', 4, 0));
      const before = await layers(editor.page);
      await sleep(1000);
      await editor.deliver(message('s', 0, 15), message('s', 1, 0), message('s', 2, 7), message('s', 3, 248));
      await sleep(200);
      assert.deepEqual(await layers(editor.page), before);
    }));

  // message, and whether it repaints the grid (with the swept range), the
  // response and the trace; in an order that leaves the trace still until
  // the last row moves the Modulated Cutoff
  const rows = [
    ['m Preset loaded', false, false, false],
    [message('s', 2, 12), false, false, false],
    [message('s', 0, 9), true, false, false],
    [message('s', 1, 6), true, false, false],
    [message('s', 3, 248), false, false, false],
    [message('s', 4, 44100), true, true, true],
    [message('s', 5, 2057.9), true, true, true],
    [message('s', 3, 150), false, true, true],
  ];
  it('each part of the picture is painted when what it shows changes, and only then', () =>
    withEditor({}, async (editor) => {
      for (const [text, grid, curve, trace] of rows) {
        const before = await layers(editor.page);
        await editor.deliver(text);
        const after = await layers(editor.page);
        assert.deepEqual([after.grid > before.grid, after.curve > before.curve, after.trace > before.trace], [grid, curve, trace], text);
        assert.ok(after.curve - before.curve <= 1 && after.grid - before.grid <= 1, `${text}: painted once`);
      }
    }));

  it('the trace scrolls while a change is in it, then stops', () =>
    withEditor({}, async (editor) => {
      await editor.deliver(message('s', 3, 100));
      const start = await layers(editor.page);
      await sleep(1000);
      const scrolling = await layers(editor.page);
      assert.ok(scrolling.trace > start.trace + 1, 'it scrolls');
      assert.equal(scrolling.curve, start.curve, 'the response stays');
      await sleep(3500);   // the change has left the last 4 s
      const settledAt = await layers(editor.page);
      await sleep(1000);
      assert.deepEqual(await layers(editor.page), settledAt, 'then nothing is painted');
    }));

  it('the meter\'s value follows each new value at once, what is seen in a later frame', () =>
    withEditor({}, async (editor) => {
      const meter = await editor.page.evaluate((list) => list.map((text) => {
        window.__standIn.deliverNow(text);
        const el = document.getElementById('mod-readout');
        return [el.getAttribute('aria-valuenow'), el.getAttribute('aria-valuetext')];
      }), [10, 200, 37].map((v) => message('s', 3, v)));
      assert.deepEqual(meter.map((m) => m[0]), ['10', '200', '37']);
      meter.forEach(([now, text]) => assert.match(text, new RegExp(`^Modulated Cutoff ${now}, band-pass peak \\d+ Hz$`)));
      await settled(editor.page);
      const state = await visibleState(editor.page);
      assert.equal(state.mod, '37');
      assert.equal(state.meter, `Modulated Cutoff 37, band-pass peak ${state.modHz}`);
    }));

  it('a stream of values at the LFO\'s rate is followed to its last value', () =>
    withEditor({}, async (editor) => {
      // LFO Speed 8 (3.52 Hz) is the fastest the picture follows value by value.
      await playLfo(editor, { cutoff: 8, amount: 15, speed: 8 }, 1.2);
      const last = lfoTicks({ cutoff: 8, amount: 15, speed: 8, ticks: 120 }).at(-1);
      const d = await editor.page.evaluate(() => window.vexoEditor.drawn());
      assert.equal(d.mod, last, 'the response');
      const state = await visibleState(editor.page);
      assert.equal(state.mod, String(last), 'the readout');
      assert.equal(state.modHz, `${Math.round(d.peakHz)} Hz`);
    }));
});

describe('without the plug-in', { timeout: 60000 }, () => {
  // The engine's own peaks at 48 kHz after a first activation, by 8-bit cutoff.
  const enginePeak = (mod) => engineResponse.cases.find((c) => c.cutoffMod === mod && c.sampleRate === 48000 &&
    c.name.includes('first activation')).peakHz;
  const near = (text, hz) => Math.abs(parseFloat(text) / hz - 1) < 0.03;

  it('shows the defaults and a "not connected" note, and the knobs still turn', () =>
    withEditor({ connected: false }, async ({ page }) => {
      const state = await visibleState(page);
      assert.deepEqual(state.knobs.map((k) => k.now), DEFAULTS.map(String));
      assert.equal(state.mod, '248');
      assert.ok(near(state.modHz, enginePeak(248)), `${state.modHz} is the peak at 248 (48 kHz, first activation)`);
      assert.match(state.link, /not connected/i);
      await page.screenshot({ path: join(artefacts, 'editor-not-connected.png') });
      await page.focus('#knob-0');
      await page.keyboard.press('Home');
      await settled(page);
      const after = await visibleState(page);
      assert.equal(after.knobs[0].now, '0');
      // Nothing modulates without the plug-in: the display follows Cutoff.
      assert.equal(after.mod, '8');
      assert.ok(near(after.modHz, enginePeak(8)), `${after.modHz} is the peak at 8`);
    }));
});
