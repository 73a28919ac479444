// The editor host: one open editor, the HTML page of resources/editor/,
// shared unchanged by the VST3 view and the LV2 UI. Knows no plug-in API;
// only the two front-ends call it. Two implementations:
//
// Windows (ui_host_win32.cpp): WebView2 on an editor thread of its own. The
// thread that calls ui_host_create becomes the owner thread. It must keep
// dispatching its window messages while the editor is open, because page
// edits reach the front-end's callbacks through a window of the owner
// thread. Every call between the two threads is synchronous.
//
// Linux (ui_host_x11.cpp): WebKitGTK in a helper process whose window sits
// in a child window of the host's X11 window. Everything runs on the owner
// thread: the front-end calls ui_host_idle when a descriptor of
// ui_host_poll_fds is readable and every ui_host_poll_interval_ms (from the
// host's run loop or idle callback), and page edits reach the callbacks from
// inside ui_host_idle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/ui_protocol.h"

namespace vexo {

struct UiHost;

// Called on the editor thread for "m" messages from the page, with the host
// itself and the UTF-8 text.
using UiHostMessageHandler = void (*)(UiHost* host, const char* text);

// Opens an editor of `width` x `height` with `value_count` parameter values.
// `embedded` (low byte tested): nonzero puts the editor into `parent` once
// the page is ready; zero opens a top-level window. `callbacks` is copied;
// `on_message` points to a handler or is null. Returns when the page has
// started loading, or null on any failure (nothing is left behind).
// [owner thread]
UiHost* ui_host_create(int embedded, void* parent, const UiHostCallbacks* callbacks,
                       const UiHostMessageHandler* on_message, int32_t width, int32_t height,
                       size_t value_count);

// Caches a value and sends it to the page; returns once both are done. A
// value the page shows already is not sent again, and the Modulated Cutoff
// (kUiIndexLive) goes out at most every kUiLiveIntervalMs: one that comes
// sooner is held, the latest winning, and sent once the interval is over
// (Windows: from a timer of the editor window; Linux: from ui_host_idle).
// May be called from inside an edit callback. Returns 0, or -1 when nothing was sent
// because the editor is gone or the call could not be made.
// [owner thread, editor thread]
int ui_host_set_parameter(UiHost* host, uint32_t index, float value);

// The host's display scale (see ui_scale_valid): the page is drawn at
// `factor` with its layout unchanged. The front-end sizes the window in
// physical pixels itself. Without a call the editor follows the system
// (Windows: WebView2 follows the monitor; Linux: scale 1). Returns false,
// changing nothing, for an impossible factor or a closed editor.
// [owner thread]
bool ui_host_set_scale(UiHost* host, double factor);

// Sends "m " + `text` (UTF-8) to the page; returns once it is sent.
// [owner thread, editor thread]
void ui_host_send_message(UiHost* host, const char* text);

// Windows: nothing to do (the editor thread runs its own loop). Linux: takes
// what the helper sent and the window's events, and runs the page's edits
// through the callbacks. [owner thread; on Windows any thread]
void ui_host_idle(UiHost* host);

// True where the editor lives on the owner thread's run loop (Linux): the
// front-end must then watch the descriptors of ui_host_poll_fds and call
// ui_host_idle when one is readable and every ui_host_poll_interval_ms. A
// front-end that has no run loop to offer opens no editor there.
bool ui_host_needs_run_loop();
// Fills `fds` with up to `max` descriptors to watch; returns how many. They
// stay valid until ui_host_destroy. [owner thread]
int ui_host_poll_fds(const UiHost* host, int* fds, int max);
uint32_t ui_host_poll_interval_ms();

// Closes the editor and frees everything; returns once the editor thread has
// ended. [owner thread]
void ui_host_destroy(UiHost* host);

// The editor window (a HWND on Windows, an X11 window ID on Linux): the
// first field of every UiHost, so front-ends may read it directly.
inline void* ui_host_window(const UiHost* host) { return *reinterpret_cast<void* const*>(host); }

// The window-system type the editor embeds into ("HWND" on Windows,
// "X11EmbedWindowID" on Linux), or null on platforms without an editor. Front-ends offer an editor only when this
// is not null.
const char* ui_host_platform_type();

// True once the editor has shut down on its own (the user closed its
// top-level window, or the window it lived in was destroyed). [owner thread]
bool ui_host_closed(const UiHost* host);

// What the editor's window says while no page covers it ("" when the page
// runs): that it is loading, or why there is no page (Linux). [owner thread]
const char* ui_host_status(const UiHost* host);

// Front-end helpers for the editor window. [owner thread]
// A timer of the editor window that calls ui_host_idle on the editor thread
// every `interval_ms`; `id` tells timers apart. Returns the timer's ID, or 0.
// Where the editor needs the host's run loop instead there is no such timer,
// and this returns `id`.
uintptr_t ui_host_start_idle_timer(UiHost* host, uintptr_t id, uint32_t interval_ms);
void ui_host_stop_idle_timer(UiHost* host, uintptr_t id);
// The editor window's size; false when it cannot be read.
bool ui_host_window_size(const UiHost* host, int32_t* width, int32_t* height);
// Resizes the editor window in place (no move, no activation, no z-order change).
void ui_host_window_resize(UiHost* host, int32_t width, int32_t height);

}  // namespace vexo
