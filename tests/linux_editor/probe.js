// Test probe added to a copy of the editor page (never shipped): answers
// requests that a test sends as "m" messages, through the page's own
// window.chrome.webview, so that a test can read back what the page shows
// and make it act, without touching the page's code.
//   "m probe"        -> "m values 15 0 7 248": the values the knobs and the
//                       Modulated Cutoff display show (aria-valuenow), once
//                       the page has been sent all four (until then no
//                       answer: the test asks again)
//   "m where I"      -> "m at I X Y": the centre of knob I in window pixels
//   "m size"         -> "m size W H": the page's inner size
//   "m focus"        -> "m focus true|false": document.hasFocus()
//   "m seen"         -> "m seen s 00000004 ...|m hello|...": every host
//                       message seen so far, joined by "|"
//   "m go URL"       -> navigates to URL from script
//   "m link URL"     -> "m link-at X Y": puts a link to URL on the page (a
//                       new window's link with "m link-blank URL") for a
//                       real click at X Y
//   "m raw TEXT"     -> posts TEXT as it is (the page's side of a gesture)
// For hosts that pass no text to the page (the plug-in front-ends), it also
// keeps the document's title (which the helper gives its window) saying
// what the page shows, after every message and resize:
//   "probe values 15 0 7 248 size 800 600 rate 48000 reference 6.43097e-06 knob0 112 470 dpr 1"
(function () {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const seen = [];
  const reply = (text) => webview.postMessage('m ' + text);
  const shown = () => {
    const knobs = [0, 1, 2].map((i) => document.getElementById('knob-' + i).getAttribute('aria-valuenow'));
    const mod = document.getElementById('mod-readout').getAttribute('aria-valuenow');
    return knobs.concat(mod).join(' ');
  };
  const hostValue = { 4: 'none', 5: 'none' };
  // The probe runs before the page's scripts (so that it sees every host
  // message, the answers to the page's first request included), and the
  // page builds its knobs: until it has, the title waits for the next frame.
  const writeTitle = () => requestAnimationFrame(() => setTimeout(() => {
    const knob = document.getElementById('knob-0');
    if (!knob) {
      writeTitle();
      return;
    }
    const r = knob.getBoundingClientRect();
    document.title = `probe values ${shown()} size ${window.innerWidth} ${window.innerHeight}` +
      ` rate ${hostValue[4]} reference ${hostValue[5]}` +
      ` knob0 ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}` +
      ` dpr ${window.devicePixelRatio}`;
  }, 0));
  // A benchmark measuring the page's own cost puts
  // <meta name="probe-title-ms" content="1000"> into the copy: a new
  // Modulated Cutoff then rewrites the title at most once per that many ms
  // (the latest state, once the interval is over), so that the probe's own
  // frame, layout and title change per value of a sweep do not count as the
  // page's. Every other message still rewrites it at once.
  const titleMeta = document.querySelector('meta[name="probe-title-ms"]');
  const titleEveryMs = titleMeta ? Number(titleMeta.content) || 0 : 0;
  let titleTimer = 0;
  let lastTitle = -Infinity;
  const showInTitle = (live) => {
    if (!live || titleEveryMs <= 0) {
      writeTitle();
      return;
    }
    if (titleTimer) return;
    const wait = Math.max(0, lastTitle + titleEveryMs - performance.now());
    titleTimer = setTimeout(() => {
      titleTimer = 0;
      lastTitle = performance.now();
      writeTitle();
    }, wait);
  };
  const bits = new DataView(new ArrayBuffer(4));
  window.addEventListener('resize', () => showInTitle(false));
  showInTitle(false);
  // The indices of the values that the page itself has been sent (those
  // that came once it listened: it builds its knobs and starts listening in
  // one go). Before it has all four it shows some of its own defaults,
  // which a test must not take for the host's values.
  const pageHas = new Set();
  webview.addEventListener('message', (event) => {
    const data = event.data;
    if (typeof data !== 'string') return;
    seen.push(data);
    const shownValue = /^s 0000000([0-3]) /.exec(data);
    if (shownValue && document.getElementById('knob-0')) pageHas.add(shownValue[1]);
    const value = /^s 0000000([45]) ([0-9a-f]{8})$/.exec(data);
    if (value) {
      bits.setUint32(0, parseInt(value[2], 16));
      hostValue[value[1]] = String(Number(bits.getFloat32(0).toPrecision(6)));
    }
    showInTitle(data.startsWith('s 00000003 '));
    if (!data.startsWith('m ')) return;
    const [word, ...rest] = data.slice(2).split(' ');
    const arg = rest.join(' ');
    // Only once the page has all four values: their paint was asked for
    // before the frame this answer waits for. A request that came earlier
    // (before the answers to the page's own first request) goes unanswered.
    if (word === 'probe' && pageHas.size < 4) return;
    // The page repaints in the next animation frame; answer after it.
    requestAnimationFrame(() => setTimeout(() => {
      if (word === 'probe') reply('values ' + shown());
      else if (word === 'where') {
        const r = document.getElementById('knob-' + arg).getBoundingClientRect();
        reply(`at ${arg} ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`);
      } else if (word === 'size') reply(`size ${window.innerWidth} ${window.innerHeight}`);
      else if (word === 'focus') reply('focus ' + document.hasFocus());
      else if (word === 'seen') reply('seen ' + seen.join('|'));
      else if (word === 'go') window.location.href = arg;
      else if (word === 'link' || word === 'link-blank') {
        const a = document.createElement('a');
        a.href = arg;
        a.textContent = 'test link';
        if (word === 'link-blank') a.target = '_blank';
        a.style.cssText = 'position:fixed;left:20px;top:20px;width:120px;height:40px;z-index:99;background:#fff';
        document.body.appendChild(a);
        reply('link-at 80 40');
      }
      else if (word === 'raw') webview.postMessage(arg);
    }, 0));
  });
})();
