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

}  // namespace vexo
