// Opens the editor page in Debian's Chromium through playwright-core, with a
// stand-in for the WebView2 bridge (window.chrome.webview) installed before
// the page's own scripts run. The stand-in records every posted message and
// delivers host messages the way the runtime does: later, as a MessageEvent.

import { chromium } from 'playwright-core';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';
import { root, engineTables } from './engine-tables.mjs';

export const pageDir = join(root, 'resources', 'editor');
export const sourcePage = join(pageDir, 'index.html');

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Runs inside the page before any of its scripts.
function installWebviewStandIn() {
  const listeners = [];
  const posted = [];
  const dispatch = (data) => {
    const event = new MessageEvent('message', { data });
    for (const listener of listeners.slice()) listener.call(window.chrome.webview, event);
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      posted.push(message);
    },
    addEventListener(type, listener) {
      if (type === 'message' && typeof listener === 'function') listeners.push(listener);
    },
    removeEventListener(type, listener) {
      const i = listeners.indexOf(listener);
      if (i >= 0) listeners.splice(i, 1);
    },
  };
  window.__standIn = {
    posted,
    // As the runtime does it: one task per message.
    deliver(data) {
      setTimeout(() => dispatch(data), 0);
    },
    // Synchronous, so the page can time how long it takes to absorb messages.
    deliverNow: dispatch,
  };
}

// Opens the page; `connected: false` leaves window.chrome.webview undefined.
export async function openEditor(browser, { viewport = { width: 800, height: 600 }, connected = true, file = sourcePage } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => {
    if (!r.url().startsWith('file:')) problems.push(`request outside the page folder: ${r.url()}`);
  });
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  if (connected) await page.addInitScript(installWebviewStandIn);
  await page.goto(pathToFileURL(file).href);
  await page.waitForFunction(() => window.vexoEditor !== undefined);
  await nextFrames(page, 2);
  return {
    page,
    problems,
    posted: () => page.evaluate(() => window.__standIn.posted.slice()),
    clearPosted: () => page.evaluate(() => { window.__standIn.posted.length = 0; }),
    // Delivers host messages one task each and waits until they have been handled and painted.
    async deliver(...messages) {
      await page.evaluate((list) => list.forEach((m) => window.__standIn.deliver(m)), messages);
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      await nextFrames(page, 2);
    },
    close: () => context.close(),
  };
}

export function nextFrames(page, count) {
  return page.evaluate((n) => new Promise((resolve) => {
    const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
    requestAnimationFrame(step);
  }), count);
}

// Everything the page shows, as text: knob values and texts, the Modulated
// Cutoff readout, the connection state and the status line.
export function visibleState(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const knobs = [0, 1, 2].map((i) => {
      const k = document.getElementById('knob-' + i);
      return { now: k.getAttribute('aria-valuenow'), text: k.getAttribute('aria-valuetext'), value: text('value-' + i), sub: text('sub-' + i) };
    });
    return { knobs, mod: text('mod-value'), modHz: text('mod-hz'), link: text('link-state'), status: text('status') };
  });
}

// "s 00000001 41200000": kind, index and the value's float32 bits.
export function message(kind, index, value) {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, value);
  return `${kind} ${index.toString(16).padStart(8, '0')} ${view.getUint32(0).toString(16).padStart(8, '0')}`;
}

// Reads a page message back into { kind, index, value }.
export function parse(text) {
  const [kind, index, bits] = text.split(' ');
  const view = new DataView(new ArrayBuffer(4));
  view.setUint32(0, parseInt(bits, 16));
  return { kind, index: parseInt(index, 16), value: view.getFloat32(0) };
}

// The Modulated Cutoff values the engine reports tick by tick from a reset,
// for pages that should look alive (demo screenshot, test artefacts).
export function lfoTicks({ cutoff, amount, speed, ticks }) {
  const { speedSteps } = engineTables();
  const out = [];
  let phase = 0;
  for (let t = 0; t < ticks; t++) {
    phase = (phase + speedSteps[speed]) % 256;
    const s = (127 * amount / 15) * Math.sin((2 * Math.PI * (phase + 1)) / 256);
    const sample = s >= 0 ? Math.floor(s + 0.5) : -Math.floor(-s + 0.5);
    out.push(Math.min(255, Math.max(0, cutoff * 16 + 8 + sample)));
  }
  return out;
}

// Plays host values into an open page at the engine's tick rate.
export async function playLfo(editor, settings, seconds) {
  const values = lfoTicks({ ...settings, ticks: Math.round(seconds * 100) });
  await editor.deliver(message('s', 0, settings.cutoff), message('s', 1, settings.amount), message('s', 2, settings.speed));
  await editor.page.evaluate((list) => new Promise((resolve) => {
    let i = 0;
    const timer = setInterval(() => {
      const bits = new DataView(new ArrayBuffer(4));
      bits.setFloat32(0, list[i]);
      window.__standIn.deliver('s 00000003 ' + bits.getUint32(0).toString(16).padStart(8, '0'));
      if (++i >= list.length) {
        clearInterval(timer);
        resolve();
      }
    }, 10);
  }), values);
  await nextFrames(editor.page, 2);
}
