// The script the helper injects into the editor page at document start, so
// that the same page runs unchanged in WebView2 and in WebKitGTK: it defines
// window.chrome.webview over WebKit's script message handler.
//
//   page -> helper  window.chrome.webview.postMessage("g")
//                   -> window.webkit.messageHandlers.vexoHost.postMessage("g")
//   helper -> page  window.__vexoDeliver("s 00000000 41000000")
//                   -> a MessageEvent('message', {data}) on window.chrome.webview,
//                      dispatched in a task of its own (a zero-delay timer), in
//                      arrival order
//
// Strings that are not valid Unicode (a lone surrogate) are dropped, as
// WebView2 drops them when it converts a message for the plug-in. Values
// that are not strings pass through the script and are dropped by the
// helper. The script never throws into the page.
#pragma once

namespace vexo {

// The name of the script message handler (window.webkit.messageHandlers.<name>).
#define VEXO_PAGE_HANDLER "vexoHost"
// The function the helper calls with each host message (a global that the
// page cannot replace).
#define VEXO_PAGE_DELIVER "__vexoDeliver"

inline constexpr char kPageHandlerName[] = VEXO_PAGE_HANDLER;
inline constexpr char kPageDeliverName[] = VEXO_PAGE_DELIVER;

inline constexpr char kPageBridgeScript[] = R"JS((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[')JS" VEXO_PAGE_HANDLER R"JS('];
  if (!handler) return;
  const send = handler.postMessage.bind(handler);
  const webview = new EventTarget();
  Object.defineProperty(webview, 'postMessage', {
    value: function postMessage(message) {
      if (typeof message === 'string' && typeof message.isWellFormed === 'function' && !message.isWellFormed()) return;
      try {
        send(message);
      } catch (e) {
        // A value that cannot be sent at all: dropped, like any non-string.
      }
    },
  });
  // One task per host message, in order: a zero-delay timer each (timers
  // of equal delay run in the order they were set, and these are never
  // nested, so never delayed). Not a MessageChannel: WebKit carries every
  // port message through its network process, a round trip between three
  // processes for each value. The timer function is taken before the page
  // runs, so the page cannot replace it.
  const waiting = [];
  const later = window.setTimeout.bind(window);
  const dispatchOne = function () {
    webview.dispatchEvent(new MessageEvent('message', { data: waiting.shift() }));
  };
  Object.defineProperty(window, 'chrome', { value: Object.freeze({ webview: webview }), enumerable: true });
  Object.defineProperty(window, ')JS" VEXO_PAGE_DELIVER R"JS(', {
    value: function (text) {
      waiting.push(text);
      later(dispatchOne, 0);
    },
  });
})();
)JS";

}  // namespace vexo
