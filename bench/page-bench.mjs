// What the editor page costs the browser, for two page folders side by side
// in one run, at 800 x 600 with device pixel ratio 1 and 2:
//   busy     main-thread busy milliseconds per second: the growth of CDP
//            Performance.getMetrics "TaskDuration" (wall time of the
//            renderer main thread's tasks, so it grows when the machine is
//            loaded)
//   script / style+layout
//            the parts of "busy" spent in script and in style and layout
//            (CDP "ScriptDuration", "RecalcStyleDuration" + "LayoutDuration");
//            the rest is painting, committing to the compositor and the
//            browser's own work
//   main CPU processor time of the renderers' main threads (Linux /proc; in
//            steps of 10 ms, so a few ms/s either way), less moved by load
//   all CPU  processor time of the renderer and GPU processes (CDP
//            SystemInfo): every thread, so work moved off the main thread
//            and the compositing show too
//   frames   animation frames per second in which the page ran a
//            requestAnimationFrame callback
// in three situations:
//   idle       the host sends nothing and nothing moves
//   sweep      the host sends a new Modulated Cutoff every 10 ms (the values
//              an LFO at Cutoff 8, Amount 15, Speed 10 gives, tick by tick)
//   sweep 15/s the same LFO as the editor hosts deliver it: every 1000/15 ms
//              the value the LFO has then, left out when it equals the one
//              sent before
// Debian's Chromium runs headless with the page tests' launch flags (software
// rendering). Each page stays open for the whole run; the measurements take
// turns (a few seconds each, the order alternating from round to round) so
// that both folders see the same machine load, and only the page being
// measured has anything to do meanwhile (the processor time is that of all
// renderer and GPU processes). Prints a table of medians and ranges; a
// report, not a test. On a shared machine the figures move with its load:
// compare the two folders of one run.
//
//   node bench/page-bench.mjs BEFORE_DIR AFTER_DIR [--seconds S] [--rounds R]
//
// e.g. the landed page against the working tree:
//   mkdir -p /tmp/before && git archive HEAD resources/editor | tar -x -C /tmp/before
//   node bench/page-bench.mjs /tmp/before/resources/editor resources/editor

import { existsSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser, installWebviewStandIn, lfoTicks, message } from '../tests/page/harness.mjs';

const args = process.argv.slice(2);
function option(name, fallback) {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const value = Number(args.splice(at, 2)[1]);
  if (!(value > 0)) throw new Error(`${name} needs a positive number`);
  return value;
}
const seconds = option('--seconds', 3);
const rounds = option('--rounds', 3);
const settleSeconds = 5;   // after a sweep: longer than any trace the pages keep moving
if (args.length !== 2 || !args.every((dir) => existsSync(join(dir, 'index.html')))) {
  console.error('usage: node bench/page-bench.mjs BEFORE_DIR AFTER_DIR [--seconds S] [--rounds R]\n' +
    '(each folder holds an index.html)');
  process.exit(2);
}
const folders = [['before', resolve(args[0])], ['after', resolve(args[1])]];
const ratios = [1, 2];
const SETTINGS = { cutoff: 8, amount: 15, speed: 10 };
const sweep = lfoTicks({ ...SETTINGS, ticks: 256 });
// What a host that knows them sends besides the parameters: the sample rate
// and the filter's reference cutoff at the first activation (pages that do
// not know these indices ignore them).
const HOST_EXTRAS = [message('s', 4, 48000), message('s', 5, 6.43096701e-06)];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs in the page before its scripts: counts animation frames in which the
// page's own requestAnimationFrame callbacks ran, without asking for any.
function countFrames() {
  const raf = window.requestAnimationFrame.bind(window);
  let last = -1;
  window.__frames = 0;
  window.requestAnimationFrame = (callback) => raf((time) => {
    if (time !== last) {
      last = time;
      window.__frames++;
    }
    callback(time);
  });
}

async function openPage(browser, name, dir, ratio) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 }, deviceScaleFactor: ratio });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(installWebviewStandIn);
  await page.addInitScript(countFrames);
  await page.goto(pathToFileURL(join(dir, 'index.html')).href);
  await page.waitForFunction(() => window.vexoEditor !== undefined);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'timeTicks' });
  const start = [message('s', 0, SETTINGS.cutoff), message('s', 1, SETTINGS.amount), message('s', 2, SETTINGS.speed),
    ...HOST_EXTRAS, message('s', 3, sweep[0])];
  await page.evaluate((list) => list.forEach((m) => window.__standIn.deliver(m)), start);
  return { name, ratio, page, cdp, problems, idle: [], sweep: [], sweep15: [] };
}

// Processor seconds so far of the renderer and GPU processes, and of the
// renderers' main threads (the thread whose id is the process id).
const TICKS_PER_SECOND = 100;   // Linux's USER_HZ for /proc times
async function processTime() {
  const { processInfo } = await browserSession.send('SystemInfo.getProcessInfo');
  const all = processInfo.filter((p) => p.type === 'renderer' || p.type === 'GPU').reduce((sum, p) => sum + p.cpuTime, 0);
  let main = 0;
  for (const p of processInfo.filter((q) => q.type === 'renderer')) {
    try {
      const fields = readFileSync(`/proc/${p.id}/task/${p.id}/stat`, 'utf8').split(') ')[1].split(' ');
      main += (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;   // utime, stime
    } catch {
      main = NaN;   // no /proc here
    }
  }
  return { all, main };
}

async function sample(p) {
  const { metrics } = await p.cdp.send('Performance.getMetrics');
  const get = (key) => metrics.find((m) => m.name === key).value;
  return {
    time: get('Timestamp'), busy: get('TaskDuration'), script: get('ScriptDuration'),
    styleLayout: get('RecalcStyleDuration') + get('LayoutDuration'), ...(await processTime()),
    frames: await p.page.evaluate(() => window.__frames),
  };
}

async function measure(p) {
  const a = await sample(p);
  await sleep(seconds * 1000);
  const b = await sample(p);
  const elapsed = b.time - a.time;
  return {
    busy: ((b.busy - a.busy) * 1000) / elapsed,
    script: ((b.script - a.script) * 1000) / elapsed,
    styleLayout: ((b.styleLayout - a.styleLayout) * 1000) / elapsed,
    main: ((b.main - a.main) * 1000) / elapsed,
    all: ((b.all - a.all) * 1000) / elapsed,
    fps: (b.frames - a.frames) / elapsed,
  };
}

// Every 10 ms the LFO's next value, as the plug-in reports them tick by tick
// (everyMs 10); or every `everyMs` the value the LFO has at that moment, none
// equal to the one sent before, as the editor hosts pass them on.
async function startSweep(p, everyMs) {
  await p.page.evaluate(({ list, everyMs: every }) => {
    const start = performance.now();
    let i = 0;
    let sent = -1;
    window.__sweepTimer = setInterval(() => {
      let value = list[i++ % list.length];
      if (every !== 10) {
        value = list[Math.floor((performance.now() - start) / 10) % list.length];
        if (value === sent) return;
      }
      sent = value;
      const bits = new DataView(new ArrayBuffer(4));
      bits.setFloat32(0, value);
      // One task per message, as the host's runtime delivers them.
      window.__standIn.deliverNow('s 00000003 ' + bits.getUint32(0).toString(16).padStart(8, '0'));
    }, every);
  }, { list: sweep, everyMs });
}

async function stopSweep(p) {
  await p.page.evaluate(() => clearInterval(window.__sweepTimer));
}

function median(list) {
  const s = list.slice().sort((x, y) => x - y);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function cell(list, digits) {
  const lo = Math.min(...list).toFixed(digits);
  const hi = Math.max(...list).toFixed(digits);
  return `${median(list).toFixed(digits)} (${lo}\u2013${hi})`;
}

const browser = await launchBrowser();
const browserSession = await browser.newBrowserCDPSession();
try {
  console.log(`# ${rounds} rounds of ${seconds} s per measurement; load average at start ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const pages = [];
  for (const ratio of ratios) {
    for (const [name, dir] of folders) pages.push(await openPage(browser, name, dir, ratio));
  }
  await sleep(settleSeconds * 1000);
  for (let round = 0; round < rounds; round++) {
    const order = round % 2 ? pages.slice().reverse() : pages;
    for (const p of order) {
      for (const [situation, everyMs] of [['sweep', 10], ['sweep15', 1000 / 15]]) {
        await startSweep(p, everyMs);
        await sleep(500);
        p[situation].push(await measure(p));
        await stopSweep(p);
        await sleep(settleSeconds * 1000);
      }
      p.idle.push(await measure(p));
    }
    process.stderr.write(`round ${round + 1} of ${rounds} done\n`);
  }
  console.log(`# load average at end ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log('');
  console.log('| page | device pixel ratio | situation | busy ms/s | script / style+layout ms/s | main CPU ms/s | all CPU ms/s | frames/s |');
  console.log('|---|---|---|---|---|---|---|---|');
  const names = { idle: 'idle', sweep: 'sweep 100/s', sweep15: 'sweep 15/s' };
  for (const situation of ['idle', 'sweep', 'sweep15']) {
    for (const p of pages) {
      const list = p[situation];
      const parts = `${median(list.map((m) => m.script)).toFixed(1)} / ${median(list.map((m) => m.styleLayout)).toFixed(1)}`;
      console.log(`| ${p.name} | ${p.ratio} | ${names[situation]} | ${cell(list.map((m) => m.busy), 1)} | ${parts} | ` +
        `${cell(list.map((m) => m.main), 0)} | ${cell(list.map((m) => m.all), 0)} | ${cell(list.map((m) => m.fps), 1)} |`);
    }
  }
  console.log('');
  console.log('median (lowest\u2013highest) over the rounds; ' + folders.map(([n, d]) => `${n} = ${d}`).join(', '));
  const broken = pages.filter((p) => p.problems.length);
  for (const p of broken) console.error(`${p.name} at ratio ${p.ratio}: page errors: ${p.problems.join('; ')}`);
  if (broken.length) process.exitCode = 1;
} finally {
  await browser.close();
}
