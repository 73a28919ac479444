// The page for people who do not see it or use no pointer: axe-core finds no
// serious or critical problem at the host's usual and small sizes, the
// keyboard reaches every control in order and leaves again, the focus ring
// stands out from what surrounds it, and each control says its value in its
// unit.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { launchBrowser, playLfo, settled, message, withEditor as withEditorIn } from './harness.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser && browser.close());

const withEditor = (options, body) => withEditorIn(browser, options, body);

// axe's violations of impact serious or critical, one line each. The page's
// policy admits only its own scripts and fetches nothing: axe comes in
// through the test channel, which the policy does not govern, and reads the
// style sheets the page has loaded instead of fetching them again.
async function seriousViolations(page) {
  await page.evaluate(axeSource);
  const options = { resultTypes: ['violations'], preload: false };
  const violations = await page.evaluate(async (o) => (await window.axe.run(document, o)).violations
    .map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(' ')) })), options);
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.impact} ${v.id}: ${v.help} (${v.nodes.join(', ')})`);
}

describe('axe-core', { timeout: 120000 }, () => {
  // window size, connected, what the host has said
  const cases = [
    [{ width: 800, height: 600 }, true],
    [{ width: 400, height: 300 }, true],
    [{ width: 800, height: 600 }, false],
  ];
  for (const [viewport, connected] of cases) {
    it(`no serious or critical violations at ${viewport.width} x ${viewport.height}${connected ? '' : ', not connected'}`, () =>
      withEditor({ viewport, connected }, async (editor) => {
        if (connected) {
          await editor.deliver('m Preset loaded', message('s', 4, 48000), message('s', 5, 0));
          await playLfo(editor, { cutoff: 8, amount: 12, speed: 9 }, 0.5);
        }
        await editor.page.keyboard.press('Tab');   // with a focus ring showing, too
        assert.deepEqual(await seriousViolations(editor.page), []);
      }));
  }
});

// Relative luminance and contrast ratio (WCAG 2) of CSS rgb()/rgba() colours.
function rgb(text) {
  const m = text.match(/rgba?\(([^)]+)\)/);
  assert.ok(m, `a colour: ${text}`);
  return m[1].split(',').map(Number);
}

function luminance([r, g, b]) {
  const channel = (v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('keyboard', { timeout: 60000 }, () => {
  it('Tab reaches the three controls in order and then leaves them; Shift+Tab goes back', () =>
    withEditor({}, async ({ page }) => {
      const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
      const forward = [];
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Tab');
        forward.push(await focused());
      }
      assert.deepEqual(forward.slice(0, 3), ['knob-0', 'knob-1', 'knob-2']);
      assert.ok(!forward[3] || !forward[3].startsWith('knob-'), `the fourth Tab leaves the controls (${forward[3]})`);
      await page.focus('#knob-2');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(), 'knob-1');
    }));

  it('the focus ring is at least 2 px wide and contrasts 3:1 with the panel and the page around it', () =>
    withEditor({}, async ({ page }) => {
      for (const index of [0, 1, 2]) {
        await page.keyboard.press('Tab');
        const style = await page.evaluate((i) => {
          const control = document.getElementById('knob-' + i).closest('.control');
          const s = getComputedStyle(control);
          return {
            focused: document.activeElement.id,
            border: s.borderTopColor,
            shadow: s.boxShadow,
            panel: s.backgroundColor,
            page: getComputedStyle(document.body).backgroundColor,
          };
        }, index);
        assert.equal(style.focused, `knob-${index}`);
        // The ring: the border in the focus colour and a spread shadow around it.
        const spread = style.shadow.match(/(rgba?\([^)]+\))\s+0px\s+0px\s+0px\s+(\d+(?:\.\d+)?)px/);
        assert.ok(spread && Number(spread[2]) >= 2, `a ring of 2 px or more: ${style.shadow}`);
        assert.equal(rgb(spread[1]).join(), rgb(style.border).join(), 'ring and border in one colour');
        for (const around of [style.panel, style.page]) {
          const ratio = contrast(rgb(spread[1]), rgb(around));
          assert.ok(ratio >= 3, `ring ${spread[1]} on ${around}: ${ratio.toFixed(2)}:1`);
        }
      }
      // And without keyboard focus, no ring.
      await page.evaluate(() => document.activeElement.blur());
      const unfocused = await page.evaluate(() => getComputedStyle(document.querySelector('.control')).boxShadow);
      assert.equal(unfocused, 'none');
    }));
});

describe('value texts', { timeout: 60000 }, () => {
  // control, value, the text it gives assistive technology
  const texts = [
    ['knob-0', 0, 'Cutoff 0, 399 Hz'],
    ['knob-0', 8, 'Cutoff 8, 675 Hz'],
    ['knob-1', 0, 'LFO Amount 0, off'],
    ['knob-2', 9, 'LFO Speed 9, 4.69 Hz'],
    ['knob-2', 15, 'LFO Speed 15, 25.00 Hz'],
  ];
  it('each control says its value in its unit, and the Modulated Cutoff its band-pass peak', () =>
    withEditor({}, async (editor) => {
      const { page } = editor;
      for (const [id, value, text] of texts) {
        await editor.deliver(message('s', Number(id.slice(-1)), value));
        assert.equal(await page.getAttribute(`#${id}`, 'aria-valuetext'), text);
      }
      await editor.deliver(message('s', 0, 8), message('s', 1, 12));
      assert.match(await page.getAttribute('#knob-1', 'aria-valuetext'), /^LFO Amount 12, swing \u00b1102, peak \d+ to \d+ Hz$/);
      await editor.deliver(message('s', 3, 136));
      await settled(page);
      const meter = await page.getAttribute('#mod-readout', 'aria-valuetext');
      const shown = await page.textContent('#mod-hz');
      assert.equal(meter, `Modulated Cutoff 136, band-pass peak ${shown}`);
    }));
});
