// The editor host: one open editor, an HTML page in WebView2 on an editor
// thread of its own, shared unchanged by the VST3 view and the LV2 UI. Knows
// no plug-in API; only the two front-ends call it.
//
// Threads: the thread that calls ui_host_create becomes the owner thread. It
// must keep dispatching its window messages while the editor is open, because
// page edits reach the front-end's callbacks through a window of the owner
// thread. Every call between the two threads is synchronous.
//
// On platforms without an editor ui_host_create returns null ("no editor").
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

// Caches a value and sends it to the page; returns once both are done. May be
// called from inside an edit callback. Returns 0, or -1 when nothing was sent
// because the editor is gone or the call could not be made.
// [owner thread, editor thread]
int ui_host_set_parameter(UiHost* host, uint32_t index, float value);

// Sends "m " + `text` (UTF-8) to the page; returns once it is sent.
// [owner thread, editor thread]
void ui_host_send_message(UiHost* host, const char* text);

// Nothing to do: the editor thread runs its own loop. Kept so that front-ends
// have one place to call from their timers and idle callbacks. [any thread]
void ui_host_idle(UiHost* host);

// Closes the editor and frees everything; returns once the editor thread has
// ended. [owner thread]
void ui_host_destroy(UiHost* host);

// The editor window (a HWND on Windows): the first field of every UiHost, so
// front-ends may read it directly.
inline void* ui_host_window(const UiHost* host) { return *reinterpret_cast<void* const*>(host); }

// The window-system type the editor embeds into ("HWND" on Windows), or null
// on platforms without an editor. Front-ends offer an editor only when this
// is not null.
const char* ui_host_platform_type();

// True once the editor has shut down on its own (the user closed its
// top-level window, or the window it lived in was destroyed). [owner thread]
bool ui_host_closed(const UiHost* host);

// Front-end helpers for the editor window. [owner thread]
// A timer of the editor window that calls ui_host_idle on the editor thread
// every `interval_ms`; `id` tells timers apart. Returns the timer's ID, or 0.
uintptr_t ui_host_start_idle_timer(UiHost* host, uintptr_t id, uint32_t interval_ms);
void ui_host_stop_idle_timer(UiHost* host, uintptr_t id);
// The editor window's size; false when it cannot be read.
bool ui_host_window_size(const UiHost* host, int32_t* width, int32_t* height);
// Resizes the editor window in place (no move, no activation, no z-order change).
void ui_host_window_resize(UiHost* host, int32_t width, int32_t height);

}  // namespace vexo
