// The helper test page's side of the protocol. Every host message is
// answered through window.chrome.webview.postMessage:
//   "q size"        -> "m size <innerWidth> <innerHeight>"
//   "q focus"       -> "m focus <document.hasFocus()>"
//   "q shim"        -> "m shim <typeof chrome.webview> <typeof postMessage> <typeof addEventListener>"
//   "q where"       -> "m where <location.href>"
//   "q keys"        -> "m keys <every key typed so far>"
//   "q wheels"      -> "m wheels <wheel steps with Ctrl held so far>"
//   "q tasks"       -> "m tasks <messages that shared a task with another>"
//   "q frames"      -> "m frames <animation frames painted so far>"
//   "q zoom"        -> "m zoom <devicePixelRatio> <visualViewport.scale> <innerWidth> <innerHeight>"
//   "q dialogs"     -> "m dialogs <alert() confirm() prompt()>" after window.print()
//   "q notifications" -> "m notifications <Notification.requestPermission()>"
//   "q geolocation" -> "m geolocation allowed|refused <error code>"
//   "q nav URL"     navigates to URL
//   "q title TEXT"  sets document.title to TEXT -> "m title set"
//   "q link URL"    covers the page with a target=_blank link to URL -> "m link";
//                   a click on it says "m clicked"
//   "q say JSON"    posts JSON.parse(JSON) as it is (strings, numbers, objects)
//   "q swap"        replaces the listener by one that answers "m second <data>"
//                   (and puts the first back on "q unswap")
//   anything else   -> "m echo <data>"
(function () {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = (text) => webview.postMessage(text);
  let keys = '';
  let sharedTasks = 0;
  let current = null;
  let frames = 0;

  let wheels = 0;
  document.addEventListener('keydown', (e) => { keys += e.key; });
  document.addEventListener('wheel', (e) => { if (e.ctrlKey) wheels++; });
  document.getElementById('link').addEventListener('click', () => post('m clicked'));
  (function frame() {
    frames++;
    requestAnimationFrame(frame);
  })();

  function main(event) {
    const data = event.data;
    if (!(event instanceof MessageEvent) || event.type !== 'message' || typeof data !== 'string') {
      post('m bad-event');
      return;
    }
    // Two messages dispatched in one task would both run before this
    // microtask of the first.
    current = event;
    queueMicrotask(() => { if (current !== event) sharedTasks++; });

    const space = data.indexOf(' ', 2);
    const verb = data.startsWith('q ') ? data.slice(2, space < 0 ? undefined : space) : null;
    const arg = space < 0 ? '' : data.slice(space + 1);
    switch (verb) {
      case 'size': post('m size ' + innerWidth + ' ' + innerHeight); break;
      case 'focus': post('m focus ' + document.hasFocus()); break;
      case 'shim':
        post('m shim ' + typeof window.chrome.webview + ' ' + typeof webview.postMessage + ' ' +
             typeof webview.addEventListener);
        break;
      case 'where': post('m where ' + location.href); break;
      case 'keys': post('m keys ' + keys); break;
      case 'wheels': post('m wheels ' + wheels); break;
      case 'tasks': post('m tasks ' + sharedTasks); break;
      case 'frames': post('m frames ' + frames); break;
      case 'zoom':
        post('m zoom ' + window.devicePixelRatio + ' ' + (window.visualViewport ? visualViewport.scale : 1) + ' ' +
             innerWidth + ' ' + innerHeight);
        break;
      case 'nav': location.href = arg; break;
      case 'dialogs': {
        // Each returns at once when no dialog is shown.
        const a = alert('a');
        const c = confirm('c');
        const p = prompt('p', 'default');
        window.print();
        post('m dialogs ' + String(a) + ' ' + String(c) + ' ' + String(p));
        break;
      }
      case 'notifications':
        Notification.requestPermission().then((r) => post('m notifications ' + r));
        break;
      case 'geolocation':
        navigator.geolocation.getCurrentPosition(() => post('m geolocation allowed'),
                                                 (e) => post('m geolocation refused ' + e.code));
        break;
      case 'title': document.title = arg; post('m title set'); break;
      case 'link': {
        const link = document.getElementById('link');
        link.href = arg;
        link.style.display = 'block';
        post('m link');
        break;
      }
      case 'say': webview.postMessage(JSON.parse(arg)); break;
      case 'swap':
        webview.removeEventListener('message', main);
        webview.addEventListener('message', second);
        post('m swapped');
        break;
      default: post('m echo ' + data);
    }
  }

  function second(event) {
    if (event.data === 'q unswap') {
      webview.removeEventListener('message', second);
      webview.addEventListener('message', main);
      post('m unswapped');
      return;
    }
    post('m second ' + event.data);
  }

  webview.addEventListener('message', main);
  post('m ready');
})();
