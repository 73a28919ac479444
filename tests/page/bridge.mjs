// The browser side of the stand-in WebView2 runtime's bridge mode: the real
// editor page, from the built bundle, in Debian's Chromium (headless,
// through playwright-core), joined to the native editor host running under
// Wine.
//
//   node bridge.mjs PORT_FILE
//
// Listens on 127.0.0.1 at a port chosen at run time and writes it to
// PORT_FILE. Two kinds of connection, each opened with a "hello" line:
//
//   hello runtime   the stand-in runtime inside the editor host
//     in:  navigate <uri>, post <text>, decision <id> <word>, close
//     out: message <text>, nonstring, navigating <id> <uri>, newwindow <id> <uri>
//   hello control   the test program
//     in:  wait <js>, eval <js>, drag <selector> <dx> <dy>, press <selector> <key>, quit
//     out: ok <json result> or error <text>
//
// One line per message; every text or URI is a JSON string. The page's
// window.chrome.webview is a thin shim over two bindings, so what the page
// posts goes to the runtime as it is, and what the runtime posts arrives as a
// message event. The page's navigations and window.open calls wait for the
// editor host's decision. The program ends when the test's control
// connection closes, after a quiet minute, or on "quit".

import { createServer } from 'node:net';
import { writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { launchBrowser } from './harness.mjs';

const portFile = process.argv[2];
const browser = await launchBrowser();
let runtime = null;    // { send, page, context, ready, decisions }
let quietTimer = null;
let nextId = 1;

function lines(socket, onLine) {
  let buffer = '';
  socket.setEncoding('utf8');
  socket.on('data', (chunk) => {
    buffer += chunk;
    for (let at = buffer.indexOf('\n'); at >= 0; at = buffer.indexOf('\n')) {
      const line = buffer.slice(0, at).replace(/\r$/, '');
      buffer = buffer.slice(at + 1);
      onLine(line);
    }
  });
}

function split(line) {
  const at = line.indexOf(' ');
  return at < 0 ? [line, ''] : [line.slice(0, at), line.slice(at + 1)];
}

function quiet() {
  clearTimeout(quietTimer);
  quietTimer = setTimeout(() => finish('no test program for a minute'), 60000);
}

async function finish(why) {
  if (why) console.error(`bridge: ${why}`);
  try { await browser.close(); } catch { /* already gone */ }
  process.exit(0);
}

// Runs in the page before its scripts: window.chrome.webview over the bindings.
function installShim() {
  const listeners = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) { window.__vexoPost(message); },
    addEventListener(type, listener) { if (type === 'message' && typeof listener === 'function') listeners.push(listener); },
    removeEventListener(type, listener) { const i = listeners.indexOf(listener); if (i >= 0) listeners.splice(i, 1); },
  };
  window.__vexoDeliver = (data) => {
    setTimeout(() => { for (const l of listeners.slice()) l.call(window.chrome.webview, new MessageEvent('message', { data })); }, 0);
  };
  window.open = (url) => { window.__vexoOpen(String(url)); return null; };
}

// The Windows path the editor host navigates to, as this machine's file URL:
// Wine's drive Z: is the root of the file system.
function localUrl(uri) {
  const m = /^file:\/\/\/[zZ]:(\/.*)$/.exec(uri);
  return m ? pathToFileURL(decodeURIComponent(m[1])).href : uri;
}

// Asks the editor host about a navigation or a new window; resolves to its word.
function ask(rt, kind, uri) {
  const id = nextId++;
  return new Promise((resolve) => {
    rt.decisions.set(id, resolve);
    rt.send(`${kind} ${id} ${JSON.stringify(uri)}`);
    setTimeout(() => { if (rt.decisions.delete(id)) resolve('timeout'); }, 10000);
  });
}

async function openPage(rt, uri) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  rt.context = context;
  rt.page = page;
  page.on('pageerror', (e) => console.error(`bridge: page error: ${e.message}`));
  await page.exposeBinding('__vexoPost', (_source, data) => {
    rt.send(typeof data === 'string' ? `message ${JSON.stringify(data)}` : 'nonstring');
  });
  await page.exposeBinding('__vexoOpen', async (_source, url) => { await ask(rt, 'newwindow', url); });
  await page.addInitScript(installShim);
  // Every top-level navigation after the first load asks the editor host.
  let loaded = false;
  await page.route('**/*', async (route) => {
    const request = route.request();
    if (!loaded || !request.isNavigationRequest() || request.frame() !== page.mainFrame()) return route.continue();
    const word = await ask(rt, 'navigating', request.url());
    return word === 'proceed' ? route.continue() : route.abort('aborted');
  });
  await page.goto(localUrl(uri));
  loaded = true;
}

function onRuntime(socket) {
  const rt = { send: (l) => socket.write(l + '\n'), page: null, context: null, decisions: new Map(), queue: Promise.resolve() };
  if (runtime) runtime.close();
  runtime = rt;
  // Host actions run in order: the page first loads, then gets its messages.
  const inOrder = (fn) => { rt.queue = rt.queue.then(fn).catch((e) => console.error(`bridge: ${e.message}`)); };
  rt.close = () => {
    socket.destroy();
    inOrder(async () => { if (rt.context) await rt.context.close(); rt.page = null; });
    if (runtime === rt) runtime = null;
  };
  lines(socket, (line) => {
    const [kind, rest] = split(line);
    if (kind === 'navigate') inOrder(() => openPage(rt, JSON.parse(rest)));
    else if (kind === 'post') {
      const text = JSON.parse(rest);
      inOrder(() => rt.page && rt.page.evaluate((t) => window.__vexoDeliver(t), text));
    } else if (kind === 'decision') {
      const [id, word] = rest.split(' ');
      const resolve = rt.decisions.get(Number(id));
      if (resolve) { rt.decisions.delete(Number(id)); resolve(word); }
    } else if (kind === 'close') rt.close();
  });
  socket.on('close', () => { if (runtime === rt) rt.close(); });
  socket.on('error', () => {});
}

async function page() {
  const until = Date.now() + 10000;
  while (!(runtime && runtime.page)) {
    if (Date.now() > until) throw new Error('no editor page is open');
    await new Promise((r) => setTimeout(r, 20));
  }
  await runtime.queue;
  return runtime.page;
}

async function center(p, selector) {
  const box = await p.locator(selector).boundingBox();
  if (!box) throw new Error(`nothing at ${selector}`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const commands = {
  async wait(rest) {
    const p = await page();
    await p.waitForFunction(JSON.parse(rest), null, { timeout: 10000 });
    return true;
  },
  async eval(rest) {
    const p = await page();
    return p.evaluate(JSON.parse(rest));
  },
  async drag(rest) {
    const [selector, dx, dy] = JSON.parse(`[${rest.replace(/ /g, ',')}]`);
    const p = await page();
    const c = await center(p, selector);
    await p.mouse.move(c.x, c.y);
    await p.mouse.down();
    const steps = 10;
    for (let i = 1; i <= steps; ++i) await p.mouse.move(c.x + (dx * i) / steps, c.y + (dy * i) / steps);
    await p.mouse.up();
    return true;
  },
  async press(rest) {
    const [selector, key] = JSON.parse(`[${rest.replace(/ /g, ',')}]`);
    const p = await page();
    await p.focus(selector);
    await p.keyboard.press(key);
    return true;
  },
  async quit() {
    setTimeout(() => finish(), 10);
    return true;
  },
};

function onControl(socket) {
  quiet();
  let queue = Promise.resolve();
  lines(socket, (line) => {
    quiet();
    const [kind, rest] = split(line);
    queue = queue.then(async () => {
      try {
        if (!commands[kind]) throw new Error(`unknown command ${kind}`);
        const result = await commands[kind](rest);
        socket.write(`ok ${JSON.stringify(result === undefined ? null : result)}\n`);
      } catch (e) {
        socket.write(`error ${JSON.stringify(String(e.message || e))}\n`);
      }
    });
  });
  socket.on('close', () => finish());
  socket.on('error', () => {});
}

const server = createServer((socket) => {
  let first = true;
  // The first line says who is calling; the rest goes to that role.
  let buffer = '';
  const onData = (chunk) => {
    buffer += chunk.toString('utf8');
    const at = buffer.indexOf('\n');
    if (at < 0 || !first) return;
    first = false;
    socket.off('data', onData);
    const hello = buffer.slice(0, at).trim();
    const rest = buffer.slice(at + 1);
    if (hello === 'hello runtime') onRuntime(socket);
    else if (hello === 'hello control') onControl(socket);
    else return socket.destroy();
    if (rest) socket.emit('data', rest);
  };
  socket.on('data', onData);
});
server.listen(0, '127.0.0.1', () => {
  writeFileSync(portFile, String(server.address().port));
  quiet();
});
process.on('SIGTERM', () => finish('stopped'));
