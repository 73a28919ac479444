// Inside the Windows editor host: the UiHost record, the private window
// messages, and the WebView2 layer's operations that the editor thread calls.
// Shared by ui_host_win32.cpp (threads, windows, the synchronous calls) and
// webview2_glue.cpp (the WebView2 objects, sending and receiving messages).
#pragma once

#include <windows.h>

#include "ui/ui_host.h"
#include "ui/webview2_abi.h"

namespace vexo {

// Private window messages. The editor thread takes the first five only when
// they are addressed to the editor window.
enum : UINT {
    WM_UIHOST_READY = WM_APP + 0,       // editor window; wParam 1 = WebView ready, 0 = failed
    WM_UIHOST_CLOSE = WM_APP + 1,       // editor window
    WM_UIHOST_SET_VALUE = WM_APP + 2,   // editor window; wParam index, lParam value bits
    WM_UIHOST_SEND_TEXT = WM_APP + 3,   // editor window; lParam the caller's UTF-8 text
    WM_UIHOST_SET_SCALE = WM_APP + 4,   // editor window; lParam the scale in thousandths
    WM_UIHOST_BEGIN_EDIT = WM_APP + 5,  // relay window; wParam index, lParam value bits
    WM_UIHOST_SET_EDIT = WM_APP + 6,    // relay window
    WM_UIHOST_END_EDIT = WM_APP + 7,    // relay window
    WM_UIHOST_LAST_REQUEST = WM_UIHOST_SET_SCALE,  // the owner's requests: CLOSE to here
};

struct WV2Handler;
struct WV2EnvironmentOptions;

struct UiHost {
    HWND editor_window;          // owned by the editor thread; null after a failed start
    HMODULE loader_module;       // WebView2Loader.dll, held for the life of the editor
    DWORD owner_thread_id;
    HANDLE reply;                // editor thread -> owner: start ended, request done, nested value taken, shut down
    DWORD editor_thread_id;
    ICoreWebView2Controller* controller;  // null until the WebView is ready
    UiHostCallbacks callbacks;
    UiHostCallbacks page_callbacks;  // data = this host; the edit entries relay to the owner thread
    UiHostMessageHandler on_message;
    float* values;
    size_t value_count;
    char relay_class_name[24];
    HWND relay_window;           // owned by the owner thread
    HANDLE relay_done;           // owner -> editor: edit callback returned, or a nested value handed over
    HANDLE call_lock;            // whoever holds it may make a cross-thread call
    volatile BYTE in_relay;      // 1 while an edit callback runs on the owner thread
    uint32_t pending_index;      // a value set from inside an edit callback, handed to the editor thread
    float pending_value;

    // Kept so that ui_host_destroy can wait until the editor thread has left
    // this module's code: a host may unload the plug-in right after closing
    // the editor.
    HANDLE editor_thread;
    // Set by the editor thread just before its last signal: requests are no
    // longer posted to a window that is gone (or whose handle was reused).
    volatile LONG editor_ended;
    // Editor thread only: the start has been reported (READY handled), and a
    // close request seen while waiting for the call lock.
    bool start_reported;
    bool close_requested;
    // Editor thread only: the WebView2 objects of this editor.
    WV2Handler* handler;
    WV2EnvironmentOptions* options;
    wchar_t* user_data_folder;   // double-NUL terminated, for SHFileOperationW
    bool environment_started;    // the environment call was made and did not fail at once
    // Editor thread only: bit i is set once value i was sent to the page
    // (indices below 64).
    uint64_t delivered;
    // Editor thread only: the Modulated Cutoff, passed to the page at most
    // as often as it paints it; a held value goes out from a timer of the
    // editor window (kLiveTimerId).
    UiRateLimit live;
    // Editor thread only: the host's display scale, 0 while the host has
    // given none (WebView2 then follows the monitor).
    double scale;
};

// The editor thread's start record; lives on ui_host_create's stack and is
// read only before the start has been reported.
struct EditorThreadArgs {
    UiHost* host;
    BYTE embedded;
    HWND parent;
    int32_t width;
    int32_t height;
    Wv2CreateEnvironmentWithOptionsFn create_environment;
    const wchar_t* page_path;
    const wchar_t* temp_file;
};

// WebView2 layer, all on the editor thread.
// Starts WebView2: the user-data folder, the two glue objects, the environment
// call. false = start failure.
bool webview_start(UiHost* host, const EditorThreadArgs* args);
void webview_focus(UiHost* host);
void webview_resize(UiHost* host);
// The host's display scale to the controller (when there is one): physical
// bounds, drawn at the scale, the monitor's scale no longer followed.
void webview_apply_scale(UiHost* host);
HRESULT webview_show(UiHost* host);
// Closes the controller, deletes the user-data folder (when the runtime was
// started), drops the glue objects. Later handler calls find no host.
void webview_stop(UiHost* host);
// "s %08x %08x" for the index, after caching the value.
void webview_send_value(UiHost* host, uint32_t index, float value);
// The same for a value from the front-end, unless the page shows it already
// (hosts resend output values at their own rate, changed or not; the cache
// also holds the page's own edits).
void webview_update_value(UiHost* host, uint32_t index, float value);
// The editor window's timer for a held Modulated Cutoff (the front-ends'
// idle timers take pointers as IDs, never 1).
constexpr UINT_PTR kLiveTimerId = 1;
// The held Modulated Cutoff, when its time has come (from the timer).
void webview_send_held_value(UiHost* host);
// "m " + text; invalid UTF-8 or no memory: nothing is sent.
void webview_send_text(UiHost* host, const char* text);

// Editor host side of the page protocol: the cached value of `index` to the page.
void ui_host_send_cached(void* host, uint32_t index);

}  // namespace vexo
